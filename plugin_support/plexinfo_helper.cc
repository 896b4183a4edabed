/*
 * Implements PlexinfoHelper. Its constructor creates the reply window, ensures the machine number
 * and starts a Netsling request for the contact document. Requests travel to the account service
 * as WM_COPYDATA records, addressed to the window whose title is the processor identifier. Login
 * and summary answers come back through ReplyWindow to the helper's callbacks. The other answers
 * are stored for the synchronous queries, which read them right after their own send returns. The
 * contact link sits in a ContactRecord that is shared with Netsling's handler and kept until the
 * process ends.
 */
#include <algorithm>
#include <cstdio>
#include <future>

#include "common/deploy_settings.h"
#include "common/file_io.h"
#include "common/text.h"
#include "platform/cpuinfo.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "plugin_support/machine_number.h"
#include "plugin_support/netsling_binding.h"
#include "plugin_support/plexinfo.h"
#include "plugin_support/service_contact.h"
#include "taskkit/thread.h"

namespace tovu::account {

// What the cloud document request fills in (on Netsling's thread).
struct ContactRecord {
  // Set once in the constructor, before the request starts, and not changed afterwards.
  std::string url;
  // Set before the request and only read afterwards, so it needs no lock; it is compared with each
  // document entry's "id".
  std::string plugin_name;  // UTF-8
  std::mutex mu;
  std::string link;         // guarded by mu
};

// The process's client endpoint: a message window on a framework thread,
// holding the last answers of the service.
class ReplyWindow {
 public:
  // The last answer of each synchronous kind. It is zero-initialised, so a query made before any
  // answer yields false or empty.
  struct Answers {
    std::uint32_t is_login_value = 0;
    bool is_login = false;
    std::uint32_t login_out_result = 0;
    std::uint32_t login_out_window = 0;
    std::string client_password;
  };

  explicit ReplyWindow(PlexinfoHelper* owner) : owner_(owner) {}
  // Only a window made on the library's own thread is torn down here. The destroy is posted to
  // that thread, the one that created the window, before Stop. A window made on a caller's
  // framework thread is left alone.
  ~ReplyWindow() {
    if (thread_) {
      taskkit::PostTask(kThreadId, [h = hwnd_] { platform::DestroyWindow(h); });
      thread_->Stop();
    }
  }

  // Creates the window with |class_name| on the calling framework thread, or
  // on a thread of our own.
  bool Create(const std::string& class_name) {
    // A non-zero id means the caller runs on a taskkit thread whose loop will dispatch the
    // window's messages, so the window is made right here.
    if (taskkit::CurrentThreadId()) {
      hwnd_ = MakeWindow(class_name);
      return hwnd_ != 0;
    }
    thread_ = std::make_unique<taskkit::FrameworkThread>(kThreadId, "Plexinfo Reply Thread");
    // When the thread fails to start, no window exists and hwnd_ stays 0, so later requests name
    // window 0.
    if (!thread_->Start()) {
      thread_.reset();
      return false;
    }
    std::promise<platform::Hwnd> made;
    // The task captures made and class_name by reference. This relies on the get() below blocking
    // until the task has run.
    taskkit::PostTask(kThreadId, [&] { made.set_value(MakeWindow(class_name)); });
    hwnd_ = made.get_future().get();
    return hwnd_ != 0;
  }

  platform::Hwnd hwnd() const { return hwnd_; }

  // Returns a copy taken under the lock, because OnAnswer writes the answers on the reply window's
  // thread.
  Answers answers() {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }

 private:
  // Far from the small identifiers programs give their own threads.
  static constexpr int kThreadId = 0x504C5849;

  // Only WM_COPYDATA with a non-null record pointer is decoded, on this window's thread.
  platform::Hwnd MakeWindow(const std::string& class_name) {
    return platform::CreateMessageWindow(
        class_name, kReplyWindowName,
        [this](platform::Hwnd, platform::UINT msg, platform::WPARAM, platform::LPARAM lparam) {
          if (msg == platform::kWmCopyData && lparam != 0) {
            OnAnswer(*reinterpret_cast<const platform::CopyDataStruct*>(lparam));
          }
          return platform::LRESULT{0};
        });
  }

