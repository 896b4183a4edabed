#include "tools/picture/picture_modules.h"

namespace tovu::tools::picture {

ToolProgram PixmorphProgram() {
  return {"Pixmorph.exe", "picconvert", "图片转换", {Heic2PicModule(), FormatConvertModule()}};
}

}  // namespace tovu::tools::picture
