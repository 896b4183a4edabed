// Lumicraft's windows under Xvfb: the module window with every module of
// its package, and the capture editor (drawing through the page's pointer
// functions, saving a new file, Lumicraft.exe started the way the hub
// starts it after a capture).
#include <gtest/gtest.h>

#include "tools/frame/tool_window.h"
#include "tools/picture/capture_editor.h"
#include "tools/picture/picture_modules.h"

// After gtest: X11's macros (None, Bool) clash with its names.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "common/file_list.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "tools/picture/testing/picture_fixtures.h"

namespace tovu::tools::picture {
namespace {

using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;

// Each poll first drains all pending GTK events, so that signal handlers and idle callbacks run
// before done() is checked.
bool Pump(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (gtk_events_pending()) gtk_main_iteration();
    return done();
  });
}

// Loose thresholds leave room for anti-aliasing and lossy encoding around drawn strokes.
bool Reddish(const uint8_t* p) { return p[0] > 180 && p[1] < 120 && p[2] < 120; }
bool Whitish(const uint8_t* p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }

// Writes what |window| shows to $TOVU_TOOL_SCREENSHOT when that is set,
// drawn straight into a picture (what X shows may lag a frame behind) once
// pending style changes are applied.
void MaybeScreenshot(GtkWidget* window) {
  // Without the environment variable nothing is drawn or written, so ordinary runs are not slowed
  // down.
  const char* shot = std::getenv("TOVU_TOOL_SCREENSHOT");
  if (!shot) return;
  // Roughly 300 ms of event pumping, so that pending styles and layout are applied before drawing.
  for (int i = 0; i < 30; ++i) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10000);
  }
  // The surface is sized to the window's allocation and the widget is drawn straight into it, so
  // the picture does not depend on what X has displayed so far.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                                      gtk_widget_get_allocated_height(window));
  cairo_t* cr = cairo_create(image);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(image, shot), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(image);
}

class CaptureEditorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // NO_AT_BRIDGE stops GTK from connecting to the accessibility bus, which a bare display server
    // does not have.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
  }
  // Each test gets a fresh scratch directory and a plain white 320 x 200 capture.png to edit.
  void SetUp() override {
    dir_ = MakeScratchDir("capture_editor");
    picture_ = dir_ + "/capture.png";
    ASSERT_TRUE(testing::WritePicture(testing::SolidPixels(320, 200, 0xffffff), picture_));
  }
  std::string dir_, picture_;
};

TEST_F(CaptureEditorTest, RectangleDrawnThroughThePageIsSavedAsANewFile) {
  std::string error;
  std::unique_ptr<CaptureEditor> editor = CaptureEditor::Open(picture_, &error);
  ASSERT_TRUE(editor) << error;
  ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(editor->window()); }));
  // The original bytes are kept to check afterwards that the save went to a new file.
  const std::string original = ReadFile(picture_);

  editor->SetTool(EditorTool::kRect);
  // The rectangle spans the press point to the release point, (40,40) to (200,160); the move in
  // between does not set a corner.
  editor->PointerDown({40, 40});
  editor->PointerMove({100, 80});
  editor->PointerUp({200, 160});
  ASSERT_EQ(editor->document().shapes().size(), 1u);

  const std::string saved = editor->SaveTo(dir_, "capture", "png");
  // capture.png already exists, so the save is expected to pick the suffixed name capture(1).png.
  ASSERT_EQ(saved, dir_ + "/capture(1).png") << editor->status();
  EXPECT_NE(editor->status().find(saved), std::string::npos);
  EXPECT_EQ(ReadFile(picture_), original) << "the capture itself is never written over";
  testing::Pixels out = testing::ReadPicture(saved);
  ASSERT_EQ(out.width, 320);
  ASSERT_EQ(out.height, 200);
  // (40,100) lies on the left edge x = 40, and (120,160) on the bottom edge y = 160.
  EXPECT_TRUE(Reddish(out.at(40, 100))) << std::hex << out.rgb(40, 100);
  EXPECT_TRUE(Reddish(out.at(120, 160)));
  // (120,100) is inside the rectangle and stays white, so the shape is an outline only.
  EXPECT_TRUE(Whitish(out.at(120, 100))) << "outline only";
  EXPECT_TRUE(Whitish(out.at(20, 20)));

  // Undone, the next save is the bare picture again.
  ASSERT_TRUE(editor->Undo());
  // A jpg save gives a different extension, so this is a second new file.
  const std::string bare = editor->SaveTo(dir_, "capture", "jpg");
  ASSERT_FALSE(bare.empty()) << editor->status();
  testing::Pixels plain = testing::ReadPicture(bare);
  EXPECT_TRUE(Whitish(plain.at(40, 100)));
}

