/*
 * Describes the PDF editing program for the tool frame: its executable name, id, display title and
 * its eleven modules.
 */
#include "tools/pdf/edit_modules.h"

namespace tovu::tools::pdf {

ToolProgram QuillaryProgram() {
  return {"Quillary.exe",
          "pdfedit",
          "PDF编辑",
          {MergeModule(), SplitModule(), ExtractModule(), DeleteModule(), RotateModule(),
           EncodeModule(), CompressModule(), PicExtractModule(), WatermarkModule(), BlackWhiteModule(),
           ReplaceModule()}};
}

}  // namespace tovu::tools::pdf
