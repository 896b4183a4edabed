// The modules of the CAD program (Draftlon.exe). Options (headless names,
// stable):
//   cad2pdf   timeout= seconds (300). DXF drawings to PDF through the office
//             suite's DXF import.
//   cad2pic   format=png|jpg (png), dpi=36..1200 (150), timeout=; each page
//             of that PDF drawn by poppler, "<name>_转图片_<page>.<ext>".
//   cad_versionconvert, dwg2dxf_dxf2dwg, pdf2cad, cad2dwf
//             none: they say what this desktop supports and fail each file
//             with that sentence.
// DWG and DWF files are refused with a clear message: their converter is
// not in the system's package sources.
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::cad {

ModuleSpec CadToPdfModule();
ModuleSpec CadToPictureModule();
// A catalogue module this desktop cannot run, saying so.
ModuleSpec UnsupportedModule(const char* id, const char* action, const char* sentence);

ToolProgram DraftlonProgram();

}  // namespace tovu::tools::cad
