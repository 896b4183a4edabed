/*
 * A GTK window for marking up a picture: a toolbar chooses tool, colour and line width, and
 * pointer events on a drawing area become shapes added to an EditorDocument, or a crop of it.
 * Every change goes through Changed, which drops the cached render and its scaled copy. Draw then
 * paints a quick bilinear scale at once, and ScheduleSmooth builds a smoother cached copy a moment
 * later. Text recognition runs on a worker thread through a module loaded from a library and
 * reports back through the main loop; a shared alive flag lets late callbacks see that the editor
 * is gone. RunCaptureEditor loads the picture while GTK starts, runs the main loop and stores the
 * clipboard before the process ends.
 */
#include "tools/picture/capture_editor.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/paths.h"
#include "tools/frame/engine.h"
#include "tools/frame/module_library.h"

namespace tovu::tools::picture {

namespace {

// Line widths of the thin, middle and thick choices.
constexpr double kSizes[] = {2, 4, 8};

// Classes used by Build for the toolbar, canvas, status line and save button.
constexpr char kStyle[] = R"(
.editor-bar { background: #f3f5f9; border-bottom: 1px solid #dde3ee; padding: 4px 8px; }
.editor-bar button { padding: 4px 10px; }
.editor-bar radiobutton:checked, .editor-bar button.tool:checked { background: #e3ecfd; color: #1d6ff2; }
.editor-canvas { background: #2b2f36; }
.editor-status { padding: 4px 10px; color: #5a6475; }
button.save { background: #1d6ff2; color: #fff; border: none; }
)";

// The static flag installs the provider only once even when several editors open; the screen keeps
// its own reference, so the local one is dropped.
void InstallEditorStyle() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Crop makes no shape: PointerUp crops the document instead of adding one, so its Rect answer here
// only fills Pending's kind.
ShapeKind KindOf(EditorTool tool) {
  switch (tool) {
    case EditorTool::kRect: return ShapeKind::kRect;
    case EditorTool::kEllipse: return ShapeKind::kEllipse;
    case EditorTool::kArrow: return ShapeKind::kArrow;
    case EditorTool::kLine: return ShapeKind::kLine;
    case EditorTool::kPen: return ShapeKind::kPen;
    case EditorTool::kText: return ShapeKind::kText;
    case EditorTool::kMarker: return ShapeKind::kMarker;
    case EditorTool::kMosaic: return ShapeKind::kMosaic;
    case EditorTool::kCrop: break;
  }
  return ShapeKind::kRect;
}

// The user's pictures folder, or ~/Pictures when none is set, created with its parents when it is
// not there.
std::string PicturesFolder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  std::string folder = special && *special ? special : std::string(g_get_home_dir()) + "/Pictures";
  g_mkdir_with_parents(folder.c_str(), 0755);
  return folder;
}

// Lumicraft's modules, loaded from their library beside the program the
// first time the editor recognises text: the editor itself opens without
// the picture, OCR and vision libraries.
const ModuleSpec* OcrModule() {
  // Loaded once, on the first call, from the folder holding the running program; the static makes
  // later calls reuse the same program.
  static const ToolProgram program = [] {
    const std::string self = platform::ExecutablePath();
    return LoadToolProgram(LumicraftShell(), self.substr(0, self.find_last_of('/')));
  }();
  return FindModule(program, "ocr_text");
}

// The text of the PNG |bytes| by the ocr_text module, through a scratch
// folder of its own. On the OCR thread.
bool RecogniseByModule(const ModuleSpec* ocr, const std::string& bytes, std::string* text, std::string* error) {
  // Writes the PNG into a new temporary folder, runs the module on it there, reads back its first
  // output and then empties and removes the folder, on success or failure.
  if (!ocr) {
    *error = "文字识别功能无法载入，请重新安装本工具";
    return false;
  }
  if (ocr->missing_runtime) {
    const std::string package = ocr->missing_runtime();
    if (!package.empty()) {
      *error = "文字识别需要系统软件包 " + package + "，请先安装";
      return false;
    }
  }
  Options options;
  // Language and output format are fixed; ValidateOptions fills in the rest of the module's
  // options and can refuse.
  if (!ValidateOptions(*ocr, {{"lang", "chi_sim+eng"}, {"format", "txt"}}, &options, error)) return false;
  GError* failure = nullptr;
  gchar* folder = g_dir_make_tmp("tovu-ocr-XXXXXX", &failure);
  if (!folder) {
    *error = std::string("无法建立临时文件夹：") + (failure ? failure->message : "");
    g_clear_error(&failure);
    return false;
  }
  const std::string dir = folder;
  g_free(folder);
  const std::string picture = dir + "/识别.png";
  bool ok = g_file_set_contents(picture.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  // No cancel source is given and progress is ignored; a failed write skips the module and becomes
  // the failure.
  ItemResult result = ok ? RunItem(*ocr, {picture}, options, dir, nullptr, [](double) {})
                         : ItemResult::Fail(ErrorKind::kFailed, "无法写临时文件");
  // A successful run that wrote nothing counts as a failure.
  ok = result.ok() && !result.outputs.empty();
  if (ok) {
    gchar* contents = nullptr;
    gsize size = 0;
    ok = g_file_get_contents(result.outputs.front().c_str(), &contents, &size, nullptr);
    if (ok) text->assign(contents, size);
    g_free(contents);
  }
  if (!ok) *error = result.message.empty() ? "识别失败" : result.message;
  // Only the folder's top-level entries are removed, then the folder itself.
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(d)) g_remove((dir + "/" + name).c_str());
    g_dir_close(d);
  }
  g_rmdir(dir.c_str());
  return ok;
}

}  // namespace

ToolShell LumicraftShell() { return {"Lumicraft.exe", "picmanage", "图片处理", "Lumicraft.modules.so"}; }

// The surface is only borrowed for Create and is released here right after.
std::unique_ptr<CaptureEditor> CaptureEditor::Open(const std::string& path, std::string* error) {
  cairo_surface_t* picture = LoadEditorPicture(path, error);
  if (!picture) return nullptr;
  std::unique_ptr<CaptureEditor> editor = Create(picture, path);
  cairo_surface_destroy(picture);
  return editor;
}

// Build runs after construction so the signal handlers it connects get a fully made editor.
std::unique_ptr<CaptureEditor> CaptureEditor::Create(cairo_surface_t* picture, const std::string& path) {
  std::unique_ptr<CaptureEditor> editor(new CaptureEditor(picture, path));
  editor->Build();
  return editor;
}

CaptureEditor::CaptureEditor(cairo_surface_t* picture, std::string path)
    : doc_(std::make_unique<EditorDocument>(picture)), path_(std::move(path)) {}

// The alive flag is cleared first, so any timeout or idle callback still queued finds the editor
// gone and does nothing.
CaptureEditor::~CaptureEditor() {
  *alive_ = false;
  // Recognition still running finishes before the editor (and the
  // process) goes; its report is dropped.
  if (ocr_thread_.joinable()) ocr_thread_.join();
  if (rendered_) cairo_surface_destroy(rendered_);
  DropScaled();
  // Handlers are disconnected before the window is destroyed so none can reach the editor while it
  // is being torn down; the unref matches the ref_sink in Build.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

// SetTool looks a button up by the tool's enum value, so the order Build creates them in has to
// follow EditorTool's order.
GtkWidget* CaptureEditor::ToolButton(GtkWidget* bar, GtkWidget* group_from, const char* label,
                                     EditorTool tool) {
  GtkWidget* b = group_from ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(group_from), label)
                            : gtk_radio_button_new_with_label(nullptr, label);
  gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(b), FALSE);  // a button, not a round mark
  gtk_style_context_add_class(gtk_widget_get_style_context(b), "tool");
  g_object_set_data(G_OBJECT(b), "tool", GINT_TO_POINTER(static_cast<int>(tool)));
  g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
    // Radio buttons toggle both the one leaving and the one chosen; only the newly active button
    // sets the tool.
    if (!gtk_toggle_button_get_active(button)) return;
    static_cast<CaptureEditor*>(self)->tool_ =
        static_cast<EditorTool>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tool")));
  }), this);
  gtk_box_pack_start(GTK_BOX(bar), b, FALSE, FALSE, 0);
  tool_buttons_.push_back(b);
  return b;
}

