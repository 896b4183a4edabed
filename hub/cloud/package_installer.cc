/*
 * Drives package downloads for module installs and updates. Requests on thread 0 build a Transfer,
 * and StartTransfer submits it to the download service with a progress callback and a cancel
 * check. A closure on the download thread then retries, verifies the digest, unpacks and posts
 * OnTransferDone back to thread 0. OnTransferDone keeps records on the misc thread and replies to
 * FinishInstall or FinishUpdate, which act only if the transfer's generation still matches its
 * record. Per-category state lives in Shared, guarded by its mutex and held by shared_ptr so
 * closures on other threads can outlive the installer, while weak pointers drop replies bound for
 * a destroyed installer.
 */
#include "hub/cloud/package_installer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "common/text.h"
#include "hub/cloud/package_unpack.h"
#include "hub/core/settings_file.h"
#include "hub/cloud/version_check.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "platform/paths.h"
#include "platform/private_folders.h"
#include "taskkit/task_and_reply.h"
#include "taskkit/thread.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "get_moudle";
constexpr char kPageProgress[] = "chmdprogess";
constexpr char kPartExtension[] = ".part";
// Counts retries after the first try, so a transfer gets at most four tries; the delay doubles
// each time, as StartTransfer computes it.
constexpr int kTransferRetries = 3;

// The part file of a package: one per address and digest, so a changed
// package never continues an old part.
std::string PartPath(const std::string& download_folder, const std::string& prefix,
                     const std::string& url, const std::string& sha256) {
  // Example: prefix "up_abc-" gives "<download folder>/up_abc-" plus 16 hex digits plus ".part".
  // Because the address and the expected digest are hashed together, a change to either yields a
  // different name.
  return platform::JoinPath(download_folder,
                            prefix + Sha256Hex(url + "\n" + sha256).substr(0, 16) + kPartExtension);
}

// The package's digest against the document's; true when none is expected.
bool DigestMatches(const std::string& path, const std::string& expected) {
  if (expected.empty()) return true;
  // An unreadable file yields no digest, counts as a mismatch and is logged as "(unreadable)".
  std::optional<std::string> digest = Sha256FileHex(path);
  if (digest && *digest == expected) return true;
  HUB_LOG(kTag) << "package refused: its SHA-256 " << (digest ? *digest : std::string("(unreadable)"))
                << " is not the expected " << expected;
  return false;
}

// kCancelRequested is set on thread 0 while a transfer runs; the download thread sees it through
// CancelCheck, and the record keeps it until a new request replaces the record.
enum class TransferState { kNone, kRunning, kFinished, kFailed, kCancelRequested };

constexpr int kActionInstall = 503;
constexpr int kActionCancel = 504;
constexpr int kActionUpdated = 508;
constexpr int kActionUpdateFailed = 509;
constexpr int kActionUpdate = 510;

void AppendRemainder(const std::string& path, const std::string& bytes) {
  // Append mode keeps whatever the file already holds; a failed open or a short write is only
  // logged with errno, and the caller is not told.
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
  // A failure is only logged here; retries and cleanup are left to the completion closure in
  // StartTransfer, and |silent| only changes the log wording.
  if (!TransferSucceeded(r)) {
    HUB_LOG(kTag) << (silent ? "request url" : "request cloud url") << data.url
                  << "\ncurl error code:" << r.result_code
                  << (silent ? "\nrequest failed error info:" : "\nrequest cloud failed error info:")
                  << r.error_text << "\nstatus code:" << r.status << "\nmoudle_id is " << id
                  << "\nbytes received " << r.bytes_received;
    return false;
  }
  HUB_LOG(kTag) << (silent ? "up_jm request cloud success error info:"
                           : "request cloud success error info:")
                << r.error_text << " status code: " << r.status << " bytes received "
                << r.bytes_received;
  // Only a successful transfer appends the body to the target path, and the result stays true even
  // if that write falls short.
  AppendRemainder(data.GetTargetPath(), r.body);
  HUB_LOG(kTag) << write_text << r.body.size() << " ,moudle_id is " << id;
  return true;
}

}  // namespace

