#include "account/account_service.h"
#include "account/account_host.h"

#include "common/json_text.h"

#include <glib.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <thread>
#include <utility>

#include "common/text.h"
#include "platform/dynlib.h"
#include "plugin_support/machine_number.h"
#include "plugin_support/plexinfo_binding.h"
#include "platform/paths.h"
#include "taskkit/task_and_reply.h"
#include "taskkit/thread.h"

namespace tovu::account {
namespace {

std::optional<Json::Value> ParseJson(const std::string& text) {
  Json::Value root;
  if (!ParseJsonText(text, &root)) return std::nullopt;
  return root;
}

// Netsling's context for one request: |done| runs once, then the context
// goes.
struct PendingRequest {
  std::function<void(std::string)> done;
};

void OnReply(void* context, const char* body) {
  std::unique_ptr<PendingRequest> request(static_cast<PendingRequest*>(context));
  if (request && request->done) request->done(body ? body : "");
}

}  // namespace

bool LogoutReplySignsOut(const std::string& body) {
  const std::optional<Json::Value> reply = ParseJson(body);
  if (!reply || !reply->isObject()) return false;
  const Json::Value& code = (*reply)["code"];
  return code.isNull() || (code.isIntegral() && code.asInt64() == 200);
}

AccountService::AccountService(AccountServiceSettings settings, const NetslingBinding* netsling)
    : settings_(std::move(settings)),
      netsling_(netsling),
      store_(settings_.data_folder),
      trace_(platform::JoinPath(settings_.data_folder, "log.ini")),
      weak_factory_(this) {}

AccountService::~AccountService() {
  if (window_ != 0) platform::DestroyWindow(window_);
}

bool AccountService::Start(std::function<void()> on_close) {
  on_close_ = std::move(on_close);
  ui_thread_id_ = taskkit::CurrentThreadId().value_or(0);
  trace_.WriteNow("Info", "initwindow");
  {
    std::lock_guard<std::mutex> lock(session_mu_);
    session_ = store_.Read();
  }
  if (!session().jwt.empty()) FetchAccountInfo();

  window_ = platform::CreateMessageWindow(
      settings_.admin ? kAdminServiceClass : kServiceClass, settings_.processor_id,
      [this](platform::Hwnd, platform::UINT msg, platform::WPARAM wparam, platform::LPARAM lparam) {
        return OnMessage(msg, wparam, lparam);
      });
  if (window_ == 0) return false;
  ScheduleSummaryPush();
  PushSummary();
  return true;
}

Session AccountService::session() const {
  std::lock_guard<std::mutex> lock(session_mu_);
  return session_;
}

std::string AccountService::client_password() const {
  std::lock_guard<std::mutex> lock(session_mu_);
  return client_password_;
}

platform::LRESULT AccountService::OnMessage(platform::UINT msg, platform::WPARAM,
                                            platform::LPARAM lparam) {
  if (msg == platform::kWmCopyData && lparam != 0) {
    OnCopyData(*reinterpret_cast<const platform::CopyDataStruct*>(lparam));
  } else if (msg == platform::kWmClose) {
    platform::DestroyWindow(window_);
    window_ = 0;
    // An open sign-in window ends with the service: its requester learns
    // of no sign-in.
    if (logon_) {
      LogonMessage quit;
      quit.kind = LogonMessage::Kind::kQuit;
      logon_->channel->Send(EncodeLogonMessage(quit));
      FinishLogin(0);
    }
    if (on_close_) on_close_();
  }
  return 0;
}

void AccountService::OnCopyData(const platform::CopyDataStruct& cds) {
  switch (cds.dwData) {
    case kCodeLogin:
      trace_.Write("Info", "info0", TraceLog::TimeKey());
      HandleLogin(ReceiveBuffer(cds.lpData, cds.cbData, kLoginRequestBuffer));
      break;
    case kCodeShowInfo:
      trace_.Write("Info", "info1", TraceLog::TimeKey());
      HandleShowInfo(ReceiveBuffer(cds.lpData, cds.cbData, kShowInfoBuffer));
      break;
    case kCodeIsLogin:
      trace_.Write("Info", "info4", TraceLog::TimeKey());
      HandleIsLogin(ReceiveBuffer(cds.lpData, cds.cbData, kIsLoginRequestBuffer));
      break;
    case kCodeLoginOut:
      trace_.Write("Info", "info7", TraceLog::TimeKey());
      HandleLoginOut(ReceiveBuffer(cds.lpData, cds.cbData, kLoginOutBuffer));
      break;
    case kCodeClientPassword: {
      std::vector<unsigned char> buffer =
          ReceiveBuffer(cds.lpData, cds.cbData, kClientPasswordBuffer);
      const bool set = !GetField(RecordFrom<ClientPasswordRecord>(buffer).new_password).empty();
      trace_.Write("Info", "info9", std::string(set ? "set" : "get") + "--" + TraceLog::TimeKey());
      HandleClientPassword(buffer);
      break;
    }
    default:
      break;  // not ours: no answer
  }
}

// One sign-in window at a time: a newer request takes over the window that
// is shown (or about to be), whose requester is answered then as replaced;
// the window moves to the newer requester's host window and comes to the
// front. A window of the other build of the service (same class, same
// processor identifier) is asked to step aside first.
void AccountService::HandleLogin(const std::vector<unsigned char>& buffer) {
  const UserLogin request = RecordFrom<UserLogin>(buffer);
  if (current_login_) {
    AnswerReplaced(*current_login_);
    current_login_ = request;
    if (logon_) {
      // Before the window is open the program keeps it for then.
      LogonMessage take_over;
      take_over.kind = LogonMessage::Kind::kTakeOver;
      take_over.window = request.host_window;
      take_over.event_id = GbkToUtf16(GetField(request.text));
      // The watch sees the end of a program that cannot be told.
      if (!logon_->channel->Send(EncodeLogonMessage(take_over))) logon_->process.Kill();
    }
    return;
  }
  current_login_ = request;
  const std::string processor_id = settings_.processor_id;
  // The other build's window may take up to the time-out to step aside:
  // wait for it on a thread of its own (the chores thread may be busy with
  // a slow request), then show ours on the UI thread if the service is
  // still there.
  std::thread([processor_id, weak = weak_factory_.GetWeakPtr()] {
    if (platform::Hwnd open = platform::FindMsgWindow(kLoginWindowClass, processor_id)) {
      platform::LRESULT ignored = 0;
      platform::SendMsgTimeout(open, kLoginReplacedMessage, 0, 0, 5000, &ignored);
    }
    ShowLoginWindowSoon(weak);
  }).detach();
}

// Not as a framework task: the window runs a nested loop, and tasks of the
// UI thread (posted messages among them) do not run inside a task. Any
// thread; the weak reference is only looked at on the UI thread.
void AccountService::ShowLoginWindowSoon(taskkit::WeakPtr<AccountService> weak) {
  using Weak = taskkit::WeakPtr<AccountService>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (AccountService* self = static_cast<Weak*>(data)->get()) self->ShowLoginWindow();
        return G_SOURCE_REMOVE;
      },
      new Weak(std::move(weak)), [](gpointer data) { delete static_cast<Weak*>(data); });
}

