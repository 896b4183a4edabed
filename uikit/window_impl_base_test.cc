/*
 * Drives WindowImplBase through a GTK-backed test window: each test creates a TestWnd from the
 * skin file, then checks control lookup and types, notifications, the native message path (send,
 * post, show, close), painting, timers, modal runs, quitting and DPI changes. TestWnd records
 * every notification into notes and every message into messages, and its overrides let tests
 * answer or swallow chosen messages. Results that arrive later are awaited with RunUntil, which
 * keeps the event loop turning until its predicate holds or its limit runs out.
 */
#include "uikit/window_impl_base.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "uikit/clipboard.h"
#include "uikit/testing/test_util.h"
#include "uikit/uikit.h"
#include "uikit/testing/clicks.h"

namespace tovu::uikit {
namespace {

using testing::RunUntil;

// One notification as Notify saw it; sender is empty when the notification has no sending control,
// as for the window-init note, and wparam carries the timer id for timer notes.
struct Seen {
  std::string type;
  std::string sender;
  WPARAM wparam;
};

// Window under test: its overrides record what the base class delivers, so tests drive the window
// and then assert on the recorded vectors.
class TestWnd : public WindowImplBase {
 public:
  std::vector<Seen> notes;
  // Every message HandleMessage receives, in arrival order, as message id and WPARAM; tests poll
  // it for posted and timer deliveries.
  std::vector<std::pair<UINT, WPARAM>> messages;
  // Set inside InitWindow; true shows that the skin's controls already exist when InitWindow runs.
  bool init_had_controls = false;
  bool final_message = false;
  // When set, timer messages are marked handled, which the timer test uses to show that the base
  // class then sends no timer notification.
  bool handle_timer = false;

  // The class name FindMsgWindow searches for in the message-window test.
  std::string GetWindowClassName() const override { return "UikitTestWnd"; }

 protected:
  std::string GetSkinFile() override { return "test_main.xml"; }
  void InitWindow() override { init_had_controls = FindControl("btn_ok") != nullptr; }
  void Notify(TNotifyUI& msg) override {
    notes.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : "", msg.wParam});
  }
  // Answers kWmUser + 7 with 77 and marks it handled, so SendMsg returns that value; every other
  // message stays unhandled and reaches the base class, and so do timers unless handle_timer is
  // set.
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM, bool& handled) override {
    messages.emplace_back(msg, w);
    if (msg == platform::kWmUser + 7) {
      handled = true;
      return 77;
    }
    if (msg == platform::kWmTimer && handle_timer) handled = true;
    return 0;
  }
  void OnFinalMessage() override { final_message = true; }
};

class WindowTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite; a failed init aborts the tests instead of letting them create
  // windows without the kit.
  static void SetUpTestSuite() { ASSERT_TRUE(InitUiKit()); }
  // True when any recorded notification matches both type and sender name; order and count are
  // ignored.
  bool Saw(const TestWnd& w, const std::string& type, const std::string& sender) {
    for (const Seen& s : w.notes)
      if (s.type == type && s.sender == sender) return true;
    return false;
  }
};

TEST_F(WindowTest, SkinControlsAreFoundByNameAndTyped) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  // InitWindow already found btn_ok, so the skin was loaded before InitWindow was called.
  EXPECT_TRUE(w.init_had_controls);
  EXPECT_TRUE(Saw(w, "windowinit", ""));
  // Each entry pairs a skin name with a check of the control's dynamic type; for opt_a the check
  // also rejects check boxes, so only a plain option passes.
  struct Case {
    const char* name;
    bool (*is_type)(CControlUI*);
  } cases[] = {
      {"btn_ok", [](CControlUI* c) { return dynamic_cast<CButtonUI*>(c) != nullptr; }},
      {"opt_a", [](CControlUI* c) { return dynamic_cast<COptionUI*>(c) && !dynamic_cast<CCheckBoxUI*>(c); }},
      {"chk", [](CControlUI* c) { return dynamic_cast<CCheckBoxUI*>(c) != nullptr; }},
      {"label", [](CControlUI* c) { return dynamic_cast<CLabelUI*>(c) != nullptr; }},
      {"edit", [](CControlUI* c) { return dynamic_cast<CEditUI*>(c) != nullptr; }},
      {"tab", [](CControlUI* c) { return dynamic_cast<CTabLayoutUI*>(c) != nullptr; }},
      {"progress", [](CControlUI* c) { return dynamic_cast<CProgressUI*>(c) != nullptr; }},
      {"img", [](CControlUI* c) { return dynamic_cast<CImageUI*>(c) != nullptr; }},
      {"anim", [](CControlUI* c) { return dynamic_cast<CAnimationUI*>(c) != nullptr; }},
  };
  for (const Case& c : cases) {
    CControlUI* control = w.FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_TRUE(c.is_type(control)) << c.name;
    EXPECT_EQ(control->GetName(), c.name);
  }
  // An unknown name yields null rather than failing.
  EXPECT_EQ(w.FindControl("nothing"), nullptr);
  // The typed lookup returns null when the named control exists but has another type.
  EXPECT_EQ(w.FindControl<CButtonUI>("label"), nullptr);
}

