/*
 * Lists each tool program with its executable name, its two other names and its modules in order:
 * Pixmorph gets the two conversion modules, Lumicraft the thirteen picture-processing ones.
 */
#include "tools/picture/picture_modules.h"

namespace tovu::tools::picture {

ToolProgram PixmorphProgram() {
  return {"Pixmorph.exe", "picconvert", "图片转换", {Heic2PicModule(), FormatConvertModule()}};
}

ToolProgram LumicraftProgram() {
  return {"Lumicraft.exe",
          "picmanage",
          "图片处理",
          {OcrTextModule(), BatchIdentifyModule(), CompressModule(), RemoveMaskModule(), AddMaskModule(),
           CutoutModule(), IdPhotoModule(), ZoomModule(), FixModule(), MosaicModule(), CutModule(),
           MergeModule(), DrawColourModule()}};
}

}  // namespace tovu::tools::picture