  // The record code in dwData selects the record type. Login and summary answers go straight to
  // the helper's callbacks. The other three codes only update the stored answers that the
  // synchronous queries read. Unknown codes are dropped.
  void OnAnswer(const platform::CopyDataStruct& cds) {
    switch (cds.dwData) {
      case kCodeLogin:
        // The short record of a replaced request carries no text.
        owner_->OnNtyLoginInfo(
            RecordFrom<UserLogin>(ReceiveBuffer(cds.lpData, cds.cbData, kLoginAnswerBuffer)),
            cds.cbData > kLoginReplacedAnswerBytes);
        break;
      case kCodeShowInfo:
        owner_->OnNtyPluginInfo(
            RecordFrom<TOVUShowInfo>(ReceiveBuffer(cds.lpData, cds.cbData, kShowInfoBuffer)));
        break;
      case kCodeIsLogin: {
        const auto r =
            RecordFrom<IsLoginRecord>(ReceiveBuffer(cds.lpData, cds.cbData, kIsLoginAnswerBuffer));
        std::lock_guard<std::mutex> lock(mu_);
        answers_.is_login_value = r.window;
        answers_.is_login = r.flag != 0;
        break;
      }
      case kCodeLoginOut: {
        const auto r =
            RecordFrom<LoginOutRecord>(ReceiveBuffer(cds.lpData, cds.cbData, kLoginOutBuffer));
        std::lock_guard<std::mutex> lock(mu_);
        answers_.login_out_result = r.result;
        answers_.login_out_window = r.window;
        break;
      }
      case kCodeClientPassword: {
        const auto r = RecordFrom<ClientPasswordRecord>(
            ReceiveBuffer(cds.lpData, cds.cbData, kClientPasswordBuffer));
        std::lock_guard<std::mutex> lock(mu_);
        answers_.client_password = GetField(r.password);
        break;
      }
      default:
        break;
    }
  }

  PlexinfoHelper* const owner_;
  platform::Hwnd hwnd_ = 0;
  std::unique_ptr<taskkit::FrameworkThread> thread_;
  std::mutex mu_;
  Answers answers_;
};

namespace {

// A stuck service must not hold its clients for ever.
constexpr int kSendTimeoutMs = 15000;

// A static defined inside this library has an address within its own module, so the folder found
// is Plexinfo.dll's and not the host program's.
std::string LibraryFolder() {
  static const char marker = 0;
  return platform::ModuleFolder(&marker);
}

// Empty when the registry has no install path; callers treat empty as unknown.
std::string InstallPath() {
  return platform::RegQueryString(platform::RegHive::kCurrentUser, "Software\\TOVUINFO",
                                  "InstallPath")
      .value_or(std::string());
}

// The lock covers reading the current link and storing the new one, so ServiceContact never sees a
// half-written string. A nullopt result leaves the link unchanged.
void ApplyDocument(ContactRecord* record, std::string_view json) {
  std::lock_guard<std::mutex> lock(record->mu);
  if (std::optional<std::string> link =
          ContactFromDocument(json, record->plugin_name, record->link)) {
    record->link = *link;
  }
}

// Netsling's handler: an empty answer falls back to the installation's
// local copy of the document; one that does not parse changes nothing.
void OnDocument(void* context, const char* body) {
  // The record outlives every request: the helper keeps it for the process.
  auto* record = static_cast<ContactRecord*>(context);
  if (record == nullptr) return;
  // A null body is treated like an empty one.
  std::string text = body ? body : "";
  if (text.empty()) {
    const std::string folder = InstallPath();
    if (!folder.empty()) ReadFileBytes(platform::JoinPath(folder, "init.json"), &text);
  }
  ApplyDocument(record, text);
}

}  // namespace
}  // namespace tovu::account

using namespace tovu;
using namespace tovu::account;

std::u16string PlexinfoHelper::cur_plugin_;
bool PlexinfoHelper::is_admin_ = false;

namespace {
// Published once by compare-exchange and never reset.
std::atomic<PlexinfoHelper*> g_instance{nullptr};
}  // namespace