TEST_F(WindowTest, ControlEventsReachNotify) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "events", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  EXPECT_TRUE(tovu::uikit::testing::ClickControl(w, "btn_ok"));
  // A click on the label reports false, and no click note is expected from it.
  EXPECT_FALSE(tovu::uikit::testing::ClickControl(w, "label"));
  EXPECT_TRUE(Saw(w, "click", "btn_ok"));

  auto* a = w.FindControl<COptionUI>("opt_a");
  auto* b = w.FindControl<COptionUI>("opt_b");
  ASSERT_TRUE(a && b);
  // opt_a starts selected from the skin; clicking opt_b moves the selection, and both the newly
  // selected and the deselected option send selectchanged.
  EXPECT_TRUE(a->IsSelected());
  // Clearing notes makes the later Saw checks count only notifications caused after this point.
  w.notes.clear();
  tovu::uikit::testing::ClickControl(w, "opt_b");
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  EXPECT_TRUE(Saw(w, "selectchanged", "opt_b"));
  EXPECT_TRUE(Saw(w, "selectchanged", "opt_a"));

  auto* check = w.FindControl<CCheckBoxUI>("chk");
  tovu::uikit::testing::ClickControl(w, "chk");
  EXPECT_TRUE(check->GetCheck());
  EXPECT_TRUE(Saw(w, "selectchanged", "chk"));

  auto* edit = w.FindControl<CEditUI>("edit");
  // Setting the text from code still raises textchanged.
  edit->SetText("typed");
  EXPECT_EQ(edit->GetText(), "typed");
  EXPECT_TRUE(Saw(w, "textchanged", "edit"));
}

TEST_F(WindowTest, TabProgressImageAndLabel) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "misc", WS_OVERLAPPEDWINDOW));
  EXPECT_FALSE(w.IsVisible());  // no WS_VISIBLE
  auto* tab = w.FindControl<CTabLayoutUI>("tab");
  // The tab holds two pages, indices 0 and 1.
  EXPECT_EQ(tab->GetCount(), 2);
  EXPECT_TRUE(tab->SelectItem(1));
  EXPECT_EQ(tab->GetCurSel(), 1);
  // Index 2 is out of range for two pages: SelectItem fails and the selection stays at 1.
  EXPECT_FALSE(tab->SelectItem(2));
  EXPECT_EQ(tab->GetCurSel(), 1);

  auto* progress = w.FindControl<CProgressUI>("progress");
  // Values are clamped to 0..100, so -5 gives 0 and 250 gives 100; the native bar's fraction is
  // the stored value over 100, e.g. 50 gives 0.5.
  struct Case { int in, out; } cases[] = {{50, 50}, {-5, 0}, {250, 100}, {100, 100}};
  for (const Case& c : cases) {
    progress->SetValue(c.in);
    EXPECT_EQ(progress->GetValue(), c.out) << c.in;
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress->GetNativeWidget())),
                     c.out / 100.0) << c.in;
  }
  auto* img = w.FindControl<CImageUI>("img");
  // SetImage returns false when the file does not exist.
  EXPECT_TRUE(img->SetImage("anim/2.png"));
  EXPECT_FALSE(img->SetImage("anim/none.png"));
  auto* label = w.FindControl<CLabelUI>("label");
  label->SetText("中文");
  EXPECT_EQ(label->GetText(), "中文");
}

TEST_F(WindowTest, AnimationPlaysItsFramesOnceAndReportsTheEnd) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "anim", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  auto* anim = w.FindControl<CAnimationUI>("anim");
  // Starting shows frame 1 at once; later frames advance from the event loop, so the test waits
  // until playback stops, which must happen on its own since it does not loop.
  anim->StartAnimation();
  EXPECT_EQ(anim->GetCurrentFrame(), 1);
  ASSERT_TRUE(RunUntil([&] { return !anim->IsPlaying(); }));
  EXPECT_EQ(anim->GetCurrentFrame(), 3);
  EXPECT_TRUE(Saw(w, "animationstop", "anim"));
  GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(anim->GetNativeWidget()));
  ASSERT_NE(shown, nullptr);
  const guchar* px = gdk_pixbuf_get_pixels(shown);
  EXPECT_EQ(px[2], 255);  // frame 3 is blue
  EXPECT_EQ(px[0], 0);
}