// Capture-free lambdas convert to plain function pointers, kept as object data on the button and
// called with the editor on click.
GtkWidget* CaptureEditor::ActionButton(GtkWidget* bar, const char* label, void (*action)(CaptureEditor*)) {
  GtkWidget* b = gtk_button_new_with_label(label);
  g_object_set_data(G_OBJECT(b), "action", reinterpret_cast<gpointer>(action));
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
    auto act = reinterpret_cast<void (*)(CaptureEditor*)>(g_object_get_data(G_OBJECT(button), "action"));
    act(static_cast<CaptureEditor*>(self));
  }), this);
  gtk_box_pack_start(GTK_BOX(bar), b, FALSE, FALSE, 0);
  return b;
}

void CaptureEditor::Build() {
  InstallEditorStyle();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The editor owns a reference to the top-level window, released in the destructor.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), "截图编辑");
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "editor-bar");
  GtkWidget* first = ToolButton(bar, nullptr, "矩形", EditorTool::kRect);
  ToolButton(bar, first, "椭圆", EditorTool::kEllipse);
  ToolButton(bar, first, "箭头", EditorTool::kArrow);
  ToolButton(bar, first, "直线", EditorTool::kLine);
  ToolButton(bar, first, "画笔", EditorTool::kPen);
  ToolButton(bar, first, "文字", EditorTool::kText);
  ToolButton(bar, first, "序号", EditorTool::kMarker);
  ToolButton(bar, first, "马赛克", EditorTool::kMosaic);
  ToolButton(bar, first, "裁剪", EditorTool::kCrop);

  GtkWidget* colour = gtk_color_button_new();
  // Only the button's shown colour is set here; color-set fires on the user's choice, and
  // SetColour runs only then.
  GdkRGBA red = {0xe5 / 255.0, 0x39 / 255.0, 0x35 / 255.0, 1};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(colour), &red);
  gtk_widget_set_tooltip_text(colour, "颜色");
  g_signal_connect(colour, "color-set", G_CALLBACK(+[](GtkColorButton* b, gpointer self) {
    GdkRGBA c;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b), &c);
    auto channel = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    // Packed as 0xRRGGBB: (1, 0.5, 0) rounds to 255, 128, 0 and gives 0xFF8000.
    static_cast<CaptureEditor*>(self)->SetColour(channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue));
  }), this);
  gtk_box_pack_start(GTK_BOX(bar), colour, FALSE, FALSE, 6);

  GtkWidget* widths = gtk_combo_box_text_new();
  for (const char* w : {"细", "中", "粗"}) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widths), w);
  // The middle choice, 4 pixels in kSizes.
  gtk_combo_box_set_active(GTK_COMBO_BOX(widths), 1);
  gtk_widget_set_tooltip_text(widths, "线条粗细");
  g_signal_connect(widths, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer self) {
    const int i = gtk_combo_box_get_active(box);
    if (i >= 0 && i < 3) static_cast<CaptureEditor*>(self)->SetLineWidth(kSizes[i]);
  }), this);
  gtk_box_pack_start(GTK_BOX(bar), widths, FALSE, FALSE, 0);

  undo_button_ = ActionButton(bar, "撤销", [](CaptureEditor* e) { e->Undo(); });
  redo_button_ = ActionButton(bar, "重做", [](CaptureEditor* e) { e->Redo(); });
  // The expanding spacer pushes the buttons after it to the right end of the bar.
  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(bar), spacer, TRUE, TRUE, 0);
  ActionButton(bar, "识别文字", [](CaptureEditor* e) { e->Recognise(); });
  ActionButton(bar, "复制", [](CaptureEditor* e) { e->CopyToClipboard(); });
  ActionButton(bar, "另存为", [](CaptureEditor* e) { e->SaveAs(); });
  GtkWidget* save = ActionButton(bar, "保存", [](CaptureEditor* e) { e->SaveToPictures(); });
  gtk_style_context_add_class(gtk_widget_get_style_context(save), "save");
  gtk_box_pack_start(GTK_BOX(outer), bar, FALSE, FALSE, 0);

  canvas_ = gtk_drawing_area_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(canvas_), "editor-canvas");
  gtk_widget_add_events(canvas_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(canvas_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
    static_cast<CaptureEditor*>(self)->Draw(cr);
    return TRUE;
  }), this);
  g_signal_connect(canvas_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer data) -> gboolean {
    auto* self = static_cast<CaptureEditor*>(data);
    // Only a single left-button press starts anything; double-click events are ignored.
    if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return FALSE;
    const EditorPoint p = self->ToPicture(ev->x, ev->y);
    // The text tool asks for its text at the click, in window coordinates, instead of starting a
    // drag.
    if (self->tool_ == EditorTool::kText) {
      self->AskText(p, ev->x, ev->y);
      return TRUE;
    }
    self->PointerDown(p);
    return TRUE;
  }), this);
  g_signal_connect(canvas_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* ev, gpointer data) -> gboolean {
    auto* self = static_cast<CaptureEditor*>(data);
    if (self->dragging_) self->PointerMove(self->ToPicture(ev->x, ev->y));
    return TRUE;
  }), this);
  g_signal_connect(canvas_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer data) -> gboolean {
    auto* self = static_cast<CaptureEditor*>(data);
    if (ev->button == 1 && self->dragging_) self->PointerUp(self->ToPicture(ev->x, ev->y));
    return TRUE;
  }), this);
  gtk_box_pack_start(GTK_BOX(outer), canvas_, TRUE, TRUE, 0);

  status_label_ = gtk_label_new("拖动鼠标画图；保存的图片放在“图片”文件夹，原图不变");
  gtk_label_set_xalign(GTK_LABEL(status_label_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(status_label_), PANGO_ELLIPSIZE_MIDDLE);
  gtk_style_context_add_class(gtk_widget_get_style_context(status_label_), "editor-status");
  gtk_box_pack_start(GTK_BOX(outer), status_label_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), outer);

  // Ctrl+Z / Ctrl+Y / Ctrl+S / Ctrl+C.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, gpointer data) -> gboolean {
    auto* self = static_cast<CaptureEditor*>(data);
    if (!(ev->state & GDK_CONTROL_MASK)) return FALSE;
    // Lower-cased so that Shift or Caps Lock still match.
    switch (gdk_keyval_to_lower(ev->keyval)) {
      case GDK_KEY_z: self->Undo(); return TRUE;
      case GDK_KEY_y: self->Redo(); return TRUE;
      case GDK_KEY_s: self->SaveToPictures(); return TRUE;
      case GDK_KEY_c: self->CopyToClipboard(); return TRUE;
      default: return FALSE;
    }
  }), this);

  // The picture at its own size when the screen has room, else fitted.
  GdkRectangle area = {0, 0, 1280, 800};
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default()))
    gdk_monitor_get_workarea(m, &area);
  // Width is the picture plus 2, between 720 and 90% of the work area: a 3000-wide picture on a
  // 1920-wide area gets 1728, a 500-wide one 720; height adds 90 for bar and status.
  const int w = std::clamp(doc_->picture_width() + 2, 720, std::max(720, area.width * 9 / 10));
  const int h = std::clamp(doc_->picture_height() + 90, 360, std::max(360, area.height * 9 / 10));
  gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
  // Sets undo and redo sensitivity before the window first shows.
  Changed();
  gtk_widget_show_all(window_);
}

