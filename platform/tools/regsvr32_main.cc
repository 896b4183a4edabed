// regsvr32.exe: loads a library and calls its DllRegisterServer (or, with
// /u, DllUnregisterServer). /s keeps it silent; otherwise the outcome is one
// line on standard output (success) or standard error (failure).
// Exit codes: 0 success, 1 bad arguments, 3 load failed, 4 entry point
// missing, 5 the entry point reported failure.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dynlib.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false, unregister = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string flag = Lower(arg);
    if (flag == "/s" || flag == "-s") {
      silent = true;
    } else if (flag == "/u" || flag == "-u") {
      unregister = true;
    } else if (!arg.empty() && arg[0] != '/' && arg[0] != '-' && path.empty()) {
      path = arg;
    } else if (!arg.empty() && arg[0] == '/' && arg.size() > 2 && path.empty()) {
      path = arg;  // an absolute path, not a switch
    } else {
      if (!silent) std::fprintf(stderr, "regsvr32: unknown argument %s\n", arg.c_str());
      return 1;
    }
  }
  if (path.empty()) {
    if (!silent) std::fprintf(stderr, "Usage: regsvr32 [/u] [/s] <library>\n");
    return 1;
  }
  // Relative names are taken from the current folder, as the loader does.
  if (path[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd) {
      path = std::string(cwd) + "/" + path;
      std::free(cwd);
    }
  }
  int code = 0;
  std::string error;
  void* library = tovu::platform::LoadLibraryByPath(path, &code, &error);
  if (!library) {
    if (!silent) {
      std::fprintf(stderr, "LoadLibrary(\"%s\") failed - error %d: %s\n", path.c_str(), code,
                   error.c_str());
    }
    return 3;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // The result is a 32-bit status code; only those bits are read.
  using EntryPoint = int32_t (*)();
  auto function = reinterpret_cast<EntryPoint>(tovu::platform::LookupFunction(library, entry));
  if (!function) {
    if (!silent) {
      std::fprintf(stderr, "%s was loaded, but the %s entry point was not found.\n", path.c_str(),
                   entry);
    }
    return 4;
  }
  int32_t result = function();
  if (result != 0) {
    if (!silent) {
      std::fprintf(stderr, "%s in %s failed. Return code was: 0x%08lx\n", entry, path.c_str(),
                   static_cast<unsigned long>(static_cast<uint32_t>(result)));
    }
    return 5;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, path.c_str());
  return 0;
}
