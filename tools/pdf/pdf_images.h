// Pictures inside PDFs as qpdf holds them: which colour model an image's
// colour space is, and its samples decoded to 8-bit RGB.
//
// Thread: any thread, on objects of a QPDF used by that thread only.
// qpdf's exceptions for damaged streams are caught; nothing else throws.
#pragma once

#include <cstdint>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "tools/pdf/raster.h"

namespace tovu::tools::pdf {

// How the samples of a colour space become RGB.
struct ColourModel {
  enum Kind { kGray, kRgb, kCmyk, kIndexed, kUnknown } kind = kUnknown;
  int components = 0;
  std::vector<uint8_t> palette;  // kIndexed: the palette as RGB triples
};

// The model of colour space |cs| (a name or an array); kUnknown for the
// ones not handled (Lab, Separation, DeviceN, Pattern).
ColourModel ModelOf(QPDFObjectHandle cs, int depth = 0);

// One pixel's |samples| (0..255 each) as RGB into |out|.
void ToRgb(const ColourModel& m, const int* samples, uint8_t* out);

// The samples of image stream |image| as RGB, its data decoded up to
// |level|; false when its colour space, depth or filters are not handled.
bool DecodeImage(QPDFObjectHandle image, qpdf_stream_decode_level_e level, RgbImage* out);

}  // namespace tovu::tools::pdf
