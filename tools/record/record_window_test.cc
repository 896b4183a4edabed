// Capturn's window under the test display (xvfb-run): the recorder's page
// starts a recording as its one row, and its stop keeps the recording.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/frame/tool_window.h"
#include "tools/media/testing/media_fixtures.h"
#include "tools/record/record_modules.h"
#include "tools/record/screen_pickers.h"
#include "tools/record/testing/sound_server.h"
#include "tools/record/window_list.h"

// Last: X11's macros would rename words in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovu::tools::record {
namespace {

namespace fs = std::filesystem;

// Hands WaitFor a predicate that first drains every pending GTK event, so signals and timers on
// this thread run between checks. Returns WaitFor's result, which the tests assert on.
bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

// Default settings record until stopped: Start makes one row and a growing .part file, the control
// window appears, and stop leaves exactly one .mp4 in the output folder.
TEST(CapturnWindowTest, StartRecordsAndStopKeepsTheRecording) {
  // Set before gtk_init_check so GTK does not try to reach the accessibility bus.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const std::string out = tovu::testing::MakeScratchDir("window_rec");
  // AddScreenPickers guards itself with a static flag, so calling it again in other tests changes
  // nothing.
  AddScreenPickers();  // as Capturn.exe does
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
  // A .part file over 2000 bytes means frames have reached disk, so the stop below ends a
  // recording that has content.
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
  // Only when the variable holds a PNG path; otherwise this block is skipped.
  if (const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT")) {
    // The page while recording, with the control where a user would put it.
    gtk_window_move(GTK_WINDOW(control), 420, 8);
    gtk_widget_queue_draw(window.window());
    // Twenty rounds of a 20 ms sleep plus an event drain, about 0.4 s, let the move and redraw
    // reach the display before the capture.
    for (int i = 0; i < 20; ++i) {
      g_usleep(20000);
      while (gtk_events_pending()) gtk_main_iteration();
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkWindow* main = gtk_widget_get_window(window.window());
    // Copies from the root at 0,0 with the main window's size, so the picture holds whatever lies
    // in that rectangle, including the control where it overlaps.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(main),
                                                   gdk_window_get_height(main));
    ASSERT_TRUE(pixbuf);
    gdk_pixbuf_save(pixbuf, shot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  GtkWidget* stop = page.recording_stop_button();
  ASSERT_TRUE(stop);
  // The click only requests the stop; finishing happens through events, hence the Pump that
  // follows.
  gtk_button_clicked(GTK_BUTTON(stop));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  // The control window is gone once the recording has ended.
  EXPECT_EQ(page.recording_control(), nullptr);
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  ASSERT_EQ(page.outputs(0).size(), 1u);
  EXPECT_EQ(fs::path(page.outputs(0)[0]).parent_path(), out);
  EXPECT_EQ(fs::path(page.outputs(0)[0]).extension(), ".mp4");
  auto facts = media::testing::Probe(page.outputs(0)[0], true);
  ASSERT_TRUE(facts.opened);
  EXPECT_GE(facts.video.frames, 1);
  // Exactly one entry remains in the folder, so the .part file was not left behind next to the
  // .mp4.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A two-second pause must freeze the time label and be absent from the file's duration.
TEST(CapturnWindowTest, TheControlPausesAndTheFileLeavesThePauseOut) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const std::string out = tovu::testing::MakeScratchDir("window_pause");
  const ToolProgram program = CapturnProgram();
  ToolWindow window(program, nullptr);
  ModulePage& page = window.page(0);
  page.SetOutputFolder(out);
  // Start of wall time, used at the end to show the file is shorter than the session.
  const gint64 begun = g_get_monotonic_time();
  ASSERT_TRUE(page.Start());
  auto shown = [&] { return std::string(gtk_label_get_text(GTK_LABEL(page.recording_time_label()))); };
  ASSERT_TRUE(Pump([&] { return shown() == "00:00:01"; }));
  GtkWidget* pause = page.recording_pause_button();
  ASSERT_TRUE(pause);
  gtk_button_clicked(GTK_BUTTON(pause));
  EXPECT_TRUE(page.paused());
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(pause)), std::string("继续"));
  // rfind with position 0 is a prefix test: the label must begin with the paused wording.
  ASSERT_TRUE(Pump([&] { return shown().rfind("已暂停 ", 0) == 0; }));
  const std::string at_pause = shown();
  // Two seconds of pause: the time shown stands still.
  const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  Pump([&] { return g_get_monotonic_time() > until; });
  EXPECT_EQ(shown(), at_pause);
  gtk_button_clicked(GTK_BUTTON(pause));
  EXPECT_FALSE(page.paused());
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(pause)), std::string("暂停"));
  // Resuming from 00:00:01 and reaching 00:00:02 shows the paused time is not counted.
  ASSERT_TRUE(Pump([&] { return shown() == "00:00:02"; }));
  // No sound recorded: no level to show.
  EXPECT_FALSE(gtk_widget_get_visible(page.recording_level_bar()));
  gtk_button_clicked(GTK_BUTTON(page.recording_stop_button()));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  const double wall = static_cast<double>(g_get_monotonic_time() - begun) / G_USEC_PER_SEC;
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  auto facts = media::testing::Probe(page.outputs(0).at(0), true);
  ASSERT_TRUE(facts.opened);
  // About a second before the pause and a second after make at least 2 s. Staying under wall minus
  // 1.5 s shows the pause was dropped: for a wall of 5.0 s, the file must be shorter than 3.5 s.
  EXPECT_GE(facts.duration, 2.0);
  EXPECT_LT(facts.duration, wall - 1.5);
}