TEST_F(CaptureEditorTest, PointerMappingCropAndScreenshot) {
  const std::string photo = dir_ + "/photo.png";
  ASSERT_TRUE(testing::WritePicture(testing::PhotoPixels(320, 200), photo));
  std::string error;
  std::unique_ptr<CaptureEditor> editor = CaptureEditor::Open(photo, &error);
  ASSERT_TRUE(editor) << error;
  ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(editor->window()); }));
  // One more pump lets the first layout settle before sizes are read.
  Pump([] { return true; });
  // The canvas is the window's widget under the tool bar; its centre shows
  // the picture's centre (the picture fits, unscaled).
  GtkWidget* canvas = nullptr;
  // Depth-first walk over the widget tree; the last drawing area found is kept.
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (GTK_IS_DRAWING_AREA(w)) canvas = w;
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c; c = c->next) find(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  find(editor->window());
  ASSERT_TRUE(canvas);
  const double cx = gtk_widget_get_allocated_width(canvas) / 2.0;
  const double cy = gtk_widget_get_allocated_height(canvas) / 2.0;
  // At the canvas centre the mapped point is expected to be the picture's centre, (160,100) for
  // 320 x 200.
  EditorPoint centre = editor->ToPicture(cx, cy);
  EXPECT_NEAR(centre.x, 160, 1);
  EXPECT_NEAR(centre.y, 100, 1);

  editor->SetTool(EditorTool::kCrop);
  // The crop runs from x 20 to 300, which is 280 wide, and its centre (20 + 300) / 2 = 160 keeps
  // the mapped x at 160.
  editor->PointerDown({20, 10});
  editor->PointerUp({300, 190});
  EXPECT_EQ(editor->document().view().width, 280);
  // Before any redraw: a click right after a crop lands where it shows.
  centre = editor->ToPicture(cx, cy);
  EXPECT_NEAR(centre.x, 160, 1) << "after the crop the mapping follows the view";

  editor->SetTool(EditorTool::kArrow);
  editor->SetLineWidth(6);
  editor->PointerDown({60, 150});
  editor->PointerUp({140, 80});
  ASSERT_TRUE(editor->PlaceText({150, 40}, "截图 OK"));
  editor->SetTool(EditorTool::kMarker);
  editor->PointerDown({90, 60});
  // The test expects three shapes once the marker press lands, even though that marker stroke is
  // not yet released.
  EXPECT_EQ(editor->document().shapes().size(), 3u);

  MaybeScreenshot(editor->window());
}

