/*
 * Rebuilds a table from positioned words. FindTable sorts words into rows by vertical middle,
 * MakeCells joins a row's words into cells at small gaps, and Columns merges the spans of cells
 * from multi-cell rows into column spans. Each cell then goes into the column it overlaps most.
 * WordsOf builds the words from per-character boxes, splitting at white space and at jumps in
 * position, and CellNumber decides whether a cell's text is stored as a number.
 */
#include "tools/pdf/pdf_tables.h"

#include <algorithm>
#include <cstdlib>

namespace tovu::tools::pdf {

namespace {

struct Cell {
  std::string text;
  double x1, x2;
};

struct Row {
  double y1, y2;
  std::vector<PlacedWord> words;
  std::vector<Cell> cells;
};

// The height is floored at 1 point so a zero-height box still gives a usable gap threshold.
double Height(const PlacedWord& w) { return std::max(1.0, w.y2 - w.y1); }

std::vector<Row> GroupRows(std::vector<PlacedWord> words) {
  std::sort(words.begin(), words.end(), [](const PlacedWord& a, const PlacedWord& b) {
    // Sorting by y1 + y2 orders words by vertical middle without dividing.
    return a.y1 + a.y2 < b.y1 + b.y2;
  });
  std::vector<Row> rows;
  for (PlacedWord& w : words) {
    const double middle = (w.y1 + w.y2) / 2;
    // A word joins the last row when its middle is not below the row's bottom so far, and it
    // widens the row. A row spanning 100–112 takes a word at 104–116 (middle 110) and becomes
    // 100–116.
    if (rows.empty() || middle > rows.back().y2) {
      rows.push_back({w.y1, w.y2, {}, {}});
    } else {
      rows.back().y1 = std::min(rows.back().y1, w.y1);
      rows.back().y2 = std::max(rows.back().y2, w.y2);
    }
    rows.back().words.push_back(std::move(w));
  }
  return rows;
}

// Words of a row joined into cells: a space's gap joins, a wider one
// separates.
void MakeCells(Row& row) {
  std::sort(row.words.begin(), row.words.end(),
            [](const PlacedWord& a, const PlacedWord& b) { return a.x1 < b.x1; });
  for (const PlacedWord& w : row.words) {
    // Words arrive left to right, and a gap under 0.9 of the word's height joins the word to the
    // last cell. With height 10, a gap of 8 joins and a gap of 12 starts a new cell.
    if (!row.cells.empty() && w.x1 - row.cells.back().x2 < 0.9 * Height(w)) {
      row.cells.back().text += " " + w.text;
      row.cells.back().x2 = std::max(row.cells.back().x2, w.x2);
    } else {
      row.cells.push_back({w.text, w.x1, w.x2});
    }
  }
}

// Column spans: the union of overlapping cells of rows with more than one
// cell (a heading across the page would join every column).
std::vector<std::pair<double, double>> Columns(const std::vector<Row>& rows) {
  std::vector<std::pair<double, double>> spans;
  for (const Row& r : rows)
    if (r.cells.size() > 1)
      for (const Cell& c : r.cells) spans.emplace_back(c.x1, c.x2);
  // Sorted by left edge, spans that touch or overlap chain into one: (10,50), (40,80) and
  // (100,140) become (10,80) and (100,140).
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

size_t ColumnOf(const std::vector<std::pair<double, double>>& columns, const Cell& c) {
  size_t best = 0;
  // Overlap is negative for a column the cell does not touch, so a cell overlapping none still
  // goes to the nearest column; ties keep the first.
  double best_overlap = -1e18;
  for (size_t i = 0; i < columns.size(); ++i) {
    const double overlap = std::min(c.x2, columns[i].second) - std::max(c.x1, columns[i].first);
    if (overlap > best_overlap) {
      best_overlap = overlap;
      best = i;
    }
  }
  return best;
}

}  // namespace

std::vector<std::vector<std::string>> FindTable(std::vector<PlacedWord> words) {
  std::vector<Row> rows = GroupRows(std::move(words));
  for (Row& r : rows) MakeCells(r);
  const std::vector<std::pair<double, double>> columns = Columns(rows);
  // width is at least 1. When no row has two cells there are no columns, and every cell lands in
  // column 0.
  const size_t width = std::max<size_t>(1, columns.size());
  std::vector<std::vector<std::string>> table;
  for (const Row& r : rows) {
    std::vector<std::string> out(width);
    for (const Cell& c : r.cells) {
      std::string& slot = out[columns.empty() ? 0 : ColumnOf(columns, c)];
      // Cells of one row that fall into the same column are joined with a space.
      slot += (slot.empty() ? "" : " ") + c.text;
    }
    table.push_back(std::move(out));
  }
  return table;
}

std::vector<PlacedWord> WordsOf(const std::string& text, const std::vector<PlacedWord>& boxes) {
  std::vector<PlacedWord> words;
  PlacedWord current;
  bool open = false;
  size_t index = 0;
  // Each character, white space included, uses one box, and the loop stops when either text or
  // boxes runs out.
  for (size_t i = 0; i < text.size() && index < boxes.size(); ++index) {
    // One UTF-8 character per box.
    size_t len = 1;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 length, and any other byte counts as one.
    if (lead >= 0xf0) len = 4; else if (lead >= 0xe0) len = 3; else if (lead >= 0xc0) len = 2;
    const std::string ch = text.substr(i, len);
    i += len;
    const bool space = ch == " " || ch == "\n" || ch == "\r" || ch == "\t" || ch == "\xe3\x80\x80";
    if (space) {
      if (open) words.push_back(current);
      open = false;
      continue;
    }
    const PlacedWord& b = boxes[index];
    // The text may run cells together without white space ("ItemQty"):
    // a gap, a step back or another line also ends a word.
    if (open) {
      const double h = std::max(1.0, current.y2 - current.y1), middle = (b.y1 + b.y2) / 2;
      // With a current height of 10, a box ends the word if it starts more than 2.5 points after
      // the word's right edge, more than 5 points before it, or has its middle outside the word's
      // vertical span.
      if (b.x1 - current.x2 > 0.25 * h || b.x1 < current.x2 - 0.5 * h || middle < current.y1 ||
          middle > current.y2) {
        words.push_back(current);
        open = false;
      }
    }
    if (!open) {
      current = {ch, b.x1, b.y1, b.x2, b.y2};
      open = true;
    } else {
      current.text += ch;
      current.x1 = std::min(current.x1, b.x1);
      current.y1 = std::min(current.y1, b.y1);
      current.x2 = std::max(current.x2, b.x2);
      current.y2 = std::max(current.y2, b.y2);
    }
  }
  if (open) words.push_back(current);
  return words;
}

bool CellNumber(const std::string& cell, double* value) {
  std::string plain;
  bool percent = false;
  for (size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    // A comma between two digits is a thousands separator and is dropped, so "1,234.5" reads as
    // 1234.5; a comma anywhere else rejects the cell.
    if (c == ',' && i > 0 && i + 1 < cell.size() && isdigit(static_cast<unsigned char>(cell[i - 1])) &&
        isdigit(static_cast<unsigned char>(cell[i + 1])))
      continue;
    // A percent sign counts only as the last character, and it makes the value a fraction: "12%"
    // gives 0.12.
    if (c == '%' && i + 1 == cell.size()) {
      percent = true;
      continue;
    }
    if (!isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
    plain += c;
  }
  // At least one digit is needed, so "-" or "." alone fail.
  if (plain.empty() || plain.find_first_of("0123456789") == std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(plain.c_str(), &end);
  // strtod must consume the whole text, so "1-2", which stops at the minus, is rejected.
  if (!end || *end) return false;
  *value = percent ? v / 100 : v;
  return true;
}

}  // namespace tovu::tools::pdf