// One transfer of a category: its install or its update.
struct TransferRecord {
  TransferState state = TransferState::kNone;
  // The transfer that counts; an older one ends unheard.
  uint64_t generation = 0;
  std::optional<double> progress;  // the last fraction reported
};

// Everything the installer knows of one category (the update key of a
// module is its category).
struct CategoryRecord {
  TransferRecord install;
  std::vector<std::u16string> waiting;  // module ids waiting for the install
  TransferRecord update;
  std::optional<std::string> current_version;  // set by the version check
};

// Every field from |lock| down is read and written under it, except next_generation.
struct PackageInstaller::Shared {
  InstallerSettings settings;
  std::shared_ptr<CloudTables> tables;

  std::mutex lock;
  std::map<std::u16string, CategoryRecord> records;
  // Set on the misc thread when an update of kHubCategory succeeds. FinishUpdate clears it once it
  // asks for a reload or restart, and until then it keeps Busy true.
  bool self_update_pending = false;
  // True when OnlyPageChanged found that the hub update touched only the page; it selects
  // kReloadPage over kAskRestart.
  bool self_update_page_only = false;

  // Starts at 1, so the generation 0 of a fresh record never matches a real transfer.
  uint64_t next_generation = 1;  // thread 0 only
  // Part files of transfers under way: a replaced transfer still ending must
  // never share one with its successor. Guarded by |lock|.
  std::set<std::string> parts_in_use;

  // A part path no running transfer uses, marked as used.
  std::string ClaimPart(const std::string& wanted, uint64_t generation) {
    std::lock_guard<std::mutex> guard(lock);
    std::string path = wanted;
    // If |wanted| is taken, the 5-character ".part" is cut off and the generation and a counter
    // are appended. Example: with "a-1f.part" claimed and generation 7, the result is
    // "a-1f-7-0.part", or "a-1f-7-1.part" if that is taken too.
    for (int n = 0; parts_in_use.count(path); ++n)
      path = wanted.substr(0, wanted.size() - 5) + "-" + std::to_string(generation) + "-" +
             std::to_string(n) + ".part";
    parts_in_use.insert(path);
    return path;
  }
  // Each claim must be released on every path that ends its transfer, or Busy stays true.
  void ReleasePart(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    parts_in_use.erase(path);
  }

  // Holding |lock|.
  CategoryRecord& Record(const std::u16string& key) { return records[key]; }
  // records[key] inserts an empty CategoryRecord on first use, so a lookup also creates the entry.
  TransferRecord& Of(const std::u16string& key, bool install) {
    CategoryRecord& record = records[key];
    return install ? record.install : record.update;
  }
  // The transfer |generation| of |key| still counts and was not cancelled.
  bool Cancelled(const std::u16string& key, bool install, uint64_t generation) {
    const TransferRecord& record = Of(key, install);
    // A newer request raises the record's generation, so an older transfer counts as cancelled
    // even while the record runs again.
    return record.generation != generation || record.state == TransferState::kCancelRequested;
  }
};

struct PackageInstaller::Transfer {
  // kSilentUpdate transfers have no record, no progress and no cancel check; only their result
  // reaches the statistics.
  enum Kind { kInstall, kUpdate, kSilentUpdate };
  Kind kind = kInstall;
  std::u16string key;     // category (install) or update key
  std::u16string module;  // the id the transfer runs for
  std::string url;
  std::string target_folder;
  UnpackLimits limits;
  uint64_t generation = 0;
  std::string sha256;  // expected digest of the package; empty: not checked
  int attempt = 0;     // 0: the first try
};

