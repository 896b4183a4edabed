#include "hub/cloud/template_download.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "common/text.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "platform/paths.h"
#include "taskkit/thread.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;

constexpr char kTag[] = "MainWnd";
constexpr int kProgressGapMs = 200;

// Gives the service, through GetTargetPath, the path passed in at construction, here the ".part"
// file.
class TargetFile : public HttpRequestUserData {
 public:
  explicit TargetFile(std::string path) : path_(std::move(path)) {}
  std::string GetTargetPath() const override { return path_; }

 private:
  std::string path_;
};

// Append mode puts the bytes after whatever the file already holds. An empty body returns true
// without touching the file. The result is true only if every byte was written and the close
// succeeded.
bool AppendTo(const std::string& path, const std::string& bytes) {
  if (bytes.empty()) return true;
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Why a transfer failed, in the page's words.
std::string FailureText(const HttpResponse& r) {
  // An HTTP status is blamed only when an answer arrived. Next comes a connection error, and
  // anything else counts as a failure to save.
  if (r.received && (r.status < 200 || r.status > 299))
    return "服务器答复 " + std::to_string(r.status);
  if (r.result_code != 0) return "无法连接服务器（" + r.error_text + "）";
  return "无法保存文件";
}

}  // namespace

bool IsTemplateDownloadUrl(const std::string& url, const std::string& web_host) {
  const std::string prefix = web_host + kTemplateDownloadPath;
  if (web_host.empty() || url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0)
    return false;
  return url.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

std::string TemplateFileName(const std::string& template_name) {
  std::string name;
  for (char c : template_name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes are replaced one at a time, so UTF-8 sequences (all bytes of 0x80 and above) pass
    // through unchanged.
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  // Only the first character is changed, so "..a" becomes "_.a.zip".
  if (!name.empty() && name[0] == '.') name[0] = '_';
  return (name.empty() ? std::string("模板") : name) + ".zip";
}

std::string FreeFilePath(const std::string& folder, const std::string& name) {
  const fs::path plain(name);
  const std::string stem = plain.stem().string(), ext = plain.extension().string();
  std::error_code ec;
  // If "x.zip" is taken, "x (2).zip" is tried next, and so on. A name counts as taken when it or
  // its ".part" file exists, even as a dangling link, because symlink_status does not follow
  // links.
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate =
        platform::JoinPath(folder, n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    const fs::path part(candidate + ".part");
    if (!fs::exists(fs::symlink_status(candidate, ec)) && !fs::exists(fs::symlink_status(part, ec)))
      return candidate;
  }
  return {};
}

TemplateDownloader::TemplateDownloader(CloudHost* host, std::shared_ptr<HttpService> service,
                                       std::string web_host)
    : host_(host), service_(std::move(service)), web_host_(std::move(web_host)), weak_factory_(this) {}

TemplateDownloader::~TemplateDownloader() = default;

void TemplateDownloader::Tell(const std::string& url, const std::string& state,
                              const std::string& key, const std::string& value, double received,
                              double total) {
  Json::Value v(Json::objectValue);
  v["url"] = url;
  v["state"] = state;
  if (!key.empty()) v[key] = value;
  if (state == "progress") {
    // The counts are truncated to whole numbers. A total of 0 tells the page the size is still
    // unknown.
    v["received"] = static_cast<Json::Int64>(received);
    v["total"] = static_cast<Json::Int64>(total);
  }
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  // emitUTF8 writes the Chinese texts as they are, without escapes.
  w["emitUTF8"] = true;
  host_->CallPage(kPageTemplateDownload, {Utf8ToUtf16(Json::writeString(w, v))});
}

bool TemplateDownloader::Start(const std::string& url, const std::string& template_name,
                               const std::string& folder) {
  if (!IsTemplateDownloadUrl(url, web_host_)) return false;
  // A repeat request is accepted but tells the page nothing new.
  if (running_.count(url)) return true;
  const std::string target_folder = folder.empty() ? platform::DownloadsFolder() : folder;
  std::error_code ec;
  fs::create_directories(target_folder, ec);
  const std::string file = FreeFilePath(target_folder, TemplateFileName(template_name));
  if (ec || file.empty() || !service_) {
    HUB_LOG(kTag) << "template download not started: no place in " << target_folder;
    // The result is true because the address was a template file. The page hears about the failure
    // instead.
    Tell(url, "failed", "error", "无法保存到 " + target_folder);
    return true;
  }
  auto task = std::make_shared<HttpRequestTask>();
  task->url = url;
  task->timeout_ms = kTemplateDownloadTimeoutMs;
  task->user_data = std::make_shared<TargetFile>(file + ".part");
  taskkit::WeakPtr<TemplateDownloader> weak = weak_factory_.GetWeakPtr();
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  auto progress = [weak, url, last](std::shared_ptr<HttpRequestTask>, double total, double received) {
    const auto now = std::chrono::steady_clock::now();
    // At most one report is posted every 200 ms, which gives the page about five a second.
    if (now - *last >= std::chrono::milliseconds(kProgressGapMs)) {
      *last = now;
      taskkit::PostTask(kMainThreadId, taskkit::Bind(weak, &TemplateDownloader::OnProgress, url,
                                                     received, total));
    }
    return true;
  };
  auto done = [weak, url, file](std::shared_ptr<HttpRequestTask> t) {
    const HttpResponse& r = t->response;
    const std::string part = file + ".part";
    std::string error;
    // The body is appended to the part file. If any check fails, the part file is removed, so a
    // failed transfer leaves no file.
    if (!r.received || r.result_code != 0 || r.status < 200 || r.status > 299 ||
        !AppendTo(part, r.body)) {
      error = FailureText(r);
    } else {
      std::error_code ec;
      fs::rename(part, file, ec);
      if (ec) error = "无法保存文件";
    }
    if (!error.empty()) {
      std::error_code ec;
      fs::remove(part, ec);
    }
    taskkit::PostTask(kMainThreadId,
                      taskkit::Bind(weak, &TemplateDownloader::OnDone, url, file, error));
  };
  // When submitting fails, the address never enters running_, so a later Start may try again.
  if (!service_->SubmitDownload(task, std::move(done), std::move(progress))) {
    Tell(url, "failed", "error", "下载服务未运行");
    return true;
  }
  // Start runs on the main thread and OnDone arrives there as a posted task, so this insert comes
  // before the matching erase.
  running_.insert(url);
  HUB_LOG(kTag) << "template download " << url;
  Tell(url, "progress", "", "", 0, 0);
  return true;
}

void TemplateDownloader::OnProgress(std::string url, double received, double total) {
  // A progress report posted before the transfer ended, but run after OnDone, is dropped here.
  if (running_.count(url)) Tell(url, "progress", "", "", received, total);
}

void TemplateDownloader::OnDone(std::string url, std::string file, std::string error) {
  // Erasing first lets the page start the same address again as soon as it hears the outcome.
  running_.erase(url);
  HUB_LOG(kTag) << "template download " << (error.empty() ? "saved " + file : "failed: " + error);
  if (error.empty())
    Tell(url, "done", "file", file);
  else
    Tell(url, "failed", "error", error);
}

}  // namespace tovu::hub
