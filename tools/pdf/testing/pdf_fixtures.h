// Test PDFs made at test time (Cairo, qpdf) and what poppler reads from
// results. For the PDF programs' tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovu::tools::pdf::testing {

// |pages| A4 portrait pages; page n shows "<prefix><n>".
void MakeTextPdf(const std::string& path, int pages, const std::string& prefix = "Page");
// One page filled by an 800x600 photo-like picture (stored losslessly),
// the page |scale| times 800x600 points (1: the picture at 72 DPI).
void MakePicturePdf(const std::string& path, double scale = 1.0);
// Width and height of every image of every page, as stored.
std::vector<std::pair<int, int>> StoredImageSizes(const std::string& path);
// Two pages drawn with pictures stored by qpdf: page 1 a 64x48 JPEG and a
// 40x30 RGB picture with pixel (x, y) = (6x, 8y, 100); page 2 the same
// JPEG again and a 20x10 grey picture with pixel (x, y) = 12x. Returns the
// JPEG's bytes.
std::string MakeImagesPdf(const std::string& path);
// One page in colour: a red square, blue text "Colour" and a colourful
// picture.
void MakeColourPdf(const std::string& path);
// Two pages of text laid out as tables. Page 1: the heading "Stock list"
// across the page, then rows "Item | Qty | Price", "Apple | 3 | 1,234.50",
// "Green pear | 12 | 7.25" in three columns. Page 2: "Name | Score",
// "Lee | 95%".
void MakeTablePdf(const std::string& path);
// A |w| x |h| PNG of one colour (0xRRGGBB).
void MakeSolidPng(const std::string& path, int w, int h, uint32_t rgb);
// |in| written to |out| with an open password (and owner password).
void EncryptPdf(const std::string& in, const std::string& out, const std::string& user,
                const std::string& owner);

// Poppler's view of a result; -1 pages when it does not open with |password|.
int PopplerPages(const std::string& path, const std::string& password = std::string());
// Whether poppler refuses it without a password.
bool PopplerNeedsPassword(const std::string& path);
// Text of page |index| (0-based), trimmed.
std::string PopplerText(const std::string& path, int index,
                        const std::string& password = std::string());
// Whether page |index| shows wider than tall (a portrait page turned 90°).
bool PopplerLandscape(const std::string& path, int index);


// Page |index| drawn by poppler at |scale| pixels per point (white below).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row after row
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};
Pixels PopplerRender(const std::string& path, int index, double scale = 1.0);

// Size of a picture file as gdk-pixbuf reads it (0 x 0 when it cannot).
void PictureSize(const std::string& path, int* w, int* h);
// Pixel (x, y) of a picture file as 0xRRGGBB.
uint32_t PicturePixel(const std::string& path, int x, int y);

}  // namespace tovu::tools::pdf::testing