namespace {

// A transfer's folder is removed when the transfer ends; one that is still
// there belongs to a hub that was ended during a transfer (a crash, a
// kill). Only the user's own hub writes below the download folder and no
// transfer of this one has started yet, so every folder there goes.
void RemoveLeftoverTransfers(const std::string& download_folder) {
  std::error_code ec;
  // A missing folder is left alone here: nothing is created and nothing is removed.
  if (download_folder.empty() || !std::filesystem::is_directory(download_folder, ec)) return;
  std::string error;
  // The folder is checked and made private before anything in it is deleted; a refused folder is
  // left untouched.
  if (!platform::MakePrivateFolder(download_folder, &error)) {
    HUB_LOG(kTag) << "download folder refused: " << error;
    return;
  }
  // Parts not written for seven days (24 * 7 hours) count as stale.
  const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  for (const auto& entry : std::filesystem::directory_iterator(download_folder, ec)) {
    // Parts of cut transfers wait for their next try, but not for ever.
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec) &&
        entry.path().extension() == kPartExtension && entry.last_write_time(ec) < stale) {
      HUB_LOG(kTag) << "removing the old part " << entry.path().filename().string();
      std::filesystem::remove(entry.path(), ec);
      continue;
    }
    // Regular files other than stale parts, and all symlinks, are kept; only real directories are
    // removed.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    HUB_LOG(kTag) << "removing the leftover transfer " << entry.path().filename().string();
    // remove_all never follows links.
    std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

PackageInstaller::PackageInstaller(CloudHost* host, SelfUpdateHost* self_update,
                                   std::shared_ptr<CloudTables> tables,
                                   std::shared_ptr<HttpService> service, InstallerSettings settings)
    : host_(host),
      self_update_(self_update),
      shared_(std::make_shared<Shared>()),
      service_(std::move(service)),
      weak_factory_(this) {
  // Resolved before the sweep so the default folder is swept too. Without a cache folder the
  // setting stays empty, and StartTransfer then refuses every transfer.
  if (settings.download_folder.empty()) {
    std::string error;
    if (std::optional<std::string> cache = platform::CacheFolder(&error)) {
      settings.download_folder = platform::JoinPath(*cache, "downloads");
    } else {
      HUB_LOG(kTag) << "no download folder: " << error;
    }
  }
  // Both sweeps run before this installer starts any transfer, which is why
  // RemoveLeftoverTransfers may delete every folder it finds.
  RemoveLeftoverTransfers(settings.download_folder);
  RecoverInterruptedUpdates(settings.install_folder);
  shared_->settings = std::move(settings);
  shared_->tables = std::move(tables);
}

PackageInstaller::~PackageInstaller() = default;

void PackageInstaller::Report(int action) {
  host_->ReportEvent(shared_->settings.origin_code + EventId({200, action}));
}

void PackageInstaller::Notice(const std::u16string& text) {
  host_->CallPage(kPageProgress, {text});
}

// ---- installation ---------------------------------------------------------

void PackageInstaller::RequestInstall(int code) {
  // Tool-category codes map to their default module first, so install and cancel resolve a code to
  // the same module and category.
  std::u16string module = KeyOfCode(code);
  if (IsToolCategory(module)) module = DefaultModuleOfCategory(module);
  const std::u16string category = CategoryOfPackage(PackageOfModule(module));
  if (category.empty()) {
    HUB_LOG(kTag) << "no package for code " << code;
    return;
  }
  // Reported even when the request only joins a running transfer.
  Report(kActionInstall);
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    CategoryRecord& record = s.Record(category);
    // Only a running transfer is joined; a finished, failed or cancel-pending one is replaced
    // below.
    if (record.install.state == TransferState::kRunning) {
      record.waiting.push_back(module);
      return;
    }
    // A pending cancel may already have ended the transfer: a fresh one
    // below replaces it, and the old one's end is not heard.
  }
  Transfer transfer;
  transfer.kind = Transfer::kInstall;
  transfer.key = category;
  transfer.module = module;
  // The digest and size limits come from the table entry. With no entry the limits stay at their
  // defaults and sha256 stays empty, so DigestMatches skips the check.
  transfer.url = s.tables->PackageUrl(category);
  transfer.target_folder = platform::JoinPath(s.settings.install_folder, Utf16ToUtf8(category));
  if (std::optional<ModInfo> info = s.tables->Find(Utf16ToUtf8(category))) {
    transfer.limits = LimitsForPackageSize(info->updatesize);
    transfer.sha256 = PackageDigest(*info, transfer.url);
  }
  // Taken outside the lock because next_generation is touched only on thread 0.
  transfer.generation = s.next_generation++;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    CategoryRecord& record = s.Record(category);
    // Writing the new generation is what makes CancelCheck of any older transfer of this category
    // return true.
    record.install = {TransferState::kRunning, transfer.generation, std::nullopt};
    // The waiting list restarts with the requesting module; a cancel is only requested once the
    // list is empty, so no earlier ids are lost.
    record.waiting = {module};
  }
  if (StartTransfer(transfer, CancelCheck(category, true, transfer.generation))) {
    Notice(StartNotice(module));
    return;
  }
  // No address (also not in the local copy), no download folder or no
  // service: say so at once instead of leaving the tile waiting.
  HUB_LOG(kTag) << "no package transfer for " << Utf16ToUtf8(category);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    CategoryRecord& record = s.Record(category);
    record.install.state = TransferState::kFailed;
    record.waiting.clear();
  }
  Notice(EndNotice(module));
}

