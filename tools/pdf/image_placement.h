// How large a page shows its pictures: the largest size, in points, at
// which each image XObject is drawn, read from the page's content and the
// forms it draws. Compression uses it to tell a picture's resolution on
// the page.
//
// Thread: any worker thread, on a QPDF used by that thread only. A damaged
// content stream is read as far as it goes; nothing throws.
#pragma once

#include <map>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace tovu::tools::pdf {

struct ShownSize {
  double width = 0;   // points along the picture's rows
  double height = 0;  // points along its columns
};

// Adds the sizes at which |page| draws its images to |sizes| (keyed by the
// image stream's object), keeping the largest seen for each.
void CollectShownSizes(QPDFPageObjectHelper page, std::map<QPDFObjGen, ShownSize>* sizes);

}  // namespace tovu::tools::pdf