void CaptureEditor::SetTool(EditorTool tool) {
  tool_ = tool;
  const size_t i = static_cast<size_t>(tool);
  if (i < tool_buttons_.size()) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tool_buttons_[i]), TRUE);
}
void CaptureEditor::SetColour(uint32_t rgb) { colour_ = rgb; }
void CaptureEditor::SetLineWidth(double width) { width_ = width; }

// The shape the current drag would make. Mosaic size is three times the width, at least 8; others
// six times, at least 24, so width 4 gives 12 and 24. Tools other than the pen keep only the first
// and last points.
Shape CaptureEditor::Pending() const {
  Shape s;
  s.kind = KindOf(tool_);
  s.colour = colour_;
  s.width = width_;
  s.size = tool_ == EditorTool::kMosaic ? std::max(8.0, width_ * 3) : std::max(24.0, width_ * 6);
  if (tool_ == EditorTool::kPen || drag_.size() <= 2) {
    s.points = drag_;
  } else {
    s.points = {drag_.front(), drag_.back()};
  }
  return s;
}

void CaptureEditor::PointerDown(EditorPoint p) {
  // A marker is added at the click with no drag.
  if (tool_ == EditorTool::kMarker) {
    Shape s = Pending();
    s.points = {p};
    doc_->Add(s);
    Changed();
    return;
  }
  dragging_ = true;
  drag_ = {p};
}

