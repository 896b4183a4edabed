// The capture editor's drawing model, free of GTK: a picture and a list of
// steps (shapes drawn on it, crops) with undo and redo, rendered by Cairo
// at the picture's own resolution. The window (capture_editor.h) only turns
// pointer events into shapes and shows Render()'s result scaled.
//
// Coordinates are pixels of the loaded picture (upright, before any crop);
// a crop only changes which part Render() returns, so shapes drawn before
// and after a crop share one coordinate system.
//
// Thread: one thread at a time per object. Nothing throws; failures are
// results with a message in plain words.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovu::tools::picture {

enum class ShapeKind {
  kRect,     // outline through points[0] and points[1] (corners)
  kEllipse,  // outline inside the rectangle of points[0], points[1]
  kLine,     // points[0] -> points[1]
  kArrow,    // a line with a filled head at points[1]
  kPen,      // free path through every point
  kText,     // |text| with its top-left corner at points[0], |size| pixels high
  kMarker,   // a filled disc numbered |number| (1, 2, ...) centred at points[0]
  kMosaic,   // the rectangle of points[0], points[1] in blocks of |size| pixels,
             // each the average of what is drawn below it
};

struct EditorPoint {
  double x = 0;
  double y = 0;
};

struct Shape {
  ShapeKind kind = ShapeKind::kRect;
  std::vector<EditorPoint> points;
  uint32_t colour = 0xe53935;  // 0xRRGGBB
  double width = 4;            // line width in pixels
  double size = 24;            // text height, marker radius*2, mosaic block
  std::string text;            // UTF-8, kText only
  int number = 0;              // kMarker: set by EditorDocument::Add
};

struct EditorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The rectangle spanned by two points, clipped to |bounds|; empty (width or
// height 0) when nothing is left.
EditorRect RectBetween(EditorPoint a, EditorPoint b, const EditorRect& bounds);

// Draws one shape on |cr| in picture coordinates. A mosaic needs the pixels
// below it: it reads and writes |target| (an ARGB32 image surface |cr|
// draws on); with a null |target| it draws only a dashed frame (a preview).
void DrawShape(cairo_t* cr, const Shape& shape, cairo_surface_t* target);

class EditorDocument {
 public:
  // |picture| must be a CAIRO_FORMAT_ARGB32 or RGB24 image surface; the
  // document keeps a reference.
  explicit EditorDocument(cairo_surface_t* picture);
  ~EditorDocument();
  EditorDocument(const EditorDocument&) = delete;
  EditorDocument& operator=(const EditorDocument&) = delete;

  // The part of the picture shown after the crops applied so far.
  EditorRect view() const;
  int picture_width() const;
  int picture_height() const;

  // Adds |shape| as a step (markers get the next number); the steps undone
  // before are dropped. False (nothing added) for a shape without the
  // points its kind needs, an empty text, or a mosaic of no area.
  bool Add(Shape shape);
  // Crops to the rectangle of |a|, |b| (clipped to the current view) as a
  // step; false when that is smaller than 2x2 pixels.
  bool Crop(EditorPoint a, EditorPoint b);

  bool CanUndo() const { return applied_ > 0; }
  bool CanRedo() const { return applied_ < steps_.size(); }
  bool Undo();
  bool Redo();
  // Shapes of the applied steps, in drawing order.
  std::vector<Shape> shapes() const;
  // The number the next marker gets.
  int next_marker() const;

  // The picture with every applied step, cropped to view(): a reference the
  // caller releases (cairo_surface_destroy) and only reads (before any step
  // it is the picture itself), or null when Cairo runs out of memory.
  cairo_surface_t* Render() const;

 private:
  struct Step {
    bool crop = false;
    Shape shape;
    EditorRect rect;  // crop only
  };

  cairo_surface_t* picture_;
  std::vector<Step> steps_;
  size_t applied_ = 0;
};

// The picture in |path| as an ARGB32 (or, for an opaque PNG, RGB24)
// surface, turned upright; null with |error| set for a file that is missing,
// damaged or not a picture. PNG is read by Cairo, anything else by
// GdkPixbuf's loaders (the formats this desktop has loaders for).
cairo_surface_t* LoadEditorPicture(const std::string& path, std::string* error);

// |surface| (ARGB32 or RGB24) encoded as "png" or "jpg" (quality 92, transparency on white);
// false with |error| set.
bool EncodeEditorPicture(cairo_surface_t* surface, const std::string& format, std::string* bytes,
                         std::string* error);

// Writes |surface| to a new file "<folder>/<stem>.<png|jpg>" (then "(1)",
// "(2)", ...: never over an existing file, the original included); its
// path, or empty with |error| set.
std::string SaveEditorPicture(cairo_surface_t* surface, const std::string& folder,
                              const std::string& stem, const std::string& format,
                              std::string* error);

// The default name of a saved capture: "截图_YYYYMMDD_HHMMSS" of the local
// time |when| (seconds since the epoch).
std::string DefaultCaptureStem(long long when);

// The picture of a start that comes from a screen capture: when |args|
// hold " -f=<event id>" whose statistics number (its last three characters)
// is a capture mode (178..183) and " -l=" names a file, that file; else
// empty (the start opens the ordinary window).
std::string CapturePictureOf(const std::vector<std::string>& args);

}  // namespace tovu::tools::picture
