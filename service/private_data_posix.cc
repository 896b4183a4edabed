/*
 * Applies the data-folder rules on POSIX: a process-wide umask, an ownership check and chmod on
 * the folder, chmod on single files, and reading or creating the admin password in service.ini.
 * Errors come back as text naming the path, built from errno or from the filesystem error code.
 */
#include "service/private_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/file_io.h"
#include "service/codec.h"

namespace tovu::service {

namespace {

// Must run straight after the failing call, before anything else can change errno.
std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// The umask is process-wide and set before create_directories, so the folder itself and everything
// made later are owner-only. An existing folder is no error and goes on to the ownership check.
bool PrepareDataFolder(const std::string& folder, std::string* error) {
  ::umask(077);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + folder + ": " + ec.message();
    return false;
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    *error = Reason("cannot read", folder);
    return false;
  }
  // Compared with the effective user id, the owner of the files the process creates.
  if (st.st_uid != ::geteuid()) {
    *error = "the data folder " + folder + " belongs to another user";
    return false;
  }
  // Also tightens a folder that already existed with wider permissions.
  if (::chmod(folder.c_str(), 0700) != 0) {
    *error = Reason("cannot make private", folder);
    return false;
  }
  return true;
}

bool MakeOwnerOnly(const std::string& path, std::string* error) {
  // errno is consulted only when chmod failed; a missing file counts as success.
  if (::chmod(path.c_str(), 0600) == 0 || errno == ENOENT) return true;
  *error = Reason("cannot make private", path);
  return false;
}

std::string ServiceSettingsPath(const std::string& data_folder) {
  return data_folder + "/service.ini";
}

// Scans line by line, remembering whether the last section header was [admin]; the first password=
// line there with a non-empty value wins, and such lines in other sections are ignored.
std::string LoadOrCreateAdminPassword(const std::string& data_folder, std::string* error) {
  const std::string path = ServiceSettingsPath(data_folder);
  std::string text;
  if (ReadFileBytes(path, &text)) {
    // An existing file is tightened to 0600 before its secret is used.
    if (!MakeOwnerOnly(path, error)) return {};
    bool in_admin = false;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      // Drops a trailing CR so files with CRLF line ends match too.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') in_admin = line == "[admin]";
      else if (in_admin && line.rfind("password=", 0) == 0 && line.size() > 9) return line.substr(9);
    }
    *error = path + " has no [admin] password=";
    return {};
  }
  // Reached only when the file could not be read; a readable file without the value is an error
  // and is never rewritten.
  std::string password = RandomToken();
  if (password.empty()) {
    *error = "no random source for the admin password";
    return {};
  }
  // The password is returned only once the file holding it was written, with mode 0600.
  if (!CreateNewFile(path,
                     "; Settings of the web service.\n"
                     "; /admin takes HTTP basic authentication: user admin, this password.\n"
                     "[admin]\npassword=" + password + "\n",
                     0600, error))
    return {};
  return password;
}

}  // namespace tovu::service