void CaptureEditor::PointerMove(EditorPoint p) {
  if (!dragging_) return;
  // The pen records every point; other tools keep two, the press and the latest position.
  if (tool_ == EditorTool::kPen || drag_.size() < 2)
    drag_.push_back(p);
  else
    drag_.back() = p;
  gtk_widget_queue_draw(canvas_);
}

void CaptureEditor::PointerUp(EditorPoint p) {
  if (!dragging_) return;
  // The release point is recorded first so the shape ends exactly where the button came up.
  PointerMove(p);
  dragging_ = false;
  if (tool_ == EditorTool::kCrop) {
    doc_->Crop(drag_.front(), drag_.back());
  } else {
    doc_->Add(Pending());
  }
  drag_.clear();
  Changed();
}

bool CaptureEditor::PlaceText(EditorPoint at, const std::string& text) {
  Shape s;
  s.kind = ShapeKind::kText;
  s.points = {at};
  s.text = text;
  s.colour = colour_;
  // Text size is six times the line width, at least 20: width 4 gives 24, width 8 gives 48.
  s.size = std::max(20.0, width_ * 6);
  const bool added = doc_->Add(s);
  Changed();
  return added;
}

bool CaptureEditor::Undo() {
  const bool done = doc_->Undo();
  Changed();
  return done;
}

