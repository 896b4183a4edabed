// The modules of the PDF editing program, each a ModuleSpec for the frame.
// Options (headless names, stable):
//   pdfmerge      (none; order = the order of the files)
//   pdfsplit      every=N (default 1) | ranges=1-3,5 (one file per range)
//   pdfextract    ranges=... (required) into one file
//   pdfdelete     ranges=... (required)
//   pdfrotate     angle=90|180|270 (default 90), ranges=... (default all)
//   pdfencode     password=, owner_password=, allow_print=, allow_copy=,
//                 allow_modify= (yes|no), remove_password=
//   pdfcompress   quality=1..100 (default 60)
//   pdfpicextract (none)
//   pdfwatermark  text=, image=<picture>, position=center|top-left|top-right|
//                 bottom-left|bottom-right|tile, opacity=1..100 (30),
//                 angle=-180..180 (45), size=<points> (48),
//                 scale=<% of page width> (30), ranges=
//   pdfblackwhite (none)
//   pdfreplace    ranges= (required), source=<pdf> (required), source_ranges=
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::pdf {

ModuleSpec MergeModule();
ModuleSpec SplitModule();
ModuleSpec ExtractModule();
ModuleSpec DeleteModule();
ModuleSpec RotateModule();
ModuleSpec EncodeModule();
ModuleSpec CompressModule();
ModuleSpec PicExtractModule();
ModuleSpec WatermarkModule();
ModuleSpec BlackWhiteModule();
ModuleSpec ReplaceModule();

// The editing program: every module above.
ToolProgram QuillaryProgram();

}  // namespace tovu::tools::pdf
