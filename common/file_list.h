// The "?"-separated file list of the " -l=" switch.
//
// Every path in the list ends with "?". A path may hold "?" and "%" on
// Linux, so inside a path they travel as "%3F" and "%25"; any other "%"
// sequence is left as it is when read. Writers always escape and readers
// always unescape, so a list round-trips exactly on every platform.
//
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovu {

// |path| with "%" written as "%25" and "?" as "%3F".
std::string EscapeListPath(std::string_view path);
// "<escaped path>?" for each path, in order.
std::string JoinFileList(const std::vector<std::string>& paths);
// The paths of |list|: split on "?", empty pieces dropped, "%3F" (either
// case) and "%25" turned back into "?" and "%".
std::vector<std::string> SplitFileList(std::string_view list);

}  // namespace tovu