bool CaptureEditor::Redo() {
  const bool done = doc_->Redo();
  Changed();
  return done;
}

void CaptureEditor::ScheduleSmooth() {
  // The flag keeps one timer pending at a time, however many paints happen before it fires.
  if (smoothing_) return;
  smoothing_ = true;
  // The timer's data holds its own copy of the alive pointer, so it can be checked after the
  // editor is gone; the destroy notify frees it.
  struct Pending {
    std::shared_ptr<bool> alive;
    CaptureEditor* editor;
  };
  // A little after the quick paint, so that frame reaches the screen first.
  g_timeout_add_full(G_PRIORITY_LOW, 40, +[](gpointer data) -> gboolean {
    auto* p = static_cast<Pending*>(data);
    if (!*p->alive) return G_SOURCE_REMOVE;
    CaptureEditor* e = p->editor;
    // Cleared first, so a later paint can schedule again.
    e->smoothing_ = false;
    cairo_surface_t* picture = e->Rendered();
    // If the window was enlarged before the timer fired, the picture is shown unscaled and no
    // cache is needed.
    if (!picture || e->scale_ >= 1) return G_SOURCE_REMOVE;
    const EditorRect v = e->doc_->view();
    // Sized to the view times the scale, rounded up, at least 1 pixel: 2000×1000 at 0.45 gives
    // 900×450.
    cairo_surface_t* scaled = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(std::ceil(v.width * e->scale_))),
        std::max(1, static_cast<int>(std::ceil(v.height * e->scale_))));
    cairo_t* cr = cairo_create(scaled);
    cairo_scale(cr, e->scale_, e->scale_);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    e->DropScaled();
    e->scaled_ = scaled;
    // The scale is recorded so Draw uses the cache only while the window still gives the same
    // scale.
    e->scaled_scale_ = e->scale_;
    gtk_widget_queue_draw(e->canvas_);
    return G_SOURCE_REMOVE;
  }, new Pending{alive_, this}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void CaptureEditor::DropScaled() {
  if (scaled_) cairo_surface_destroy(scaled_);
  scaled_ = nullptr;
}

