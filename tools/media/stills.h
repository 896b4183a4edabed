// Single frames of a video as picture files (PNG or JPEG).
//
// Thread: any worker thread. Errors are results.
#pragma once

#include <string>
#include <vector>

#include "tools/frame/job.h"

namespace tovu::tools::media {

// Writes the frame shown at each of |times| (seconds, ascending) of
// |input| to a new output "<name>_截图_<n><ext>" of |job|; |format| is
// "png" or "jpg". A time past the end takes the last frame.
ItemResult WriteStills(const std::string& input, const std::vector<double>& times, const std::string& format,
                       Job& job);

}  // namespace tovu::tools::media