void AccountService::AnswerReplaced(const UserLogin& request) {
  // Only the head of the record travels: the requester learns the result,
  // not the text.
  UserLogin answer{};
  answer.result = 0;
  std::memcpy(answer.text, request.text, sizeof answer.text);
  std::lock_guard<std::mutex> lock(answer_mu_);
  SendRecord(request.window, kCodeLogin, Transmit(answer, kLoginReplacedAnswerBytes));
}

void AccountService::ShowLoginWindow() {
  if (!current_login_ || logon_) return;
  LogonMessage start;
  start.kind = LogonMessage::Kind::kStart;
  LogonStart& login = start.start;
  login.account_host = settings_.account_host;
  login.ca_file = settings_.ca_file;
  login.allow_plain_http = settings_.allow_plain_http;
  // The first client of the user may have made the number after we
  // started.
  if (login_machine_number_.empty()) {
    login_machine_number_ = settings_.machine_number.empty()
                                ? ReadMachineNumber().value_or(std::string())
                                : settings_.machine_number;
  }
  login.machine_number = login_machine_number_;
  login.processor_id = settings_.processor_id;
  login.login_page_key = settings_.login_page_key;
  login.install_folder = settings_.program_folder;
  login.host_window = current_login_->host_window;
  login.event_id = GbkToUtf16(GetField(current_login_->text));

  // From our own folder only: a program planted elsewhere never runs.
  // Everything, secrets included, goes over the channel, not the command
  // line.
  std::string error;
  std::optional<platform::ChildWithChannel> child = platform::StartProgramWithChannel(
      platform::JoinPath(settings_.program_folder, kLogonProgram), {}, settings_.program_folder,
      &error);
  if (!child) {
    std::fprintf(stderr, "Brisvane: the sign-in window cannot start: %s\n", error.c_str());
    FinishLogin(0);
    return;
  }
  logon_ = std::make_unique<LogonChild>();
  logon_->process = std::move(child->process);
  logon_->channel = std::move(child->channel);
  // A program that cannot be told is ended; what it said before still
  // counts, and the watch sees its end.
  if (!logon_->channel->Send(EncodeLogonMessage(start))) logon_->process.Kill();
  logon_->channel->Watch([this](std::optional<std::string> text) { OnLogonMessage(std::move(text)); });
}