// Each widget pointer is checked, so this can run before the widget exists.
void CaptureEditor::Changed() {
  if (rendered_) cairo_surface_destroy(rendered_);
  rendered_ = nullptr;
  DropScaled();
  if (undo_button_) gtk_widget_set_sensitive(undo_button_, doc_->CanUndo());
  if (redo_button_) gtk_widget_set_sensitive(redo_button_, doc_->CanRedo());
  if (canvas_) gtk_widget_queue_draw(canvas_);
}

// Rendered lazily and kept until the next change; null when rendering fails, which callers report
// as lack of memory.
cairo_surface_t* CaptureEditor::Rendered() {
  if (!rendered_) rendered_ = doc_->Render();
  return rendered_;
}

void CaptureEditor::SetStatus(const std::string& text) {
  status_ = text;
  if (status_label_) gtk_label_set_text(GTK_LABEL(status_label_), text.c_str());
}

// Fits the view with an 8-pixel border per side and never enlarges. A 1000×700 canvas and a
// 2000×1000 view give min(1, 0.492, 0.684) = 0.492, x = 8, y = 104; a canvas of 16 pixels or less
// falls back to 1.
CaptureEditor::Placement CaptureEditor::Place() const {
  const int w = canvas_ ? gtk_widget_get_allocated_width(canvas_) : 0;
  const int h = canvas_ ? gtk_widget_get_allocated_height(canvas_) : 0;
  const EditorRect v = doc_->view();
  Placement p;
  p.scale = std::min({1.0, (w - 16.0) / v.width, (h - 16.0) / v.height});
  if (p.scale <= 0) p.scale = 1;
  p.x = std::floor((w - v.width * p.scale) / 2);
  p.y = std::floor((h - v.height * p.scale) / 2);
  return p;
}

// The inverse of Draw's placement: window pixels back to picture coordinates, view offset
// included.
EditorPoint CaptureEditor::ToPicture(double x, double y) const {
  const EditorRect v = doc_->view();
  const Placement p = Place();
  return {(x - p.x) / p.scale + v.x, (y - p.y) / p.scale + v.y};
}

void CaptureEditor::Draw(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0x2b / 255.0, 0x2f / 255.0, 0x36 / 255.0);
  cairo_paint(cr);
  cairo_surface_t* picture = Rendered();
  if (!picture) return;
  const EditorRect v = doc_->view();
  const Placement place = Place();
  // Stored for ScheduleSmooth and for matching the cached copy.
  scale_ = place.scale;
  cairo_save(cr);
  cairo_translate(cr, place.x, place.y);
  if (scale_ < 1) {
    // Smooth downscaling is slow on big captures: it is done once per
    // change into a cache, after a quick first paint has shown the picture.
    if (scaled_ && scaled_scale_ == scale_) {
      cairo_set_source_surface(cr, scaled_, 0, 0);
      cairo_paint(cr);
    } else {
      cairo_save(cr);
      cairo_scale(cr, scale_, scale_);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_paint(cr);
      cairo_restore(cr);
      ScheduleSmooth();
    }
  } else {
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
  }
  // From here on drawing is in picture units, so shapes line up with the picture whatever the
  // scale.
  cairo_scale(cr, scale_, scale_);
  // The drag in progress, drawn over the picture until it is added.
  if (dragging_ && drag_.size() >= 2) {
    // Clipped to the view, then shifted by its origin so the drag's picture coordinates land on
    // the shown part.
    cairo_rectangle(cr, 0, 0, v.width, v.height);
    cairo_clip(cr);
    cairo_translate(cr, -v.x, -v.y);
    if (tool_ == EditorTool::kCrop) {
      const EditorRect r = RectBetween(drag_.front(), drag_.back(), v);
      // Even-odd filling of the view and the crop rectangle together darkens only what lies
      // outside the crop.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_rectangle(cr, v.x, v.y, v.width, v.height);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.11, 0.44, 0.95);
      // Dividing by the scale keeps the outline 1.5 screen pixels wide.
      cairo_set_line_width(cr, 1.5 / scale_);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      cairo_stroke(cr);
    } else {
      DrawShape(cr, Pending(), nullptr);
    }
  }
  cairo_restore(cr);
}

