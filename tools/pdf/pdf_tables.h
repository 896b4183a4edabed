// Tables found in a page's text layout: words grouped into rows by their
// height on the page and into columns where the rows' cells line up. What
// PDF to spreadsheet conversion puts into each sheet.
//
// Thread: any; pure functions.
#pragma once

#include <string>
#include <vector>

namespace tovu::tools::pdf {

// A word on a page, in points, y growing downwards.
struct PlacedWord {
  std::string text;  // UTF-8, no white space
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Rows of cells (every row as wide as the widest; empty strings where a
// row has nothing in a column). Words close together on a line make one
// cell; a gap wider than about a character's height starts the next.
std::vector<std::vector<std::string>> FindTable(std::vector<PlacedWord> words);

// The words of a page's text given as characters and one box per
// character (as poppler's text layout gives them; white space splits).
std::vector<PlacedWord> WordsOf(const std::string& text, const std::vector<PlacedWord>& boxes);

// Whether |cell| reads as a number a spreadsheet should hold as one
// ("1,234.5", "-7", "12%"); |value| gets it (a percentage as a fraction).
bool CellNumber(const std::string& cell, double* value);

}  // namespace tovu::tools::pdf