RequestUserData::CancelFn PackageInstaller::CancelCheck(const std::u16string& key, bool install,
                                                      uint64_t generation) const {
  std::weak_ptr<Shared> weak_shared = shared_;
  // The id argument is ignored. Each call takes the lock and asks Cancelled, so a cancel made on
  // thread 0 is seen at the download thread's next poll; with Shared gone it answers true.
  return [weak_shared, key, install, generation](const std::u16string&) {
    auto shared = weak_shared.lock();
    if (!shared) return true;
    std::lock_guard<std::mutex> lock(shared->lock);
    return shared->Cancelled(key, install, generation);
  };
}

bool PackageInstaller::StartTransfer(const Transfer& transfer, RequestUserData::CancelFn cancel) {
  const InstallerSettings& settings = shared_->settings;
  if (transfer.url.empty() || settings.download_folder.empty()) return false;
  std::string error;
  // For key "abc" an install uses "abc-" and an update "up_abc-", which also keeps their part
  // names apart.
  const std::string prefix =
      (transfer.kind == Transfer::kInstall ? "" : "up_") + Utf16ToUtf8(transfer.key) + "-";
  std::optional<std::string> folder =
      platform::MakeUniqueFolder(settings.download_folder, prefix, &error);
  if (!folder) {
    HUB_LOG(kTag) << "download folder refused: " << error;
    return false;
  }
  const bool install = transfer.kind == Transfer::kInstall;
  std::weak_ptr<Shared> weak_shared = shared_;
  taskkit::WeakPtr<PackageInstaller> weak = weak_factory_.GetWeakPtr();
  RequestUserData::ProgressFn progress;
  // Silent updates get an empty ProgressFn and so send no page notices.
  if (transfer.kind != Transfer::kSilentUpdate) {
    progress = [weak_shared, weak, key = transfer.key, install](const std::u16string&,
                                                                double total, double received) {
      auto shared = weak_shared.lock();
      if (!shared) return;
      std::optional<double> fraction;
      {
        std::lock_guard<std::mutex> lock(shared->lock);
        // ThrottleProgress keeps the last reported fraction in the record and returns one only
        // when a new notice is due; the lock is released before posting.
        fraction = ThrottleProgress(&shared->Of(key, install).progress, total, received);
      }
      // Bound to a weak pointer, so the notice is dropped on thread 0 once the installer is gone.
      if (fraction)
        taskkit::PostTask(kMainThreadId, taskkit::Bind(weak, &PackageInstaller::OnProgress, key,
                                                       *fraction, install));
    };
  }
  // Holding Shared strongly lets the part release and on_transfer_end still work after the
  // installer is destroyed.
  std::shared_ptr<Shared> keep = shared_;
  const std::string part = shared_->ClaimPart(
      PartPath(settings.download_folder, prefix, transfer.url, transfer.sha256), transfer.generation);
  // Runs on the download thread when the request ends. It holds its own copy of |transfer|, which
  // RetryTransfer and OnTransferDone receive by value.
  auto done = [keep, weak, transfer, part, folder = *folder](std::shared_ptr<HttpRequestTask> task) {
    auto data = std::dynamic_pointer_cast<RequestUserData>(task->user_data);
    bool ok = false;
    bool transferred = false;
    if (!data) {
      HUB_LOG(kTag) << "get user data is null";
    } else if (transfer.kind == Transfer::kInstall) {
      ok = LogTransfer(*task, *data, false, " ,byte write last file ");
    } else {
      ok = LogTransfer(*task, *data, transfer.kind == Transfer::kSilentUpdate,
                       " ,byte write file ");
    }
    std::error_code ec;
    if (data && !ok) {
      // A silent update has no cancel function and never counts as cancelled.
      const bool cancelled = data->cancel && data->cancel(data->id);
      if (!cancelled && transfer.attempt < kTransferRetries) {
        // The transfer folder goes before the retry. The part file stays and is released, so the
        // retry can claim the same name and continue it.
        std::filesystem::remove_all(folder, ec);
        Transfer next = transfer;
        next.attempt++;
        // The delay doubles per attempt: with 1000 ms, attempts 0, 1 and 2 wait 1000, 2000 and
        // 4000 ms, and at attempt 3 no retry is made.
        const int64_t delay = keep->settings.retry_delay_ms << transfer.attempt;
        HUB_LOG(kTag) << "transfer cut short, try " << next.attempt + 1 << " in " << delay
                      << " ms, moudle_id is " << Utf16ToUtf8(transfer.key);
        keep->ReleasePart(part);
        // Only a posted retry ends the closure here; if posting fails, the transfer falls through
        // and ends as failed.
        if (taskkit::PostDelayedTask(
                kMainThreadId, taskkit::Bind(weak, &PackageInstaller::RetryTransfer, next), delay))
          return;
      }
      // A cancelled transfer is not wanted any more; a failed one keeps its
      // part for the next try.
      if (cancelled) std::filesystem::remove(part, ec);
    }
    if (ok) {
      transferred = true;
      // The digest is checked on the part file. |transferred| notes that the bytes arrived, so the
      // part is removed below whether the digest check or the unpack then fails.
      ok = DigestMatches(part, transfer.sha256);
    }
    if (ok) {
      UnpackOptions unpack;
      unpack.zip_path = data->GetTargetPath();
      unpack.scratch_folder = data->unpack_folder;
      unpack.target_folder = transfer.target_folder;
      unpack.limits = transfer.limits;
      // Installs skip damaged entries; updates stop at the first one and stage the switch through
      // the temp folder.
      if (transfer.kind == Transfer::kInstall) {
        unpack.damaged = DamagedEntry::kSkip;
      } else {
        unpack.damaged = DamagedEntry::kStop;
        unpack.update = true;
        unpack.temp_folder = platform::TempFolder();
      }
      ok = UnpackPackage(unpack).Succeeded();
    }
    // remove_all never follows links: only the transfer's own files go.
    std::filesystem::remove_all(folder, ec);
    // A failed transfer that was not cancelled leaves its part for a later request with the same
    // address and digest.
    if (transferred) std::filesystem::remove(part, ec);
    keep->ReleasePart(part);
    // Called on the download thread, before the result is posted.
    if (keep->settings.on_transfer_end) keep->settings.on_transfer_end(transfer.key, ok);
    taskkit::PostTask(kMainThreadId,
                      taskkit::Bind(weak, &PackageInstaller::OnTransferDone, transfer, ok));
  };
  DownloadMoudle download(service_.get(), settings.transfer_timeout_ms);
  if (download.Start(transfer.module, transfer.url, *folder,
                     platform::JoinPath(*folder, "unpack"), progress, std::move(cancel),
                     std::move(done), part))
    return true;
  shared_->ReleasePart(part);
  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);
  return false;
}

