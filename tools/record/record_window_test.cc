// Capturn's window under the test display (xvfb-run): the recorder's page
// starts a recording as its one row, and its stop keeps the recording.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/tool_window.h"
#include "tools/media/testing/media_fixtures.h"
#include "tools/record/record_modules.h"

// Last: X11's macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovu::tools::record {
namespace {

namespace fs = std::filesystem;

bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

TEST(CapturnWindowTest, StartRecordsAndStopKeepsTheRecording) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const std::string out = tovu::testing::MakeScratchDir("window_rec");
  const ToolProgram program = CapturnProgram();
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  ModulePage& page = window.page(0);
  ASSERT_EQ(page.entry().spec->id, "record_screen");
  // Files handed to a recorder are not its business.
  page.AddFiles({out});
  EXPECT_TRUE(page.files().empty());
  page.SetOutputFolder(out);

  // Until stopped (seconds=0 is the default): stop once frames are on disk.
  ASSERT_TRUE(page.Start());
  EXPECT_EQ(page.files().size(), 1u);
  auto on_disk = [&] {
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".part" && e.file_size() > 2000) return true;
    return false;
  };
  ASSERT_TRUE(Pump(on_disk));
  // The small control stays above other windows and counts the time.
  GtkWidget* control = page.recording_control();
  ASSERT_TRUE(control);
  EXPECT_TRUE(gtk_widget_get_visible(control));
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(control)), std::string("录屏"));
  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    // The page while recording, with the control where a user would put it.
    gtk_window_move(GTK_WINDOW(control), 420, 8);
    gtk_widget_queue_draw(window.window());
    for (int i = 0; i < 20; ++i) {
      g_usleep(20000);
      while (gtk_events_pending()) gtk_main_iteration();
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkWindow* main = gtk_widget_get_window(window.window());
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(main),
                                                   gdk_window_get_height(main));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  GtkWidget* stop = page.recording_stop_button();
  ASSERT_TRUE(stop);
  gtk_button_clicked(GTK_BUTTON(stop));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  EXPECT_EQ(page.recording_control(), nullptr);
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  ASSERT_EQ(page.outputs(0).size(), 1u);
  EXPECT_EQ(fs::path(page.outputs(0)[0]).parent_path(), out);
  EXPECT_EQ(fs::path(page.outputs(0)[0]).extension(), ".mp4");
  auto facts = media::testing::Probe(page.outputs(0)[0], true);
  ASSERT_TRUE(facts.opened);
  EXPECT_GE(facts.video.frames, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST(CapturnWindowTest, TheControlPausesAndTheFileLeavesThePauseOut) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const std::string out = tovu::testing::MakeScratchDir("window_pause");
  const ToolProgram program = CapturnProgram();
  ToolWindow window(program, nullptr);
  ModulePage& page = window.page(0);
  page.SetOutputFolder(out);
  const gint64 begun = g_get_monotonic_time();
  ASSERT_TRUE(page.Start());
  auto shown = [&] { return std::string(gtk_label_get_text(GTK_LABEL(page.recording_time_label()))); };
  ASSERT_TRUE(Pump([&] { return shown() == "00:00:01"; }));
  GtkWidget* pause = page.recording_pause_button();
  ASSERT_TRUE(pause);
  gtk_button_clicked(GTK_BUTTON(pause));
  EXPECT_TRUE(page.paused());
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(pause)), std::string("继续"));
  ASSERT_TRUE(Pump([&] { return shown().rfind("已暂停 ", 0) == 0; }));
  const std::string at_pause = shown();
  // Two seconds of pause: the time shown stands still.
  const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  Pump([&] { return g_get_monotonic_time() > until; });
  EXPECT_EQ(shown(), at_pause);
  gtk_button_clicked(GTK_BUTTON(pause));
  EXPECT_FALSE(page.paused());
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(pause)), std::string("暂停"));
  ASSERT_TRUE(Pump([&] { return shown() == "00:00:02"; }));
  // No sound recorded: no level to show.
  EXPECT_FALSE(gtk_widget_get_visible(page.recording_level_bar()));
  gtk_button_clicked(GTK_BUTTON(page.recording_stop_button()));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  const double wall = static_cast<double>(g_get_monotonic_time() - begun) / G_USEC_PER_SEC;
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  auto facts = media::testing::Probe(page.outputs(0).at(0), true);
  ASSERT_TRUE(facts.opened);
  EXPECT_GE(facts.duration, 2.0);
  EXPECT_LT(facts.duration, wall - 1.5);
}

// Presses Ctrl+Alt+<key> as the keyboard would, through the X server's
// test extension.
void PressCtrlAlt(Display* x, KeySym key) {
  const KeyCode keys[] = {XKeysymToKeycode(x, XK_Control_L), XKeysymToKeycode(x, XK_Alt_L),
                          XKeysymToKeycode(x, key)};
  for (KeyCode k : keys) XTestFakeKeyEvent(x, k, True, 0);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(x, keys[i], False, 0);
  XFlush(x);
}

TEST(CapturnWindowTest, TheStopKeyEndsTheRecordingAndATakenKeyIsSaid) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x);
  const std::string out = tovu::testing::MakeScratchDir("window_key");
  const ToolProgram program = CapturnProgram();
  ToolWindow window(program, nullptr);
  ModulePage& page = window.page(0);
  page.SetOutputFolder(out);
  auto key_words = [&] { return std::string(gtk_label_get_text(GTK_LABEL(page.recording_key_label()))); };

  // Another program holds the combination: the control says so and its
  // button still stops.
  const KeyCode s = XKeysymToKeycode(x, XK_s);
  XGrabKey(x, s, ControlMask | Mod1Mask, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  ASSERT_TRUE(page.Start());
  EXPECT_NE(key_words().find("已被其他程序占用"), std::string::npos) << key_words();
  gtk_button_clicked(GTK_BUTTON(page.recording_stop_button()));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  XUngrabKey(x, s, ControlMask | Mod1Mask, DefaultRootWindow(x));
  XSync(x, False);
  for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());

  // Free: the key, pressed while the page's window is not even shown, stops
  // the recording and the file is complete.
  ASSERT_TRUE(page.Start());
  EXPECT_EQ(key_words(), "按 Ctrl+Alt+S 停止录制");
  ASSERT_TRUE(Pump([&] { return std::string(gtk_label_get_text(GTK_LABEL(page.recording_time_label()))) == "00:00:01"; }));
  PressCtrlAlt(x, XK_s);
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  auto facts = media::testing::Probe(page.outputs(0).at(0), true);
  ASSERT_TRUE(facts.opened);
  EXPECT_GE(facts.duration, 1.0);
  EXPECT_GE(facts.video.frames, 10);
  // The key is free again once the recording ended.
  static bool refused;
  refused = false;
  auto old = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
    refused = refused || e->error_code == BadAccess;
    return 0;
  });
  XGrabKey(x, s, ControlMask | Mod1Mask, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  XSetErrorHandler(old);
  EXPECT_FALSE(refused);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace tovu::tools::record
