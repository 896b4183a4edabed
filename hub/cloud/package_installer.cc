#include "hub/cloud/package_installer.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/text.h"
#include "hub/cloud/download_moudle.h"
#include "hub/cloud/package_unpack.h"
#include "hub/core/settings_file.h"
#include "hub/cloud/version_check.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "platform/paths.h"
#include "taskkit/thread.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "get_moudle";
constexpr char kPageProgress[] = "chmdprogess";

enum InstallState { kRunning = 0, kFinished = 1, kFailed = 2, kCancelRequested = 3 };

constexpr int kActionInstall = 503;
constexpr int kActionCancel = 504;
constexpr int kActionUpdated = 508;
constexpr int kActionUpdateFailed = 509;
constexpr int kActionUpdate = 510;

std::u16string Pad3(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d", n);
  return Utf8ToUtf16(text);
}

// Runs |task| on |thread|, or here when that thread is not running (tests
// and shutdown), so no report is ever lost on the way.
void PostOrRun(int thread, std::function<void()> task, int64_t delay_ms = 0) {
  if (!taskkit::IsThreadRegistered(thread)) {
    task();
    return;
  }
  taskkit::PostDelayedTask(thread, std::move(task), delay_ms);
}

void AppendRemainder(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  size_t written = file ? std::fwrite(bytes.data(), 1, bytes.size(), file) : 0;
  if (file) std::fclose(file);
  if (written != bytes.size()) HUB_LOG(kTag) << "get last error: (" << errno << ")";
}

// The shared log lines of a finished transfer; true on success.
bool LogTransfer(const HttpRequestTask& task, const RequestUserData& data, bool silent,
                 const char* write_text) {
  const HttpResponse& r = task.response;
  const std::string id = Utf16ToUtf8(data.id);
  if (!TransferSucceeded(r)) {
    HUB_LOG(kTag) << (silent ? "request url" : "request cloud url") << data.url
                  << "\ncurl error code:" << r.result_code
                  << (silent ? "\nrequest failed error info:" : "\nrequest cloud failed error info:")
                  << r.error_text << "\nstatus code:" << r.status << "\nmoudle_id is " << id;
    return false;
  }
  HUB_LOG(kTag) << (silent ? "up_jm request cloud success error info:"
                           : "request cloud success error info:")
                << r.error_text << " status code: " << r.status;
  AppendRemainder(data.GetTargetPath(), r.body);
  HUB_LOG(kTag) << write_text << r.body.size() << " ,moudle_id is " << id;
  return true;
}

}  // namespace

struct PackageInstaller::Shared {
  InstallerSettings settings;
  std::shared_ptr<CloudTables> tables;

  std::mutex install_lock;
  std::map<std::u16string, int> install_records;                      // category -> state
  std::map<std::u16string, std::vector<std::u16string>> waiting;      // category -> module ids
  std::map<std::u16string, double> install_progress;                  // category -> fraction

  std::mutex update_lock;
  std::map<std::u16string, int> update_codes;  // key -> 0 running, 1 done, 2 failed, 3 cancel
  std::map<std::u16string, double> update_progress;
  std::map<std::string, std::string> current_versions;
  bool self_update_pending = false;
  bool self_update_page_only = false;
};

PackageInstaller::PackageInstaller(CloudHost* host, SelfUpdateHost* self_update,
                                   std::shared_ptr<CloudTables> tables,
                                   std::shared_ptr<HttpService> service, InstallerSettings settings)
    : host_(host),
      self_update_(self_update),
      shared_(std::make_shared<Shared>()),
      service_(std::move(service)),
      weak_factory_(this) {
  if (settings.download_folder.empty())
    settings.download_folder = platform::JoinPath(platform::TempFolder(), "tovu");
  platform::MakeFolders(settings.download_folder);
  shared_->settings = std::move(settings);
  shared_->tables = std::move(tables);
}

PackageInstaller::~PackageInstaller() = default;

void PackageInstaller::Report(int action) {
  host_->ReportEvent(shared_->settings.origin_code + Pad3(200) + Pad3(action));
}

void PackageInstaller::Notice(const std::u16string& text) {
  host_->CallPage(kPageProgress, {text});
}

// ---- installation ---------------------------------------------------------

