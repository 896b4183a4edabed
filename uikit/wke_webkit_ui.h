// The web-view control CWkeWebkitUI and the process-wide browser kit.
//
// Skin tag `WkeWebkit` with the properties `homepage` (stored as home page
// and navigated to) and `url` (navigated to):
//   <object class="WkeWebkit" id="wkeTest">
//     <property name="homepage">about:blank</property>
//   </object>
// The kit "node.dll" is loaded at run time from the installation folder
// (uikit::InstallFolder()); without it the control stays empty and every
// operation does nothing.
//
// The control answers the local hook itself: a URL that starts with
// kLocalHookPrefix is served from the file below the installation folder
// named by the (URL-decoded) rest; a path that leaves the folder, a missing
// file or a folder gets 404. A page that fails to load is replaced by the
// error page (installation folder + "//resources//error//error.html"); the
// last good URL stays remembered. The page's window.close() is refused. A
// control limited to its own pages (SetAllowedPrefixes) shows nothing else.
//
// Threads: UI thread only. Ownership: the skin's widget owns the control;
// the window hands it out through FindControl.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "browserkit/node_binding.h"
#include "uikit/controls.h"

namespace tovu::uikit {

// Scheme, reserved test host, slash: 17 characters.
inline constexpr char kLocalHookPrefix[] = "tovu://tovu.test/";

// Loads and binds node.dll once per process (later calls return the first
// answer). A missing file shows the message box "缺少必要组件" (caption
// "提示"); each missing entry point shows "wke api not found" with the
// name as caption. The program runs on either way. True when the kit is
// usable.
bool InitializeWkeKit();
// The bound kit, or null when it is missing or incomplete.
const browserkit::NodeApi* WkeKit();
// Calls wkeShutdown once, at the end of the UI thread.
void ShutdownWkeKit();
// Trusts the certificate authorities of |pem_file| besides the system's for
// https pages of every view (a private deployment's CA, "[tls] ca_file" of
// deploy.ini); "" trusts the system's only. False without a kit or when the
// file holds no certificate.
bool TrustExtraCaFile(const std::string& pem_file);

class CWkeWebkitUI;

// Owner callbacks; the defaults allow navigation, make no new view and
// leave downloads unhandled.
class IWkeCallback {
 public:
  virtual ~IWkeCallback() = default;
  virtual void OnWkeTitleChange(CWkeWebkitUI* control, const std::u16string& title) {}
  virtual void OnWkeUrlChange(CWkeWebkitUI* control, const std::u16string& url) {}
  virtual void OnWkeAlertBox(CWkeWebkitUI* control, const std::u16string& text) {}
  virtual bool OnWkeNavigation(CWkeWebkitUI* control, wkeNavigationType type,
                               const std::u16string& url) {
    return true;
  }
  virtual wkeWebView OnWkeCreateView(CWkeWebkitUI* control, wkeNavigationType type,
                                     const std::u16string& url,
                                     const wkeWindowFeatures* features) {
    return nullptr;
  }
  virtual void OnWkeDocumentReady(CWkeWebkitUI* control) {}
  virtual bool OnWkeDownload(CWkeWebkitUI* control, const std::string& url) { return false; }
  // A page the control refused to show (see SetAllowedPrefixes), e.g. to
  // open it in the user's browser instead.
  virtual void OnWkeRefusedNavigation(CWkeWebkitUI* control, const std::u16string& url) {}
  virtual void OnWkeLoadingFinish(CWkeWebkitUI* control, const std::u16string& url,
                                  wkeLoadingResult result, const std::u16string& reason) {}
};

// An argument of a page-function call: text or integer.
using JsArg = std::variant<std::u16string, int>;

class CWkeWebkitUI : public CControlUI {
 public:
  // Made by the skin's widget; |widget| is the host container.
  CWkeWebkitUI(void* widget, std::string name);
  ~CWkeWebkitUI() override;

  void Attach(WindowImplBase* window, const std::string& name) override;
  void SetWkeCallback(IWkeCallback* callback) { callback_ = callback; }
  wkeWebView GetWebView() const { return view_; }

  // http(s) URLs of 8+ characters and "about:blank" load as URLs; "file"
  // URLs and absolute paths load as files; anything else as a URL.
  void Navigate(const std::u16string& url);
  // Calls the page's global function |name| with the arguments; nothing
  // before the view exists. Runs after earlier calls, asynchronously.
  void CallJsFunction(const std::string& name, const std::vector<JsArg>& args);
  // Limits the view to its own pages: only addresses that start with one
  // of |prefixes| (each ending in "/", e.g. kLocalHookPrefix), and
  // "about:blank", are shown, in any frame and in new windows alike; any
  // other navigation is refused, logged and offered to the owner's
  // OnWkeRefusedNavigation. Only pages of those prefixes may call bound
  // functions. When the local hook is allowed the error page is shown
  // through it. Empty (the default): no limit.
  void SetAllowedPrefixes(std::vector<std::string> prefixes);
  bool IsAllowedUrl(const std::string& url) const;

  // Destroys the engine's view (the engine ends a web process no view uses
  // any more); until RebuildView the control is empty and every call on it
  // does nothing.
  void ReleaseView();
  // A new view in the released one's place, with the same callbacks, limits
  // and zoom; the owner navigates it. False without the kit.
  bool RebuildView();
  bool HasView() const { return view_ != nullptr; }

  void SetZoom(float factor);
  float GetZoom() const;
  void SetAttribute(const std::string& name, const std::string& value);

  const std::u16string& GetHomePage() const { return home_page_; }
  const std::u16string& GetLastUrl() const { return last_url_; }
  const std::u16string& GetErrorPage() const { return error_page_; }

  // Bridge functions, bound into every page of every view of the process
  // (see browserkit/wke.h). Nothing happens without the kit.
  static void BindFunction(const std::string& name, wkeJsNativeFunction fn, void* param,
                           unsigned arg_count);

  // The file the local hook serves for |url|, or empty when the URL is not
  // a hook URL or its file is outside |folder|, missing or not a file.
  static std::string ResolveLocalHook(const std::string& folder, const std::string& url);

 private:
  static void OnTitle(wkeWebView, void*, const wkeString);
  static void OnUrl(wkeWebView, void*, wkeWebFrameHandle, const wkeString);
  static void OnAlert(wkeWebView, void*, const wkeString);
  static bool OnNavigation(wkeWebView, void*, wkeNavigationType, const wkeString);
  static wkeWebView OnCreateView(wkeWebView, void*, wkeNavigationType, const wkeString,
                                 const wkeWindowFeatures*);
  static void OnReady(wkeWebView, void*);
  static bool OnLoadUrlBegin(wkeWebView, void*, const char*, wkeNetJob);
  static void OnFinish(wkeWebView, void*, const wkeString, wkeLoadingResult, const wkeString);
  static bool OnDownload(wkeWebView, void*, const char*);
  static bool OnClosing(wkeWebView, void*);
  bool CreateView();
  // True (after logging and telling the owner) when |url| is not allowed.
  bool RefuseForeign(const std::u16string& url);

  const browserkit::NodeApi* kit_ = nullptr;
  wkeWebView view_ = nullptr;
  IWkeCallback* callback_ = nullptr;
  bool destroyed_ = false;
  float zoom_ = 0;  // set by SetZoom; a rebuilt view gets it again
  std::string folder_;
  std::u16string home_page_;
  std::u16string last_url_;
  std::u16string error_page_;
  std::vector<std::string> allowed_prefixes_;
};

}  // namespace tovu::uikit
