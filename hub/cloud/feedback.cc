/*
 * Carries out the hub side of the feedback form: the picker request, the host's list of picked
 * pictures, the multipart form and the outcome. Pick opens at most one dialog. OnChosen opens each
 * newly chosen path as a PickedFile kept in held_, records every returned path in picked_, lists
 * at most three and calls the page. Submit sends only paths in picked_ whose held file still
 * reads, clears the host's list and posts the form. OnSent, posted to thread kMainThreadId,
 * restores the list after a failure, closes unlisted files and reports to the page.
 */
#include "hub/cloud/feedback.h"

#include <algorithm>

#include "common/crypto.h"
#include "common/text.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "taskkit/thread.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

// Paths cross the bridge as UTF-16; the files are opened by native path.
std::string NativePath(const std::u16string& path) { return Utf16ToUtf8(path); }

std::string BaseName(const std::string& path) {
  // Only '/' separates folders here; "/p/a.png" gives "a.png", a path without '/' is returned
  // whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The picker offers JPEG and PNG; nothing else is sent as feedback.
bool FeedbackKind(PictureKind kind) { return kind == PictureKind::kPng || kind == PictureKind::kJpeg; }

}  // namespace

FileChooserRequest FeedbackPickerRequest() {
  FileChooserRequest request;
  // The title and filter texts are fixed; feedback_test.cc checks them as they stand.
  request.title = "添加图片";
  request.filters = {{"图片格式(*.jpg;*.png)", "*.jpg;*.png"},
                     {"JPG文件 (*.JPG;*.JIF;*.JPEG;*.JPE)", "*.JPG; *.JIF; *.JPEG; *.JPE"},
                     {"PNG文件 (*.PNG)", "*.PNG"}};
  request.multiple = true;
  return request;
}

void AddPickedImages(const std::vector<std::u16string>& chosen, std::vector<std::u16string>* list) {
  for (const std::u16string& path : chosen) {
    // Stops once three are listed; a skipped duplicate takes no place. Example: list {a, b} with
    // chosen {a, c, d} skips a, adds c, then stops before d.
    if (list->size() >= kMaxFeedbackImages) break;
    if (std::find(list->begin(), list->end(), path) == list->end()) list->push_back(path);
  }
}

std::vector<HttpFormPart> FeedbackForm(const std::u16string& text,
                                       const std::vector<FeedbackPicture>& pictures,
                                       const std::u16string& phone) {
  auto field = [](std::string name, std::string value) {
    HttpFormPart part;
    part.name = std::move(name);
    part.value = std::move(value);
    return part;
  };
  // The three text parts are always sent, even when empty.
  std::vector<HttpFormPart> form = {field("soft", "tovu"), field("content", Utf16ToUtf8(text)),
                                    field("phoneNo", Utf16ToUtf8(phone))};
  for (size_t i = 0; i < pictures.size(); ++i) {
    HttpFormPart part;
    // Picture parts are numbered from 1 in the order of |pictures|.
    part.name = "image" + std::to_string(i + 1);
    part.value = pictures[i].bytes;
    part.file_name = pictures[i].file_name;
    part.content_type = pictures[i].content_type;
    form.push_back(std::move(part));
  }
  return form;
}

bool FeedbackSucceeded(const HttpResponse& response) {
  // The transfer's result_code is not consulted, only the arrival and the status.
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
  // Set before ChooseFiles, because the host may answer before ChooseFiles returns, and OnChosen
  // clears the flag.
  picking_ = true;
  auto weak = weak_.GetWeakPtr();
  host_->ChooseFiles(FeedbackPickerRequest(),
                     [weak](std::optional<std::vector<std::string>> chosen) {
                       // A sender destroyed while the dialog is open gets no answer.
                       if (FeedbackSender* self = weak.get()) self->OnChosen(std::move(chosen));
                     });
}

void FeedbackSender::OnChosen(std::optional<std::vector<std::string>> chosen) {
  // Cleared first, so a cancelled dialog also lets the next Pick open one.
  picking_ = false;
  std::vector<std::u16string>& list = host_->FeedbackImages();
  if (chosen) {
    std::vector<std::u16string> paths;
    for (const std::string& native : *chosen) {
      const std::u16string path = Utf8ToUtf16(native);
      // Every returned path enters picked_, refused ones too. Submit and Thumbnail also need a
      // held_ entry, so a refused path is never read.
      picked_.insert(path);
      // A listed one keeps the file it was opened as.
      if (std::find(list.begin(), list.end(), path) != list.end()) continue;
      PickError error = PickError::kNone;
      // Opened now with the size cap; a file that opens is refused as well when its kind is
      // neither PNG nor JPEG.
      PickedFile file = PickedFile::Open(native, kMaxFeedbackPictureBytes, &error);
      if (error == PickError::kNone && !FeedbackKind(file.kind())) error = PickError::kNotPicture;
      if (error != PickError::kNone) {
        HUB_LOG(kTag) << "feedback picture refused, " << PickErrorText(error) << ": " << native;
        continue;
      }
      // Held before AddPickedImages, which may leave it off a full list; ReleaseUnlisted below
      // then closes it.
      held_[path] = std::move(file);
      paths.push_back(path);
    }
    AddPickedImages(paths, &list);
  }
  // Also closes files a cancelled or full pick left unlisted.
  ReleaseUnlisted();
  // A cancelled dialog hands the page the list it had.
  if (list.empty()) return;
  // The page gets the full list, not only the new paths.
  host_->CallPageWithTexts("getuploadimgs", list);
}

