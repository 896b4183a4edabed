// menuvine.exe: plays the file manager's part for scripts, tests and the
// Dolphin service menus, through Menuvine.dll beside it.
//
//   menuvine.exe menu FILE...          the menu for the selection, as JSON
//   menuvine.exe invoke ID FILE...     runs item ID as a click would
//   menuvine.exe command CMD FILE...   runs the item with tool command CMD
//   menuvine.exe background [VERB [FOLDER]]
//                                      lists the folder-background verbs as
//                                      JSON, or runs VERB for FOLDER
//   menuvine.exe refresh               writes the file-manager bridges anew
//                                      when the menu description changed
//
// Exit codes: 0 done, 1 refused or failed, 2 bad arguments, 3 the library
// did not load.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "menu_ext/menuvine_api.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace {

struct Api {
  decltype(&MenuvineOpen) open = nullptr;
  decltype(&MenuvineMenuJson) menu_json = nullptr;
  decltype(&MenuvineInvoke) invoke = nullptr;
  decltype(&MenuvineInvokeVerb) invoke_verb = nullptr;
  decltype(&MenuvineInvokeCommand) invoke_command = nullptr;
  decltype(&MenuvineClose) close = nullptr;
  decltype(&MenuvineBackgroundJson) background_json = nullptr;
  decltype(&MenuvineRunBackground) run_background = nullptr;
  decltype(&MenuvineRefreshBridges) refresh_bridges = nullptr;
  decltype(&MenuvineFreeText) free_text = nullptr;
};

template <typename F>
bool Bind(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(tovu::platform::LookupFunction(lib, name));
  return *out != nullptr;
}

int Usage() {
  std::fprintf(stderr,
               "usage: menuvine.exe menu FILE...\n"
               "       menuvine.exe invoke ID FILE...\n"
               "       menuvine.exe command CMD FILE...\n"
               "       menuvine.exe background [VERB [FOLDER]]\n"
               "       menuvine.exe refresh\n");
  return 2;
}

void PrintText(const Api& api, char* text) {
  if (!text) return;
  std::printf("%s\n", text);
  api.free_text(text);
}

bool ParseId(const std::string& text, int32_t* id) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *id = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  const std::string library = tovu::platform::JoinPath(tovu::platform::InstallFolder(), "Menuvine.dll");
  std::string error;
  void* lib = tovu::platform::LoadLibraryByPath(library, nullptr, &error);
  if (!lib) {
    std::fprintf(stderr, "menuvine: cannot load %s: %s\n", library.c_str(), error.c_str());
    return 3;
  }
  Api api;
  if (!Bind(lib, "MenuvineOpen", &api.open) || !Bind(lib, "MenuvineMenuJson", &api.menu_json) ||
      !Bind(lib, "MenuvineInvoke", &api.invoke) ||
      !Bind(lib, "MenuvineInvokeVerb", &api.invoke_verb) ||
      !Bind(lib, "MenuvineInvokeCommand", &api.invoke_command) ||
      !Bind(lib, "MenuvineClose", &api.close) ||
      !Bind(lib, "MenuvineBackgroundJson", &api.background_json) ||
      !Bind(lib, "MenuvineRunBackground", &api.run_background) ||
      !Bind(lib, "MenuvineRefreshBridges", &api.refresh_bridges) ||
      !Bind(lib, "MenuvineFreeText", &api.free_text)) {
    std::fprintf(stderr, "menuvine: %s lacks an entry point\n", library.c_str());
    return 3;
  }

  if (mode == "refresh") return argc == 2 && api.refresh_bridges() >= 0 ? 0 : 1;

  if (mode == "background") {
    if (argc == 2) {
      PrintText(api, api.background_json());
      return 0;
    }
    if (argc > 4) return Usage();
    const int32_t rc = api.run_background(argv[2], argc == 4 ? argv[3] : "");
    if (rc == -1) std::fprintf(stderr, "menuvine: no background verb %s\n", argv[2]);
    return rc == 0 ? 0 : 1;
  }

  size_t first_file = 2;
  if (mode == "invoke" || mode == "command") first_file = 3;
  else if (mode != "menu") return Usage();
  if (static_cast<size_t>(argc) <= first_file) return Usage();

  // File managers hand over full paths; so does this program.
  std::vector<std::string> paths;
  for (int i = static_cast<int>(first_file); i < argc; ++i) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(argv[i], ec);
    paths.push_back(ec ? std::string(argv[i]) : full.lexically_normal().string());
  }
  std::vector<const char*> raw;
  for (const std::string& p : paths) raw.push_back(p.c_str());
  void* handle = api.open(raw.data(), static_cast<int32_t>(raw.size()));
  if (!handle) {
    std::fprintf(stderr, "menuvine: cannot create the extension object\n");
    return 1;
  }
  int code = 0;
  if (mode == "menu") {
    PrintText(api, api.menu_json(handle));
  } else {
    int32_t id = 0;
    int32_t hr;
    if (mode == "command") hr = api.invoke_command(handle, argv[2]);
    else if (ParseId(argv[2], &id)) hr = api.invoke(handle, id);
    else hr = api.invoke_verb(handle, argv[2]);
    if (hr != 0) {
      std::fprintf(stderr, "menuvine: %s refused (0x%08" PRIX32 ")\n", argv[2],
                   static_cast<uint32_t>(hr));
      code = 1;
    }
  }
  api.close(handle);
  return code;
}
