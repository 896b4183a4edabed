// The page bridge, page to hub: every function the hub binds into its page,
// with its arguments already read from the page's values. The main window's
// kit adapter (main_wnd.cc) reads the arguments, calls these and hands the
// PageResult back to the page (where it resolves the call's Promise).
//
//   chclick(name, argument)   window commands ("main_close", "main_min",
//                             "main_max", "main_restore", "main_login",
//                             "main_logout", "favorite", "gotoqq", "muban",
//                             "copy", "login_finished"; "recommend", "update",
//                             "fankui_submit" do nothing) or a module id:
//                             the tool start
//   initshowmoudle()          the nine categories, "system_tools" first;
//                             answers a pending start request once
//   chfavorite(n), chrecently(), chupdate(n), clientversion(),
//   chupclick(key, argument), chfavclick(id), chunfavclick(id),
//   jsCallCpp(target, n), OnMouseDrag(), chfankuisubmit(text, images,
//   contact), chuploadwidget(), chuploaddel(path)
//   chuploadthumb(path)      a "data:" URL of a picked feedback picture for
//                             the page's thumbnail, else the empty string
//
// Links the page asks to open (jsCallCpp, the service contact) are opened
// only when they are http, https or mailto links; a template's file of the
// web host ("下载模板") is saved by the hub instead (CloudDocument::
// DownloadTemplate).
//
// Threads: thread 0, inside the page's script calls. Nothing waits: the
// functions post messages to the main window or start programs.
#pragma once

#include <string>
#include <vector>

#include "hub/core/cloud_seam.h"
#include "hub/core/hub_actions.h"
#include "hub/core/page_value.h"
#include "hub/core/recent_lists.h"
#include "hub/core/start_request.h"
#include "hub/core/tool_start.h"

namespace tovu::hub {

// The main window's state the bridge reads and changes.
struct BridgeState {
  std::u16string client_version;
  StartRequest request;
  bool request_pending = true;
  bool signed_in = false;
  bool login_finished = false;
  RecentList recent;
  Favourites favourites;
  std::vector<std::u16string> feedback_images;
  // Where the page is (its view and the content's scroll offset), as it last
  // reported: a page built anew after a release shows the same.
  std::u16string page_view;
  int page_scroll = 0;
};

// http://, https:// or mailto: (letters of the scheme in any case).
bool IsOpenableLink(std::u16string_view target);

class PageBridge {
 public:
  PageBridge(std::string install_folder, BridgeState* state, HubActions* actions,
             ToolLauncher* launcher, ModuleInstaller* installer, CloudDocument* document)
      : folder_(std::move(install_folder)),
        state_(state),
        actions_(actions),
        launcher_(launcher),
        installer_(installer),
        document_(document) {}

  void JsCallCpp(const std::u16string& target);
  void OnMouseDrag();
  void ChFavClick(const std::u16string& module_id);
  void ChUnfavClick(const std::u16string& module_id);
  PageResult ChClick(const std::u16string& name, const std::u16string& argument);
  PageResult ChUpdate(int number);
  PageResult ChFavorite(int number);
  PageResult ChRecently();
  PageResult InitShowMoudle();
  PageResult ClientVersion();
  PageResult ChUpclick(const std::u16string& key, const std::u16string& argument);
  void ChFankuiSubmit(const std::u16string& text, const std::vector<std::u16string>& images,
                      const std::u16string& contact);
  void ChUploadWidget();
  void ChUploadDel(const std::u16string& path);
  PageResult ChUploadThumb(const std::u16string& path);
  // "chviewstate": the page's view and scroll offset, kept in the state.
  void ChViewState(const std::u16string& view, int scroll);

 private:
  PageResult StartModule(const std::u16string& module_id, const std::u16string& argument);
  // OpenModule() with the main window's start (recorded as recently used
  // when |record_recent|) and install request. True when it was installed.
  bool OpenModule(const Module& module, bool record_recent);
  void Post(platform::UINT msg, int code, platform::LPARAM lparam);

  std::string folder_;
  BridgeState* state_;
  HubActions* actions_;
  ToolLauncher* launcher_;
  ModuleInstaller* installer_;
  CloudDocument* document_;
};

}  // namespace tovu::hub
