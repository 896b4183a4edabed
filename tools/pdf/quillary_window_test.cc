// The editing tool's window under Xvfb, started the way the hub starts it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <optional>

#include "common/file_list.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "platform/process.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/tool_settings.h"
#include "tools/frame/tool_window.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/testing/pdf_fixtures.h"

namespace tovu::tools::pdf {
namespace {

// Window work finishes only as the GTK main loop runs, so each poll drains pending events before
// checking |done|; it returns WaitFor's verdict.
bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

// A session bus of the test's own, so the program's application id meets
// no other run's.
class PrivateBus {
 public:
  PrivateBus() {
    // The daemon writes its address to fd 1, the pipe read below, and --nofork keeps pid_ the
    // daemon itself so the destructor's signal reaches it.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, nullptr))
      return;
    char buffer[512];
    // One read takes the address line; if nothing arrives, address_ stays empty and the suite's
    // setup assertion fails.
    ssize_t n = read(out, buffer, sizeof(buffer) - 1);
    close(out);
    if (n <= 0) return;
    address_.assign(buffer, static_cast<size_t>(n));
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  // A signal is sent only when the spawn gave a process id.
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

class QuillaryWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before anything in the process reaches for a session bus.
    bus_ = new PrivateBus;
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), TRUE);
    // Keeps GTK's accessibility bridge from starting, since it would also reach for a bus.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    // Registers the test thread under kToolUiThread, the thread the window's code runs on.
    taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  }
  static void TearDownTestSuite() {
    // The session connection ends the process when its bus goes away,
    // unless told otherwise.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(c, FALSE);
      g_object_unref(c);
    }
    // The daemon is stopped only after the connection above has been told not to exit.
    delete bus_;
    bus_ = nullptr;
  }
  // There is one daemon per process, shared by every test in the suite.
  static PrivateBus* bus_;
  const ToolProgram program_ = QuillaryProgram();
};

PrivateBus* QuillaryWindowTest::bus_ = nullptr;

TEST_F(QuillaryWindowTest, StartArgumentsSelectAndListThenMergeRunsToDone) {
  std::string dir = tovu::testing::MakeScratchDir("window");
  const std::string spaced = dir + "/a b.pdf", question = dir + "/what?.pdf";
  testing::MakeTextPdf(spaced, 2, "A");
  testing::MakeTextPdf(question, 1, "Q");

  ToolWindow window(program_, nullptr);
  gtk_widget_show(window.window());
  // Side list: the package's modules in catalogue order, page names.
  EXPECT_EQ(window.page(0).entry().label, "PDF加密");
  EXPECT_EQ(window.page(0).entry().spec->id, "pdfencode");

  const std::string event = Utf16ToUtf8(hub::EventId({1, 203, 109}));
  // -f picks the module by event id and -l carries the joined file list; the space and '?' in the
  // names must survive the join.
  window.HandleStartArguments({"-f=" + event, "-l=" + JoinFileList({spaced, question})});
  ModulePage& page = window.page(window.selected());
  ASSERT_EQ(page.entry().spec->id, "pdfmerge");
  EXPECT_EQ(page.files(), (std::vector<std::string>{spaced, question}));

  ASSERT_TRUE(page.Start());
  // Start returns at once, and the rows change only as the main loop runs, so events are pumped
  // until running() turns false.
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  EXPECT_EQ(page.state(1), RowState::kDone);
  ASSERT_EQ(page.outputs(0).size(), 1u);
  // The two inputs give one output on row 0, named after the first file.
  EXPECT_EQ(page.outputs(0)[0], dir + "/a b_合并.pdf");
  EXPECT_EQ(testing::PopplerPages(page.outputs(0)[0]), 3);
  EXPECT_DOUBLE_EQ(page.total_fraction(), 1.0);

  // A screenshot is saved to the path in TOVU_TOOL_SCREENSHOT only when it is set; one pump lets
  // the window draw first.
  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    Pump([] { return true; });
    GdkWindow* w = gtk_widget_get_window(window.window());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
}