void PackageInstaller::RequestInstall(int code) {
  std::u16string module = KeyOfCode(code);
  if (IsToolCategory(module)) module = DefaultModuleOfCategory(module);
  const std::u16string category = CategoryOfPackage(PackageOfModule(module));
  if (category.empty()) {
    HUB_LOG(kTag) << "no package for code " << code;
    return;
  }
  Report(kActionInstall);
  Shared& s = *shared_;
  std::u16string notice;
  {
    std::lock_guard<std::mutex> lock(s.install_lock);
    auto record = s.install_records.find(category);
    if (record != s.install_records.end() && record->second == kRunning) {
      s.waiting[category].push_back(module);
      return;
    }
    if (record != s.install_records.end() && record->second == kCancelRequested) {
      // The transfer has not seen the cancel yet (or is ending): join it
      // instead of starting a second one onto the same file.
      record->second = kRunning;
      s.waiting[category].push_back(module);
      return;
    }
    const std::string url = s.tables->PackageUrl(category);
    const std::string scratch =
        platform::JoinPath(s.settings.download_folder, Utf16ToUtf8(category));
    PrepareScratchFolder(scratch);
    std::weak_ptr<Shared> weak_shared = shared_;
    taskkit::WeakPtr<PackageInstaller> weak = weak_factory_.GetWeakPtr();
    auto progress = [weak_shared, weak, category](const std::u16string&, double total,
                                                  double received) {
      auto shared = weak_shared.lock();
      if (!shared) return;
      std::optional<double> fraction;
      {
        std::lock_guard<std::mutex> lock(shared->install_lock);
        fraction = ThrottleProgress(&shared->install_progress, category, total, received);
      }
      if (fraction)
        taskkit::PostTask(kMainThreadId,
                          taskkit::Bind(weak, &PackageInstaller::OnProgress, category, *fraction,
                                        true));
    };
    auto cancel = [weak_shared, category](const std::u16string&) {
      auto shared = weak_shared.lock();
      if (!shared) return true;
      std::lock_guard<std::mutex> lock(shared->install_lock);
      return shared->install_records[category] == kCancelRequested;
    };
    std::shared_ptr<Shared> keep = shared_;
    auto done = [keep, weak, category](std::shared_ptr<HttpRequestTask> task) {
      auto data = std::dynamic_pointer_cast<RequestUserData>(task->user_data);
      if (!data) {
        HUB_LOG(kTag) << "get user data is null";
        return;
      }
      bool ok = LogTransfer(*task, *data, false, " ,byte write last file ");
      if (ok) {
        UnpackOptions unpack;
        unpack.zip_path = data->GetTargetPath();
        unpack.scratch_folder = data->unpack_folder;
        unpack.target_folder =
            platform::JoinPath(keep->settings.install_folder, Utf16ToUtf8(category));
        unpack.damaged = DamagedEntry::kSkip;
        ok = UnpackPackage(unpack).opened;
      }
      const std::u16string id = data->id;
      PostOrRun(kMiscThreadId, [keep, weak, category, id, ok] {
        bool recorded = ok;
        {
          std::lock_guard<std::mutex> lock(keep->install_lock);
          keep->install_progress.erase(category);
          if (ok) recorded = WriteInstallRecord(keep->settings.install_folder, category);
        }
        if (recorded) {
          HUB_LOG(kTag) << "  download success!" << " MOUDLE: " << Utf16ToUtf8(id);
        } else {
          HUB_LOG(kTag) << "  download fail!" << " MOUDLE: " << Utf16ToUtf8(id);
        }
        taskkit::PostTask(kMainThreadId,
                          taskkit::Bind(weak, &PackageInstaller::FinishInstall, category, recorded));
      });
    };
    DownloadMoudle transfer(service_.get(), s.settings.transfer_timeout_ms);
    if (!transfer.Start(module, url, s.settings.download_folder, scratch + "/", progress, cancel,
                        done)) {
      // No address (also not in the local copy) or no service: say so at
      // once instead of leaving the tile waiting.
      HUB_LOG(kTag) << "no package url for " << Utf16ToUtf8(category);
      notice = EndNotice(module);
    } else {
      s.install_records[category] = kRunning;
      s.install_progress.erase(category);
      s.waiting[category].push_back(module);
      notice = StartNotice(module);
    }
  }
  Notice(notice);
}

void PackageInstaller::CancelInstall(int code) {
  std::u16string module = KeyOfCode(code);
  if (IsToolCategory(module)) module = DefaultModuleOfCategory(module);
  const std::u16string category = CategoryOfPackage(PackageOfModule(module));
  if (category.empty()) return;
  Report(kActionCancel);
  Shared& s = *shared_;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(s.install_lock);
    std::vector<std::u16string>& list = s.waiting[category];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == module) {
        list.erase(it);
        found = true;
        break;
      }
    }
    // The transfer stops only when nobody waits for it any more.
    if (found && list.empty() && s.install_records[category] == kRunning)
      s.install_records[category] = kCancelRequested;
  }
  if (found) Notice(EndNotice(module));
}

