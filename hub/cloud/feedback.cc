#include "hub/cloud/feedback.h"

#include <algorithm>
#include <fstream>

#include "common/crypto.h"
#include "common/text.h"
#include "hub/core/hub_log.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

// Paths cross the bridge as UTF-16; the files are opened by native path.
std::string NativePath(const std::u16string& path) { return Utf16ToUtf8(path); }

// The picture's type from its first bytes; the page shows nothing else.
const char* PictureType(const std::string& head) {
  if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return "image/png";
  if (head.rfind("\xFF\xD8\xFF", 0) == 0) return "image/jpeg";
  return nullptr;
}

}  // namespace

FileChooserRequest FeedbackPickerRequest() {
  FileChooserRequest request;
  request.title = "添加图片";
  request.filters = {{"图片格式(*.jpg;*.png)", "*.jpg;*.png"},
                     {"JPG文件 (*.JPG;*.JIF;*.JPEG;*.JPE)", "*.JPG; *.JIF; *.JPEG; *.JPE"},
                     {"PNG文件 (*.PNG)", "*.PNG"}};
  request.multiple = true;
  return request;
}

void AddPickedImages(const std::vector<std::u16string>& chosen, std::vector<std::u16string>* list) {
  for (const std::u16string& path : chosen) {
    if (list->size() >= kMaxFeedbackImages) break;
    if (std::find(list->begin(), list->end(), path) == list->end()) list->push_back(path);
  }
}

std::vector<HttpFormPart> FeedbackForm(const std::u16string& text,
                                       const std::vector<std::string>& native_paths,
                                       const std::u16string& phone) {
  std::vector<HttpFormPart> form = {{"soft", "tovu", ""},
                                    {"content", Utf16ToUtf8(text), ""},
                                    {"phoneNo", Utf16ToUtf8(phone), ""}};
  for (size_t i = 0; i < native_paths.size(); ++i)
    form.push_back({"image" + std::to_string(i + 1), "", native_paths[i]});
  return form;
}

bool FeedbackSucceeded(const HttpResponse& response) {
  return response.received &&
         ((response.status >= 200 && response.status <= 207) || response.status == 304);
}

std::string FeedbackResultLine(const HttpResponse& response) {
  return std::string(FeedbackSucceeded(response) ? "post fankui info success error info:"
                                                 : "post fankui info failed error info:") +
         response.error_text + " status code: " + std::to_string(response.status);
}

FeedbackSender::FeedbackSender(CloudHost* host, std::shared_ptr<HttpService> service,
                               std::string web_host)
    : host_(host), service_(std::move(service)), url_(std::move(web_host) + kFeedbackPath) {}

void FeedbackSender::Pick() {
  // The page may ask again while the dialog is open (a double click, a key
  // on its focused button); one dialog is enough.
  if (picking_) return;
  picking_ = true;
  auto weak = weak_.GetWeakPtr();
  host_->ChooseFiles(FeedbackPickerRequest(),
                     [weak](std::optional<std::vector<std::string>> chosen) {
                       if (FeedbackSender* self = weak.get()) self->OnChosen(std::move(chosen));
                     });
}

void FeedbackSender::OnChosen(std::optional<std::vector<std::string>> chosen) {
  picking_ = false;
  std::vector<std::u16string>& list = host_->FeedbackImages();
  if (chosen) {
    std::vector<std::u16string> paths;
    for (const std::string& native : *chosen) {
      paths.push_back(Utf8ToUtf16(native));
      picked_.insert(paths.back());
    }
    AddPickedImages(paths, &list);
  }
  // A cancelled dialog hands the page the list it had.
  if (list.empty()) return;
  host_->CallPageWithTexts("getuploadimgs", list);
}

void FeedbackSender::Submit(const std::u16string& text, const std::vector<std::u16string>& images,
                            const std::u16string& phone) {
  std::vector<std::string> files;
  for (const std::u16string& path : images) {
    if (!picked_.contains(path)) {
      HUB_LOG(kTag) << "feedback picture refused, not chosen in the dialog: "
                    << Utf16ToUtf8(path);
      continue;
    }
    files.push_back(NativePath(path));
  }
  host_->FeedbackImages().clear();

  auto task = std::make_shared<HttpRequestTask>();
  task->url = url_;
  task->timeout_ms = kFeedbackTimeoutMs;
  task->form = FeedbackForm(text, files, phone);
  const bool submitted =
      service_ && service_->Submit(task, [](std::shared_ptr<HttpRequestTask> done) {
        HUB_LOG(kTag) << FeedbackResultLine(done->response);
      });
  if (!submitted) {
    HttpResponse response;
    response.error_text = "download service not running";
    HUB_LOG(kTag) << FeedbackResultLine(response);
  }
}

std::u16string FeedbackSender::Thumbnail(const std::u16string& path) const {
  if (!picked_.contains(path)) return {};
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) return {};
  std::string bytes;
  bytes.resize(kMaxThumbnailBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  const char* type = PictureType(bytes);
  if (!type || bytes.size() > kMaxThumbnailBytes) return {};
  return Utf8ToUtf16(std::string("data:") + type + ";base64," + Base64Encode(bytes));
}

}  // namespace tovu::hub
