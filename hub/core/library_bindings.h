// The libraries the hub loads by name from the installation folder, each
// bound once into a struct of entry points:
//   Tallyx.dll    statistics       TjFunc (stats/tallyx_binding.h)
//   Scrivo.dll    screen capture   InitScrivo, StartScrivo, GetScrivoPicPath,
//                                  CloseScrivo (ScrivoApi below)
//   Plexinfo.dll  account service  the hub's entry points
//                                  (plugin_support/plexinfo_binding.h)
//
// BindTallyx/BindScrivo/BindPlexinfo load "<folder>/<name>" on their first
// call for that folder and look every entry point up in one pass. A missing
// library or entry point leaves its pointers null (the feature it serves is
// off) and is logged once per process and path, naming each missing export;
// later calls return the same struct and log nothing.
//
// Threads: any thread; the first call for a path binds under a lock.
// Ownership: the libraries stay loaded until the process ends, so the
// returned references and pointers stay valid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "plugin_support/plexinfo_binding.h"
#include "stats/tallyx_binding.h"

namespace tovu::hub {

#define TOVU_SCRIVO_FUNCTIONS(X)                           \
  X(void, InitScrivo, (platform::Hwnd, bool, bool))        \
  X(bool, StartScrivo, (int, bool))                        \
  X(int, GetScrivoPicPath, (char16_t*))                    \
  X(void, CloseScrivo, ())

#define TOVU_LIBRARY_POINTER(ret, name, params) ret(*name) params = nullptr;

struct ScrivoApi {
  TOVU_SCRIVO_FUNCTIONS(TOVU_LIBRARY_POINTER)
};

#undef TOVU_LIBRARY_POINTER

// What binding one library found.
struct LibraryBindResult {
  bool loaded = false;
  std::vector<std::string> missing;  // entry points not found, in list order
};

// The statistics entry point; null when it is missing.
stats::TjFuncPtr BindTallyx(const std::string& install_folder,
                            LibraryBindResult* result = nullptr);
const ScrivoApi& BindScrivo(const std::string& install_folder,
                            LibraryBindResult* result = nullptr);
const account::PlexinfoHubBinding& BindPlexinfo(const std::string& install_folder,
                                                LibraryBindResult* result = nullptr);

}  // namespace tovu::hub
