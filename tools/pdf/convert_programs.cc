/*
 * Builds the two programs, each with its executable name, id and title: one gathers the
 * PDF-to-other-format modules, the other the modules that make PDFs.
 */
#include "tools/pdf/convert_modules.h"

namespace tovu::tools::pdf {

ToolProgram PaginexProgram() {
  return {"Paginex.exe", "pdfconvert", "PDF转换",
          {PdfToWordModule(), PdfToExcelModule(), PdfToPptModule(), PdfToPicModule()}};
}

ToolProgram DocsmeltProgram() {
  return {"Docsmelt.exe", "other2pdf", "转为PDF",
          {WordToPdfModule(), ExcelToPdfModule(), PptToPdfModule(), PicToPdfModule()}};
}

}  // namespace tovu::tools::pdf
