/*
 * Serves the page's bridge calls. Most page actions become messages posted to the main window
 * through actions_, with the module's numeric code (from CodeOfKey) in wParam and an action value
 * in lParam. Template, feedback and contact work goes to document_, lists are read from and
 * written to the shared state_, and installed programs start through launcher_. InitShowMoudle
 * also carries out a pending start request, but only once.
 */
#include "hub/core/page_bridge.h"

#include <algorithm>
#include <map>

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::vector<PageObject> ModuleIdObjects(const std::vector<std::u16string>& ids) {
  std::vector<PageObject> out;
  out.reserve(ids.size());
  for (const std::u16string& id : ids) out.push_back({{"moudle_id", id}});
  return out;
}

bool IsOpenableLink(std::u16string_view target) {
  for (std::u16string_view scheme : {u"http://", u"https://"})
    if (StartsWithIgnoringCase(target, scheme) && target.size() > scheme.size()) return true;
  return StartsWithIgnoringCase(target, u"mailto:") && target.size() > 7;
}

void PageBridge::Post(platform::UINT msg, int code, platform::LPARAM lparam) {
  actions_->PostToMainWnd(msg, static_cast<platform::WPARAM>(code), lparam);
}

// Targets that are not web links are logged and dropped. A web link first goes to document_ as a
// possible template download, and it is opened as a document only when document_ is null or
// declines it.
void PageBridge::JsCallCpp(const std::u16string& target) {
  if (!IsOpenableLink(target)) {
    HUB_LOG(kTag) << "not opened, no web link: " << Utf16ToUtf8(target);
    return;
  }
  // A template's file is saved by the hub, with its progress in the page.
  if (document_ && document_->DownloadTemplate(Utf16ToUtf8(target))) return;
  actions_->OpenDocument(Utf16ToUtf8(target));
}

void PageBridge::OnMouseDrag() {
  actions_->PostToMainWnd(platform::kWmSysCommand, kSysCommandDrag, 0);
}

void PageBridge::ChFavClick(const std::u16string& module_id) {
  Post(WM_FAVORITEMOUDLE, CodeOfKey(module_id), 1);
}

void PageBridge::ChUnfavClick(const std::u16string& module_id) {
  Post(WM_FAVORITEMOUDLE, CodeOfKey(module_id), 0);
}

// The fixed window commands in kPosts are posted with lParam 0. A few names get undefined and
// nothing else, and some go to document_ or actions_. Any other name is taken as a module id and
// started.
PageResult PageBridge::ChClick(const std::u16string& name, const std::u16string& argument) {
  using platform::WPARAM;
  static const std::map<std::u16string, std::pair<platform::UINT, WPARAM>> kPosts = {
      {u"main_close", {WM_CLOSEREQUEST, 0}},
      {u"main_min", {platform::kWmSysCommand, platform::kScMinimize}},
      {u"main_max", {platform::kWmSysCommand, platform::kScMaximize}},
      {u"main_restore", {platform::kWmSysCommand, platform::kScRestore}},
      {u"main_login", {WM_LOGIN, 0}},
      {u"main_logout", {WM_LOGINOUT, 0}},
      {u"favorite", {WM_FAVORITETOPAGE, 0}},
  };
  if (auto it = kPosts.find(name); it != kPosts.end()) {
    actions_->PostToMainWnd(it->second.first, it->second.second, 0);
    return PageResult::Undefined();
  }
  // These names are answered here so that they never reach StartModule, which would treat them as
  // module ids.
  if (name == u"recommend" || name == u"update" || name == u"fankui_submit")
    return PageResult::Undefined();
  if (name == u"gotoqq") {
    const std::string contact = document_->ServiceContact();
    // An empty contact reloads the local document instead, and a contact that is not a web link is
    // only logged.
    if (contact.empty()) {
      document_->ReloadLocalDocument();
    } else if (IsOpenableLink(Utf8ToUtf16(contact))) {
      actions_->OpenDocument(contact);
    } else {
      HUB_LOG(kTag) << "service contact is no web link; not opened";
    }
    return PageResult::Undefined();
  }
  // The template view without a list (opened, or its retry button).
  if (name == u"muban_list") {
    document_->RetryTemplateList();
    return PageResult::Undefined();
  }
  if (name == u"muban") {
    // When the sign-in state is unknown (nullopt), nothing happens. When signed in, the template
    // opens with the argument as its number. When signed out, a sign-in is requested for the
    // template purpose, carrying the argument along.
    const std::optional<bool> signed_in = actions_->QueryIsLogin();
    if (!signed_in) return PageResult::Undefined();
    if (*signed_in) {
      document_->OpenTemplate(std::atoi(Utf16ToUtf8(argument).c_str()));
    } else {
      actions_->QueryLogin(LoginPurpose::kTemplate, Utf16ToUtf8(argument));
    }
    return PageResult::Undefined();
  }
  if (name == u"copy") {
    actions_->CopyText(argument);
    return PageResult::Undefined();
  }
  if (name == u"login_finished") {
    state_->login_finished = true;
    HUB_LOG(kTag) << "inituserinfolay complete, cur user login_finished";
    return PageResult::Undefined();
  }
  return StartModule(name, argument);
}

// Hands hub::OpenModule two callbacks. The first starts the installed program and, when asked,
// posts a record-recent request. The second posts an install request. Its result is returned
// unchanged.
bool PageBridge::OpenModule(const Module& module, bool record_recent) {
  return hub::OpenModule(
      folder_, module,
      [&](const std::string& program) {
        launcher_->StartInstalled(module, program);
        if (record_recent) Post(WM_DOWNLOADMOUDLE, module.code, kDownloadRecordRecent);
      },
      [&] { Post(WM_DOWNLOADMOUDLE, module.code, kDownloadInstall); });
}