void CaptureEditor::AskText(EditorPoint at, double wx, double wy) {
  GtkWidget* popover = gtk_popover_new(canvas_);
  GdkRectangle r = {static_cast<int>(wx), static_cast<int>(wy), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &r);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "输入文字，回车确定");
  gtk_container_add(GTK_CONTAINER(popover), entry);
  // The click point lives with the entry and is freed when the entry goes; Enter places the text
  // there and destroys the popover.
  auto* where = new EditorPoint(at);
  g_object_set_data_full(G_OBJECT(entry), "at", where, [](gpointer p) { delete static_cast<EditorPoint*>(p); });
  g_object_set_data(G_OBJECT(entry), "popover", popover);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer self) {
    const auto* p = static_cast<EditorPoint*>(g_object_get_data(G_OBJECT(e), "at"));
    static_cast<CaptureEditor*>(self)->PlaceText(*p, gtk_entry_get_text(e));
    gtk_widget_destroy(GTK_WIDGET(g_object_get_data(G_OBJECT(e), "popover")));
  }), this);
  gtk_widget_show_all(popover);
  gtk_popover_popup(GTK_POPOVER(popover));
}

std::string CaptureEditor::SaveTo(const std::string& folder, const std::string& stem,
                                  const std::string& format) {
  // Saving writes the current render, shapes included.
  cairo_surface_t* picture = Rendered();
  if (!picture) {
    SetStatus("内存不够，无法保存");
    return {};
  }
  std::string error;
  const std::string saved = SaveEditorPicture(picture, folder, stem, format, &error);
  SetStatus(saved.empty() ? error : "已保存到 " + saved);
  return saved;
}

std::string CaptureEditor::SaveToPictures() {
  return SaveTo(PicturesFolder(), DefaultCaptureStem(std::time(nullptr)), "png");
}

void CaptureEditor::SaveAs() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("另存为", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "取消", GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_folder(chooser, PicturesFolder().c_str());
  gtk_file_chooser_set_current_name(chooser, (DefaultCaptureStem(std::time(nullptr)) + ".png").c_str());
  for (const char* pattern : {"*.png", "*.jpg"}) {
    GtkFileFilter* filter = gtk_file_filter_new();
    // The third character tells "*.png" from "*.jpg".
    gtk_file_filter_set_name(filter, pattern[2] == 'p' ? "PNG 图片" : "JPG 图片");
    gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    std::string path = chosen ? chosen : "";
    g_free(chosen);
    // The name picks the format; an existing name gets "(1)" rather than
    // being replaced.
    std::string format = "png";
    // "/home/a/shot.JPEG" gives folder "/home/a", stem "shot" and format jpg; a name without
    // extension is saved as PNG, and an empty stem, as from ".png", saves nothing.
    std::string base = path.substr(path.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) {
      std::string ext = g_ascii_strdown(base.c_str() + dot + 1, -1);
      if (ext == "jpg" || ext == "jpeg") format = "jpg";
      base.resize(dot);
    }
    if (!base.empty()) SaveTo(path.substr(0, path.find_last_of('/')), base, format);
  }
  gtk_widget_destroy(dialog);
}

bool CaptureEditor::CopyToClipboard() {
  cairo_surface_t* picture = Rendered();
  if (!picture) return false;
  // The whole render is copied into a pixbuf for the clipboard.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(picture, 0, 0, cairo_image_surface_get_width(picture),
                                                  cairo_image_surface_get_height(picture));
  if (!pixbuf) return false;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(gtk_widget_get_display(window_), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_image(clipboard, pixbuf);
  // Kept after the editor ends where a clipboard manager takes it.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  g_object_unref(pixbuf);
  SetStatus("已复制到剪贴板");
  return true;
}