TEST_F(WindowTest, MessageWindowIsFoundAndRequestsFromOutsideAct) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "findme", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  Hwnd hwnd = w.GetHWND();
  ASSERT_NE(hwnd, 0u);
  // The handle is found by class name and title, and FromHWND maps it back to the same C++ object.
  EXPECT_EQ(platform::FindMsgWindow(std::string("UikitTestWnd"), std::string("findme")), hwnd);
  EXPECT_EQ(WindowImplBase::FromHWND(hwnd), &w);

  // SendMsg is synchronous and returns HandleMessage's 77; PostMsg only queues, so its arrival
  // with WPARAM 4 is awaited.
  EXPECT_EQ(platform::SendMsg(hwnd, platform::kWmUser + 7, 3, 0), 77);
  ASSERT_TRUE(platform::PostMsg(hwnd, platform::kWmUser + 8, 4, 0));
  ASSERT_TRUE(RunUntil([&] {
    for (auto& m : w.messages)
      if (m.first == platform::kWmUser + 8 && m.second == 4) return true;
    return false;
  }));

  // ShowWindowAsync also acts later, so visibility is polled after hiding and after showing.
  ASSERT_TRUE(platform::ShowWindowAsync(hwnd, platform::kSwHide));
  ASSERT_TRUE(RunUntil([&] { return !w.IsVisible(); }));
  ASSERT_TRUE(platform::ShowWindowAsync(hwnd, platform::kSwShow));
  ASSERT_TRUE(RunUntil([&] { return w.IsVisible(); }));

  w.SetTitle("renamed");
  // The new title is what FindMsgWindow matches afterwards.
  EXPECT_EQ(platform::FindMsgWindow(std::string("UikitTestWnd"), std::string("renamed")), hwnd);

  // A posted close destroys the window: OnFinalMessage runs, the handle stops being a window and
  // the handle-to-object mapping is removed.
  ASSERT_TRUE(platform::PostMsg(hwnd, platform::kWmClose, 0, 0));
  ASSERT_TRUE(RunUntil([&] { return w.final_message; }));
  EXPECT_FALSE(w.IsCreated());
  EXPECT_FALSE(platform::IsWindow(hwnd));
  EXPECT_EQ(WindowImplBase::FromHWND(hwnd), nullptr);
}

// A hidden window paints nothing: the wait ends at once. A shown one runs
// the task once, from the frame clock, after a frame was painted.
TEST_F(WindowTest, AfterNextPaintWaitsForAFrameOfAShownWindow) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "paint", WS_OVERLAPPEDWINDOW));
  int hidden_runs = 0;
  // The task for a hidden window has already run when RunAfterNextPaint returns, since no loop
  // iteration happens before the count is checked.
  w.RunAfterNextPaint([&] { ++hidden_runs; });
  EXPECT_EQ(hidden_runs, 1);

  w.ShowWindow(platform::kSwShow);
  ASSERT_TRUE(RunUntil([&] { return w.IsVisible(); }));
  int runs = 0;
  w.RunAfterNextPaint([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  ASSERT_TRUE(RunUntil([&] { return runs > 0; }));
  // The predicate never holds, so the loop runs to its limit of 300, letting later frames pass to
  // show the task was not repeated.
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(runs, 1) << "ran again on a later frame";
}

TEST_F(WindowTest, TimersNotifyUnlessTheMessageIsHandled) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "timer", WS_OVERLAPPEDWINDOW));
  // A timer of period 5 with this id; its ticks arrive as timer notifications whose wparam is the
  // id.
  ASSERT_TRUE(w.SetTimer(0x59B, 5));
  ASSERT_TRUE(RunUntil([&] {
    for (const Seen& s : w.notes)
      if (s.type == "timer" && s.wparam == 0x59B) return true;
    return false;
  }));
  // KillTimer succeeds once and fails for an id that is no longer set.
  EXPECT_TRUE(w.KillTimer(0x59B));
  EXPECT_FALSE(w.KillTimer(0x59B));

  w.handle_timer = true;
  w.notes.clear();
  w.messages.clear();
  ASSERT_TRUE(w.SetTimer(2, 5));
  // With handle_timer set, HandleMessage marks timer messages handled; once at least two messages
  // are recorded, none of the notes may be a timer note.
  ASSERT_TRUE(RunUntil([&] { return w.messages.size() >= 2; }));
  for (const Seen& s : w.notes) EXPECT_NE(s.type, "timer");
}

// A separate window class for the modal tests that keeps TestWnd's recording.
class ModalChild : public TestWnd {
 protected:
  std::string GetSkinFile() override { return "test_main.xml"; }
};

