// What the window shows while the user picks times in a video or audio
// module (tools/frame/module.h PreviewFunction): the video frame at a time,
// scaled to fit, or the waveform of an audio file with the time marked.
//
// Thread: any worker thread. Errors are in the picture's |error|.
#pragma once

#include <string>

#include "tools/frame/module.h"

namespace tovu::tools::media {

PreviewPicture MediaPreview(const std::string& input, double seconds, int max_width, int max_height);

}  // namespace tovu::tools::media
