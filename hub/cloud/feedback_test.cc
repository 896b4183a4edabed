// The rules of the feedback form that need no page: the picture list, the
// form's parts, the outcome's log line, thumbnails. The whole flow through
// the page and the web service is in hub/core/feedback_e2e_test.cc.
#include "hub/cloud/feedback.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/text.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using Paths = std::vector<std::u16string>;

TEST(FeedbackTest, PickedPicturesKeepDialogOrderWithoutDuplicatesUpToThree) {
  struct Case {
    const char* name;
    Paths list, chosen, expected;
  } cases[] = {
      {"first pick", {}, {u"/p/a.png", u"/p/b.jpg"}, {u"/p/a.png", u"/p/b.jpg"}},
      {"four at once keep the first three", {}, {u"/a", u"/b", u"/c", u"/d"}, {u"/a", u"/b", u"/c"}},
      {"same file twice in one pick", {}, {u"/a", u"/a", u"/b"}, {u"/a", u"/b"}},
      {"already listed", {u"/a"}, {u"/b", u"/a"}, {u"/a", u"/b"}},
      {"a fourth is not added", {u"/a", u"/b", u"/c"}, {u"/d"}, {u"/a", u"/b", u"/c"}},
      {"a duplicate does not take a place", {u"/a", u"/b"}, {u"/a", u"/c", u"/d"},
       {u"/a", u"/b", u"/c"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddPickedImages(c.chosen, &c.list);
    EXPECT_EQ(c.list, c.expected);
  }
}

TEST(FeedbackTest, PickerAsksForPicturesAndFormNamesItsParts) {
  const FileChooserRequest request = FeedbackPickerRequest();
  EXPECT_EQ(request.title, "添加图片");
  EXPECT_TRUE(request.multiple);
  ASSERT_EQ(request.filters.size(), 3u);
  EXPECT_EQ(request.filters[0].name, "图片格式(*.jpg;*.png)");
  EXPECT_EQ(request.filters[1].patterns, "*.JPG; *.JIF; *.JPEG; *.JPE");
  EXPECT_EQ(request.filters[2].name, "PNG文件 (*.PNG)");

  auto names = [](const std::vector<HttpFormPart>& form) {
    std::vector<std::string> out;
    for (const HttpFormPart& part : form)
      out.push_back(part.name + "=" + (part.file_path.empty() ? part.value : "@" + part.file_path));
    return out;
  };
  EXPECT_EQ(names(FeedbackForm(u"按钮太小", {"/p/a.png", "/p/b.jpg"}, u"13800000000")),
            (std::vector<std::string>{"soft=tovu", "content=按钮太小", "phoneNo=13800000000",
                                      "image1=@/p/a.png", "image2=@/p/b.jpg"}));
  // No pictures and no phone number: the three text parts, phoneNo empty.
  EXPECT_EQ(names(FeedbackForm(u"x", {}, u"")),
            (std::vector<std::string>{"soft=tovu", "content=x", "phoneNo="}));
}

TEST(FeedbackTest, ResultLineCountsOnlyAnsweredSuccessStatuses) {
  struct Case {
    bool received;
    long status;
    const char* error;
    const char* line;
  } cases[] = {
      {true, 200, "", "post fankui info success error info: status code: 200"},
      {true, 207, "", "post fankui info success error info: status code: 207"},
      {true, 304, "", "post fankui info success error info: status code: 304"},
      {true, 208, "", "post fankui info failed error info: status code: 208"},
      {true, 413, "", "post fankui info failed error info: status code: 413"},
      {false, 0, "Couldn't connect to server",
       "post fankui info failed error info:Couldn't connect to server status code: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpResponse response;
    response.received = c.received;
    response.status = c.status;
    response.error_text = c.error;
    EXPECT_EQ(FeedbackResultLine(response), c.line);
  }
}

// A host whose dialog returns what the test set.
class ChooserHost : public CloudHost {
 public:
  const std::string& InstallFolder() const override { return folder_; }
  const std::u16string& OriginCode() const override { return origin_; }
  bool TestChannel() const override { return false; }
  void CallPage(const std::string&, const std::vector<PageArg>&) override {}
  void CallPageWithTexts(const std::string& name, const std::vector<std::u16string>& texts) override {
    page_calls.push_back({name, texts});
  }
  void StartAfterInstallation(const std::vector<std::u16string>&, bool) override {}
  void ReportEvent(const std::u16string&) override {}
  bool PageShown() const override { return true; }
  std::vector<std::u16string>& FeedbackImages() override { return images; }
  void ChooseFiles(const FileChooserRequest&, FileChooserDone done) override {
    ++dialogs;
    if (hold) {
      held = std::move(done);
    } else {
      done(next);
    }
  }

  std::optional<std::vector<std::string>> next;
  bool hold = false;  // keep the dialog open until the test answers |held|
  FileChooserDone held;
  int dialogs = 0;
  std::vector<std::u16string> images;
  std::vector<std::pair<std::string, Paths>> page_calls;

 private:
  std::string folder_;
  std::u16string origin_ = u"100";
};

TEST(FeedbackTest, PageGetsTheListAfterEveryPickAndThumbnailsOnlyOfPickedPictures) {
  const std::string dir = tovu::testing::MakeScratchDir("thumbs");
  const std::string png = dir + "/a.png", jpg = dir + "/b.jpg", text = dir + "/c.png";
  ASSERT_TRUE(tovu::testing::WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + "rest"));
  ASSERT_TRUE(tovu::testing::WriteFile(jpg, "\xFF\xD8\xFF\xE0jfif"));
  ASSERT_TRUE(tovu::testing::WriteFile(text, "not a picture"));
  ChooserHost host;
  FeedbackSender sender(&host, nullptr, "https://127.0.0.1:1");

  host.next = std::nullopt;  // cancelled with an empty list: the page is not called
  sender.Pick();
  EXPECT_TRUE(host.page_calls.empty());
  host.next = std::vector<std::string>{png, jpg, text};
  sender.Pick();
  host.next = std::nullopt;  // cancelled with pictures listed: the page gets them again
  sender.Pick();
  const Paths all = {Utf8ToUtf16(png), Utf8ToUtf16(jpg), Utf8ToUtf16(text)};
  ASSERT_EQ(host.page_calls.size(), 2u);
  EXPECT_EQ(host.page_calls[0].first, "getuploadimgs");
  EXPECT_EQ(host.page_calls[0].second, all);
  EXPECT_EQ(host.page_calls[1].second, all);

  EXPECT_EQ(sender.Thumbnail(all[0]),
            Utf8ToUtf16("data:image/png;base64," +
                        Base64Encode(std::string("\x89PNG\r\n\x1a\n", 8) + "rest")));
  EXPECT_EQ(sender.Thumbnail(all[1]).rfind(u"data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(sender.Thumbnail(all[2]), u"") << "not a picture";
  const std::string other = dir + "/other.png";
  ASSERT_TRUE(tovu::testing::WriteFile(other, std::string("\x89PNG\r\n\x1a\n", 8)));
  EXPECT_EQ(sender.Thumbnail(Utf8ToUtf16(other)), u"") << "never returned by the dialog";
}

// A second "添加图片" (a double click, a key on the focused button) while the
// dialog is open opens no second dialog; once it is answered, one may open.
TEST(FeedbackTest, OneDialogAtATime) {
  ChooserHost host;
  FeedbackSender sender(&host, nullptr, "https://127.0.0.1:1");
  host.hold = true;
  sender.Pick();
  sender.Pick();
  sender.Pick();
  EXPECT_EQ(host.dialogs, 1);
  ASSERT_TRUE(host.held);
  auto done = std::move(host.held);
  done(std::vector<std::string>{"/pictures/a.png"});
  EXPECT_EQ(host.images, Paths{u"/pictures/a.png"});
  sender.Pick();
  EXPECT_EQ(host.dialogs, 2);
}

}  // namespace
}  // namespace tovu::hub