void AccountService::OnLogonMessage(std::optional<std::string> text) {
  if (!logon_) return;
  if (!text) {
    // Crashed, killed, or could not make its window.
    if (logon_->window == 0) std::fprintf(stderr, "Brisvane: the sign-in window did not open\n");
    FinishLogin(0);
    return;
  }
  const std::optional<LogonMessage> message = DecodeLogonMessage(*text);
  if (!message || !message->from_program()) {
    std::fprintf(stderr, "Brisvane: the sign-in window sent a message that does not parse\n");
    logon_->process.Kill();
    FinishLogin(0);
    return;
  }
  using Kind = LogonMessage::Kind;
  switch (message->kind) {
    case Kind::kOpen:
      logon_->window = message->window;
      break;
    case Kind::kTrace:
      LoginTrace(message->text);
      break;
    case Kind::kSignedIn:
      LoginSucceeded(message->session);
      break;
    case Kind::kEvent:
      ReportLoginEvent(message->source_id, message->event_id);
      break;
    case Kind::kCustomerService:
      OpenCustomerService();
      break;
    case Kind::kReplaced:
      LoginReplaced();
      break;
    case Kind::kResult:
      FinishLogin(message->result);
      break;
    default:
      break;  // from_program() left none of the others
  }
}

void AccountService::FinishLogin(int result) {
  // Closing our end ends a program that is still there (it reads the end
  // of the channel as a quit); dropping the process reaps it once it has.
  if (logon_) logon_->channel->Close();
  logon_.reset();
  // The request the window served last; -1: another process replaced the
  // window and its requester was answered then.
  std::optional<UserLogin> request = std::exchange(current_login_, std::nullopt);
  if (result == -1 || !request) return;
  UserLogin answer{};
  answer.result = result;
  std::memcpy(answer.text, request->text, sizeof answer.text);
  std::lock_guard<std::mutex> lock(answer_mu_);
  SendRecord(request->window, kCodeLogin, Transmit(answer, kLoginAnswerBytes));
}

void AccountService::LoginTrace(const std::string& text) {
  trace_.Write("login", TraceLog::ShortTimeKey(), text);
}