TEST_F(CaptureEditorTest, CopiesAndRecognisesTheEditedPicture) {
  const std::string text = dir_ + "/text.png";
  ASSERT_TRUE(testing::WriteTextPicture("Invoice 2026 total", text));
  std::string error;
  std::unique_ptr<CaptureEditor> editor = CaptureEditor::Open(text, &error);
  ASSERT_TRUE(editor) << error;
  const int width = editor->document().picture_width();
  const int height = editor->document().picture_height();
  // A mosaic over the right half hides what it covers from the copy and
  // from recognition alike.
  editor->SetTool(EditorTool::kMosaic);
  editor->SetLineWidth(8);
  // The mosaic covers from 62% of the width to the right edge over the full height, where the
  // text's last word is expected to be.
  editor->PointerDown({width * 0.62, 0});
  editor->PointerUp({double(width), double(height)});

  ASSERT_TRUE(editor->CopyToClipboard());
  // gtk_clipboard_wait_for_image runs a main loop until the clipboard answers, so the editor's
  // offer can be served within this process.
  GdkPixbuf* copied = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(copied);
  EXPECT_EQ(gdk_pixbuf_get_width(copied), width);
  EXPECT_EQ(gdk_pixbuf_get_height(copied), height);
  g_object_unref(copied);

  bool finished = false, ok = false;
  std::string found;
  // Recognition reports through the callback, so the test pumps events until finished is set.
  editor->Recognise([&](bool success, const std::string& result) {
    finished = true;
    ok = success;
    found = result;
  });
  ASSERT_TRUE(Pump([&] { return finished; }));
  ASSERT_TRUE(ok) << found;
  EXPECT_NE(found.find("Invoice"), std::string::npos) << found;
  // "total" must be absent: the mosaic is applied to what is recognised as well as to what is
  // copied.
  EXPECT_EQ(found.find("total"), std::string::npos) << found;
}

TEST_F(CaptureEditorTest, ModuleWindowListsThePackageAndTakesStarts) {
  // The current thread is registered as the tool UI thread before the window is built.
  taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  const ToolProgram program = LumicraftProgram();
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  // Every module of the package the catalogue lists, in its order; the
  // capture modes are the editor's, not pages.
  const std::vector<std::string> expected = {
      "ocr_text",    "pic_batch_identify", "pic_compress", "pic_removemask", "pic_addmask",
      "pic_koutu",   "id_photo_make",      "pic_zoom",     "pic_fix",        "pic_mosaic",
      "pic_cut",     "pic_merge",          "pic_drawcolor"};
  ASSERT_EQ(window.page_count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(window.page(i).entry().spec->id, expected[i]);

  // The arguments pick a module with -f and pass a joined file list with -l; the test expects the
  // merge page selected with the file already listed.
  window.HandleStartArguments({"-f=100204177", "-l=" + JoinFileList({picture_})});
  ModulePage& page = window.page(window.selected());
  EXPECT_EQ(page.entry().spec->id, "pic_merge");
  EXPECT_EQ(page.files(), std::vector<std::string>{picture_});
  MaybeScreenshot(window.window());
}

// Painting on a module's picture with pointer events sent to its canvas.
class PaintWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    taskkit::RegisterCurrentThread(kToolUiThread, "tool-ui");
  }
  void SetUp() override { dir_ = MakeScratchDir("paint_window"); }

  // Builds a synthetic pointer event aimed at the canvas's GDK window. The window is reffed
  // because gdk_event_free releases the event's window reference.
  static void Send(GtkWidget* canvas, GdkEventType type, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    GdkDevice* mouse = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // Handlers may ask the event for its device, so the default seat's pointer is attached.
    gdk_event_set_device(e, mouse);
    if (type == GDK_MOTION_NOTIFY) {
      e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(canvas)));
      e->motion.x = x;
      e->motion.y = y;
      // The button-1 mask makes the motion read as a drag, not as hover.
      e->motion.state = GDK_BUTTON1_MASK;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(canvas)));
      e->button.x = x;
      e->button.y = y;
      e->button.button = 1;
    }
    // gtk_widget_event delivers the event directly to the widget, bypassing the X server and any
    // pointer grabs.
    gtk_widget_event(canvas, e);
    gdk_event_free(e);
  }
  // A drag with the left button along |points| (canvas pixels).
  static void Drag(GtkWidget* canvas, const std::vector<std::pair<double, double>>& points) {
    // Press at the first point, motion for each later point, and release at the last point, which
    // repeats the final motion position.
    Send(canvas, GDK_BUTTON_PRESS, points.front().first, points.front().second);
    for (size_t i = 1; i < points.size(); ++i) Send(canvas, GDK_MOTION_NOTIFY, points[i].first, points[i].second);
    Send(canvas, GDK_BUTTON_RELEASE, points.back().first, points.back().second);
  }
  // The page of module |id| in |window|, selected, with |files| listed.
  static ModulePage& Open(ToolWindow& window, const char* number, const std::vector<std::string>& files) {
    // The module number is appended to a fixed prefix to form the -f argument, and the selected
    // page is returned.
    window.HandleStartArguments({std::string("-f=100204") + number, "-l=" + JoinFileList(files)});
    return window.page(window.selected());
  }
  std::string dir_;
};

