// Feedback end to end: the main window in this process with the real page
// and node.dll, against a real web service over HTTPS. The desktop's
// open-file dialog is replaced through the window's own seam
// (SetFileChooser) by a stand-in that answers what the test set; the page
// is driven through its buttons, and what the service stored is read from
// its database and data folder.
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <json/json.h>

#include "common/deploy_settings.h"
#include "common/text.h"
#include "hub/core/hub_messages.h"
#include "hub/ui/main_wnd.h"
#include "hub/testing/x_screenshot.h"
#include "hub/testing/log_collector.h"
#include "hub/testing/page_probe.h"
#include "platform/paths.h"
#include "tests/support/hermetic.h"
#include "tests/support/main_loop.h"
#include "tests/support/service_process.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

using testing::LogCollector;

namespace fs = std::filesystem;
using tovu::testing::ReadFile;
using tovu::testing::RunUntil;


// A script string literal of |text|.
std::string JsonQuote(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

// Answers each dialog with the next prepared choice (nullopt: cancelled).
class StandInChooser : public FileChooser {
 public:
  void ChooseFiles(const FileChooserRequest& request, FileChooserDone done) override {
    titles.push_back(request.title);
    std::optional<std::vector<std::string>> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    done(std::move(answer));
  }
  std::deque<std::optional<std::vector<std::string>>> answers;
  std::vector<std::string> titles;
};

// A real picture, PNG or JPEG: a sky in |colour| fading to white, a sun
// and two hills.
std::string MakePicture(const std::string& path, const char* type, int width, int height,
                        uint32_t colour) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channel[3] = {static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                          static_cast<int>(colour & 0xFF)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      const double fx = double(x) / width, fy = double(y) / height;
      const double far_hill = 0.62 + 0.08 * std::sin(fx * 7.0 + channel[0] / 40.0);
      const double near_hill = 0.75 + 0.06 * std::sin(fx * 4.0 + 1.3);
      const double sun = std::hypot(fx - 0.72, (fy - 0.3) * height / width);
      int rgb[3];
      if (fy > near_hill) {
        rgb[0] = 40, rgb[1] = 120 + int(60 * fy), rgb[2] = 50;
      } else if (fy > far_hill) {
        rgb[0] = 70, rgb[1] = 150, rgb[2] = 90;
      } else if (sun < 0.09) {
        rgb[0] = 255, rgb[1] = 220, rgb[2] = 90;
      } else {
        for (int i = 0; i < 3; ++i) rgb[i] = int(channel[i] + (255 - channel[i]) * fy * 1.2);
      }
      for (int i = 0; i < 3; ++i) p[i] = static_cast<guchar>(std::clamp(rgb[i], 0, 255));
    }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr);
  if (error) g_error_free(error);
  g_object_unref(pixbuf);
  return saved ? ReadFile(path) : std::string();
}

struct StoredFeedback {
  std::string soft, content, phone;
  std::vector<std::string> files;  // stored paths, in picture order
};

