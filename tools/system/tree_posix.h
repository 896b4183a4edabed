// Walking and removing folder trees without ever following a link or
// leaving the file system the walk started on.
//
// Thread: any; functions block. Errors are results.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tovu::tools::system {

// Calls |on_file| with the path and size of every regular file below
// |root| (links are neither followed nor reported). Stops early when
// |cancel| is set. False when |root| is not a folder that can be read.
bool WalkFiles(const std::string& root, const std::atomic<bool>* cancel,
               const std::function<void(const std::string& path, uint64_t size)>& on_file);

// Bytes of the regular files below |path| (or of |path| itself).
uint64_t TreeSize(const std::string& path);

// Removes what is inside the folder |path| (keeping the folder itself) or,
// for anything else, |path| itself; a link is removed as a link. Entries on
// another file system are left alone. False with |error| (plain words) when
// something could not be removed; the rest is removed anyway.
bool EmptyOrRemove(const std::string& path, std::string* error);

}  // namespace tovu::tools::system
