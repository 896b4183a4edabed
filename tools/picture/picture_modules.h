// The picture programs' modules, each a ModuleSpec for the frame.
// Options (headless names, stable):
//   heic2pic          format=jpg|png|... (jpg), quality=1..100 (90),
//                     metadata=yes|no (no); a file with several pictures
//                     gives one output per picture ("_1", "_2", ...)
//   pic_formatconvert format=jpg|png|webp|bmp|tiff|gif|avif|ico (png),
//                     quality=1..100 (90), background=#rrggbb|white|...
//                     (white: under transparency for jpg and bmp)
//   pic_compress      quality=1..100 (75) | target_kb=N (0: off),
//                     max_side=N pixels (0: keep)
//   pic_addmask       text=, image=<picture>, position=center|top-left|
//                     top-right|bottom-left|bottom-right|tile, opacity=1..100
//                     (40), angle=-180..180 (0), size=<pixels> (0: by the
//                     picture), scale=<% of picture width> (25), colour=
//   pic_removemask    strokes=<painted strokes> (paint_strokes.h) and/or
//                     rect=x,y,w,h (pixels of the upright picture)
//   ocr_text,
//   pic_batch_identify lang=chi_sim+eng (default); <name>.txt per input
//   pic_koutu         fg=, bg=<painted strokes>: subject / background for
//                     sure (both optional); a PNG, background transparent
//   id_photo_make     size=1inch|2inch (1inch), background=white|blue|red
//                     (white)
//   pic_zoom          percent=1..1000 (200) | width=W and/or height=H
//                     (0: by the other or by percent); Lanczos
//   pic_fix           levels=yes|no (yes), contrast=, sharpen=, denoise=
//                     0..100 (20, 30, 30)
//   pic_mosaic        strokes=<painted strokes>, rect=x,y,w,h[;x,y,w,h...],
//                     faces=no|yes (no),
//                     block=<pixels> (0: by the picture)
//   pic_cut           ratio=free|1:1|4:3|3:4|16:9|9:16|3:2|2:3 (free),
//                     rect=x,y,w,h (empty: the whole picture)
//   pic_merge         direction=horizontal|vertical, spacing=<pixels> (0),
//                     background= (white); all files make one picture
//   pic_drawcolor     point=x,y (empty: the centre); the colour as the
//                     item's note, no file
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::picture {

ModuleSpec Heic2PicModule();
ModuleSpec FormatConvertModule();
ModuleSpec CompressModule();
ModuleSpec AddMaskModule();
ModuleSpec RemoveMaskModule();
ModuleSpec OcrTextModule();
ModuleSpec BatchIdentifyModule();
ModuleSpec CutoutModule();
ModuleSpec IdPhotoModule();
ModuleSpec ZoomModule();
ModuleSpec FixModule();
ModuleSpec MosaicModule();
ModuleSpec CutModule();
ModuleSpec MergeModule();
ModuleSpec DrawColourModule();

// "#RRGGBB RGB(r, g, b) HSL(h, s%, l%)" of 0..255 channels.
std::string ColourText(int r, int g, int b);

// Pixmorph.exe (picconvert) and Lumicraft.exe (picmanage).
ToolProgram PixmorphProgram();
ToolProgram LumicraftProgram();

}  // namespace tovu::tools::picture
