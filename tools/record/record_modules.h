// The recording programs' modules. Both are recorders (module.h): they take
// no files, write into the output folder while they record, and stop at
// the end of |seconds| or when stopped (the window's stop; Ctrl+C headless).
// Options (headless names, stable):
//   record_audio   source=mic|desktop|both (mic; desktop: what the default
//                  output plays), format=mp3|wav|flac|m4a (mp3),
//                  seconds=0..86400 (0: until stopped)
//   record_screen  area=x,y,w,h (empty: the whole screen), window=<X window
//                  id> (instead of an area), fps=1..60 (30), pointer=yes|no
//                  (yes), sound=none|mic|desktop|both (none),
//                  format=mkv|mp4 (mp4), seconds=0..86400 (0: until stopped)
// Both pause while the job's recorder link (recorder_link.h) says so,
// leaving no gap in the file, and report the recorded time and, when they
// record sound, its level.
// Sound comes from the desktop's sound server (libpulse), the screen from
// X11 through FFmpeg's x11grab. The screen is recorded into Matroska as it
// comes; MP4 is made from it at the end (streams copied), so a recorder that
// dies leaves a playable MKV (its temporary file) up to the last second.
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::record {

ToolProgram VoxtapProgram();
ToolProgram CapturnProgram();

// "x,y,w,h" with w, h > 0; false otherwise.
bool ParseArea(const std::string& text, int* x, int* y, int* w, int* h);

}  // namespace tovu::tools::record