std::vector<StoredFeedback> StoredFeedbacks(const std::string& database) {
  std::vector<StoredFeedback> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  auto text = [](sqlite3_stmt* st, int column) {
    const unsigned char* t = sqlite3_column_text(st, column);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, soft, content, phone FROM feedback ORDER BY id", -1, &st,
                     nullptr);
  std::vector<int64_t> ids;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int64(st, 0));
    out.push_back({text(st, 1), text(st, 2), text(st, 3), {}});
  }
  sqlite3_finalize(st);
  for (size_t i = 0; i < ids.size(); ++i) {
    sqlite3_prepare_v2(db, "SELECT path FROM feedback_files WHERE feedback_id = ? ORDER BY rowid",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, ids[i]);
    while (st && sqlite3_step(st) == SQLITE_ROW) out[i].files.push_back(text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

class FeedbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("GTK_USE_PORTAL", "0", TRUE);  // GTK decides once per process
    ASSERT_TRUE(testing::StartPageKit(TOVU_NODE_DLL));
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.Start(tovu::testing::MakeScratchDir("service"), &error)) << error;
    folder_ = tovu::testing::MakeScratchDir("install");
    fs::copy(TOVU_WEBFRONT_DIR, Path("webfront"), fs::copy_options::recursive);
    fs::create_directories(Path("resources/error"));
    fs::copy_file(std::string(TOVU_WEBFRONT_DIR) + "/error/error.html",
                  Path("resources/error/error.html"));
    DeploySettings deploy;
    deploy.web_host = deploy.account_host = deploy.stats_host = service_.https();
    deploy.ca_file = service_.ca_file();
    ASSERT_TRUE(WriteDeploySettings(folder_, deploy, &error)) << error;
    uikit::SetInstallFolder(folder_);
    context_.install_folder = folder_;
    context_.start_size = {false, 1000, 760};
    context_.quit = [] {};

    pictures_ = tovu::testing::MakeScratchDir("pictures");
    struct {
      const char* name;
      const char* type;
      int width, height;
      uint32_t colour;
    } made[] = {{"harbour.png", "png", 320, 200, 0x3A7BD5},
                {"meadow.jpg", "jpeg", 400, 260, 0x5FB0E8},
                {"night sky.png", "png", 240, 240, 0x1A2350},
                {"sunset.JPEG", "jpeg", 300, 180, 0xE8703A}};
    for (const auto& m : made) {
      const std::string path = platform::JoinPath(pictures_, m.name);
      ASSERT_FALSE(MakePicture(path, m.type, m.width, m.height, m.colour).empty()) << m.name;
      picture_.push_back(path);
    }
  }

  void TearDown() override {
    delete CMainWnd::Instance();
    testing::ClearPageProbe();
  }

  std::string Path(const std::string& name) const { return platform::JoinPath(folder_, name); }

  // Shows the window with the stand-in dialog and the page's feedback view.
  CMainWnd* Open() {
    auto* window = new CMainWnd(&context_);
    EXPECT_TRUE(window->Create(0, kMainWindowTitle, uikit::WS_POPUP | uikit::WS_CLIPCHILDREN, 0, -1,
                               -1, 1000, 760));
    window->SetFileChooser(&chooser_);
    window->ShowWindow(platform::kSwShow);
    EXPECT_TRUE(RunUntil([&] { return window->page_shown(); }));
    EXPECT_EQ(AskUntil("document.body.dataset.ready || ''", "1"), "1");
    Do("document.getElementById('btn-feedback').click()");
    return window;
  }

  std::string Ask(const std::string& expression) { return testing::AskPage(expression); }
  std::string AskUntil(const std::string& expression, const std::string& expected) {
    return testing::AskPageUntil(expression, expected);
  }
  void Do(const std::string& statement) { testing::DoInPage(statement); }

  // The pictures the page lists, '|'-separated.
  std::string PagePictures() {
    return Ask("[...document.querySelectorAll('#feedback-images li')].map(li => "
               "li.dataset.path).join('|')");
  }
  // How many pictures show their thumbnail (a script expression).
  static constexpr char kShownThumbnails[] =
      "[...document.querySelectorAll('#feedback-images li img')].filter(i => "
      "i.complete && i.naturalWidth > 0).length";
  static std::string Joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += (out.empty() ? "" : "|") + p;
    return out;
  }

  // Types into the form and presses "发送".
  void Send(const std::string& text, const std::string& phone) {
    Do("document.getElementById('feedback-text').value = " + JsonQuote(text) +
       "; document.getElementById('feedback-phone').value = " + JsonQuote(phone) +
       "; document.getElementById('feedback-send').click()");
  }

  // What the service stored once the hub has logged the outcome of its
  // |count|-th post (the service answers after storing everything).
  std::vector<StoredFeedback> WaitForStored(int count) {
    RunUntil([&] { return log_.Count("post fankui info ") >= count; });
    return StoredFeedbacks(service_.database());
  }

  tovu::testing::ServiceProcess service_;
  std::string folder_, pictures_;
  std::vector<std::string> picture_;
  HubContext context_;
  StandInChooser chooser_;
  LogCollector log_;
};