void PackageInstaller::OnProgress(const std::u16string& key, double fraction, bool install) {
  if (fraction >= 1) return;  // the end notice follows with the report
  std::vector<std::u16string> ids;
  if (install) {
    std::lock_guard<std::mutex> lock(shared_->install_lock);
    ids = shared_->waiting[key];
  } else {
    ids = {key};
  }
  for (const std::u16string& id : ids) Notice(ProgressNotice(id, fraction));
}

void PackageInstaller::FinishInstall(std::u16string category, bool succeeded) {
  std::vector<std::u16string> waiting;
  {
    std::lock_guard<std::mutex> lock(shared_->install_lock);
    waiting = std::move(shared_->waiting[category]);
    shared_->waiting.erase(category);
    shared_->install_records[category] = succeeded ? kFinished : kFailed;
  }
  host_->StartAfterInstallation(waiting, succeeded);
}

// ---- updates ----------------------------------------------------------------

void PackageInstaller::RequestUpdate(int code, bool cancel) {
  const std::u16string key = KeyOfCode(code);
  if (key.empty()) return;
  if (cancel) {
    {
      std::lock_guard<std::mutex> lock(shared_->update_lock);
      shared_->update_codes[key] = 3;
      shared_->update_progress.erase(key);
    }
    Notice(EndNotice(key));
    Report(kActionCancel);
    return;
  }
  Report(kActionUpdate);
  StartUpdate(key, UpdateKind::kUpdate);
}

void PackageInstaller::ForceUpdate(int code) {
  const std::u16string key = KeyOfCode(code);
  if (!key.empty()) StartUpdate(key, UpdateKind::kSilent);
}

void PackageInstaller::StartUpdate(const std::u16string& key, UpdateKind kind) {
  Shared& s = *shared_;
  const bool silent = kind == UpdateKind::kSilent;
  const std::string key8 = Utf16ToUtf8(key);
  std::optional<ModInfo> info = s.tables->Find(key8);
  if (!info) return;
  const std::string url = ChooseUpdatePackage(*info);
  const std::string scratch = platform::JoinPath(s.settings.download_folder, "up_" + key8);
  std::weak_ptr<Shared> weak_shared = shared_;
  taskkit::WeakPtr<PackageInstaller> weak = weak_factory_.GetWeakPtr();
  RequestUserData::ProgressFn progress;
  RequestUserData::CancelFn cancel;
  if (!silent) {
    progress = [weak_shared, weak, key](const std::u16string&, double total, double received) {
      auto shared = weak_shared.lock();
      if (!shared) return;
      std::optional<double> fraction;
      {
        std::lock_guard<std::mutex> lock(shared->update_lock);
        fraction = ThrottleProgress(&shared->update_progress, key, total, received);
      }
      if (fraction)
        taskkit::PostTask(kMainThreadId, taskkit::Bind(weak, &PackageInstaller::OnProgress, key,
                                                       *fraction, false));
    };
    cancel = [weak_shared, key](const std::u16string&) {
      auto shared = weak_shared.lock();
      if (!shared) return true;
      std::lock_guard<std::mutex> lock(shared->update_lock);
      return shared->update_codes[key] == 3;
    };
  }
  std::shared_ptr<Shared> keep = shared_;
  auto done = [keep, weak, key, silent](std::shared_ptr<HttpRequestTask> task) {
    auto data = std::dynamic_pointer_cast<RequestUserData>(task->user_data);
    if (!data) {
      HUB_LOG(kTag) << "get user data is null";
      return;
    }
    bool ok = LogTransfer(*task, *data, silent, " ,byte write file ");
    if (ok) {
      UnpackOptions unpack;
      unpack.zip_path = data->GetTargetPath();
      unpack.scratch_folder = data->unpack_folder;
      unpack.target_folder = key == kHubCategory ? keep->settings.install_folder
                                                 : platform::JoinPath(keep->settings.install_folder,
                                                                      Utf16ToUtf8(key));
      unpack.damaged = DamagedEntry::kStop;
      unpack.update = true;
      unpack.temp_folder = platform::TempFolder();
      UnpackResult result = UnpackPackage(unpack);
      // An update that stopped half-way keeps its marks and is offered again.
      ok = result.opened && !result.stopped;
    }
    PostOrRun(kMiscThreadId, [keep, weak, key, ok, silent] {
      const int action = ok ? kActionUpdated : kActionUpdateFailed;
      if (!silent) {
        std::lock_guard<std::mutex> lock(keep->update_lock);
        keep->update_progress.erase(key);
        const std::string key8 = Utf16ToUtf8(key);
        if (ok) {
          std::optional<ModInfo> info = keep->tables->Find(key8);
          if (info && key == kHubCategory) {
            keep->self_update_pending = true;
            keep->self_update_page_only = OnlyPageChanged(*info);
          }
          keep->tables->SetMarks(key8, {});
          HUB_LOG(kTag) << "  update ok!" << " MOUDLE: " << key8;
          keep->update_codes[key] = 1;
        } else {
          HUB_LOG(kTag) << "  update fail!" << " MOUDLE: " << key8;
          keep->update_codes[key] = 2;
        }
      }
      taskkit::PostTask(kMainThreadId,
                        silent ? taskkit::Bind(weak, &PackageInstaller::Report, action)
                               : taskkit::Bind(weak, &PackageInstaller::FinishUpdate, key, ok,
                                               action));
    });
  };
  if (!silent) {
    std::lock_guard<std::mutex> lock(s.update_lock);
    s.update_codes[key] = 0;
    s.update_progress.erase(key);
  }
  PrepareScratchFolder(scratch);
  DownloadMoudle transfer(service_.get(), s.settings.transfer_timeout_ms);
  if (!transfer.Start(key, url, s.settings.download_folder, scratch + "/", progress, cancel,
                      done)) {
    HUB_LOG(kTag) << "no update package for " << key8;
    if (!silent) {
      {
        std::lock_guard<std::mutex> lock(s.update_lock);
        s.update_codes[key] = 2;
      }
      Notice(EndNotice(key));
    }
    return;
  }
  if (!silent) Notice(StartNotice(key));
}