TEST_F(WindowTest, ModalRunDisablesTheOwnerAndReturnsTheResult) {
  TestWnd owner;
  ASSERT_TRUE(owner.Create(0, "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  // Heap-allocated so it is deleted explicitly only after ShowModal has returned.
  auto* child = new ModalChild();
  // An owned popup with the tool-window style: the GTK window becomes transient for the owner,
  // undecorated and kept off the taskbar.
  ASSERT_TRUE(child->Create(owner.GetHWND(), "child", WS_POPUP, WS_EX_TOOLWINDOW));
  auto* gchild = GTK_WINDOW(child->GetNativeWindow());
  EXPECT_EQ(gtk_window_get_transient_for(gchild), GTK_WINDOW(owner.GetNativeWindow()));
  EXPECT_FALSE(gtk_window_get_decorated(gchild));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gchild));
  bool owner_disabled_during = false;
  // Runs inside ShowModal's nested loop: it records whether the owner was insensitive during the
  // modal run, then closes the child with result 5.
  g_idle_add([](gpointer p) -> gboolean {
    auto* data = static_cast<std::pair<ModalChild*, std::pair<TestWnd*, bool*>>*>(p);
    *data->second.second =
        !gtk_widget_get_sensitive(GTK_WIDGET(data->second.first->GetNativeWindow()));
    data->first->Close(5);
    return G_SOURCE_REMOVE;
  }, new std::pair<ModalChild*, std::pair<TestWnd*, bool*>>(child, {&owner, &owner_disabled_during}));
  // ShowModal returns the value given to Close, and afterwards the owner is sensitive again.
  EXPECT_EQ(child->ShowModal(), 5);
  EXPECT_TRUE(child->final_message);
  EXPECT_TRUE(owner_disabled_during);
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(owner.GetNativeWindow())));
  delete child;
}

TEST_F(WindowTest, QuitDuringAModalRunEndsItWithZero) {
  auto* child = new ModalChild();
  ASSERT_TRUE(child->Create(0, "child", WS_OVERLAPPEDWINDOW));
  // Quitting the whole loop from inside the modal run ends it with 0 rather than the quit code 3,
  // and leaves the quit request set.
  g_idle_add([](gpointer) -> gboolean {
    QuitMessageLoop(3);
    return G_SOURCE_REMOVE;
  }, nullptr);
  EXPECT_EQ(child->ShowModal(), 0);
  EXPECT_TRUE(IsQuitRequested());
  delete child;
  // The outer loop sees the quit too: it returns at once with the code...
  g_idle_add([](gpointer) -> gboolean {
    QuitMessageLoop(9);
    return G_SOURCE_REMOVE;
  }, nullptr);
  EXPECT_EQ(RunMessageLoop(), 9);  // ...and a new run starts afresh.
}

TEST_F(WindowTest, DpiChangeArrivesAsAMessage) {
  TestWnd w;
  ASSERT_TRUE(w.Create(0, "dpi", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  GtkSettings* settings = gtk_settings_get_default();
  gint old_dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &old_dpi, nullptr);
  // gtk-xft-dpi is counted in 1024ths of a dot per inch, so this sets 144 DPI.
  g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
  WPARAM announced = 0;
  // Keeps the last WM_DPICHANGED wparam seen, waiting with a limit of 5000.
  bool seen = RunUntil([&] {
    for (auto& m : w.messages)
      if (m.first == WM_DPICHANGED) announced = m.second;
    return announced != 0;
  }, 5000);
  // Both values are read and the old setting restored before any assertion, so a failed check does
  // not leave the changed DPI for later tests.
  int dpi = w.GetDpi();
  double scale = w.GetDpiScale();
  g_object_set(settings, "gtk-xft-dpi", old_dpi, nullptr);
  ASSERT_TRUE(seen);
  // The wparam carries the DPI in both 16-bit halves; 144 with a scale of 1.5 means the scale is
  // the DPI over 96.
  EXPECT_EQ(announced & 0xffff, 144u);
  EXPECT_EQ(announced >> 16, 144u);
  EXPECT_EQ(dpi, 144);
  EXPECT_DOUBLE_EQ(scale, 1.5);
}

}  // namespace
}  // namespace tovu::uikit

namespace tovu::uikit {
namespace {

TEST(ClipboardTest, TextRoundTrips) {
  // Initialises the kit itself, as this test is outside the fixture.
  ASSERT_TRUE(InitUiKit());
  // Covers ASCII, non-ASCII text with quotes and the empty string; value_or makes an absent result
  // fail the comparison.
  for (const std::string text : {"https://127.0.0.1/support", "复制 \"quoted\" text", ""}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(SetClipboardText(text));
    EXPECT_EQ(text, GetClipboardText().value_or("<none>"));
  }
}

}  // namespace
}  // namespace tovu::uikit
