// Known folders of the suite.
//
// Every folder is derived from the environment at each call (HOME, TMPDIR,
// XDG_*), never cached, so a test that points these variables into a sandbox
// sees only the sandbox. Folders are returned without a trailing separator.
// All functions are thread-safe; none creates a folder unless it says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::platform {

// Full path of the running program (the target of /proc/self/exe); empty
// when it cannot be read.
std::string ExecutablePath();

// The installation folder: the folder that holds the running program.
std::string InstallFolder();

// Folder of the shared object (or program) that contains |address|, for
// libraries that look for files beside themselves. Pass the address of a
// function of that library. Empty when unknown.
std::string ModuleFolder(const void* address);
// Full path of that shared object (or program) itself. Empty when unknown.
std::string ModulePath(const void* address);

// Temporary folder ($TMPDIR, else the system default).
std::string TempFolder();

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// The user's desktop: $XDG_DESKTOP_DIR, else the XDG_DESKTOP_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
std::string DesktopFolder();
// The user's pictures folder, found the same way (XDG_PICTURES_DIR), else
// ~/Pictures.
std::string PicturesFolder();

// The user's download folder: the XDG_DOWNLOAD_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads. Not created here.
std::string DownloadsFolder();

// Where program shortcuts (.desktop files) live: $XDG_DATA_HOME/applications
// (~/.local/share/applications by default).
std::string ProgramsFolder();

// The user's data folder: $XDG_DATA_HOME (~/.local/share by default).
std::string UserDataFolder();
// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache.
std::string UserCacheFolder();

// The suite's configuration folder: $XDG_CONFIG_HOME/TovuSoft
// (~/.config/TovuSoft by default). Not created here.
std::string ConfigFolder();

// The folder of the user's own service units: $XDG_CONFIG_HOME/systemd/user
// (~/.config/systemd/user by default). Not created here.
std::string UserServiceUnitFolder();

// True when a user service manager listens in this session: its private
// socket $XDG_RUNTIME_DIR/systemd/private is there. False without
// XDG_RUNTIME_DIR (a bare session, or a test's own runtime folder, which
// never reaches the session's manager).
bool UserServiceManagerListens();

// The suite's runtime folder for sockets and lock files:
// $XDG_RUNTIME_DIR/TovuSoft, or <temporary folder>/TovuSoft-<uid> when
// XDG_RUNTIME_DIR is unset. Created with mode 0700 when missing. Refused
// (std::nullopt and |error| set) when it is not a real folder owned by the
// current user or is open to others, so no other user can plant sockets or
// locks in it.
std::optional<std::string> RuntimeFolder(std::string* error = nullptr);

// Turns a relative path as stored in the suite's data files, with
// backslashes ("pdf_tools\\Paginex.exe"), into a native relative path
// ("pdf_tools/Paginex.exe"). This is the only place that converts
// separators.
std::string StoredPathToNative(std::string_view stored);

// |folder| + separator + |name| (no doubled separator; |name| returned as is
// when |folder| is empty).
std::string JoinPath(std::string_view folder, std::string_view name);

// Creates |path| and missing parents with |mode|; true when it exists as a
// folder afterwards.
bool MakeFolders(const std::string& path, int mode = 0755);

}  // namespace tovu::platform