// Saves what |widget|'s window shows to $TOVU_TOOL_SCREENSHOT_<what> (a
// PNG path) when that is set.
void Screenshot(GtkWidget* widget, const char* what) {
  // The variable's name is built from |what|: "CONTROL" reads TOVU_TOOL_SCREENSHOT_CONTROL.
  const char* path = std::getenv((std::string("TOVU_TOOL_SCREENSHOT_") + what).c_str());
  if (!path) return;
  // About 0.4 s of event draining so the widget has drawn itself before it is read.
  for (int i = 0; i < 20; ++i) {
    g_usleep(20000);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  GdkWindow* w = gtk_widget_get_window(widget);
  // Unlike the root capture above, this reads |widget|'s own GdkWindow at its full size.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  ASSERT_TRUE(pixbuf);
  gdk_pixbuf_save(pixbuf, path, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// With a test sound server, the Voxtap control's level bar shows near zero for silence and a
// tone's level while it plays, and the tone reaches the file.
TEST(VoxtapWindowTest, TheControlShowsTheSoundLevel) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  // The sound server is set up before any recording starts and torn down at the end.
  testing::SoundServer server;
  server.SetUp();
  const std::string out = tovu::testing::MakeScratchDir("window_level");
  const ToolProgram program = VoxtapProgram();
  ToolWindow window(program, nullptr);
  ModulePage& page = window.page(0);
  page.SetOutputFolder(out);
  // The desktop source records the default output's monitor, which is where the tone below is
  // played.
  page.SetOption("source", "desktop");
  page.SetOption("format", "wav");
  auto level = [&] { return gtk_level_bar_get_value(GTK_LEVEL_BAR(page.recording_level_bar())); };
  {
    // Silence first: the bar is there, at the bottom.
    ASSERT_TRUE(page.Start());
    // Waits until the bar is shown, then requires a level under 0.01 while nothing plays.
    ASSERT_TRUE(Pump([&] { return gtk_widget_get_visible(page.recording_level_bar()); }));
    EXPECT_LT(level(), 0.01);
    gtk_button_clicked(GTK_BUTTON(page.recording_stop_button()));
    ASSERT_TRUE(Pump([&] { return !page.running(); }));
  }
  // The tone plays while it is in scope, through the rest of the test.
  testing::Tone tone("speakers");
  ASSERT_TRUE(tone.ok());
  ASSERT_TRUE(page.Start());
  // The bar must rise above 0.3 and stay under 0.45, bracketing the tone's stated peak level.
  ASSERT_TRUE(Pump([&] { return gtk_widget_get_visible(page.recording_level_bar()) && level() > 0.3; }));
  EXPECT_LT(level(), 0.45);  // the tone's peaks are at 0.37
  ASSERT_TRUE(Pump([&] { return std::string(gtk_label_get_text(GTK_LABEL(page.recording_time_label()))) == "00:00:01"; }));
  Screenshot(page.recording_control(), "CONTROL");
  gtk_button_clicked(GTK_BUTTON(page.recording_stop_button()));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  // AudioLevel on the saved wav, with these arguments, must exceed 0.1, so the tone reached the
  // file and not only the bar.
  EXPECT_GT(media::testing::AudioLevel(page.outputs(0).at(0), 0.1, 0.3), 0.1);
  server.TearDown();
}

// Presses Ctrl+Alt+<key> as the keyboard would, through the X server's
// test extension.
void PressCtrlAlt(Display* x, KeySym key) {
  // Modifiers are pressed first, then the key, and released in reverse order, as a real chord
  // would be. The 0 delays send the events at once.
  const KeyCode keys[] = {XKeysymToKeycode(x, XK_Control_L), XKeysymToKeycode(x, XK_Alt_L),
                          XKeysymToKeycode(x, key)};
  for (KeyCode k : keys) XTestFakeKeyEvent(x, k, True, 0);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(x, keys[i], False, 0);
  // Without the flush, the fake events could stay in Xlib's buffer.
  XFlush(x);
}

// A shortcut already held by another X client is reported in the control, whose button still
// stops. Once the shortcut is free, it stops a recording even though the page's window is never
// shown, and the page releases it afterwards.
TEST(CapturnWindowTest, TheStopKeyEndsTheRecordingAndATakenKeyIsSaid) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  // A second X connection, separate from GTK's, that holds the competing grab and sends the fake
  // input.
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
  // Mod1Mask is Alt, so this connection holds Ctrl+Alt+S on the root window and a grab of the same
  // chord by the page cannot succeed.
  XGrabKey(x, s, ControlMask | Mod1Mask, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  // XSync makes sure the grab is in force before Start tries its own.
  XSync(x, False);
  ASSERT_TRUE(page.Start());
  EXPECT_NE(key_words().find("已被其他程序占用"), std::string::npos) << key_words();
  gtk_button_clicked(GTK_BUTTON(page.recording_stop_button()));
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  XUngrabKey(x, s, ControlMask | Mod1Mask, DefaultRootWindow(x));
  XSync(x, False);
  // Clears the first recording's files so the next Start begins with an empty folder.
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
  // XSetErrorHandler returns the previous handler, restored afterwards. The handler only notes
  // whether a BadAccess error arrived.
  auto old = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
    refused = refused || e->error_code == BadAccess;
    return 0;
  });
  XGrabKey(x, s, ControlMask | Mod1Mask, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  // Grab errors arrive asynchronously; XSync makes them reach the handler before it is swapped
  // back.
  XSync(x, False);
  XSetErrorHandler(old);
  // No BadAccess means the grab succeeded, so the page had released the chord.
  EXPECT_FALSE(refused);
  XCloseDisplay(x);
}

// A plain top-level window the test maps itself, titled in UTF-8.
Window MapWindow(Display* x, const std::string& title, int left, int top, int width, int height,
                 long pid = 0) {
  // A simple window as a child of the root, so it counts as a top-level window.
  Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), left, top, width, height, 0, 0, 0x808080);
  // The title goes in as UTF-8 bytes with format 8, so its length is title.size() bytes, not
  // characters.
  XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // Format-32 properties take an array of long in Xlib, hence the long pid. The property is only
  // set when pid is nonzero.
  if (pid) XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(x, w);
  // XSync makes sure the window exists and is mapped before the caller lists windows.
  XSync(x, False);
  return w;
}

