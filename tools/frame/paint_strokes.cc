/*
 * Writes brush strokes as option text and reads them back. FormatStrokes joins strokes with ';',
 * each written as its width, a ':' and then flat x,y numbers. ParseStrokes splits the text on ';'
 * and hands each piece to ParseStroke. ParseStroke reads numbers through TakeNumber and checks the
 * width, the pairing and the coordinate limits.
 */
#include "tools/frame/paint_strokes.h"

#include <cctype>
#include <cstdlib>

namespace tovu::tools {

namespace {

// A whole number of at most 9 digits at |text[*at]|, moving |*at| past it.
bool TakeNumber(const std::string& text, size_t* at, long* value) {
  size_t end = *at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // At most 9 digits, so the value fits in an int. A sign or a dot is not a digit, so "-2" and
  // "1.5" fail.
  if (end == *at || end - *at > 9) return false;
  *value = std::strtol(text.substr(*at, end - *at).c_str(), nullptr, 10);
  *at = end;
  return true;
}

bool ParseStroke(const std::string& text, PaintStroke* stroke, std::string* error) {
  size_t at = 0;
  long width = 0;
  // The width is read before any coordinate, so "10" fails here for lacking the ':'.
  if (!TakeNumber(text, &at, &width) || at >= text.size() || text[at] != ':') {
    *error = "笔画应以“粗细:”开头：" + text;
    return false;
  }
  if (width < 1 || width > kMaxBrushWidth) {
    *error = "笔画粗细应为 1 到 " + std::to_string(kMaxBrushWidth) + "：" + text;
    return false;
  }
  stroke->width = static_cast<int>(width);
  std::vector<long> numbers;
  do {
    // The first pass skips the ':' after the width and later passes skip a ','; "10:" then finds
    // no number and fails.
    ++at;  // past ':' or ','
    long n = 0;
    if (!TakeNumber(text, &at, &n)) {
      *error = "笔画的坐标应为不小于 0 的整数：" + text;
      return false;
    }
    numbers.push_back(n);
  } while (at < text.size() && text[at] == ',');
  // Example: "5:1,2,3" reads three numbers, an odd count, and fails here.
  if (at != text.size() || numbers.size() % 2 != 0) {
    *error = "笔画的坐标应成对给出（x,y）：" + text;
    return false;
  }
  for (size_t i = 0; i < numbers.size(); i += 2) {
    if (numbers[i] > kMaxPaintCoordinate || numbers[i + 1] > kMaxPaintCoordinate) {
      *error = "笔画的坐标过大：" + text;
      return false;
    }
    stroke->points.push_back({static_cast<int>(numbers[i]), static_cast<int>(numbers[i + 1])});
  }
  return true;
}

}  // namespace

std::string FormatStrokes(const std::vector<PaintStroke>& strokes) {
  std::string out;
  for (const PaintStroke& s : strokes) {
    // Strokes without points are left out, since ParseStroke would refuse them.
    if (s.points.empty()) continue;
    if (!out.empty()) out += ';';
    out += std::to_string(s.width) + ':';
    for (size_t i = 0; i < s.points.size(); ++i)
      out += (i ? "," : "") + std::to_string(s.points[i].x) + ',' + std::to_string(s.points[i].y);
  }
  return out;
}

bool ParseStrokes(const std::string& text, std::vector<PaintStroke>* strokes, std::string* error) {
  std::vector<PaintStroke> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    PaintStroke stroke;
    // An empty piece, as in "5:1,2;;6:3,4", fails ParseStroke; a trailing ';' ends the loop
    // instead.
    if (!ParseStroke(text.substr(start, end - start), &stroke, error)) return false;
    out.push_back(std::move(stroke));
    start = end + 1;
  }
  *strokes = std::move(out);
  return true;
}

}  // namespace tovu::tools