TEST_F(FeedbackTest, PicturesChosenInTheDialogReachTheServiceByteIdentical) {
  CMainWnd* window = Open();
  const std::string& a = picture_[0];
  const std::string& b = picture_[1];
  const std::string& c = picture_[2];
  const std::string& d = picture_[3];

  // Two pictures, then the same one again with two more: the fourth is not
  // added, the duplicate keeps its place.
  chooser_.answers = {std::vector<std::string>{a, b}, std::vector<std::string>{a, c, d},
                      std::nullopt};
  Do("document.getElementById('feedback-add').click()");
  EXPECT_EQ(AskUntil("document.querySelectorAll('#feedback-images li').length", "2"), "2");
  Do("document.getElementById('feedback-add').click()");
  EXPECT_EQ(AskUntil("document.querySelectorAll('#feedback-images li').length", "3"), "3");
  EXPECT_EQ(PagePictures(), Joined({a, b, c}));
  EXPECT_EQ(window->state().feedback_images,
            (std::vector<std::u16string>{Utf8ToUtf16(a), Utf8ToUtf16(b), Utf8ToUtf16(c)}));
  EXPECT_EQ(chooser_.titles, (std::vector<std::string>{"添加图片", "添加图片"}));
  EXPECT_EQ(AskUntil(kShownThumbnails, "3"), "3") << "every picture shows its thumbnail";
  EXPECT_EQ(Ask("document.getElementById('feedback-add').hidden"), "true") << "three is the most";

  // The view as the user sees it.
  Do("document.getElementById('feedback-text').value = '导出 PDF 时第二页的图片缺失，"
     "截图见附件。'; document.getElementById('feedback-phone').value = '13800138000'");
  RunUntil([] { return false; }, 800);  // fonts and pictures settle
  const std::optional<testing::Screenshot> shot = testing::GrabWindowByTitle(kMainWindowTitle);
  ASSERT_TRUE(shot);
  EXPECT_GT(testing::CountColours(*shot), 200u);
  const char* dir = std::getenv("TOVU_SCREENSHOT_DIR");
  EXPECT_TRUE(testing::WritePng(
      *shot, (dir ? std::string(dir) : tovu::testing::SandboxRoot()) + "/feedback-view.png"));

  // The remove button of the second picture takes it from both lists.
  Do("document.querySelectorAll('#feedback-images .picture-remove')[1].click()");
  EXPECT_EQ(AskUntil("document.querySelectorAll('#feedback-images li').length", "2"), "2");
  ASSERT_TRUE(RunUntil([&] { return window->state().feedback_images.size() == 2; }));
  EXPECT_EQ(window->state().feedback_images,
            (std::vector<std::u16string>{Utf8ToUtf16(a), Utf8ToUtf16(c)}));
  EXPECT_EQ(Ask("document.getElementById('feedback-add').hidden"), "false");

  Send("导出 PDF 时第二页的图片缺失", "13800138000");
  const std::vector<StoredFeedback> stored = WaitForStored(1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].soft, "tovu");
  EXPECT_EQ(stored[0].content, "导出 PDF 时第二页的图片缺失");
  EXPECT_EQ(stored[0].phone, "13800138000");
  ASSERT_EQ(stored[0].files.size(), 2u);
  EXPECT_EQ(fs::path(stored[0].files[0]).filename(), "1-harbour.png");
  EXPECT_EQ(fs::path(stored[0].files[1]).filename(), "2-night sky.png");
  EXPECT_TRUE(ReadFile(stored[0].files[0]) == ReadFile(a)) << "byte-identical";
  EXPECT_TRUE(ReadFile(stored[0].files[1]) == ReadFile(c)) << "byte-identical";

  ASSERT_TRUE(RunUntil([&] { return log_.Has("post fankui info success"); })) << log_.All();
  EXPECT_TRUE(log_.Has("post fankui info success error info:No error status code: 200")) << log_.All();
  // The form starts afresh with a clear message; the hub's list is empty.
  EXPECT_EQ(AskUntil("document.getElementById('feedback-done').hidden", "false"), "false");
  EXPECT_EQ(PagePictures(), "");
  EXPECT_EQ(Ask("document.getElementById('feedback-text').value"), "");
  EXPECT_TRUE(window->state().feedback_images.empty());

  // A cancelled dialog leaves the empty list alone and tells the page
  // nothing; without pictures only the three text parts go, the phone
  // number empty.
  Do("document.getElementById('feedback-add').click()");
  ASSERT_TRUE(RunUntil([&] { return chooser_.titles.size() == 3; }));
  EXPECT_TRUE(window->state().feedback_images.empty());
  Send("没有图片", "");
  const std::vector<StoredFeedback> second = WaitForStored(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].content, "没有图片");
  EXPECT_EQ(second[1].phone, "");
  EXPECT_TRUE(second[1].files.empty());
}

// Without a stand-in the window shows the desktop's dialog (GTK's own here:
// the test keeps the portal out) over itself.
TEST_F(FeedbackTest, AddingPicturesOpensTheDesktopsDialogOverTheMainWindow) {
  CMainWnd* window = Open();
  window->SetFileChooser(nullptr);
  Do("document.getElementById('feedback-add').click()");
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        dialog = GTK_WINDOW(w->data);
    g_list_free(windows);
    return dialog != nullptr;
  }));
  EXPECT_STREQ(gtk_window_get_title(dialog), "添加图片");
  EXPECT_EQ(gtk_window_get_transient_for(dialog),
            static_cast<GtkWindow*>(window->GetNativeWindow()));
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(RunUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(dialog)); }));
  EXPECT_EQ(PagePictures(), "");
  EXPECT_TRUE(window->state().feedback_images.empty());
}

