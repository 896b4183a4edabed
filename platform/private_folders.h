// Per-user private folders: the suite's cache folder and folders of unique
// name inside it, for downloads and unpacking that no other local user may
// read, swap or redirect.
//
// Every check looks at the path itself (never through a symbolic link): a
// folder is accepted only when it is a real folder owned by the current user.
// Folders are made with mode 0700; an accepted folder of ours that is open to
// others is closed to 0700.
//
// Threads: all functions are thread-safe. Errors: std::nullopt or false with
// |error| (optional) set; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::platform {

// $XDG_CACHE_HOME/TovuSoft (~/.cache/TovuSoft by default), created when
// missing (with missing parents) and checked as above.
std::optional<std::string> CacheFolder(std::string* error = nullptr);

// Creates the folder |path| (its parent must exist) when missing and checks
// it as above.
bool MakePrivateFolder(const std::string& path, std::string* error = nullptr);

// A new, empty folder "<parent>/<prefix>XXXXXX" with a unique random
// suffix (mode 0700); |parent| is checked with MakePrivateFolder first.
std::optional<std::string> MakeUniqueFolder(const std::string& parent, std::string_view prefix,
                                            std::string* error = nullptr);

}  // namespace tovu::platform