void AccountService::LoginSucceeded(const Session& session) {
  {
    std::lock_guard<std::mutex> lock(session_mu_);
    session_ = session;
    if (!store_.Write(session)) {
      std::fprintf(stderr, "Brisvane: the session could not be stored\n");
    }
  }
  PushSummary();
  FetchAccountInfo();
}

void AccountService::ReportLoginEvent(const std::u16string& source_id,
                                      const std::u16string& event_id) {
  const stats::TjFuncPtr tj_func = settings_.tj_func;
  if (!tj_func) return;
  // The statistics library is never unloaded: its entry point may travel.
  auto report = [tj_func, source_id, event_id] {
    tj_func(u"ads", source_id.c_str(), event_id.c_str(), 1);
  };
  if (!taskkit::PostTask(settings_.chores_thread_id, report)) report();
}

void AccountService::OpenCustomerService() {
  if (settings_.plexinfo_path.empty()) return;
  // Kept loaded: its reply window and contact live on.
  static platform::SDKInstance plexinfo(settings_.plexinfo_path);
  PlexinfoBinding binding;
  const std::vector<std::string> missing = binding.Bind(&plexinfo);
  for (const std::string& name : missing)
    std::fprintf(stderr, "Brisvane: %s lacks %s\n", settings_.plexinfo_path.c_str(), name.c_str());
  if (!missing.empty()) return;
  binding.set_cur_plugin_name(u"login", settings_.admin ? 1 : 0);
  binding.start_plugin_service_qq();
}

void AccountService::LoginReplaced() {
  if (current_login_) AnswerReplaced(*current_login_);
}

void AccountService::HandleShowInfo(const std::vector<unsigned char>& buffer) {
  const std::uint32_t target = RecordFrom<TOVUShowInfo>(buffer).zero;
  TOVUShowInfo info{};
  {
    std::lock_guard<std::mutex> lock(session_mu_);
    summary_target_ = target;
    SetField(info.user_id, Utf16ToGbk(Utf8ToUtf16(session_.user_id), GbkMode::kReplace));
  }
  SendRecord(target, kCodeShowInfo, Transmit(info, kShowInfoBytes));
}

void AccountService::HandleIsLogin(const std::vector<unsigned char>& buffer) {
  const std::uint32_t to = RecordFrom<IsLoginRecord>(buffer).window;
  IsLoginRecord answer{};
  answer.flag = session().signed_in() ? 1 : 0;
  SendRecord(to, kCodeIsLogin, Transmit(answer, kIsLoginBytes));
}

void AccountService::HandleLoginOut(const std::vector<unsigned char>& buffer) {
  const std::uint32_t to = RecordFrom<LoginOutRecord>(buffer).window;
  const Session s = session();
  Get(AccountUrl("/api/client/logout?soft=tovu&mn=" + FormEncode(settings_.machine_number) +
                 "&jwt=" + FormEncode(s.jwt) + "&uid=tovu"),
      [this](std::string body) { OnLogoutReply(body); });
  LoginOutRecord answer{};
  answer.result = 1;
  answer.window = to;
  SendRecord(to, kCodeLoginOut, Transmit(answer, kLoginOutBytes));
}

void AccountService::OnLogoutReply(const std::string& body) {
  if (!LogoutReplySignsOut(body)) return;
  {
    std::lock_guard<std::mutex> lock(session_mu_);
    store_.Clear();
    session_ = Session{};
  }
  PushSummary();
}

void AccountService::HandleClientPassword(const std::vector<unsigned char>& buffer) {
  const ClientPasswordRecord request = RecordFrom<ClientPasswordRecord>(buffer);
  const std::string wanted_gbk = GetField(request.new_password);
  if (!wanted_gbk.empty()) {
    const std::string wanted = Utf16ToUtf8(GbkToUtf16(wanted_gbk));
    Session s;
    {
      std::lock_guard<std::mutex> lock(session_mu_);
      client_password_ = wanted;
      s = session_;
    }
    Get(AccountUrl("/api/client/set-client-password?soft=tovu&jwt=" + FormEncode(s.jwt) +
                   "&mn=" + FormEncode(settings_.machine_number) +
                   "&password=" + FormEncode(wanted)),
        [](std::string) {});
    return;
  }
  ClientPasswordRecord answer{};
  SetField(answer.password, Utf16ToGbk(Utf8ToUtf16(client_password()), GbkMode::kReplace));
  SendRecord(request.window, kCodeClientPassword, Transmit(answer, kClientPasswordBytes));
}