// Two threads may both construct a helper. The one that loses the exchange deletes its own and
// returns the winner's. Its constructor had still run in full, so a window was made, and when a
// request was started its contact record stays alive through the constructor's static list.
PlexinfoHelper* PlexinfoHelper::GetInstance() {
  if (PlexinfoHelper* p = g_instance.load(std::memory_order_acquire)) return p;
  auto* fresh = new PlexinfoHelper();
  PlexinfoHelper* expected = nullptr;
  if (!g_instance.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    return expected;
  }
  return fresh;
}

// Not synchronised. The constructor reads the name once, so it must be set before the first
// GetInstance to shape the window class. is_admin_ is read again on every service lookup.
void PlexinfoHelper::SetCurPluginName(const std::u16string& name, bool admin) {
  cur_plugin_ = name;
  is_admin_ = admin;
}

// The reply window is made first, so later requests can name it. The processor identifier then
// serves both as the service window's title and as input to the machine number.
PlexinfoHelper::PlexinfoHelper() {
  const std::string plugin = Utf16ToUtf8(cur_plugin_);
  reply_window_ = std::make_unique<ReplyWindow>(this);
  reply_window_->Create(std::string(kReplyClassPrefix) + plugin);

  const std::string processor_id = platform::ProcessorIdentifier();
  service_window_name_ = Utf8ToUtf16(processor_id);
  EnsureMachineNumber(processor_id);

  const std::string folder = LibraryFolder();
  const DeploySettings deploy = LoadDeploySettings(folder);
  contact_ = std::make_shared<ContactRecord>();
  contact_->url = deploy.web_host + "/paypage/tovu/init.json";
  contact_->plugin_name = plugin;

  // Kept for the process: Netsling's handler may run until it ends.
  static platform::SDKInstance* netsling = nullptr;
  static NetslingBinding binding;
  static std::once_flag once;
  // Netsling is loaded and bound once per process, even when a second helper is built during a
  // GetInstance race. Missing names are reported only when the library did load, because a failed
  // load lists all of them.
  std::call_once(once, [&] {
    netsling = new platform::SDKInstance(platform::JoinPath(folder, "Netsling.dll"));
    for (const std::string& name : binding.Bind(netsling)) {
      if (netsling->loaded()) std::fprintf(stderr, "Plexinfo: Netsling.dll lacks %s\n", name.c_str());
    }
  });
  // These initialisation calls run on every construction, not only inside call_once.
  if (binding.http_init) binding.http_init();
  if (binding.http_init_log) binding.http_init_log(platform::JoinPath(folder, "Log").c_str());
  if (binding.create_content_request_utf8) {
    // The record is shared with the request; this object keeps it alive and
    // it is never freed before the process ends.
    static std::vector<std::shared_ptr<ContactRecord>> kept;
    kept.push_back(contact_);
    binding.create_content_request_utf8(contact_->url.c_str(), OnDocument, contact_.get(), 0);
  }
}

PlexinfoHelper::~PlexinfoHelper() = default;

void PlexinfoHelper::SetMainHwnd(std::uint32_t hwnd) { host_window_ = hwnd; }

std::u16string PlexinfoHelper::GetBrisvaneName() const {
  return Utf8ToUtf16(is_admin_ ? kAdminServiceClass : kServiceClass);
}

std::uint32_t PlexinfoHelper::ReplyWindowHandle() const { return reply_window_->hwnd(); }

// The service is the window whose class is the admin or normal service name and whose title is
// this machine's processor identifier.
std::uint32_t PlexinfoHelper::FindService() const {
  return platform::FindMsgWindow(Utf16ToUtf8(GetBrisvaneName()), Utf16ToUtf8(service_window_name_));
}

// Returns false when no service window is found, when must_exist is set and the handle is no
// longer a window, or when the send fails or runs past 15 s. The reply window's handle travels as
// wParam.
bool PlexinfoHelper::Send(std::uint32_t code, const std::vector<unsigned char>& record,
                          bool must_exist) {
  const platform::Hwnd service = FindService();
  if (service == 0 || (must_exist && !platform::IsWindow(service))) return false;
  platform::CopyDataStruct cds{code, static_cast<std::uint32_t>(record.size()),
                               const_cast<unsigned char*>(record.data())};
  platform::LRESULT result = 0;
  return platform::SendMsgTimeout(service, platform::kWmCopyData, reply_window_->hwnd(),
                                  reinterpret_cast<platform::LPARAM>(&cds), kSendTimeoutMs,
                                  &result);
}