// Recognised text shows in the module's text box, the selected file's
// when the user picks one, and "复制文字" puts it on the clipboard.
TEST_F(PaintWindowTest, RecognisedTextShowsInTheWindowAndIsCopied) {
  const std::string first = dir_ + "/first.png", second = dir_ + "/second.png";
  ASSERT_TRUE(testing::WriteTextPicture("Invoice 2026 total", first));
  ASSERT_TRUE(testing::WriteTextPicture("Meeting at noon", second));
  const ToolProgram program = LumicraftProgram();
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  ModulePage& page = window.page(0);
  ASSERT_EQ(page.entry().spec->id, "ocr_text");
  EXPECT_EQ(page.shown_text(), "");
  page.AddFiles({first, second});
  ASSERT_TRUE(page.Start());
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  ASSERT_EQ(page.state(1), RowState::kDone) << page.message(1);
  // The text of whichever file finished last.
  const std::string last = page.shown_text();
  EXPECT_TRUE(last.find("Invoice") != std::string::npos || last.find("Meeting") != std::string::npos) << last;

  page.SelectRow(0);
  EXPECT_NE(page.shown_text().find("Invoice"), std::string::npos) << page.shown_text();
  page.SelectRow(1);
  EXPECT_NE(page.shown_text().find("Meeting"), std::string::npos) << page.shown_text();

  page.CopyShownText();
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(std::string(copied), page.shown_text());
  g_free(copied);
  MaybeScreenshot(window.window());
}

TEST_F(PaintWindowTest, PaintedAreaIsInpaintedAndAnUnpaintedPictureFails) {
  // 960x600 shows at half size (480x300) in the 480x320 canvas, 10 px down.
  const std::string stamped = dir_ + "/stamped.png", other = dir_ + "/other.png";
  testing::Pixels photo = testing::PhotoPixels(960, 600);
  // A black 160 x 80 block at (400,260) stands in for the stamp to be removed.
  testing::FillRect(&photo, 400, 260, 160, 80, 0x000000);
  ASSERT_TRUE(testing::WritePicture(photo, stamped));
  ASSERT_TRUE(testing::WritePicture(testing::PhotoPixels(200, 100), other));

  const ToolProgram program = LumicraftProgram();
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  ModulePage& page = Open(window, "146", {stamped, other});
  ASSERT_EQ(page.entry().spec->id, "pic_removemask");
  PaintPanel* paint = page.paint();
  ASSERT_NE(paint, nullptr);
  EXPECT_EQ(paint->input(), stamped) << "the first file is shown to paint on";
  ASSERT_TRUE(Pump([&] { return paint->shown() >= 1 && gtk_widget_get_mapped(paint->canvas()); }))
      << paint->error();
  // The shown picture is centred in the canvas, so the offsets turn picture-relative canvas points
  // into widget points.
  const double left = (gtk_widget_get_allocated_width(paint->canvas()) - 480) / 2;
  const double top = (gtk_widget_get_allocated_height(paint->canvas()) - 300) / 2;

  // A 50 px brush on the canvas is 100 px on the picture, over the stamp.
  paint->SetBrush(50);
  Drag(paint->canvas(), {{left + 195, top + 150}, {left + 240, top + 151}, {left + 285, top + 150}});
  // At half scale each canvas value doubles: (195,150), (240,151) and (285,150) become 390,300,
  // 480,302 and 570,300, and the 50 brush becomes 100.
  EXPECT_EQ(paint->OptionsFor(stamped).at("strokes"), "100:390,300,480,302,570,300");
  EXPECT_TRUE(paint->OptionsFor(other).empty());
  MaybeScreenshot(window.window());

  ASSERT_TRUE(page.Start());
  ASSERT_TRUE(Pump([&] { return !page.running(); }));
  ASSERT_EQ(page.state(0), RowState::kDone) << page.message(0);
  // The second file has no strokes, so it is expected to fail with a message saying nothing was
  // painted.
  EXPECT_EQ(page.state(1), RowState::kFailed);
  EXPECT_NE(page.message(1).find("没有涂抹"), std::string::npos) << page.message(1);
  testing::Pixels out = testing::ReadPicture(page.outputs(0).front());
  ASSERT_EQ(out.width, 960);
  // Samples inside the former black block must sum above 90, meaning the block was filled, not
  // left black.
  for (int x = 405; x < 560; x += 30)
    for (int y : {265, 300, 335}) EXPECT_GT(out.at(x, y)[0] + out.at(x, y)[1] + out.at(x, y)[2], 90) << x << "," << y;
  // Away from the brush's path every pixel is the photo's own.
  int changed = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 960; ++x) {
      // The exclusion box spans the stroke path (x 390..570, y 300..302) with some margin on each
      // side; every pixel outside it must match the input.
      const bool near = x >= 330 && x <= 630 && y >= 240 && y <= 362;
      if (!near && out.rgb(x, y) != photo.rgb(x, y)) ++changed;
    }
  EXPECT_EQ(changed, 0);
}

