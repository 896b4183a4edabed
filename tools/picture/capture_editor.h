// The capture editor's window: the picture of a screen capture on a Cairo
// canvas, a tool bar (rectangle, ellipse, arrow, line, pen, text, numbered
// markers, mosaic, crop; colour and line width; undo, redo), and copy to
// the clipboard, save (a new file under the user's pictures folder, never
// over the original), save as, and OCR of the picture.
//
// The drawing itself is EditorDocument's (editor_model.h); this class turns
// pointer events into its shapes. The pointer functions below are what the
// mouse handlers call after mapping to picture pixels, so tests draw through
// them without synthesising events.
//
// Thread: the GTK main thread only. OCR runs on a thread of its own (the
// module library is loaded on the main thread the first time) and reports
// back on the main loop; the editor's destructor waits for it and its
// report is then dropped.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include "tools/frame/module_library.h"
#include "tools/picture/editor_model.h"

namespace tovu::tools::picture {

enum class EditorTool { kRect, kEllipse, kArrow, kLine, kPen, kText, kMarker, kMosaic, kCrop };

class CaptureEditor {
 public:
  // The editor on the picture in |path|; null with |error| set when the
  // picture cannot be read. The window is shown.
  static std::unique_ptr<CaptureEditor> Open(const std::string& path, std::string* error);
  // The editor on |picture| (LoadEditorPicture's result; the editor keeps a
  // reference) read from |path|.
  static std::unique_ptr<CaptureEditor> Create(cairo_surface_t* picture, const std::string& path);
  ~CaptureEditor();
  CaptureEditor(const CaptureEditor&) = delete;
  CaptureEditor& operator=(const CaptureEditor&) = delete;

  GtkWidget* window() const { return window_; }
  EditorDocument& document() { return *doc_; }
  // The last message of the status line ("已保存到 ..." or an error).
  const std::string& status() const { return status_; }

  void SetTool(EditorTool tool);
  EditorTool tool() const { return tool_; }
  void SetColour(uint32_t rgb);
  void SetLineWidth(double width);

  // A drag of the current tool, in picture pixels.
  void PointerDown(EditorPoint p);
  void PointerMove(EditorPoint p);
  void PointerUp(EditorPoint p);
  // The text tool's result: |text| placed at |at|.
  bool PlaceText(EditorPoint at, const std::string& text);
  bool Undo();
  bool Redo();

  // Widget pixels of the canvas to picture pixels.
  EditorPoint ToPicture(double x, double y) const;

  // Saves the edited picture as a new file in |folder| named |stem| (png or
  // jpg); its path, or empty with status() saying why.
  std::string SaveTo(const std::string& folder, const std::string& stem, const std::string& format);
  // SaveTo the user's pictures folder with DefaultCaptureStem(now), PNG.
  std::string SaveToPictures();
  // Puts the edited picture on the clipboard.
  bool CopyToClipboard();
  // Recognises the edited picture's text; the result opens in a window
  // where it can be copied (|done| is called on the main loop when given).
  void Recognise(std::function<void(bool ok, const std::string& text)> done = nullptr);

 private:
  explicit CaptureEditor(cairo_surface_t* picture, std::string path);
  void Build();
  GtkWidget* ToolButton(GtkWidget* bar, GtkWidget* group_from, const char* label, EditorTool tool);
  GtkWidget* ActionButton(GtkWidget* bar, const char* label, void (*action)(CaptureEditor*));
  void Changed();
  void SetStatus(const std::string& text);
  void Draw(cairo_t* cr);
  void AskText(EditorPoint at, double wx, double wy);
  void SaveAs();
  void ShowText(const std::string& text);
  cairo_surface_t* Rendered();
  Shape Pending() const;

  std::unique_ptr<EditorDocument> doc_;
  const std::string path_;
  GtkWidget* window_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  GtkWidget* status_label_ = nullptr;
  GtkWidget* undo_button_ = nullptr;
  GtkWidget* redo_button_ = nullptr;
  std::vector<GtkWidget*> tool_buttons_;  // by EditorTool
  std::string status_;
  EditorTool tool_ = EditorTool::kRect;
  uint32_t colour_ = 0xe53935;
  double width_ = 4;
  bool dragging_ = false;
  std::vector<EditorPoint> drag_;
  void ScheduleSmooth();
  void DropScaled();

  cairo_surface_t* rendered_ = nullptr;  // Render()'s result until the next change
  cairo_surface_t* scaled_ = nullptr;    // rendered_ smoothly scaled to scaled_scale_
  double scaled_scale_ = 0;
  bool smoothing_ = false;               // a smooth scaling is queued
  // Where the view sits on the canvas: widget = (x, y) + scale * (picture -
  // view origin); from the canvas's size and the view, so pointer events
  // map right even before the next redraw.
  struct Placement {
    double scale = 1, x = 0, y = 0;
  };
  Placement Place() const;
  double scale_ = 1;  // of the last paint, for the smooth cache
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread ocr_thread_;
  bool ocr_running_ = false;  // until its report reaches the main loop
};

// Lumicraft.exe as a program whose modules are in "Lumicraft.modules.so"
// beside it; the editor's text recognition uses that library's ocr_text.
ToolShell LumicraftShell();

// Lumicraft's start after a capture: gtk_init, the editor on |picture|, the
// main loop until the window closes. Exit code: 0, or 1 when the picture
// cannot be opened (a message box says why) or there is no display.
int RunCaptureEditor(const std::string& picture, int argc, char** argv);

}  // namespace tovu::tools::picture
