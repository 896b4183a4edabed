// The audio and video programs' modules, each a ModuleSpec for the frame.
// Options (headless names, stable; times in seconds or m:ss):
//   video_convert  format=mp4|mkv|webm|mov|avi (mp4),
//                  quality=standard|high|small|same (same: streams copied
//                  when they fit the container, else standard)
//   video2gif      start=, end=, width=16..1920 (320), fps=1..30 (10)
//   qlv2mp4, qsv2mp4, kux2mp4  quality= as video_convert
//   video_cut      start=, end=, mode=exact|keyframe (exact)
//   video_fenge    every=<seconds> | parts=N, mode=exact|keyframe (exact)
//   video_merge    (none; order = the order of the files)
//   video_screenshot times=1,2.5 | every=<seconds>, format=png|jpg (png)
//   video_changeresolution size=1080p|720p|480p|360p|WxH (720p), fit=pad|crop (pad)
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::media {

ModuleSpec VideoConvertModule();
ModuleSpec Video2GifModule();
ModuleSpec SiteVideoModule(const char* id);
ModuleSpec VideoCutModule();
ModuleSpec VideoSplitModule();
ModuleSpec VideoMergeModule();
ModuleSpec VideoScreenshotModule();
ModuleSpec VideoResolutionModule();

ToolProgram ReelformProgram();
ToolProgram ClipwrightProgram();

}  // namespace tovu::tools::media