// host_window_ holds whatever SetMainHwnd stored, or 0 if it was never called.
void PlexinfoHelper::QueryLogin(LoginCallback callback, const std::string& text) {
  UserLogin request{};
  request.host_window = host_window_;
  request.window = reply_window_->hwnd();
  SetField(request.product, "tovu");
  SetField(request.text, text);
  // id stays 0 for a null callback, so nothing is queued and nothing needs removing.
  std::uint64_t id = 0;
  if (callback != nullptr) {
    std::lock_guard<std::mutex> lock(callbacks_mu_);
    id = ++next_login_id_;
    // The text as it will travel back (the record's field may cut it).
    pending_logins_.push_back({id, callback, GetField(request.text)});
  }
  // The answer may arrive while the request is being sent (a nested send).
  if (!Send(kCodeLogin, Transmit(request, kLoginRequestBytes), false) && id != 0) {
    std::lock_guard<std::mutex> lock(callbacks_mu_);
    std::erase_if(pending_logins_, [id](const PendingLogin& p) { return p.id == id; });
  }
}

// A callback that is already registered is ignored, so each one is called once per answer.
void PlexinfoHelper::RegisterNtyLoginInfo(LoginCallback callback) {
  if (callback == nullptr) return;
  std::lock_guard<std::mutex> lock(callbacks_mu_);
  for (LoginCallback c : login_callbacks_) {
    if (c == callback) return;
  }
  login_callbacks_.push_back(callback);
}

// Example: pending A with text "x", then B with text "y". A full answer with text "y" calls B's
// callback and leaves A queued. A short record, or a full one whose text matches no entry, takes
// A, the oldest.
void PlexinfoHelper::OnNtyLoginInfo(UserLogin login, bool carries_text) {
  const std::string text = GetField(login.text);
  std::vector<LoginCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(callbacks_mu_);
    // The service answers requests in the order they came: a replaced one
    // (short record, no text) is the oldest; a full answer hands back its
    // request's text, which finds it even past one that was never answered.
    auto answered = pending_logins_.end();
    if (carries_text) {
      answered = std::find_if(pending_logins_.begin(), pending_logins_.end(),
                              [&](const PendingLogin& p) { return p.text == text; });
    }
    if (answered == pending_logins_.end()) answered = pending_logins_.begin();
    if (answered != pending_logins_.end()) {
      callbacks.push_back(answered->callback);
      pending_logins_.erase(answered);
    }
    // Registered callbacks follow the request's own callback, and the request's callback is
    // skipped if it is also registered, so no function runs twice for one answer.
    for (LoginCallback c : login_callbacks_) {
      if (std::find(callbacks.begin(), callbacks.end(), c) == callbacks.end()) callbacks.push_back(c);
    }
  }
  // Callbacks run outside the lock, so a callback may issue a new QueryLogin without blocking on
  // callbacks_mu_.
  for (LoginCallback c : callbacks) c(login.window, login.result, text.c_str());
}

// The callback is stored before sending because the summary may arrive during the send. This is
// the only request sent with must_exist true.
void PlexinfoHelper::QueryShowPluginInfo(ShowInfoCallback callback) {
  {
    std::lock_guard<std::mutex> lock(callbacks_mu_);
    show_info_callback_ = callback;
  }
  TOVUShowInfo request{};
  request.zero = reply_window_->hwnd();
  Send(kCodeShowInfo, Transmit(request, kShowInfoBytes), true);
}

void PlexinfoHelper::OnNtyPluginInfo(TOVUShowInfo info) {
  ShowInfoCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbacks_mu_);
    callback = show_info_callback_;
  }
  if (callback) callback(info);
}

bool PlexinfoHelper::QueryIsLogin() {
  IsLoginRecord request{};
  request.window = reply_window_->hwnd();
  Send(kCodeIsLogin, Transmit(request, kIsLoginBytes), false);
  return reply_window_->answers().is_login;
}

