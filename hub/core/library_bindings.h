// The libraries the hub loads by name from the installation folder, each
// bound once into a struct of entry points (as browserkit/node_binding.h
// does for the browser kit):
//   Tallyx.dll    statistics       TjFunc
//   Scrivo.dll    screen capture   InitScrivo, StartScrivo, GetScrivoPicPath,
//                                  CloseScrivo
//   Plexinfo.dll  account service  SetCurPluginName, SetMainHwnd,
//                                  QueryShowPluginInfo, QueryIsLogin,
//                                  QueryLogin, QueryLoginOut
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

namespace tovu::hub {

// The account summary as Plexinfo.dll passes it to the summary callback
// (by value): a 32-bit field, the user id, the account details.
struct TOVUShowInfo {
  std::int32_t zero;
  char user_id[20];
  char details[4096];
};

using ShowInfoCallback = void (*)(TOVUShowInfo);
using LoginCallback = void (*)(platform::Hwnd, std::int32_t, const char*);

#define TOVU_TALLYX_FUNCTIONS(X) \
  X(int, TjFunc, (const char16_t*, const char16_t*, const char16_t*, int))

#define TOVU_SCRIVO_FUNCTIONS(X)                           \
  X(void, InitScrivo, (platform::Hwnd, bool, bool))        \
  X(bool, StartScrivo, (int, bool))                        \
  X(int, GetScrivoPicPath, (char16_t*))                    \
  X(void, CloseScrivo, ())

#define TOVU_PLEXINFO_FUNCTIONS(X)                         \
  X(void, SetCurPluginName, (const char16_t*, int))        \
  X(void, SetMainHwnd, (platform::Hwnd))                   \
  X(void, QueryShowPluginInfo, (ShowInfoCallback))         \
  X(bool, QueryIsLogin, ())                                \
  X(void, QueryLogin, (LoginCallback, const char*))        \
  X(bool, QueryLoginOut, ())

#define TOVU_LIBRARY_POINTER(ret, name, params) ret(*name) params = nullptr;

struct TallyxApi {
  TOVU_TALLYX_FUNCTIONS(TOVU_LIBRARY_POINTER)
};
struct ScrivoApi {
  TOVU_SCRIVO_FUNCTIONS(TOVU_LIBRARY_POINTER)
};
struct PlexinfoApi {
  TOVU_PLEXINFO_FUNCTIONS(TOVU_LIBRARY_POINTER)
};

#undef TOVU_LIBRARY_POINTER

// What binding one library found.
struct LibraryBindResult {
  bool loaded = false;
  std::vector<std::string> missing;  // entry points not found, in list order
};

const TallyxApi& BindTallyx(const std::string& install_folder,
                            LibraryBindResult* result = nullptr);
const ScrivoApi& BindScrivo(const std::string& install_folder,
                            LibraryBindResult* result = nullptr);
const PlexinfoApi& BindPlexinfo(const std::string& install_folder,
                                LibraryBindResult* result = nullptr);

}  // namespace tovu::hub
