// Feedback from the page's form ("fankui"): the user picks up to three
// pictures in the open-file dialog, and the text, the phone number and the
// pictures are posted as a multipart form to the web host's
// "/api/soft/feedback" through the download service. The outcome is logged
// ("post fankui info success error info:..." or "post fankui info failed
// error info:...", with the transfer's error text and the status code) and
// handed to the page: "fankuiresult" with 1 (sent) or 0 (not sent; the
// page keeps its form and the hub its list of pictures).
//
// A page may only upload what the user chose: a path the dialog did not
// return since the hub started is refused and logged, never read. A picked
// picture is opened when it is picked (picked_file.h: no link followed, a
// regular file of at most kMaxFeedbackPictureBytes (4 MiB) whose first bytes are a
// PNG or JPEG) and what is sent is read through that descriptor; a picture
// refused at the pick is logged and not listed.
//
// Threads: thread 0, except the completion's log line (service thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hub/cloud/http_service.h"
#include "hub/cloud/picked_file.h"
#include "hub/core/cloud_seam.h"
#include "taskkit/weak_ptr.h"

namespace tovu::hub {

inline constexpr char kFeedbackPath[] = "/api/soft/feedback";
inline constexpr int64_t kFeedbackTimeoutMs = 300000;
inline constexpr size_t kMaxFeedbackImages = 3;
// Pictures larger than this are refused at the pick (the web service takes
// no larger ones); the page states the limit.
inline constexpr size_t kMaxFeedbackPictureBytes = 4u << 20;
inline constexpr size_t kMaxThumbnailBytes = kMaxFeedbackPictureBytes;
// The page function told the outcome of a post.
inline constexpr char kFeedbackResultFunction[] = "fankuiresult";

// Title "添加图片", the three picture filters, several files.
FileChooserRequest FeedbackPickerRequest();

// Appends the |chosen| paths in order while |list| holds fewer than
// kMaxFeedbackImages, skipping those already in it.
void AddPickedImages(const std::vector<std::u16string>& chosen, std::vector<std::u16string>* list);

// One picture of the form: the name it is sent under and its bytes.
struct FeedbackPicture {
  std::string file_name;
  std::string bytes;
  std::string content_type;
};

// The form: "soft" = "tovu", "content", "phoneNo" (UTF-8), then "image1",
// "image2", ... one file part per picture.
std::vector<HttpFormPart> FeedbackForm(const std::u16string& text,
                                       const std::vector<FeedbackPicture>& pictures,
                                       const std::u16string& phone);

// A response arrived with status 200-207 or 304.
bool FeedbackSucceeded(const HttpResponse& response);
std::string FeedbackResultLine(const HttpResponse& response);

class FeedbackSender {
 public:
  // |host| outlives this; |service| may be null (nothing is sent then).
  FeedbackSender(CloudHost* host, std::shared_ptr<HttpService> service, std::string web_host);

  // Shows the dialog; adds what was chosen to the host's list and hands the
  // list to the page ("getuploadimgs") when it is not empty. A call while
  // the dialog is open does nothing.
  void Pick();
  // Posts the form with the picked ones of |images| and empties the list
  // (given back to it when the post fails).
  void Submit(const std::u16string& text, const std::vector<std::u16string>& images,
              const std::u16string& phone);
  // See CloudDocument::FeedbackThumbnail.
  std::u16string Thumbnail(const std::u16string& path) const;

 private:
  void OnChosen(std::optional<std::vector<std::string>> chosen);
  void OnSent(bool ok, std::vector<std::u16string> sent);
  // Closes the held pictures the host's list no longer names.
  void ReleaseUnlisted();

  CloudHost* host_;
  std::shared_ptr<HttpService> service_;
  std::string url_;
  std::set<std::u16string> picked_;  // every path the dialog returned
  std::map<std::u16string, PickedFile> held_;  // the listed ones, opened at the pick
  bool picking_ = false;             // the dialog is open
  taskkit::WeakPtrFactory<FeedbackSender> weak_{this};
};

}  // namespace tovu::hub