void CaptureEditor::Recognise(std::function<void(bool ok, const std::string& text)> done) {
  // One recognition at a time; a finished thread is joined before ocr_thread_ is reused, since
  // assigning to a joinable std::thread ends the program.
  if (ocr_thread_.joinable()) {
    if (ocr_running_) return;  // one at a time
    ocr_thread_.join();
  }
  cairo_surface_t* picture = Rendered();
  std::string bytes, error;
  // Encoded on the main thread, so the worker reads only its own byte copy and never the surface.
  if (!picture || !EncodeEditorPicture(picture, "png", &bytes, &error)) {
    SetStatus(error.empty() ? "内存不够" : error);
    if (done) done(false, error);
    return;
  }
  SetStatus("正在识别文字…");
  struct Result {
    std::shared_ptr<bool> alive;
    CaptureEditor* editor;
    std::function<void(bool, const std::string&)> done;
    bool ok = false;
    std::string text;
  };
  // Handed to the worker and then to the idle callback, which frees it whether or not the editor
  // is still alive.
  auto* result = new Result{alive_, this, std::move(done)};
  ocr_running_ = true;
  // OcrModule runs here on the calling thread, so the module library is loaded before the worker
  // starts.
  ocr_thread_ = std::thread([result, bytes = std::move(bytes), ocr = OcrModule()] {
    std::string error;
    result->ok = RecogniseByModule(ocr, bytes, &result->text, &error);
    if (!result->ok) result->text = error;
    // The report goes through the main loop, so status, callback and dialog all run on the GTK
    // thread.
    g_idle_add(+[](gpointer data) {
      std::unique_ptr<Result> r(static_cast<Result*>(data));
      if (!*r->alive) return G_SOURCE_REMOVE;
      r->editor->ocr_running_ = false;
      r->editor->SetStatus(r->ok ? (r->text.empty() ? "没有识别到文字" : "识别完成") : r->text);
      // With a callback the result goes to it instead of a dialog; a failure without one shows
      // only in the status line.
      if (r->done) {
        r->done(r->ok, r->text);
      } else if (r->ok) {
        r->editor->ShowText(r->text);
      }
      return G_SOURCE_REMOVE;
    }, result);
  });
}

// "Copy all" (response 1) copies the text and leaves the dialog open; any other response closes
// it.
void CaptureEditor::ShowText(const std::string& text) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("识别结果", GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                  "复制全部", 1, "关闭", GTK_RESPONSE_CLOSE, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 520, 360);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroll, TRUE, TRUE, 0);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer buffer_view) {
    if (response == 1) {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(buffer_view));
      GtkTextIter start;
      GtkTextIter end;
      gtk_text_buffer_get_bounds(b, &start, &end);
      gchar* all = gtk_text_buffer_get_text(b, &start, &end, FALSE);
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), all, -1);
      g_free(all);
      return;
    }
    gtk_widget_destroy(GTK_WIDGET(d));
  }), view);
  gtk_widget_show_all(dialog);
}

// Returns 1 when there is no display or the picture could not be opened, showing the load error in
// a dialog in the latter case.
int RunCaptureEditor(const std::string& picture, int argc, char** argv) {
  // The picture is read while GTK starts: together they are most of the
  // time before the picture shows.
  std::string error;
  cairo_surface_t* loaded = nullptr;
  std::thread loader([&] { loaded = LoadEditorPicture(picture, &error); });
  const bool display = gtk_init_check(&argc, &argv);
  // Joined before |loaded| or |error| is read, since the loader writes both through the reference
  // capture.
  loader.join();
  if (!display) {
    if (loaded) cairo_surface_destroy(loaded);
    g_printerr("Lumicraft.exe: no display\n");
    return 1;
  }
  std::unique_ptr<CaptureEditor> editor;
  if (loaded) {
    editor = CaptureEditor::Create(loaded, picture);
    cairo_surface_destroy(loaded);
  }
  if (!editor) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                            "%s", error.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return 1;
  }
  // The handler quits the loop and returns TRUE, so GTK does not destroy the window itself; the
  // editor's destructor does so when it goes out of scope.
  g_signal_connect(editor->window(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
    gtk_main_quit();
    return TRUE;
  }), nullptr);
  gtk_main();
  // Hands a copied picture to the clipboard manager before the process goes.
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  return 0;
}

}  // namespace tovu::tools::picture