void PackageInstaller::RetryTransfer(Transfer transfer) {
  const bool install = transfer.kind == Transfer::kInstall;
  RequestUserData::CancelFn cancel;
  if (transfer.kind != Transfer::kSilentUpdate) {
    cancel = CancelCheck(transfer.key, install, transfer.generation);
    // A retry of a replaced or cancelled transfer ends as failed without a new submit;
    // OnTransferDone then settles it by generation like any other end.
    if (cancel(transfer.key)) {
      if (shared_->settings.on_transfer_end) shared_->settings.on_transfer_end(transfer.key, false);
      OnTransferDone(transfer, false);
      return;
    }
  }
  if (StartTransfer(transfer, std::move(cancel))) return;
  // A retry that cannot be submitted reports its end the same way the completion closure would.
  if (shared_->settings.on_transfer_end) shared_->settings.on_transfer_end(transfer.key, false);
  OnTransferDone(transfer, false);
}

void PackageInstaller::OnTransferDone(Transfer transfer, bool ok) {
  std::shared_ptr<Shared> keep = shared_;
  taskkit::WeakPtr<PackageInstaller> weak = weak_factory_.GetWeakPtr();
  const std::u16string key = transfer.key;
  const uint64_t generation = transfer.generation;
  bool posted;
  if (transfer.kind == Transfer::kInstall) {
    // The install record is written on the misc thread under the lock; a success that cannot be
    // recorded reaches FinishInstall as a failure.
    posted = taskkit::PostTaskAndReplyWithResult<bool>(
        kMiscThreadId,
        [keep, key, id = transfer.module, ok, generation] {
          bool recorded = ok;
          {
            std::lock_guard<std::mutex> lock(keep->lock);
            TransferRecord& record = keep->Of(key, true);
            // Progress is reset only for the transfer that still counts, so a replaced one leaves
            // its successor's throttle alone.
            if (record.generation == generation) record.progress.reset();
            if (ok) recorded = WriteInstallRecord(keep->settings.install_folder, key);
          }
          HUB_LOG(kTag) << (recorded ? "  download success!" : "  download fail!")
                        << " MOUDLE: " << Utf16ToUtf8(id);
          return recorded;
        },
        weak, [key, generation](PackageInstaller* self, bool recorded) {
          self->FinishInstall(key, generation, recorded);
        });
  } else {
    const bool silent = transfer.kind == Transfer::kSilentUpdate;
    posted = taskkit::PostTaskAndReplyWithResult<bool>(
        kMiscThreadId,
        [keep, key, ok, silent, generation] {
          // Silent updates leave the records alone; their reply only reports the result.
          if (silent) return ok;
          std::lock_guard<std::mutex> lock(keep->lock);
          TransferRecord& record = keep->Of(key, false);
          if (record.generation != generation) return ok;  // replaced
          record.progress.reset();
          const std::string key8 = Utf16ToUtf8(key);
          if (ok) {
            std::optional<ModInfo> info = keep->tables->Find(key8);
            // Only a successful update of kHubCategory arms the self-update question that
            // FinishUpdate asks.
            if (info && key == kHubCategory) {
              keep->self_update_pending = true;
              keep->self_update_page_only = OnlyPageChanged(*info);
            }
            // Clears the marks of the updated entry.
            keep->tables->SetMarks(key8, {});
            HUB_LOG(kTag) << "  update ok!" << " MOUDLE: " << key8;
            record.state = TransferState::kFinished;
          } else {
            HUB_LOG(kTag) << "  update fail!" << " MOUDLE: " << key8;
            record.state = TransferState::kFailed;
          }
          return ok;
        },
        weak, [key, generation, silent](PackageInstaller* self, bool updated) {
          const int action = updated ? kActionUpdated : kActionUpdateFailed;
          if (silent) {
            self->Report(action);
          } else {
            self->FinishUpdate(key, generation, updated, action);
          }
        });
  }
  // PostTaskAndReplyWithResult fails when the misc thread is not running; then neither the record
  // step nor the reply happens.
  if (!posted) HUB_LOG(kTag) << "chores thread not running, result of " << Utf16ToUtf8(key)
                             << " dropped";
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
    std::lock_guard<std::mutex> lock(s.lock);
    CategoryRecord& record = s.Record(category);
    std::vector<std::u16string>& list = record.waiting;
    // Only the first matching id is removed: with {A, A} waiting, one cancel of A leaves {A}, and
    // the transfer runs on.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == module) {
        list.erase(it);
        found = true;
        break;
      }
    }
    // The transfer stops only when nobody waits for it any more.
    if (found && list.empty() && record.install.state == TransferState::kRunning)
      record.install.state = TransferState::kCancelRequested;
  }
  // An id that was not waiting gets no end notice and no state change, though the cancel is still
  // reported.
  if (found) Notice(EndNotice(module));
}