TEST_F(PaintWindowTest, EachPictureKeepsItsOwnStrokesPerLayer) {
  const std::string a = dir_ + "/a.png", b = dir_ + "/b.png";
  ASSERT_TRUE(testing::WritePicture(testing::SolidPixels(240, 160, 0xffffff), a));  // shown unscaled
  ASSERT_TRUE(testing::WritePicture(testing::SolidPixels(240, 160, 0x808080), b));
  const ToolProgram program = LumicraftProgram();
  ToolWindow window(program, nullptr);
  gtk_widget_show(window.window());
  ModulePage& page = Open(window, "167", {a, b});
  ASSERT_EQ(page.entry().spec->id, "pic_koutu");
  PaintPanel* paint = page.paint();
  ASSERT_NE(paint, nullptr);
  ASSERT_TRUE(Pump([&] { return paint->shown() >= 1 && gtk_widget_get_mapped(paint->canvas()); }));
  const double left = (gtk_widget_get_allocated_width(paint->canvas()) - 240) / 2;
  const double top = (gtk_widget_get_allocated_height(paint->canvas()) - 160) / 2;

  paint->SetBrush(10);
  Drag(paint->canvas(), {{left + 20, top + 30}, {left + 60, top + 30}});
  paint->SetLayer(1);
  Send(paint->canvas(), GDK_BUTTON_PRESS, left + 100, top + 100);
  Send(paint->canvas(), GDK_BUTTON_RELEASE, left + 100, top + 100);
  // Off the picture's edge the stroke stays on the picture.
  Drag(paint->canvas(), {{left + 230, top + 150}, {left + 300, top + 200}});
  // Layer 0 records as "fg" and layer 1 as "bg". The single click becomes one point, 100,100. The
  // drag past the edge is clamped to 239,159, the last pixel of a 240 x 160 picture.
  EXPECT_EQ(paint->OptionsFor(a), (Options{{"fg", "10:20,30,60,30"}, {"bg", "10:100,100;10:230,150,239,159"}}));

  // The second picture starts clean; undo takes back its last stroke only.
  GtkWidget* list = nullptr;
  // Finds the file list box so that rows can be selected the way a user would.
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (GTK_IS_LIST_BOX(w)) list = w;
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c; c = c->next) find(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  find(page.widget());
  ASSERT_TRUE(list);
  gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 1));
  EXPECT_EQ(paint->input(), b);
  ASSERT_TRUE(Pump([&] { return paint->shown() >= 2; }));
  Drag(paint->canvas(), {{left + 5, top + 5}, {left + 9, top + 5}});
  Drag(paint->canvas(), {{left + 50, top + 50}, {left + 70, top + 50}});
  paint->Undo();
  // Undo removes only picture b's second stroke, leaving its first stroke at 5,5 to 9,5.
  EXPECT_EQ(paint->OptionsFor(b), (Options{{"bg", "10:5,5,9,5"}}));
  EXPECT_EQ(paint->OptionsFor(a).size(), 2u) << "the first picture's strokes stay";
  paint->ClearPicture();
  EXPECT_TRUE(paint->OptionsFor(b).empty());
  EXPECT_EQ(paint->OptionsFor(a).size(), 2u);

  // A picture taken off the list takes its strokes along; the next one shows.
  gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0));
  ASSERT_EQ(paint->input(), a);
  // Removing picture a drops its strokes, and picture b becomes the shown input.
  page.RemoveSelected();
  EXPECT_EQ(page.files(), std::vector<std::string>{b});
  EXPECT_EQ(paint->input(), b);
  EXPECT_TRUE(paint->OptionsFor(a).empty());
}