TEST_F(FeedbackTest, APathTheDialogDidNotReturnIsNotUploaded) {
  CMainWnd* window = Open();
  const std::string secret = platform::JoinPath(tovu::testing::MakeScratchDir("private"), "id.png");
  ASSERT_FALSE(MakePicture(secret, "png", 64, 64, 0x102030).empty());
  chooser_.answers = {std::vector<std::string>{picture_[0]}};
  Do("document.getElementById('feedback-add').click()");
  EXPECT_EQ(AskUntil("document.querySelectorAll('#feedback-images li').length", "1"), "1");

  // The page can neither read the other file nor send it.
  EXPECT_EQ(Ask("chuploadthumb(" + JsonQuote(secret) + ")"), "");
  Ask("chfankuisubmit('看看这个', [" + JsonQuote(picture_[0]) + ", " + JsonQuote(secret) +
      "], '')");
  const std::vector<StoredFeedback> stored = WaitForStored(1);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].files.size(), 1u);
  EXPECT_TRUE(ReadFile(stored[0].files[0]) == ReadFile(picture_[0]));
  EXPECT_TRUE(log_.Has("feedback picture refused, not chosen in the dialog: " + secret))
      << log_.All();
  EXPECT_TRUE(window->state().feedback_images.empty());
}

// The page shows a failed post as one and keeps the form to send again;
// the hub keeps its list of pictures.
TEST_F(FeedbackTest, AFailedPostIsShownAndKeepsTheForm) {
  CMainWnd* window = Open();
  chooser_.answers = {std::vector<std::string>{picture_[2]}};
  Do("document.getElementById('feedback-add').click()");
  EXPECT_EQ(AskUntil("document.querySelectorAll('#feedback-images li').length", "1"), "1");
  service_.Stop();
  Send("发不出去", "1");
  ASSERT_TRUE(RunUntil([&] { return log_.Count("post fankui info failed error info:") == 1; }))
      << log_.All();
  EXPECT_TRUE(std::regex_search(
      log_.All(), std::regex("post fankui info failed error info:[^\\n]*Couldn't connect to server "
                             "status code: 0\\n")))
      << log_.All();
  EXPECT_EQ(AskUntil("document.getElementById('feedback-failed').hidden", "false"), "false");
  EXPECT_EQ(Ask("document.getElementById('feedback-done').hidden"), "true") << "never \"sent\"";
  EXPECT_EQ(Ask("document.getElementById('feedback-text').value"), "发不出去");
  EXPECT_EQ(Ask("document.getElementById('feedback-phone').value"), "1");
  EXPECT_EQ(PagePictures(), picture_[2]);
  EXPECT_EQ(Ask("document.getElementById('feedback-send').disabled"), "false");
  EXPECT_EQ(window->state().feedback_images, std::vector<std::u16string>{Utf8ToUtf16(picture_[2])});
  EXPECT_EQ(log_.Count("post fankui info success"), 0) << log_.All();
}

// The picture sent is the file picked: its name swapped for a link to a
// private file afterwards sends the picked bytes; a picture over 4 MiB is
// never listed, so never sent.
TEST_F(FeedbackTest, APictureSwappedForALinkOrTooLargeIsNotUploaded) {
  Open();
  const std::string secret = platform::JoinPath(tovu::testing::MakeScratchDir("private"), "key.png");
  ASSERT_FALSE(MakePicture(secret, "png", 32, 32, 0x102030).empty());
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string huge = platform::JoinPath(pictures_, "huge.png");
  ASSERT_TRUE(tovu::testing::WriteFile(
      huge, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9u << 20, '\0')));
  const std::string picked = picture_[0];
  const std::string original = ReadFile(picked);
  chooser_.answers = {std::vector<std::string>{picked, huge}};
  Do("document.getElementById('feedback-add').click()");
  EXPECT_EQ(AskUntil("document.querySelectorAll('#feedback-images li').length", "1"), "1");
  EXPECT_EQ(PagePictures(), picked);
  EXPECT_TRUE(log_.Has("feedback picture refused, too large: " + huge)) << log_.All();

  const std::string staged = picked + ".swap";
  ASSERT_EQ(symlink(secret.c_str(), staged.c_str()), 0);
  ASSERT_EQ(rename(staged.c_str(), picked.c_str()), 0);
  Send("换过的图片", "");
  const std::vector<StoredFeedback> stored = WaitForStored(1);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].files.size(), 1u);
  EXPECT_TRUE(ReadFile(stored[0].files[0]) == original) << "the picked bytes, not the link's";
  EXPECT_FALSE(ReadFile(stored[0].files[0]) == ReadFile(secret));
  EXPECT_EQ(AskUntil("document.getElementById('feedback-done').hidden", "false"), "false");
}

}  // namespace
}  // namespace tovu::hub