bool PlexinfoHelper::QueryLoginOut() {
  LoginOutRecord request{};
  request.window = reply_window_->hwnd();
  Send(kCodeLoginOut, Transmit(request, kLoginOutBytes), false);
  // Only a stored result of exactly 1 counts as signed out.
  return reply_window_->answers().login_out_result == 1;
}

// The first parameter is unused. Setting a password sends it and returns without reading any
// answer. An empty buffer asks for the stored password and copies it back.
void PlexinfoHelper::SetOrGetClientPassword(const char16_t*, char16_t* buffer) {
  if (buffer == nullptr) return;
  ClientPasswordRecord request{};
  request.window = reply_window_->hwnd();
  const std::u16string wanted(buffer);
  if (!wanted.empty()) {
    // Converted to GBK, with characters GBK cannot hold replaced.
    SetField(request.new_password, Utf16ToGbk(wanted, GbkMode::kReplace));
    Send(kCodeClientPassword, Transmit(request, kClientPasswordBytes), false);
    return;
  }
  Send(kCodeClientPassword, Transmit(request, kClientPasswordBytes), false);
  // If no reply arrived during the send, this is the last stored password, empty before any
  // answer.
  const std::u16string password = GbkToUtf16(reply_window_->answers().client_password);
  // The caller's buffer holds at least 100 characters.
  const size_t n = std::min<size_t>(password.size(), 99);
  std::copy(password.begin(), password.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = u'\0';
}

// Locked because Netsling's handler may replace the link from its own thread.
std::string PlexinfoHelper::ServiceContact() const {
  std::lock_guard<std::mutex> lock(contact_->mu);
  return contact_->link;
}

void PlexinfoHelper::StartPluginServiceQQ() {
  const std::string link = ServiceContact();
  if (link.empty()) return;
  // Only http, https or mailto links are opened. Anything else from the document is refused with a
  // log line.
  if (!IsOpenableLink(link)) {
    std::fprintf(stderr, "Plexinfo: not opening a contact that is no web or mail link\n");
    return;
  }
  platform::ShellOpen(link);
}

extern "C" {

// Does not create the instance, so it can run before the first GetInstance and must do so to name
// the reply window's class.
void SetCurPluginName(const char16_t* name, int admin) {
  PlexinfoHelper::SetCurPluginName(name ? std::u16string(name) : std::u16string(), admin != 0);
}

void SetMainHwnd(std::uint32_t hwnd) { PlexinfoHelper::GetInstance()->SetMainHwnd(hwnd); }

void QueryLogin(PlexinfoHelper::LoginCallback callback, const char* text) {
  PlexinfoHelper::GetInstance()->QueryLogin(callback, text ? text : "");
}

void QueryShowPluginInfo(PlexinfoHelper::ShowInfoCallback callback) {
  PlexinfoHelper::GetInstance()->QueryShowPluginInfo(callback);
}

bool QueryIsLogin() { return PlexinfoHelper::GetInstance()->QueryIsLogin(); }

bool QueryLoginOut() { return PlexinfoHelper::GetInstance()->QueryLoginOut(); }

void SetOrGetClientPassword(const char16_t* ignored, char16_t* buffer) {
  PlexinfoHelper::GetInstance()->SetOrGetClientPassword(ignored, buffer);
}

void StartPluginServiceQQ() { PlexinfoHelper::GetInstance()->StartPluginServiceQQ(); }

// With an install path, only a Velmora.exe running from that folder stops the start. Without one,
// any process of that name does, and the bare name is opened.
void StartVelmora(bool tray) {
  // The hub of the registered installation: another installation's hub
  // does not count.
  const std::string folder = InstallPath();
  if (!folder.empty()) {
    if (!platform::FindProcessesIn(folder, "Velmora.exe").empty()) return;
  } else if (!platform::FindProcessesByName("Velmora.exe").empty()) {
    return;
  }
  const std::string hub =
      folder.empty() ? std::string("Velmora.exe") : platform::JoinPath(folder, "Velmora.exe");
  // When tray is false, the argument string is empty.
  platform::ShellOpen(hub, tray ? "-tray=1" : "");
}

}  // extern "C"
