// The converting programs' modules, each a ModuleSpec for the frame.
// Options (headless names, stable):
//   pdf2pic    format=png|jpg (png), dpi=36..1200 (150), ranges=
//   pic2pdf    page=fit|a4 (fit); one PDF from all pictures in the given order
//   word2pdf, excel2pdf, ppt2pdf, pdf2word, pdf2ppt, pdf2excel
//              timeout=<seconds> (300): the office suite is ended after it
//   pdf2excel  reads each page's text layout into a table (pdf_tables.h),
//              one sheet per page, written as XLSX by the office suite
//
// Office conversions run `soffice --headless --convert-to` with a profile
// folder of their own per file, in a process group that a time-out or a
// cancel ends; the module shows the Debian package to install when
// soffice is not on PATH.
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::pdf {

ModuleSpec PdfToPicModule();
ModuleSpec PicToPdfModule();
ModuleSpec WordToPdfModule();
ModuleSpec ExcelToPdfModule();
ModuleSpec PptToPdfModule();
ModuleSpec PdfToWordModule();
ModuleSpec PdfToExcelModule();
ModuleSpec PdfToPptModule();

// PDF to pictures and office formats.
ToolProgram PaginexProgram();
// Pictures and office files to PDF.
ToolProgram DocsmeltProgram();

}  // namespace tovu::tools::pdf
