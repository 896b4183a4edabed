/*
 * Creates a hidden temporary file beside the final output, then moves it under the first free
 * numbered name without ever replacing an existing file. Create picks a random temporary name and
 * makes it exclusively. Commit flushes it to disk and tries the plain name, then "(1)", "(2)" and
 * so on. The destructor deletes the temporary file unless Commit succeeded. OutputStem and
 * FolderOf are plain string helpers for building the stem and folder arguments.
 */
#include "tools/frame/safe_output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace tovu::tools {

namespace {

// Commit tries numbers 0 to 9999, where 0 means no "(n)"; when all of them are taken it fails with
// EEXIST.
constexpr int kMaxNumber = 9999;

// 0, EEXIST, or another errno.
int PlaceNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the rename fails with EEXIST when |to| exists; EINVAL or ENOSYS mean the
  // kernel or file system does not offer it, and only those two fall through to link().
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the no-replace rename: link() never replaces.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  // Once the link exists the content has its final name, so dropping the temporary name leaves a
  // single name, as a rename would.
  unlink(from.c_str());
  return 0;
}

bool FlushToDisk(const std::string& path, int* error) {
  // A read-only descriptor is enough for fsync; the data must reach the disk before the file
  // becomes visible under a final name.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    *error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

std::unique_ptr<PendingOutput> PendingOutput::Create(const std::string& folder,
                                                     const std::string& stem,
                                                     const std::string& ext, int* error) {
  // Made with the mode every new file of the user gets (0666 less the
  // umask): the result is renamed, not copied, so this is its final mode.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // Up to 100 random names are tried; only EEXIST (a name already in use) leads to another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "/." + stem + ".";
    // Six letters from the 62-letter table; sizeof less one leaves out the string's terminating
    // null.
    for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof(kLetters) - 1)];
    path += ".part";
    // O_EXCL makes the open fail rather than reuse a file that already has this name.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return std::unique_ptr<PendingOutput>(new PendingOutput(folder, stem, ext, path));
    }
    if (errno != EEXIST) break;
  }
  *error = errno;
  return nullptr;
}

PendingOutput::PendingOutput(std::string folder, std::string stem, std::string ext,
                             std::string temp_path)
    : folder_(std::move(folder)),
      stem_(std::move(stem)),
      ext_(std::move(ext)),
      temp_path_(std::move(temp_path)) {}

PendingOutput::~PendingOutput() {
  // Also runs after a failed Commit, which leaves committed_ false, so the temporary file is
  // removed there.
  if (!committed_) unlink(temp_path_.c_str());
}

std::string PendingOutput::Commit(int* error) {
  if (!FlushToDisk(temp_path_, error)) return {};
  for (int n = 0; n <= kMaxNumber; ++n) {
    // With stem "report_压缩" and ext ".pdf": n=0 gives "<folder>/report_压缩.pdf", and n=2 gives
    // "<folder>/report_压缩(2).pdf".
    std::string name = folder_ + "/" + stem_ + (n ? "(" + std::to_string(n) + ")" : "") + ext_;
    int rc = PlaceNoReplace(temp_path_, name);
    if (rc == EEXIST) continue;
    if (rc != 0) {
      *error = rc;
      return {};
    }
    // The temporary name no longer exists, so the destructor must not unlink it.
    committed_ = true;
    return name;
  }
  *error = EEXIST;
  return {};
}

std::string OutputStem(const std::string& input, const std::string& action,
                       const std::string& suffix) {
  size_t slash = input.find_last_of('/');
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  // Only the last extension is cut, and a dot at position 0 is kept: "archive.tar.pdf" becomes
  // "archive.tar", while ".hidden" stays ".hidden".
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base + "_" + action + suffix;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/x" gives "/", and "a/b/c" gives "a/b".
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace tovu::tools
