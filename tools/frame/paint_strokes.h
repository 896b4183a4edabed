// Brush strokes painted on a picture, as the text of a module option, so
// that the window's painting and a headless command line say the same:
//
//   <width>:<x>,<y>[,<x>,<y>...]   one stroke: a brush |width| pixels
//                                   across drawn through the points
//   stroke;stroke;...               several strokes
//
// Coordinates are pixels of the upright picture, (0,0) its top-left
// corner; a stroke of one point is a round dot. Example: "24:10,10,200,10;8:50,60".
//
// Thread: any. Nothing throws.
#pragma once

#include <string>
#include <vector>

namespace tovu::tools {

struct PaintPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PaintPoint&) const = default;
};

struct PaintStroke {
  int width = 1;
  std::vector<PaintPoint> points;  // at least one
  bool operator==(const PaintStroke&) const = default;
};

inline constexpr int kMaxBrushWidth = 4000;
inline constexpr int kMaxPaintCoordinate = 1000000;

std::string FormatStrokes(const std::vector<PaintStroke>& strokes);

// |text| as strokes (empty text: none). False with |error| in plain words
// when a stroke has no points, an odd number of numbers, a width outside
// 1..kMaxBrushWidth or a coordinate outside 0..kMaxPaintCoordinate.
bool ParseStrokes(const std::string& text, std::vector<PaintStroke>* strokes, std::string* error);

}  // namespace tovu::tools