void PackageInstaller::OnProgress(const std::u16string& key, double fraction, bool install) {
  if (fraction >= 1) return;  // the end notice follows with the report
  std::vector<std::u16string> ids;
  if (install) {
    std::lock_guard<std::mutex> lock(shared_->lock);
    // Installs notify every module still waiting for the category; updates notify only their own
    // key.
    ids = shared_->Record(key).waiting;
  } else {
    ids = {key};
  }
  for (const std::u16string& id : ids) Notice(ProgressNotice(id, fraction));
}

void PackageInstaller::FinishInstall(std::u16string category, uint64_t generation,
                                     bool succeeded) {
  std::vector<std::u16string> waiting;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    CategoryRecord& record = shared_->Record(category);
    // The result of a replaced transfer is dropped, leaving its successor's state and waiting list
    // untouched.
    if (record.install.generation != generation) {
      HUB_LOG(kTag) << "replaced transfer of " << Utf16ToUtf8(category) << " ended";
      return;
    }
    // The waiting ids are taken out under the lock and handed to the host only after the lock is
    // released.
    waiting = std::exchange(record.waiting, {});
    record.install.state = succeeded ? TransferState::kFinished : TransferState::kFailed;
  }
  host_->StartAfterInstallation(waiting, succeeded);
}

// ---- updates ----------------------------------------------------------------