void PackageInstaller::FinishUpdate(std::u16string key, bool succeeded, int action) {
  Report(action);
  if (succeeded) {
    host_->CallPage("updateclick", {std::u16string()});
    host_->CallPage("setupnum", {std::u16string()});
  } else {
    Notice(EndNotice(key));
  }
  std::optional<SelfUpdateAction> self;
  {
    std::lock_guard<std::mutex> lock(shared_->update_lock);
    bool running = false;
    for (const auto& [k, c] : shared_->update_codes) running |= c == 0;
    auto hub = shared_->update_codes.find(std::u16string(kHubCategory));
    if (shared_->self_update_pending && !running && hub != shared_->update_codes.end() &&
        hub->second == 1) {
      self = shared_->self_update_page_only ? SelfUpdateAction::kReloadPage
                                            : SelfUpdateAction::kAskRestart;
      shared_->self_update_pending = false;  // asked once per update of the hub
    }
  }
  if (!self) return;
  HUB_LOG("MainWnd") << (*self == SelfUpdateAction::kReloadPage ? "page updated, reload"
                                                                : "hub updated, ask restart");
  if (self_update_) self_update_->OnSelfUpdateFinished(*self);
}

// ---- version check ----------------------------------------------------------

void PackageInstaller::ScheduleVersionCheck() {
  std::shared_ptr<Shared> keep = shared_;
  taskkit::WeakPtr<PackageInstaller> weak = weak_factory_.GetWeakPtr();
  PostOrRun(
      kMiscThreadId,
      [keep, weak] {
        HUB_LOG(kTag) << "check new begin";
        for (const auto& [key, info] : keep->tables->ModInfos()) {
          EntryCheck check =
              CheckEntry(info, ReadInstalledState(keep->settings.install_folder, key));
          std::lock_guard<std::mutex> lock(keep->update_lock);
          keep->current_versions[key] = check.current_version;
          keep->tables->SetMarks(key, check.marks);
        }
        HUB_LOG(kTag) << "check new end";
        taskkit::PostTask(kMainThreadId, taskkit::Bind(weak, &PackageInstaller::OnVersionsChecked));
        PostOrRun(
            kMiscThreadId,
            [keep, weak] {
              for (const auto& [key, info] : keep->tables->ModInfos()) {
                if (!HasForcedUpdate(info)) continue;
                taskkit::PostTask(kMainThreadId,
                                  taskkit::Bind(weak, &PackageInstaller::ForceUpdate,
                                                CodeOfKey(Utf8ToUtf16(key))));
              }
            },
            keep->settings.forced_check_delay_ms);
      },
      shared_->settings.version_check_delay_ms);
}

void PackageInstaller::OnVersionsChecked() { host_->CallPage("setupnum", {std::u16string()}); }

std::vector<PageObject> PackageInstaller::UpdateList() {
  std::map<std::string, std::string> current;
  {
    std::lock_guard<std::mutex> lock(shared_->update_lock);
    current = shared_->current_versions;
  }
  return BuildUpdateOffers(shared_->tables->ModInfos(), current);
}

}  // namespace tovu::hub