TEST(CapturnPickTest, TheWindowListHasTheDesktopsWindowsWithTitleAndPlace) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x) << "needs a display (xvfb-run)";
  const Window mine = MapWindow(x, "会议记录 — 编辑器", 30, 40, 200, 100);
  const Window own = MapWindow(x, "录屏的控制", 10, 10, 50, 50, getpid());
  // Created but never mapped, so it must not appear in any list.
  const Window hidden = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
  XStoreName(x, hidden, "not mapped");
  XSync(x, False);

  // Passing 0 leaves no process out, so even the window tagged with this process's pid is listed.
  std::vector<TopWindow> all = ListTopWindows(0);
  auto find = [&](Window id) {
    return std::find_if(all.begin(), all.end(), [&](const TopWindow& w) { return w.id == id; });
  };
  ASSERT_NE(find(mine), all.end());
  EXPECT_EQ(find(mine)->title, "会议记录 — 编辑器");
  EXPECT_EQ(find(mine)->x, 30);
  EXPECT_EQ(find(mine)->y, 40);
  EXPECT_EQ(find(mine)->width, 200);
  EXPECT_EQ(find(mine)->height, 100);
  EXPECT_NE(find(own), all.end());
  EXPECT_EQ(find(hidden), all.end());
  // The recorder's own windows are not offered.
  all = ListTopWindows(getpid());
  EXPECT_NE(find(mine), all.end());
  EXPECT_EQ(find(own), all.end());
  // Stacking order: the later window is above where they overlap.
  all = ListTopWindows(0);
  // mine covers 30–230 by 40–140 and own covers 10–60 by 10–60. (100,80) is only in mine, (40,45)
  // is in both and own was mapped later, (20,20) is only in own, and (300,230) is in neither.
  EXPECT_EQ(WindowAt(all, 100, 80)->id, mine);
  EXPECT_EQ(WindowAt(all, 40, 45)->id, own);
  EXPECT_EQ(WindowAt(all, 20, 20)->id, own);
  EXPECT_EQ(WindowAt(all, 300, 230), nullptr);
  // WindowOption writes the id in hexadecimal with a 0x prefix.
  EXPECT_EQ(WindowOption(0x1e00007), "0x1e00007");

  // The list dialog gives back the chosen window.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* list = nullptr;
  unsigned long chosen = 0;
  GtkWidget* dialog = PickFromWindowList(nullptr, [&](const TopWindow& w) { chosen = w.id; }, &list);
  // The dialog's rows follow ListTopWindows(getpid()) in order, so the same call gives the row
  // index of mine.
  all = ListTopWindows(getpid());
  const int row = static_cast<int>(find(mine) - all.begin());
  gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), row));
  // The response handler reads the selected row, destroys the dialog and calls back, so chosen is
  // set by the time this returns.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  EXPECT_EQ(chosen, mine);
  for (Window w : {mine, own, hidden}) XDestroyWindow(x, w);
  XCloseDisplay(x);
}