void PackageInstaller::RequestUpdate(int code, bool cancel) {
  const std::u16string key = KeyOfCode(code);
  if (key.empty()) return;
  // A cancel marks the record even when no update runs; a running transfer stops at its next
  // cancel poll.
  if (cancel) {
    {
      std::lock_guard<std::mutex> lock(shared_->lock);
      TransferRecord& record = shared_->Of(key, false);
      record.state = TransferState::kCancelRequested;
      record.progress.reset();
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
  // Forced updates are silent: no record, no notices and no cancel.
  if (!key.empty()) StartUpdate(key, UpdateKind::kSilent);
}

void PackageInstaller::StartUpdate(const std::u16string& key, UpdateKind kind) {
  Shared& s = *shared_;
  const bool silent = kind == UpdateKind::kSilent;
  const std::string key8 = Utf16ToUtf8(key);
  std::optional<ModInfo> info = s.tables->Find(key8);
  // A key missing from the tables starts nothing, not even a failure notice.
  if (!info) return;
  Transfer transfer;
  transfer.kind = silent ? Transfer::kSilentUpdate : Transfer::kUpdate;
  transfer.key = key;
  transfer.module = key;
  transfer.url = ChooseUpdatePackage(*info);
  transfer.sha256 = PackageDigest(*info, transfer.url);
  // The hub's own category unpacks over the installation folder itself.
  transfer.target_folder = key == kHubCategory
                               ? s.settings.install_folder
                               : platform::JoinPath(s.settings.install_folder, key8);
  transfer.limits = LimitsForPackageSize(info->updatesize);
  transfer.generation = s.next_generation++;
  RequestUserData::CancelFn cancel;
  if (!silent) {
    {
      std::lock_guard<std::mutex> lock(s.lock);
      // Replacing the whole record also clears old progress and makes any older update of this key
      // count as cancelled.
      s.Of(key, false) = {TransferState::kRunning, transfer.generation, std::nullopt};
    }
    cancel = CancelCheck(key, false, transfer.generation);
  }
  if (StartTransfer(transfer, cancel)) {
    if (!silent) Notice(StartNotice(key));
    return;
  }
  HUB_LOG(kTag) << "no update package for " << key8;
  // A silent update that cannot start is only logged.
  if (silent) return;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.Of(key, false).state = TransferState::kFailed;
  }
  Notice(EndNotice(key));
}

void PackageInstaller::FinishUpdate(std::u16string key, uint64_t generation, bool succeeded,
                                    int action) {
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    // Checked again on thread 0 because a newer update may have started since the misc thread
    // looked.
    if (shared_->Of(key, false).generation != generation) {
      HUB_LOG(kTag) << "replaced update of " << Utf16ToUtf8(key) << " ended";
      return;
    }
  }
  Report(action);
  if (succeeded) {
    host_->CallPage("updateclick", {std::u16string()});
    host_->CallPage("setupnum", {std::u16string()});
  } else {
    Notice(EndNotice(key));
  }
  std::optional<SelfUpdateAction> self;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    // The self-update question waits until no update of any category is running and the hub's own
    // update has finished.
    bool running = false;
    for (const auto& [k, record] : shared_->records)
      running |= record.update.state == TransferState::kRunning;
    auto hub = shared_->records.find(std::u16string(kHubCategory));
    if (shared_->self_update_pending && !running && hub != shared_->records.end() &&
        hub->second.update.state == TransferState::kFinished) {
      self = shared_->self_update_page_only ? SelfUpdateAction::kReloadPage
                                            : SelfUpdateAction::kAskRestart;
      shared_->self_update_pending = false;  // asked once per update of the hub
    }
  }
  if (!self) return;
  HUB_LOG("MainWnd") << (*self == SelfUpdateAction::kReloadPage ? "page updated, reload"
                                                                : "hub updated, ask restart");
  // With a null self_update_ the question is simply dropped, since the flag is already cleared.
  if (self_update_) self_update_->OnSelfUpdateFinished(*self);
}

