#include "stats/tallyx.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "netsling/netsling.h"
#include "platform/dynlib.h"
#include "platform/file_version.h"
#include "platform/os_version.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "stats/report.h"

namespace {

using tovu::platform::RegHive;

struct Job {
  std::u16string action_type, source_id, event_id;
  int click_type = 0;
};

// Process-wide state of the library; it is never unloaded, so the object
// lives until the process ends.
class Reporter {
 public:
  static Reporter& Get() {
    static Reporter* reporter = new Reporter();
    return *reporter;
  }

  void Queue(Job job) {
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      ++pending_;
    }
    workers_->Post([this, job = std::move(job)] { Report(job); });
  }

  // A report is finished once Netsling called back (or nothing could be
  // sent).
  void Finished() {
    std::lock_guard<std::mutex> lock(pending_mu_);
    if (--pending_ == 0) drained_cv_.notify_all();
  }

  // Callers often report and end at once (a dispatch start, a second
  // instance): the process waits a little for its reports before it goes.
  static void DrainAtExit() {
    Reporter& r = Get();
    std::unique_lock<std::mutex> lock(r.pending_mu_);
    r.drained_cv_.wait_for(lock, std::chrono::milliseconds(kExitDrainMs),
                           [&r] { return r.pending_ == 0; });
  }

  void SetInstallAttributes(std::u16string setupname, std::u16string pos) {
    std::lock_guard<std::mutex> lock(assembly_mu_);
    setupname_ = std::move(setupname);
    pos_ = std::move(pos);
    const std::string ini = tovu::platform::JoinPath(folder_, "main.ini");
    tovu::WriteProfileString(u"inst", u"setupname", setupname_, ini);
    tovu::WriteProfileString(u"inst", u"pos", pos_, ini);
  }

 private:
  // A fixed pair of workers: a burst of reports waits in their queue instead
  // of starting one thread each.
  static constexpr int kWorkers = 2;
  static constexpr int kExitDrainMs = 3000;

  Reporter()
      : folder_(tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&TjFunc))),
        netsling_(tovu::platform::JoinPath(folder_, "Netsling.dll")),
        workers_(new tovu::WorkerPool(kWorkers)) {
    tovu::DeploySettings settings = tovu::LoadDeploySettings(folder_);
    url_ = settings.stats_host + "/api/count/push";
    salt_ = settings.stats_salt;
    if (auto init = netsling_.GetFunctionAs<decltype(&http_init)>("http_init")) init();
    // Registered after Netsling's own set-up, so it runs before anything of
    // Netsling's is torn down.
    std::atexit(&Reporter::DrainAtExit);
  }

  // On a worker.
  void Report(const Job& job) {
    std::string payload = Assemble(job);
    std::lock_guard<std::mutex> send(send_mu_);
    auto post = netsling_.GetFunctionAs<decltype(&create_post_request)>("create_post_request");
    if (!post ||
        post(url_.c_str(), [](int, const char*) { Get().Finished(); }, payload.c_str(), 0, 1) != 0)
      Finished();
  }

  static std::u16string RegString(const char* key, const char* name) {
    auto value = tovu::platform::RegQueryString(RegHive::kCurrentUser, key, name);
    return value ? tovu::Utf8ToUtf16(*value) : std::u16string();
  }

  std::string Assemble(const Job& job) {
    std::lock_guard<std::mutex> lock(assembly_mu_);
    // 0 when the local time cannot be had, as the Windows conversion reports it.
    GDateTime* local = g_date_time_new_now_local();
    int64_t report_time = local && g_date_time_get_year(local) >= 1900 ? g_date_time_to_unix(local) : 0;
    if (local) g_date_time_unref(local);

    tovu::stats::ReportValues v;
    v.os_label = tovu::Utf8ToUtf16(tovu::platform::CurrentOsLabel());
    v.machine_number = RegString("Software\\TOVUCC", "mn");
    v.package_name = RegString("Software\\TOVUINFO", "pack");
    if (setupname_.empty() && pos_.empty()) {
      const std::string ini = tovu::platform::JoinPath(folder_, "main.ini");
      bdvid_ = tovu::GetProfileString(u"inst", u"bdvid", u"", ini);
      setupname_ = tovu::GetProfileString(u"inst", u"setupname", u"", ini);
      pos_ = tovu::GetProfileString(u"inst", u"pos", u"", ini);
    }
    v.setupname = setupname_;
    v.pos = pos_;
    v.bdvid = bdvid_;
    auto version = tovu::platform::ReadFileVersion(tovu::platform::JoinPath(folder_, "Velmora.exe"));
    if (version && *version != tovu::platform::FileVersion{})
      v.hub_version = tovu::Utf8ToUtf16(version->ToString());
    v.action_type = job.action_type;
    v.source_id = job.source_id;
    v.event_id = job.event_id;
    v.click_type = job.click_type;
    return tovu::stats::BuildFormPayload(tovu::stats::BuildReportBody(v), v.machine_number,
                                         report_time, salt_);
  }

  const std::string folder_;
  tovu::platform::SDKInstance netsling_;
  std::string url_, salt_;

  tovu::WorkerPool* workers_;  // never destroyed, like the library

  std::mutex pending_mu_;
  int pending_ = 0;  // queued, being assembled or in flight
  std::condition_variable drained_cv_;

  std::mutex assembly_mu_;  // guards the install attributes
  std::u16string setupname_, pos_, bdvid_;
  std::mutex send_mu_;      // one hand-over to Netsling at a time
};

std::u16string Copy(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Loading the library prepares Netsling once, as callers expect.
__attribute__((constructor)) void OnLoad() { Reporter::Get(); }

}  // namespace

int TjFunc(const char16_t* action_type, const char16_t* source_id, const char16_t* event_id,
           int click_type) {
  Reporter::Get().Queue({Copy(action_type), Copy(source_id),
                         tovu::stats::FitEventId(Copy(event_id)), click_type});
  return 0;
}

int SetTjData(const char16_t* setupname, const char16_t* pos) {
  Reporter::Get().SetInstallAttributes(Copy(setupname), Copy(pos));
  return 0;
}
