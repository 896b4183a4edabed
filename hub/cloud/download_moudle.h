// One package transfer: the request's user data (RequestUserData), the
// start operation (DownloadMoudle) and the small rules around a transfer.
//
// Contract: pure helpers are thread-safe. DownloadMoudle::Start may be
// called from any thread; the callbacks it is given run on the download
// thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/cloud/http_service.h"

namespace tovu::hub {

inline constexpr int64_t kPackageTimeoutMs = 3600000;

// The plain file name of a URL's last path component (query and fragment
// dropped, folders of any kind removed); "package.zip" when nothing usable
// is left.
std::string PlainFileNameOfUrl(std::string_view url);

class RequestUserData : public HttpRequestUserData {
 public:
  using ProgressFn = std::function<void(const std::u16string& id, double total, double received)>;
  using CancelFn = std::function<bool(const std::u16string& id)>;

  bool unpack = false;
  std::u16string id;          // module id (install) or category key (update)
  std::string url;
  std::string save_folder;    // receives the ZIP file
  std::string unpack_folder;  // scratch folder
  ProgressFn progress;        // may be empty
  CancelFn cancel;            // may be empty
  // Set: the ZIP goes to this file and a part left by an earlier try is
  // continued (HttpService's resumable downloads).
  std::string part_path;

  // |part_path|, else save folder + the URL's plain file name.
  std::string GetTargetPath() const override;
  bool Resumable() const override { return !part_path.empty(); }
};

class DownloadMoudle {
 public:
  explicit DownloadMoudle(HttpService* service, int64_t timeout_ms = kPackageTimeoutMs)
      : service_(service), timeout_ms_(timeout_ms) {}

  // Submits the package transfer; |done| gets the finished request. False
  // (nothing submitted) for an empty url or a service that does not run.
  bool Start(const std::u16string& id, const std::string& url, const std::string& save_folder,
             const std::string& unpack_folder, RequestUserData::ProgressFn progress,
             RequestUserData::CancelFn cancel, HttpCompletion done,
             std::string part_path = {});

 private:
  HttpService* service_;
  int64_t timeout_ms_;
};

// A response arrived, its status is 200-207 or 304, and the transfer ended
// without error.
bool TransferSucceeded(const HttpResponse& response);

// The progress rule shared by installs and updates. |last| is the
// transfer's last stored fraction (empty before the first). A total of 0
// reports nothing; the first value is reported as 0.03; later ones when
// they exceed the stored one by 0.04 or more, or reach 1 (once).
std::optional<double> ThrottleProgress(std::optional<double>* last, double total,
                                       double received);

// "<id>|<percent with one decimal>" for a fraction below 1, never showing
// 100.0 (99.96 % reads "99.9").
std::u16string ProgressNotice(const std::u16string& id, double fraction);
std::u16string StartNotice(const std::u16string& id);  // "<id>|1"
std::u16string EndNotice(const std::u16string& id);    // "<id>|101.0"

}  // namespace tovu::hub
