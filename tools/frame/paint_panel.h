// The window's painting on a picture, for modules with brush-stroke
// options (OptionType::kStrokes): the selected picture shown fitted, the
// user paints on it with the mouse (brush size; a switch between the
// module's stroke options, "keep" and "remove" say; undo; clear), and each
// picture keeps its own strokes, in the picture's own pixels, for the
// module's run (paint_strokes.h form).
//
// Thread: the tool's UI thread. Pictures are made on the tool's workers by
// the module's PreviewFunction (which gives the picture's own size) and
// shown when they come back; only the newest request is shown. Owned by
// its module page.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "taskkit/weak_ptr.h"
#include "tools/frame/module.h"
#include "tools/frame/paint_strokes.h"

namespace tovu::tools {

class PaintPanel {
 public:
  // |layers| are the module's kStrokes options, the switch in their order.
  PaintPanel(PreviewFunction preview, std::vector<OptionSpec> layers);
  ~PaintPanel();
  PaintPanel(const PaintPanel&) = delete;
  PaintPanel& operator=(const PaintPanel&) = delete;

  GtkWidget* widget() const { return root_; }
  // The drawing area the user paints on.
  GtkWidget* canvas() const { return canvas_; }

  // Shows |input| (empty: nothing) with the strokes painted on it so far.
  void Show(const std::string& input);
  const std::string& input() const { return input_; }
  // Drops |input|'s strokes (the file left the list).
  void Forget(const std::string& input);

  // The stroke options for |input|: each layer painted on, its strokes.
  Options OptionsFor(const std::string& input) const;

  // What the controls do.
  void SetLayer(size_t layer);
  void SetBrush(int canvas_pixels);
  void Undo();
  void ClearPicture();

  // The pointer on the canvas, in the canvas's pixels; ignored until the
  // picture is shown.
  void PointerDown(double x, double y);
  void PointerMove(double x, double y);
  void PointerUp();

  // Pictures shown (tests and the look); the last preview error.
  int shown() const { return shown_; }
  const std::string& error() const { return error_; }

 private:
  struct Painted {
    size_t layer = 0;
    PaintStroke stroke;
  };

  void Request();
  void OnPicture(int generation, std::string input, PreviewPicture picture);
  void Draw(cairo_t* cr);
  // Canvas pixels -> picture pixels, kept inside the picture.
  PaintPoint ToPicture(double x, double y) const;
  double Scale() const;  // picture pixels per canvas pixel
  void OffsetOf(double* x, double* y) const;

  PreviewFunction preview_;
  std::vector<OptionSpec> layers_;
  GtkWidget* root_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  GtkWidget* brush_ = nullptr;
  std::vector<GtkWidget*> layer_buttons_;
  GdkPixbuf* picture_ = nullptr;
  int source_width_ = 0;
  int source_height_ = 0;
  std::string input_;
  std::string picture_input_;  // the input |picture_| shows
  std::map<std::string, std::vector<Painted>> strokes_;
  size_t layer_ = 0;
  int brush_pixels_ = 20;
  bool painting_ = false;
  int generation_ = 0;
  int shown_ = 0;
  std::string error_;
  taskkit::WeakPtrFactory<PaintPanel> weak_factory_{this};
};

}  // namespace tovu::tools