PageResult PageBridge::StartModule(const std::u16string& module_id,
                                   const std::u16string& argument) {
  const Module module = ModuleOrBareKey(module_id);
  // A cancel argument only posts the cancel request and starts nothing.
  if (argument == u"cancel_download") {
    Post(WM_DOWNLOADMOUDLE, module.code, kDownloadCancel);
    return PageResult::Undefined();
  }
  // "recently" also posts kDownloadIgnored, then the module is opened as usual.
  if (argument == u"recently") Post(WM_DOWNLOADMOUDLE, module.code, kDownloadIgnored);
  // The page gets an empty string on success and the number 1 on failure.
  return OpenModule(module, /*record_recent=*/true) ? PageResult::String(u"")
                                                    : PageResult::Number(1);
}

PageResult PageBridge::ChUpdate(int number) {
  // Only number 1 reports a window event, tagged with the launcher's origin code.
  if (number == 1) actions_->ReportEvent(WindowEventId(launcher_->origin_code(), 501));
  std::vector<PageObject> rows = installer_->UpdateList();
  // What the user is offered, for the log: the keys of the rows.
  std::string keys;
  // Gathers every moudle_id value in the rows, each preceded by a space.
  for (const PageObject& row : rows)
    for (const auto& [name, value] : row)
      if (name == "moudle_id") keys += " " + Utf16ToUtf8(value);
  HUB_LOG(kTag) << "update list" << (keys.empty() ? std::string(" empty") : keys);
  return PageResult::Array(std::move(rows));
}

void PageBridge::ChViewState(const std::u16string& view, int scroll) {
  state_->page_view = view;
  // A negative scroll is stored as 0.
  state_->page_scroll = scroll > 0 ? scroll : 0;
}

PageResult PageBridge::ChFavorite(int number) {
  HUB_LOG(kTag) << "Get Favorite info";
  if (number == 1) actions_->ReportEvent(WindowEventId(launcher_->origin_code(), 502));
  return PageResult::Array(ModuleIdObjects(state_->favourites.ForPage()));
}

PageResult PageBridge::ChRecently() {
  HUB_LOG(kTag) << "Get Recently info";
  return PageResult::Array(ModuleIdObjects(state_->recent.ForPage()));
}

PageResult PageBridge::InitShowMoudle() {
  HUB_LOG(kTag) << "html get show_info";
  const StartRequest& request = state_->request;
  std::u16string request_key;
  std::u16string request_category;
  // For a category request the category is the key itself; otherwise it is the category of the
  // module's package. With no request it stays empty, so found stays false.
  if (request.request_code != kUnknownCode) {
    request_key = KeyOfCode(request.request_code);
    request_category = IsCategoryKey(request_key) ? request_key
                                                  : CategoryOfPackage(PackageOfModule(request_key));
  }
  std::vector<std::u16string> categories;
  bool found = false;
  const auto& tool_categories = ToolCategories();
  // Categories go out in the reverse of ToolCategories' order.
  for (auto it = tool_categories.rbegin(); it != tool_categories.rend(); ++it) {
    categories.emplace_back(*it);
    if (!request_category.empty() && *it == request_category) found = true;
  }
  // This is posted on every call, whether or not a request is pending.
  actions_->PostToMainWnd(WM_NTYJSLOGININFO, 0, 0);
  // The request needs a known code, a listed category and the pending flag. Clearing
  // request_pending makes later calls only list categories. In open mode a category request opens
  // its default module, without recording it as recent.
  if (request.request_code != kUnknownCode && found && state_->request_pending) {
    Post(WM_NAVLISTCHOSE, CodeOfKey(request_category), 0);
    if (request.request_mode == kRequestOpen) {
      OpenModule(ModuleOrBareKey(IsCategoryKey(request_key) ? DefaultModuleOfCategory(request_key)
                                                            : request_key),
                 /*record_recent=*/false);
    }
    state_->request_pending = false;
  }
  HUB_LOG(kTag) << "html get show_info end";
  return PageResult::Array(ModuleIdObjects(categories));
}

PageResult PageBridge::ClientVersion() {
  return PageResult::Object({{"version", state_->client_version}});
}

PageResult PageBridge::ChUpclick(const std::u16string& key, const std::u16string& argument) {
  const bool cancel = argument == u"cancel_download";
  // lParam 3 marks a cancel and 0 an update. The page gets undefined for a cancel and 1 otherwise.
  Post(WM_UPDATEMOUDLE, CodeOfKey(key), cancel ? 3 : 0);
  return cancel ? PageResult::Undefined() : PageResult::Number(1);
}

void PageBridge::ChFankuiSubmit(const std::u16string& text,
                                const std::vector<std::u16string>& images,
                                const std::u16string& contact) {
  document_->SubmitFeedback(text, images, contact);
}

void PageBridge::ChUploadWidget() { document_->PickFeedbackImages(); }

void PageBridge::ChUploadDel(const std::u16string& path) {
  // Every copy of the path is removed, and an unknown path changes nothing.
  std::erase(state_->feedback_images, path);
}

PageResult PageBridge::ChUploadThumb(const std::u16string& path) {
  return PageResult::String(document_->FeedbackThumbnail(path));
}

}  // namespace tovu::hub
