// The rules of the feedback form that need no page: the picture list, the
// form's parts, the outcome's log line, thumbnails. The whole flow through
// the page and the web service is in hub/ui/feedback_e2e_test.cc.
#include "hub/cloud/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/crypto.h"
#include "common/text.h"
#include "hub/testing/recording_cloud_host.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using Paths = std::vector<std::u16string>;

TEST(FeedbackTest, PickedPicturesKeepDialogOrderWithoutDuplicatesUpToThree) {
  // Each row gives the list before the pick, the paths the dialog returns and the list expected
  // after AddPickedImages.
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
    // The list is changed in place, so each row starts from its own |list|.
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

  // Renders a text part as "name=value" and a file part as "name=@file:type:bytes", so a whole
  // form compares as one vector.
  auto names = [](const std::vector<HttpFormPart>& form) {
    std::vector<std::string> out;
    for (const HttpFormPart& part : form) {
      EXPECT_TRUE(part.file_path.empty()) << "the bytes were read at the pick's descriptor";
      out.push_back(part.name + "=" +
                    (part.file_name.empty() ? part.value
                                            : "@" + part.file_name + ":" + part.content_type +
                                                  ":" + part.value));
    }
    return out;
  };
  // The pictures become image1 and image2 in order, after the three text parts.
  EXPECT_EQ(names(FeedbackForm(u"按钮太小", {{"a.png", "A", "image/png"}, {"b.jpg", "B", "image/jpeg"}},
                               u"13800000000")),
            (std::vector<std::string>{"soft=tovu", "content=按钮太小", "phoneNo=13800000000",
                                      "image1=@a.png:image/png:A", "image2=@b.jpg:image/jpeg:B"}));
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
  // Only a received status of 200-207 or 304 counts. 208 and 413 fail, and a transfer with no
  // answer logs its error text with status 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HttpResponse response;
    response.received = c.received;
    response.status = c.status;
    response.error_text = c.error;
    EXPECT_EQ(FeedbackResultLine(response), c.line);
  }
}

using ChooserHost = testing::RecordingCloudHost;

// Checks the page calls after picks and cancels, and which paths get thumbnails.
TEST(FeedbackTest, PageGetsTheListAfterEveryPickAndThumbnailsOnlyOfPickedPictures) {
  const std::string dir = tovu::testing::MakeScratchDir("thumbs");
  const std::string png = dir + "/a.png", jpg = dir + "/b.jpg", text = dir + "/c.png";
  // A head that PictureKindOf takes for PNG, followed by "rest"; the thumbnail below must hold
  // exactly these bytes.
  ASSERT_TRUE(tovu::testing::WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + "rest"));
  ASSERT_TRUE(tovu::testing::WriteFile(jpg, "\xFF\xD8\xFF\xE0jfif"));
  ASSERT_TRUE(tovu::testing::WriteFile(text, "not a picture"));
  ChooserHost host;
  // A null service: nothing is ever posted, and the address is never used.
  FeedbackSender sender(&host, nullptr, "https://127.0.0.1:1");

  host.next = std::nullopt;  // cancelled with an empty list: the page is not called
  sender.Pick();
  EXPECT_TRUE(host.PageCalls().empty());
  // Three files chosen; c.png has no picture head and is refused at the pick.
  host.next = std::vector<std::string>{png, jpg, text};
  sender.Pick();
  host.next = std::nullopt;  // cancelled with pictures listed: the page gets them again
  sender.Pick();
  // The text file is no picture: refused at the pick.
  const Paths all = {Utf8ToUtf16(png), Utf8ToUtf16(jpg)};
  const std::vector<ChooserHost::PageCall> calls = host.PageCalls();
  // Only two calls: the first cancel found an empty list, the second found two pictures.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "getuploadimgs");
  EXPECT_EQ(calls[0].texts, all);
  EXPECT_EQ(calls[1].texts, all);

  EXPECT_EQ(sender.Thumbnail(all[0]),
            Utf8ToUtf16("data:image/png;base64," +
                        Base64Encode(std::string("\x89PNG\r\n\x1a\n", 8) + "rest")));
  // rfind at position 0 checks the data URL starts with the JPEG type.
  EXPECT_EQ(sender.Thumbnail(all[1]).rfind(u"data:image/jpeg;base64,", 0), 0u);
  // Returned by the dialog, so in picked_, but refused and never held.
  EXPECT_EQ(sender.Thumbnail(Utf8ToUtf16(text)), u"") << "not a picture";
  const std::string other = dir + "/other.png";
  ASSERT_TRUE(tovu::testing::WriteFile(other, std::string("\x89PNG\r\n\x1a\n", 8)));
  // A valid picture the dialog never returned gets no thumbnail.
  EXPECT_EQ(sender.Thumbnail(Utf8ToUtf16(other)), u"") << "never returned by the dialog";
}

