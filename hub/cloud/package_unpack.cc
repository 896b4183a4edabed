#include "hub/cloud/package_unpack.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/file_ops.h"
#include "hub/core/hub_log.h"
#include "platform/pending_delete.h"

namespace tovu::hub {
namespace fs = std::filesystem;
namespace {

constexpr char kTag[] = "get_moudle";
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymlinkType = 0120000;

bool EndsWithExe(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

bool Schedule(const std::string& path) { return platform::ScheduleDeleteAtRestart(path); }

// True when |path| (its existing part) resolves below |root|; guards against
// folders that are links to elsewhere.
bool StaysBelow(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return b == base.end();
}

// Moves or copies the unpacked file over its place; the scratch copy goes.
bool PutInPlace(const fs::path& scratch, const fs::path& target, std::error_code* ec) {
  fs::rename(scratch, target, *ec);
  if (!*ec) return true;
  fs::copy_file(scratch, target, fs::copy_options::overwrite_existing, *ec);
  std::error_code ignored;
  fs::remove(scratch, ignored);
  return !*ec;
}

void FreeForInstall(const std::string& target) { RemoveOrSchedule(target, Schedule); }

void FreeForUpdate(const std::string& target, const std::string& temp_folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return;
  if (fs::remove(target, ec)) return;
  FreePathOptions options;
  options.clear_read_only = false;
  options.temp_dir = temp_folder;
  options.schedule = Schedule;
  FreePathResult freed = FreeTargetPath(target, options);
  HUB_LOG(kTag) << "_wrename is " << freed.rename_error;
  HUB_LOG(kTag) << "MoveFile is " << freed.move_error;
  HUB_LOG(kTag) << "MoveFileExW is " << (freed.scheduled ? 0 : 1);
}

// Unpacks entry |index| to |scratch|; false with the archive's message.
bool UnpackEntry(zip_t* archive, zip_uint64_t index, const fs::path& scratch, std::string* error) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) {
    *error = zip_strerror(archive);
    return false;
  }
  std::error_code ec;
  fs::create_directories(scratch.parent_path(), ec);
  std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 20);
  bool ok = static_cast<bool>(out);
  if (!ok) *error = "cannot write " + scratch.string();
  while (ok) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      *error = zip_file_strerror(entry);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (!out.write(buffer.data(), n)) {
      *error = "cannot write " + scratch.string();
      ok = false;
    }
  }
  zip_fclose(entry);
  out.close();
  if (!ok) fs::remove(scratch, ec);
  return ok;
}

}  // namespace

std::optional<std::string> SafeEntryPath(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path[0] == '/') return std::nullopt;
  if (path.size() >= 2 && path[1] == ':') return std::nullopt;  // "C:..."
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return path;
}

bool PrepareScratchFolder(const std::string& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
  } else {
    fs::create_directories(folder, ec);
  }
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

UnpackResult UnpackPackage(const UnpackOptions& options) {
  UnpackResult result;
  int error_code = 0;
  zip_t* archive = zip_open(options.zip_path.c_str(), ZIP_RDONLY, &error_code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    HUB_LOG(kTag) << "open package failed: " << zip_error_strerror(&error);
    zip_error_fini(&error);
    return result;
  }
  result.opened = true;
  std::error_code ec;
  fs::create_directories(options.target_folder, ec);
  const fs::path target_root(options.target_folder);
  const fs::path scratch_root(options.scratch_folder);

  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::string name = raw ? raw : "";
    std::optional<std::string> relative = SafeEntryPath(name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    const uint32_t unix_mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    if (!relative || (unix_mode & kFileTypeMask) == kSymlinkType) {
      HUB_LOG(kTag) << "package entry refused: " << name;
      ++result.refused;
      continue;
    }
    const bool is_folder = relative->back() == '/';
    const fs::path target = target_root / *relative;
    if (!StaysBelow(target_root, target)) {
      HUB_LOG(kTag) << "package entry refused: " << name;
      ++result.refused;
      continue;
    }
    if (is_folder) {
      fs::create_directories(target, ec);
      ++result.folders;
      continue;
    }
    const fs::path scratch = scratch_root / *relative;
    std::string error;
    if (!UnpackEntry(archive, static_cast<zip_uint64_t>(i), scratch, &error)) {
      HUB_LOG(kTag) << name << ": " << error;
      ++result.damaged;
      if (options.damaged == DamagedEntry::kStop) {
        result.stopped = true;
        break;
      }
      continue;
    }
    fs::perms mode = static_cast<fs::perms>(unix_mode & 0777);
    if (mode == fs::perms::none) mode = static_cast<fs::perms>(EndsWithExe(name) ? 0755 : 0644);
    fs::permissions(scratch, mode, fs::perm_options::replace, ec);

    fs::create_directories(target.parent_path(), ec);
    if (options.update) {
      FreeForUpdate(target.string(), options.temp_folder);
    } else {
      FreeForInstall(target.string());
    }
    std::error_code placed;
    if (PutInPlace(scratch, target, &placed)) {
      ++result.files;
    } else {
      ++result.place_failed;
    }
    if (options.update) {
      HUB_LOG(kTag) << "up file path is " << target.string() << " , copyfile = " << placed.value();
    } else if (placed) {
      HUB_LOG(kTag) << target.string() << " copy fail";
    }
  }
  zip_discard(archive);
  return result;
}

}  // namespace tovu::hub
