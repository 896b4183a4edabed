#include "platform/paths.h"

#include <dlfcn.h>
#include <errno.h>
#include <glib.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace tovu::platform {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  if (value && *value) return value;
  return fallback;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Canonical(const char* path) {
  char* real = realpath(path, nullptr);
  if (!real) return path;
  std::string result = real;
  free(real);
  return result;
}

// Reads <name>="..." (XDG_DESKTOP_DIR, ...) from user-dirs.dirs; only the
// "$HOME/..." and absolute forms are valid there.
std::string FromUserDirs(const std::string& name) {
  std::string config = EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = name + "=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"') continue;
    size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      if (rest == "/" || rest.empty()) return {};  // the home folder itself means none
      return HomeFolder() + rest;
    }
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

}  // namespace

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string InstallFolder() { return FolderOf(ExecutablePath()); }

std::string ModuleFolder(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  // The main program reports its argv[0]-style name; ask the kernel instead.
  std::string path = info.dli_fname;
  if (path.find('/') == std::string::npos) return InstallFolder();
  return FolderOf(Canonical(path.c_str()));
}

std::string ModulePath(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  std::string path = info.dli_fname;
  if (path.find('/') == std::string::npos) return ExecutablePath();
  return Canonical(path.c_str());
}

std::string TempFolder() {
  std::string dir = EnvOr("TMPDIR", g_get_tmp_dir());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/";
}

namespace {

std::string UserDir(const std::string& name, const std::string& fallback) {
  const char* direct = getenv(name.c_str());
  if (direct && *direct == '/') return direct;
  std::string from_file = FromUserDirs(name);
  if (!from_file.empty()) return from_file;
  return HomeFolder() + "/" + fallback;
}

}  // namespace

std::string DesktopFolder() { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }

std::string PicturesFolder() { return UserDir("XDG_PICTURES_DIR", "Pictures"); }

std::string DownloadsFolder() { return UserDir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::string UserDataFolder() { return EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share"); }

std::string UserCacheFolder() {
  const char* cache = getenv("XDG_CACHE_HOME");
  return (cache && *cache == '/') ? std::string(cache) : HomeFolder() + "/.cache";
}

std::string ProgramsFolder() { return UserDataFolder() + "/applications"; }

std::string ConfigFolder() {
  return EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config") + "/TovuSoft";
}

std::string UserServiceUnitFolder() {
  return EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config") + "/systemd/user";
}

bool UserServiceManagerListens() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0;
}

std::optional<std::string> RuntimeFolder(std::string* error) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string folder = (runtime && *runtime)
                           ? std::string(runtime) + "/TovuSoft"
                           : TempFolder() + "/TovuSoft-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (runtime && *runtime && errno == ENOENT) MakeFolders(runtime, 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = "cannot create " + folder + ": " + strerror(errno);
      return std::nullopt;
    }
  }
  struct stat st {};
  // lstat: a symbolic link planted by someone else is refused, not followed.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = folder + " is not a folder";
    return std::nullopt;
  }
  if (st.st_uid != geteuid()) {
    if (error) *error = folder + " belongs to another user";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) {
    if (error) *error = folder + " is open to other users";
    return std::nullopt;
  }
  return folder;
}

std::string StoredPathToNative(std::string_view stored) {
  std::string native(stored);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string joined(folder);
  if (joined.back() != '/') joined += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  joined += name;
  return joined;
}

bool MakeFolders(const std::string& path, int mode) {
  if (path.empty()) return false;
  if (g_mkdir_with_parents(path.c_str(), mode) != 0) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tovu::platform