// The pick opens the file: what is no regular picture of at most 8 MiB,
// or reached through a link, is never listed (nor read later).
TEST(FeedbackTest, PickRefusesLinksOtherFilesAndLargePictures) {
  const std::string dir = tovu::testing::MakeScratchDir("pick");
  const std::string png_head("\x89PNG\r\n\x1a\n", 8);
  const std::string good = dir + "/good.png", jpg = dir + "/good.jpg", link = dir + "/link.png",
                    fifo = dir + "/fifo.png", big = dir + "/big.png", text = dir + "/text.png",
                    gif = dir + "/anim.png", edge = dir + "/edge.png";
  ASSERT_TRUE(tovu::testing::WriteFile(good, png_head + "x"));
  ASSERT_TRUE(tovu::testing::WriteFile(jpg, "\xFF\xD8\xFF\xE0"));
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // |big| is 8 + kMaxFeedbackPictureBytes bytes, over the cap; |edge| is 8 + (cap - 8), exactly
  // the cap, and is accepted, so the cap is inclusive.
  ASSERT_TRUE(tovu::testing::WriteFile(big, png_head + std::string(kMaxFeedbackPictureBytes, 'x')));
  ASSERT_TRUE(tovu::testing::WriteFile(edge, png_head + std::string(kMaxFeedbackPictureBytes - 8, 'x')));
  ASSERT_TRUE(tovu::testing::WriteFile(text, "hello"));
  ASSERT_TRUE(tovu::testing::WriteFile(gif, "GIF89a....."));
  ChooserHost host;
  FeedbackSender sender(&host, nullptr, "https://127.0.0.1:1");
  // A link, a FIFO, an oversized file, text, a GIF and a directory, all refused, then |good|.
  host.next = std::vector<std::string>{link, fifo, big, text, gif, dir, good};
  sender.Pick();
  host.next = std::vector<std::string>{edge, jpg};
  sender.Pick();
  // The second pick adds |edge| and |jpg| after |good|, three in all.
  EXPECT_EQ(host.images, (Paths{Utf8ToUtf16(good), Utf8ToUtf16(edge), Utf8ToUtf16(jpg)}))
      << "only the regular pictures within the cap";
  for (const std::string& refused : {link, fifo, big, text, gif, dir})
    EXPECT_EQ(sender.Thumbnail(Utf8ToUtf16(refused)), u"") << refused;
}

// What is read later is the file that was picked: the name swapped for a
// link to a secret, or the file grown past the cap, sends no other bytes.
TEST(FeedbackTest, PickedFileIsReadThroughItsDescriptor) {
  const std::string dir = tovu::testing::MakeScratchDir("swap");
  const std::string png_head("\x89PNG\r\n\x1a\n", 8);
  const std::string picked = dir + "/shot.png", secret = dir + "/secret.png",
                    staged = dir + "/staged";
  ASSERT_TRUE(tovu::testing::WriteFile(picked, png_head + "picked"));
  ASSERT_TRUE(tovu::testing::WriteFile(secret, png_head + "secret"));
  PickError error = PickError::kCannotOpen;
  // A cap of 64 bytes, so the small picked file passes.
  PickedFile file = PickedFile::Open(picked, 64, &error);
  ASSERT_EQ(error, PickError::kNone);
  EXPECT_EQ(file.kind(), PictureKind::kPng);
  ASSERT_EQ(symlink(secret.c_str(), staged.c_str()), 0);
  // The picked name now points to the secret file through a link.
  ASSERT_EQ(rename(staged.c_str(), picked.c_str()), 0);
  // The read goes through the descriptor opened at the pick, so the original bytes come back.
  EXPECT_EQ(file.ReadAll(), png_head + "picked");

  const std::string grows = dir + "/grows.png";
  // 8 bytes at the pick, 108 after the append, over the 64-byte cap.
  ASSERT_TRUE(tovu::testing::WriteFile(grows, png_head));
  PickedFile growing = PickedFile::Open(grows, 64, &error);
  ASSERT_EQ(error, PickError::kNone);
  {
    std::ofstream append(grows, std::ios::app | std::ios::binary);
    append << std::string(100, 'x');
  }
  EXPECT_EQ(growing.ReadAll(), std::nullopt) << "grown past the cap after the pick";
}

TEST(FeedbackTest, PictureKindsByTheirFirstBytes) {
  struct Case {
    std::string head;
    PictureKind kind;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), PictureKind::kPng},
      {"\xFF\xD8\xFF\xDB", PictureKind::kJpeg},
      {"GIF87a", PictureKind::kGif},
      {"GIF89a", PictureKind::kGif},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), PictureKind::kWebp},
      {std::string("RIFF\x10\0\0\0WAVE", 12), PictureKind::kNone},
      {"\x89PNG", PictureKind::kNone},
      {"<svg xmlns=", PictureKind::kNone},
      {"", PictureKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(PictureKindOf(c.head), c.kind) << c.head;
}

// A second "添加图片" (a double click, a key on the focused button) while the
// dialog is open opens no second dialog; once it is answered, one may open.
TEST(FeedbackTest, OneDialogAtATime) {
  ChooserHost host;
  FeedbackSender sender(&host, nullptr, "https://127.0.0.1:1");
  // The host keeps the dialog's callback in |held| instead of answering.
  host.hold = true;
  sender.Pick();
  sender.Pick();
  sender.Pick();
  // Three calls while unanswered open one dialog.
  EXPECT_EQ(host.dialogs, 1);
  ASSERT_TRUE(host.held);
  auto done = std::move(host.held);
  const std::string png = tovu::testing::MakeScratchDir("one") + "/a.png";
  ASSERT_TRUE(tovu::testing::WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8)));
  // Answering clears the open flag and lists the picture.
  done(std::vector<std::string>{png});
  EXPECT_EQ(host.images, Paths{Utf8ToUtf16(png)});
  sender.Pick();
  // After the answer a new Pick opens a second dialog.
  EXPECT_EQ(host.dialogs, 2);
}

}  // namespace
}  // namespace tovu::hub
