/*
 * Builds a package download request and keeps the small rules used around a transfer: the file a
 * URL saves to, the success test of a response, the throttling of progress values and the texts
 * sent to the page. Start wraps the caller's progress and cancel callbacks in one HttpProgress. On
 * each report, that function asks cancel first and only then reports progress.
 */
#include "hub/cloud/download_moudle.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "platform/paths.h"

namespace tovu::hub {

std::string PlainFileNameOfUrl(std::string_view url) {
  size_t end = url.find_first_of("?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    url = url.substr(scheme + 3);
    size_t path = url.find('/');
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  size_t slash = url.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos)
    return "package.zip";
  return name;
}

std::string RequestUserData::GetTargetPath() const {
  // A resumable transfer's part path wins over the derived name.
  if (!part_path.empty()) return part_path;
  return platform::JoinPath(save_folder, PlainFileNameOfUrl(url));
}

bool DownloadMoudle::Start(const std::u16string& id, const std::string& url,
                           const std::string& save_folder, const std::string& unpack_folder,
                           RequestUserData::ProgressFn progress, RequestUserData::CancelFn cancel,
                           HttpCompletion done, std::string part_path) {
  // Nothing is submitted for an empty url or when there is no service.
  if (url.empty() || !service_) return false;
  auto data = std::make_shared<RequestUserData>();
  // Unpacking is implied by a non-empty unpack folder.
  data->unpack = !unpack_folder.empty();
  data->id = id;
  data->url = url;
  data->save_folder = save_folder;
  data->unpack_folder = unpack_folder;
  data->progress = std::move(progress);
  data->cancel = std::move(cancel);
  data->part_path = std::move(part_path);
  auto task = std::make_shared<HttpRequestTask>();
  task->url = url;
  task->timeout_ms = timeout_ms_;
  task->user_data = data;
  // Captures the shared user data, so the callbacks live as long as this function. When cancel
  // returns true for the id, it returns false without reporting progress.
  HttpProgress on_progress = [data](std::shared_ptr<HttpRequestTask>, double total,
                                    double received) {
    if (data->cancel && data->cancel(data->id)) return false;
    if (data->progress) data->progress(data->id, total, received);
    return true;
  };
  return service_->SubmitDownload(std::move(task), std::move(done), std::move(on_progress));
}

bool TransferSucceeded(const HttpResponse& r) {
  // Unlike FeedbackSucceeded, a non-zero result_code also fails the transfer.
  return r.received && ((r.status >= 200 && r.status <= 207) || r.status == 304) &&
         r.result_code == 0;
}

std::optional<double> ThrottleProgress(std::optional<double>* last, double total,
                                       double received) {
  // An unknown or zero total reports nothing and leaves |last| unchanged.
  if (total <= 0) return std::nullopt;
  double fraction = received / total;
  // The first call stores the real fraction but reports 0.03. Example: 50/100 stores 0.5 and
  // reports 0.03; then 52/100 (a gain of 0.02) reports nothing; 55/100 reports 0.55.
  if (!*last) {
    *last = fraction;
    return 0.03;
  }
  // Completion is reported once; a later value of 1 or more finds |last| at 1.
  if (fraction >= 1) {
    if (**last >= 1) return std::nullopt;
    *last = 1.0;
    return 1.0;
  }
  if (fraction - **last < 0.04) return std::nullopt;
  *last = fraction;
  return fraction;
}

std::u16string ProgressNotice(const std::u16string& id, double fraction) {
  // "%.1f" would print 99.96 as "100.0", which the page takes for done.
  double percent = std::min(fraction * 100.0, 99.9);
  char text[32];
  std::snprintf(text, sizeof text, "|%.1f", percent);
  return id + Utf8ToUtf16(text);
}

// "|1" and "|101.0" are outside the 0-99.9 range ProgressNotice prints.
std::u16string StartNotice(const std::u16string& id) { return id + u"|1"; }
std::u16string EndNotice(const std::u16string& id) { return id + u"|101.0"; }

}  // namespace tovu::hub