TEST_F(QuillaryWindowTest, UnknownEventIdSelectsFirstAndOutputFolderIsRemembered) {
  std::string module;
  {
    ToolWindow window(program_, nullptr);
    // An event id that matches no module leaves page 0 selected.
    window.HandleStartArguments({"-f=  1203999"});
    EXPECT_EQ(window.selected(), 0u);
    window.Select(3);
    EXPECT_EQ(window.selected(), 3u);
    // A later start with files only (from a file manager) adds them where
    // the user is.
    std::string dir = tovu::testing::MakeScratchDir("later");
    testing::MakeTextPdf(dir + "/later.pdf", 1);
    // A start with only -l adds its files to the page already selected and keeps that page
    // selected.
    window.HandleStartArguments({"-l=" + dir + "/later.pdf"});
    EXPECT_EQ(window.selected(), 3u);
    EXPECT_EQ(window.page(3).files(), std::vector<std::string>{dir + "/later.pdf"});
    module = window.page(3).entry().spec->id;
    EXPECT_EQ(window.page(3).output_folder(), "");
    // The folder is saved by program and module id, and the window is destroyed at the end of this
    // block before the saved value is read back.
    window.page(3).SetOutputFolder("/srv/out put");
  }
  EXPECT_EQ(LoadOutputFolder("Quillary.exe", module), "/srv/out put");
  ToolWindow again(program_, nullptr);
  EXPECT_EQ(again.page(3).output_folder(), "/srv/out put");
  // Page 2, a different module, keeps an empty folder, so the setting belongs to one module.
  EXPECT_EQ(again.page(2).output_folder(), "");
}

// The running window (this process, as the first start) takes a second
// start's -f/-l: the second start ends at once, and the one window shows
// its module with its files.
TEST_F(QuillaryWindowTest, SecondStartHandsItsArgumentsToTheRunningWindow) {
  std::string dir = tovu::testing::MakeScratchDir("handover");
  const std::string first = dir + "/first.pdf", second = dir + "/second one?.pdf";
  testing::MakeTextPdf(first, 1);
  testing::MakeTextPdf(second, 1);
  const std::string merge = Utf16ToUtf8(hub::EventId({1, 203, 109}));
  const std::string rotate = Utf16ToUtf8(hub::EventId({2, 203, 116}));

  // Run blocks in the main loop until the timeout below calls Quit.
  ToolApplication app(program_);
  std::optional<platform::Process> other;
  std::optional<int> other_code;
  // Bundles pointers to the test's locals for the C callback, with a deadline 60 seconds from now.
  struct Step {
    ToolApplication* app;
    std::optional<platform::Process>* other;
    std::optional<int>* code;
    std::vector<std::string> args;
    gint64 deadline;
  } step{&app, &other, &other_code, {"-f=" + rotate, "-l=" + JoinFileList({second})},
         g_get_monotonic_time() + 60 * G_USEC_PER_SEC};
  // Every 50 ms, once the window exists: start the second process once, poll whether it has ended,
  // and quit when it has ended and the app has seen two command lines, when it could not be
  // started, or when the deadline passes.
  g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto* s = static_cast<Step*>(data);
    if (!s->app->window()) return G_SOURCE_CONTINUE;
    if (!*s->other) *s->other = platform::StartProgramArgs(TOVU_QUILLARY, s->args);
    // Wait(0) is polled on each tick until it yields an exit code.
    if (*s->other && !*s->code) *s->code = (*s->other)->Wait(0);
    bool handed = *s->code && s->app->command_lines() == 2;
    if (handed || !*s->other || g_get_monotonic_time() > s->deadline) {
      s->app->Quit();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &step);
  std::string arg0 = "Quillary.exe", f = "-f=" + merge, l = "-l=" + JoinFileList({first});
  char* argv[] = {arg0.data(), f.data(), l.data(), nullptr};
  // argc is 3 because the null terminator does not count.
  app.Run(3, argv);

  ASSERT_TRUE(other.has_value());
  // A second start that never ended is killed, so it does not outlive the test.
  if (!other_code) other->Kill();
  ASSERT_TRUE(other_code.has_value()) << "the second start kept running (a window of its own?)";
  EXPECT_EQ(*other_code, 0);
  EXPECT_EQ(app.command_lines(), 2);
  ASSERT_NE(app.window(), nullptr);
  ToolWindow& window = *app.window();
  // The selected page is now rotate with the second file, while the merge page keeps the first
  // file.
  EXPECT_EQ(window.page(window.selected()).entry().spec->id, "pdfrotate");
  EXPECT_EQ(window.page(window.selected()).files(), std::vector<std::string>{second});
  for (size_t i = 0; i < window.page_count(); ++i) {
    if (window.page(i).entry().spec->id == "pdfmerge") {
      EXPECT_EQ(window.page(i).files(), std::vector<std::string>{first});
    }
  }
}

}  // namespace
}  // namespace tovu::tools::pdf