void AccountService::FetchAccountInfo() {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  const Session s = session();
  const bool asked = Get(
      AccountUrl("/api/v2/client/userinfo?soft=tovu&jwt=" + FormEncode(s.jwt) +
                 "&mn=" + FormEncode(settings_.machine_number)),
      [this, wait](std::string body) {
        if (body.empty()) trace_.Write("userUserInfo", "content_getuserinfo", TraceLog::TimeKey());
        const std::optional<Json::Value> reply = ParseJson(body);
        if (reply && reply->isObject() && (*reply)["code"].isIntegral() &&
            (*reply)["code"].asInt64() == 200 && (*reply)["data"].isObject() &&
            (*reply)["data"]["client_password"].isString()) {
          std::lock_guard<std::mutex> lock(session_mu_);
          client_password_ = (*reply)["data"]["client_password"].asString();
        }
        std::lock_guard<std::mutex> lock(wait->mu);
        wait->done = true;
        wait->cv.notify_all();
      });
  if (!asked) return;
  std::unique_lock<std::mutex> lock(wait->mu);
  wait->cv.wait_for(lock, std::chrono::milliseconds(settings_.account_info_wait_ms),
                    [&] { return wait->done; });
}

bool AccountService::Get(const std::string& url, std::function<void(std::string)> done) {
  if (netsling_ == nullptr || netsling_->create_content_request_utf8 == nullptr) return false;
  // Session tokens and client passwords travel in these addresses.
  if (!AccountHostAllowed(url, settings_.allow_plain_http)) {
    trace_.WriteNow("Info", "plain HTTP account host refused");
    return false;
  }
  auto* request = new PendingRequest{std::move(done)};
  if (netsling_->create_content_request_utf8(url.c_str(), OnReply, request, 0) != 0) {
    delete request;
    return false;
  }
  return true;
}

std::string AccountService::AccountUrl(const std::string& path_and_query) const {
  return settings_.account_host + path_and_query;
}

bool AccountService::SendRecord(platform::Hwnd to, std::uint32_t code,
                                const std::vector<unsigned char>& bytes) {
  if (to == 0) return false;
  platform::CopyDataStruct cds{code, static_cast<std::uint32_t>(bytes.size()),
                               const_cast<unsigned char*>(bytes.data())};
  platform::LRESULT ignored = 0;
  return platform::SendMsgTimeout(to, platform::kWmCopyData, window_,
                                  reinterpret_cast<platform::LPARAM>(&cds), 5000, &ignored);
}

void AccountService::PushSummary() {
  std::lock_guard<std::mutex> push(summary_mu_);
  TOVUShowInfo info{};
  std::uint32_t target = 0;
  {
    std::lock_guard<std::mutex> lock(session_mu_);
    target = summary_target_;
    SetField(info.user_id, Utf16ToGbk(Utf8ToUtf16(session_.user_id), GbkMode::kReplace));
  }
  if (target == 0 || !platform::IsWindow(target)) {
    target = platform::FindMsgWindow(std::string(kReplyClassPrefix) + "cc", kReplyWindowName);
  }
  if (target == 0) return;
  SendRecord(target, kCodeShowInfo, Transmit(info, kShowInfoBytes));
}

void AccountService::ScheduleSummaryPush() {
  taskkit::PostDelayedTaskToCurrentThread(
      [this] {
        PushSummary();
        ScheduleSummaryPush();
      },
      settings_.summary_period_ms);
}

}  // namespace tovu::account