void FeedbackSender::ReleaseUnlisted() {
  const std::vector<std::u16string>& list = host_->FeedbackImages();
  // Keeps a file open only while its path is in the host's list.
  std::erase_if(held_, [&](const auto& entry) {
    return std::find(list.begin(), list.end(), entry.first) == list.end();
  });
}

void FeedbackSender::Submit(const std::u16string& text, const std::vector<std::u16string>& images,
                            const std::u16string& phone) {
  std::vector<FeedbackPicture> pictures;
  std::vector<std::u16string> sent;
  for (const std::u16string& path : images) {
    // A path the page names that the dialog never returned is logged and skipped, never opened.
    if (!picked_.contains(path)) {
      HUB_LOG(kTag) << "feedback picture refused, not chosen in the dialog: "
                    << Utf16ToUtf8(path);
      continue;
    }
    auto held = held_.find(path);
    std::optional<std::string> bytes;
    // ReadAll gives no value when the held file no longer reads as picked, for example after it
    // grew past the cap.
    if (held != held_.end()) bytes = held->second.ReadAll();
    if (!bytes) {
      HUB_LOG(kTag) << "feedback picture refused, no longer the picture picked: "
                    << Utf16ToUtf8(path);
      continue;
    }
    // |held| is valid here, because |bytes| has a value only when the path was found in held_.
    pictures.push_back({BaseName(NativePath(path)), std::move(*bytes),
                        PictureMimeType(held->second.kind())});
    sent.push_back(path);
  }
  // Cleared before the post, so pictures picked during it start a new list that a failed post does
  // not overwrite.
  host_->FeedbackImages().clear();

  auto task = std::make_shared<HttpRequestTask>();
  task->url = url_;
  task->timeout_ms = kFeedbackTimeoutMs;
  task->form = FeedbackForm(text, pictures, phone);
  auto weak = weak_.GetWeakPtr();
  const bool submitted =
      service_ && service_->Submit(task, [weak, sent](std::shared_ptr<HttpRequestTask> done) {
        HUB_LOG(kTag) << FeedbackResultLine(done->response);
        taskkit::PostTask(kMainThreadId, taskkit::Bind(weak, &FeedbackSender::OnSent,
                                                       FeedbackSucceeded(done->response), sent));
      });
  // With no service or a refused submit, the outcome is logged and reported at once, so the page
  // still gets fankuiresult 0.
  if (!submitted) {
    HttpResponse response;
    response.error_text = "download service not running";
    HUB_LOG(kTag) << FeedbackResultLine(response);
    OnSent(false, sent);
  }
}

void FeedbackSender::OnSent(bool ok, std::vector<std::u16string> sent) {
  std::vector<std::u16string>& list = host_->FeedbackImages();
  // The page keeps its form after a failure: the pictures stay listed and
  // held for the next attempt, unless the user has picked anew meanwhile.
  if (!ok && list.empty()) list = std::move(sent);
  // Closes the sent files on success; after a failure the restored list keeps them open.
  ReleaseUnlisted();
  // The page function gets 1 for a successful post and 0 otherwise.
  host_->CallPage(kFeedbackResultFunction, {ok ? 1 : 0});
}

std::u16string FeedbackSender::Thumbnail(const std::u16string& path) const {
  // A thumbnail needs a path the dialog returned, a file still held, readable bytes and at most
  // kMaxThumbnailBytes; anything else gives an empty string.
  if (!picked_.contains(path)) return {};
  auto held = held_.find(path);
  if (held == held_.end()) return {};
  std::optional<std::string> bytes = held->second.ReadAll();
  if (!bytes || bytes->size() > kMaxThumbnailBytes) return {};
  return Utf8ToUtf16(std::string("data:") + PictureMimeType(held->second.kind()) + ";base64," +
                     Base64Encode(*bytes));
}

}  // namespace tovu::hub