// The overlay that the page's "在屏幕上框选" opens, once it holds the
// pointer; null before and after.
GtkWidget* Overlay() {
  // Scans every GTK top-level for a mapped, viewable popup as wide as the root window, which is
  // how the picker's overlay is told apart. Returns the last match, or null.
  GtkWidget* shown = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    GtkWindow* w = GTK_WINDOW(t->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(w)) &&
        gdk_window_is_viewable(gtk_widget_get_window(GTK_WIDGET(w))) &&
        gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(w))) ==
            gdk_window_get_width(gdk_get_default_root_window()))
      shown = GTK_WIDGET(w);
  }
  // Frees only the list; the windows belong to GTK.
  g_list_free(tops);
  return shown;
}
bool OverlayShown() { return Overlay() != nullptr; }

// With a target window mapped, drags in either direction set area= and empty window=, a click on
// the target sets window= and empties area=, and Esc leaves the options untouched.
TEST(CapturnPickTest, TheOverlayGivesADraggedAreaOrAClickedWindowAndEscCancels) {
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x);
  const Window target = MapWindow(x, "目标窗口", 300, 200, 240, 160);
  AddScreenPickers();
  const ToolProgram program = CapturnProgram();
  ToolWindow window(program, nullptr);
  ModulePage& page = window.page(0);
  GtkWidget* area_button = page.picker_button("area");
  ASSERT_TRUE(area_button);
  ASSERT_TRUE(page.picker_button("window"));

  // Screen -1 means the current screen. One Pump with a predicate that is already true drains the
  // events the motion caused.
  auto move = [&](int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, 0);
    XFlush(x);
    Pump([] { return true; });
  };
  auto button = [&](bool down) {
    XTestFakeButtonEvent(x, 1, down, 0);
    XFlush(x);
  };
  // The expected strings are x,y,width,height. Drag 50,60 → 210,160 gives 50,60,160,100. Drag
  // 400,300 → 100,90 takes the minimum corner 100,90 and a size of 300 by 210. The click moves by
  // 1 px, under the 4 px slop, and lands at 350,260 inside the target's 300–540 by 200–360.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> path;  // pressed at the first point, released at the last
    std::string area, window;
  } cases[] = {
      {"a drag right and down", {{50, 60}, {150, 120}, {210, 160}}, "50,60,160,100", ""},
      {"a drag up and left", {{400, 300}, {250, 150}, {100, 90}}, "100,90,300,210", ""},
      {"a click on a window", {{350, 260}, {351, 260}}, "", WindowOption(target)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both options are given values first, so each case shows which one the pick fills and which
    // it empties.
    page.SetOption("area", "1,1,1,1");
    page.SetOption("window", "0x1");
    gtk_button_clicked(GTK_BUTTON(area_button));
    ASSERT_TRUE(Pump(OverlayShown));
    move(c.path.front().first, c.path.front().second);
    button(true);
    for (const auto& [px, py] : c.path) move(px, py);
    // Only the drag cases have more than two points; their overlay is saved while the rectangle is
    // drawn.
    if (c.path.size() > 2) Screenshot(Overlay(), "OVERLAY");
    button(false);
    // The overlay must have closed itself after the release.
    ASSERT_TRUE(Pump([] { return !OverlayShown(); }));
    EXPECT_EQ(page.option_text("area"), c.area);
    EXPECT_EQ(page.option_text("window"), c.window);
  }

  // Esc leaves the options as they were.
  page.SetOption("area", "0,0,64,48");
  gtk_button_clicked(GTK_BUTTON(area_button));
  ASSERT_TRUE(Pump(OverlayShown));
  // The Escape key goes to the overlay because it grabbed the seat when mapped.
  const KeyCode escape = XKeysymToKeycode(x, XK_Escape);
  XTestFakeKeyEvent(x, escape, True, 0);
  XTestFakeKeyEvent(x, escape, False, 0);
  XFlush(x);
  ASSERT_TRUE(Pump([] { return !OverlayShown(); }));
  EXPECT_EQ(page.option_text("area"), "0,0,64,48");
  XDestroyWindow(x, target);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace tovu::tools::record