// ---- version check ----------------------------------------------------------

void PackageInstaller::ScheduleVersionCheck() {
  std::shared_ptr<Shared> keep = shared_;
  // The check runs on the misc thread version_check_delay_ms later; OnVersionsChecked follows on
  // thread 0 unless the installer is gone.
  taskkit::PostTaskAndReply(
      kMiscThreadId,
      [keep] {
        HUB_LOG(kTag) << "check new begin";
        for (const auto& [key, info] : keep->tables->ModInfos()) {
          EntryCheck check =
              CheckEntry(info, ReadInstalledState(keep->settings.install_folder, key));
          // The lock is taken per entry, so reading the installed state runs unlocked.
          std::lock_guard<std::mutex> lock(keep->lock);
          keep->Record(Utf8ToUtf16(key)).current_version = check.current_version;
          keep->tables->SetMarks(key, check.marks);
        }
        HUB_LOG(kTag) << "check new end";
      },
      taskkit::Bind(weak_factory_.GetWeakPtr(), &PackageInstaller::OnVersionsChecked),
      shared_->settings.version_check_delay_ms);
}

void PackageInstaller::OnVersionsChecked() {
  host_->CallPage("setupnum", {std::u16string()});
  std::shared_ptr<Shared> keep = shared_;
  // The forced list is built on the misc thread forced_check_delay_ms later; the reply starts a
  // silent update for each code on thread 0.
  taskkit::PostTaskAndReplyWithResult<std::vector<int>>(
      kMiscThreadId,
      [keep] {
        std::vector<int> forced;
        for (const auto& [key, info] : keep->tables->ModInfos())
          if (HasForcedUpdate(info)) forced.push_back(CodeOfKey(Utf8ToUtf16(key)));
        return forced;
      },
      weak_factory_.GetWeakPtr(),
      [](PackageInstaller* self, std::vector<int> forced) {
        for (int code : forced) self->ForceUpdate(code);
      },
      shared_->settings.forced_check_delay_ms);
}

bool PackageInstaller::Busy() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  // Busy while any transfer holds a claimed part or a self-update question is still due.
  return !shared_->parts_in_use.empty() || shared_->self_update_pending;
}

std::vector<PageObject> PackageInstaller::UpdateList() {
  // Versions are copied under the lock, and the offers are built after it is released.
  std::map<std::string, std::string> current;
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    for (const auto& [key, record] : shared_->records)
      if (record.current_version) current[Utf16ToUtf8(key)] = *record.current_version;
  }
  return BuildUpdateOffers(shared_->tables->ModInfos(), current);
}

}  // namespace tovu::hub