// The title of a top-level X window, from _NET_WM_NAME.
std::string WindowTitle(Display* display, Window w) {
  // The title is read as UTF-8 from _NET_WM_NAME; a window without that property gives an empty
  // string.
  Atom name = XInternAtom(display, "_NET_WM_NAME", False), utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  std::string title;
  // 1024 is the maximum length in 32-bit units. count is the number of 8-bit items returned, which
  // is the byte length of the title.
  if (XGetWindowProperty(display, w, name, 0, 1024, False, utf8, &type, &format, &count, &rest, &data) ==
          Success && data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

bool HasWindowTitled(const std::string& wanted) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  // Only the root's direct children are checked, so the search covers top-level windows only.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) found = WindowTitle(display, children[i]) == wanted;
  if (children) XFree(children);
  return found;
}

TEST_F(CaptureEditorTest, LumicraftStartedAfterACaptureOpensTheEditor) {
  const std::string list = "-l=" + JoinFileList({picture_});
  const char* argv[] = {TOVU_LUMICRAFT, "-f=100204179", list.c_str(), nullptr};
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid, which lets the test both poll it and
  // reap it.
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &pid, nullptr));
  const bool shown = tovu::testing::WaitFor([] { return HasWindowTitled("截图编辑"); });
  int status = 0;
  // WNOHANG returning 0 means the child has not exited, so the editor is still running when the
  // window appears.
  const bool still_running = waitpid(pid, &status, WNOHANG) == 0;
  // The child is always terminated and reaped, even when the window never appeared.
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(shown) << "no editor window";
  EXPECT_TRUE(still_running);
  // The module window's title must not appear: this start mode opens the editor only.
  EXPECT_FALSE(HasWindowTitled("图片处理")) << "the editor, not the module window";
}

// The editor opens without the modules' libraries: Lumicraft.exe itself
// needs none of them (they are in Lumicraft.modules.so, loaded for the
// module window, a headless run or text recognition).
TEST_F(CaptureEditorTest, LumicraftNeedsNoPictureOrOcrLibraryToStart) {
  gchar* out = nullptr;
  gint status = 0;
  // ldd lists the shared libraries the executable will load at start.
  const std::string command = std::string("ldd ") + TOVU_LUMICRAFT;
  ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr));
  const std::string needed = out ? out : "";
  g_free(out);
  ASSERT_NE(needed.find("libgtk-3"), std::string::npos) << needed;
  // None of the image, recognition or HEIF libraries may be linked directly into the executable.
  for (const char* heavy : {"libvips", "libtesseract", "libopencv", "libheif"})
    EXPECT_EQ(needed.find(heavy), std::string::npos) << heavy;
}

}  // namespace
}  // namespace tovu::tools::picture
