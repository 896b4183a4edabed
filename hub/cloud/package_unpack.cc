#include "hub/cloud/package_unpack.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <fstream>
#include <vector>

#include "common/file_io.h"
#include "common/file_ops.h"
#include "hub/core/hub_log.h"
#include "platform/pending_delete.h"

namespace tovu::hub {
namespace fs = std::filesystem;
namespace {

constexpr char kTag[] = "get_moudle";
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kSymlinkType = 0120000;
constexpr uint32_t kNoGroupOtherWrite = 0755;
constexpr char kStagedSuffix[] = ".tovu-new";
constexpr char kOldSuffix[] = ".tovu-old";
constexpr char kJournalName[] = ".tovu-update.journal";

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

// Moves (or, across file systems, copies) |from| to |to|; |from| goes.
bool MoveFile(const fs::path& from, const fs::path& to, std::error_code* ec) {
  fs::rename(from, to, *ec);
  if (!*ec) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, *ec);
  std::error_code ignored;
  fs::remove(from, ignored);
  return !*ec;
}

void FreeForInstall(const std::string& target) { RemoveOrSchedule(target, Schedule); }

// An old file that could not simply be deleted waits for the next start.
void DropOld(const std::string& old, const std::string& temp_folder) {
  std::error_code ec;
  if (fs::remove(old, ec) || !fs::exists(fs::symlink_status(old, ec))) return;
  FreePathOptions options;
  options.clear_read_only = false;
  options.temp_dir = temp_folder;
  options.schedule = Schedule;
  FreePathResult freed = FreeTargetPath(old, options);
  HUB_LOG(kTag) << "_wrename is " << freed.rename_error;
  HUB_LOG(kTag) << "MoveFile is " << freed.move_error;
  HUB_LOG(kTag) << "MoveFileExW is " << (freed.scheduled ? 0 : 1);
}

// kWriteFailed is our side (a full disk, a write error), never the package's
// fault: it ends the unpacking whatever DamagedEntry says, since skipping
// the entry would install an incomplete package.
enum class EntryResult { kOk, kDamaged, kTooLarge, kWriteFailed };

// Unpacks entry |index| to |scratch|, writing at most |budget| bytes.
EntryResult UnpackEntry(zip_t* archive, zip_uint64_t index, const fs::path& scratch,
                        uint64_t budget, uint64_t* written, std::string* error) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) {
    *error = zip_strerror(archive);
    return EntryResult::kDamaged;
  }
  std::error_code ec;
  fs::create_directories(scratch.parent_path(), ec);
  // Not inherited: a program another thread starts meanwhile would hold the
  // file open for writing, and the tool could not be started from it
  // ("text file busy").
#ifdef _WIN32
  constexpr char kWriteMode[] = "wb";
#else
  constexpr char kWriteMode[] = "wbe";
#endif
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(scratch.string().c_str(), kWriteMode),
                                             &std::fclose);
  bool out = file != nullptr;
  std::vector<char> buffer(1 << 20);
  EntryResult result = out ? EntryResult::kOk : EntryResult::kWriteFailed;
  if (!out) *error = "cannot write " + scratch.string();
  while (result == EntryResult::kOk) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      *error = zip_file_strerror(entry);
      result = EntryResult::kDamaged;
    } else if (n == 0) {
      break;
    } else if (static_cast<uint64_t>(n) > budget - *written) {
      *error = "expands beyond the limit";
      result = EntryResult::kTooLarge;
    } else if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), file.get()) !=
               static_cast<size_t>(n)) {
      *error = "cannot write " + scratch.string();
      result = EntryResult::kWriteFailed;
    } else {
      *written += static_cast<uint64_t>(n);
    }
  }
  zip_fclose(entry);
  // The last buffered bytes reach the file only here.
  out = file && std::fclose(file.release()) == 0;
  if (result == EntryResult::kOk && !out) {
    *error = "cannot write " + scratch.string();
    result = EntryResult::kWriteFailed;
  }
  if (result != EntryResult::kOk) fs::remove(scratch, ec);
  return result;
}

std::optional<uint64_t> FreeSpace(const UnpackOptions& options, const std::string& folder) {
  if (options.free_space) return options.free_space(folder);
  std::error_code ec;
  fs::space_info info = fs::space(folder, ec);
  if (ec) return std::nullopt;
  return info.available;
}

// An entry accepted in the first step.
struct Unpacked {
  fs::path scratch;
  fs::path target;
  bool folder = false;
};

// A folder entry is created (and counted): true. A file entry gets its
// parent folder: false.
bool PlaceFolder(const Unpacked& e, UnpackResult* result) {
  std::error_code ec;
  if (e.folder) {
    fs::create_directories(e.target, ec);
    ++result->folders;
    return true;
  }
  fs::create_directories(e.target.parent_path(), ec);
  return false;
}

void PlaceForInstall(const std::vector<Unpacked>& entries, UnpackResult* result) {
  for (const Unpacked& e : entries) {
    if (PlaceFolder(e, result)) continue;
    std::error_code ec;
    FreeForInstall(e.target.string());
    if (MoveFile(e.scratch, e.target, &ec)) {
      ++result->files;
    } else {
      ++result->place_failed;
      HUB_LOG(kTag) << e.target.string() << " copy fail";
    }
  }
}

// ".tovu-update.journal" in an updated folder names every file of the
// switch, so that a hub ended between two renames is taken back to the old
// files at its next start. One line a file: "1" (an old file is replaced)
// or "0" (the file is new), a tab, the path relative to the folder.
class UpdateJournal {
 public:
  struct Entry {
    bool had_old = false;
    std::string relative;
  };

  explicit UpdateJournal(const fs::path& folder) : path_((folder / kJournalName).string()) {}

  bool Write(const std::vector<Entry>& entries) const {
    std::string lines;
    for (const Entry& e : entries) lines += std::string(e.had_old ? "1" : "0") + "\t" + e.relative + "\n";
    std::string error;
    if (ReplaceFileContents(path_, lines, 0600, &error)) return true;
    HUB_LOG(kTag) << "update journal not written: " << error;
    return false;
  }

  // Lines that do not read as an entry are passed over; std::nullopt when
  // the journal cannot be read.
  std::optional<std::vector<Entry>> Read() const {
    std::string text;
    if (!ReadFileBytes(path_, &text)) return std::nullopt;
    std::vector<Entry> entries;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.size() < 3 || line[1] != '\t' || (line[0] != '0' && line[0] != '1')) continue;
      entries.push_back({line[0] == '1', line.substr(2)});
    }
    return entries;
  }

  void Remove() const {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  std::string path_;
};

// A file of an update on its way in.
struct Staged {
  fs::path target, staged, old;
  bool had_old = false;
  bool switched = false;
};

// Creates the folders and moves every new file beside its target; false
// (with what was staged so far in |staged|) when one cannot be.
bool StageAll(const std::vector<Unpacked>& entries, std::vector<Staged>* staged,
              UnpackResult* result) {
  for (const Unpacked& e : entries) {
    if (PlaceFolder(e, result)) continue;
    std::error_code ec;
    Staged s{e.target, e.target.string() + kStagedSuffix, e.target.string() + kOldSuffix};
    fs::file_status current = fs::symlink_status(e.target, ec);
    if (fs::is_directory(current)) {
      HUB_LOG(kTag) << "up file path is " << e.target.string() << " , a folder is in the way";
      return false;
    }
    s.had_old = fs::exists(current);
    fs::remove(s.staged, ec);  // left over from an update that was cut off
    if (!MoveFile(e.scratch, s.staged, &ec)) {
      HUB_LOG(kTag) << "up file path is " << e.target.string() << " , copyfile = " << ec.value();
      return false;
    }
    staged->push_back(std::move(s));
  }
  return true;
}

std::vector<UpdateJournal::Entry> JournalEntries(const std::vector<Staged>& staged,
                                                 const fs::path& root) {
  std::vector<UpdateJournal::Entry> entries;
  for (const Staged& s : staged)
    entries.push_back({s.had_old, s.target.lexically_relative(root).string()});
  return entries;
}

// Moves each old file aside and its new one in; false at the first that
// cannot be (that one's old file is back in place).
bool SwitchAll(std::vector<Staged>* staged, const UnpackOptions& options) {
  size_t switched_count = 0;
  for (Staged& s : *staged) {
    std::error_code ec;
    if (s.had_old) {
      fs::remove(s.old, ec);
      fs::rename(s.target, s.old, ec);
      if (ec) {
        HUB_LOG(kTag) << "up file path is " << s.target.string() << " , rename = " << ec.value();
        return false;
      }
    }
    fs::rename(s.staged, s.target, ec);
    if (ec) {
      HUB_LOG(kTag) << "up file path is " << s.target.string() << " , rename = " << ec.value();
      if (s.had_old) fs::rename(s.old, s.target, ec);
      return false;
    }
    s.switched = true;
    HUB_LOG(kTag) << "up file path is " << s.target.string() << " , copyfile = 0";
    if (options.after_switch) options.after_switch(++switched_count);
  }
  return true;
}

// Back to the old files, newest switch first; staged files go.
void RestoreAll(const std::vector<Staged>& staged) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    std::error_code ec;
    if (it->switched) {
      fs::remove(it->target, ec);
      if (it->had_old) fs::rename(it->old, it->target, ec);
      if (ec) HUB_LOG(kTag) << "restore failed: " << it->target.string();
    }
    fs::remove(it->staged, ec);
  }
}

// Stage all, switch all, or restore all.
void PlaceForUpdate(const std::vector<Unpacked>& entries, const UnpackOptions& options,
                    UnpackResult* result) {
  const fs::path root(options.target_folder);
  const UpdateJournal journal(root);
  std::vector<Staged> staged;
  const bool ok = StageAll(entries, &staged, result) &&
                  journal.Write(JournalEntries(staged, root)) && SwitchAll(&staged, options);
  if (!ok) RestoreAll(staged);
  journal.Remove();
  if (!ok) {
    ++result->place_failed;
    return;
  }
  for (const Staged& s : staged) {
    if (s.had_old) DropOld(s.old.string(), options.temp_folder);
    ++result->files;
  }
}

}  // namespace

UnpackLimits LimitsForPackageSize(std::string_view text) {
  UnpackLimits limits;
  std::string s(text);
  char* end = nullptr;
  double value = std::strtod(s.c_str(), &end);
  if (s.empty() || end == s.c_str() || !(value > 0)) return limits;
  std::string unit(end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
  double scale;
  if (unit.empty() || unit == "B") {
    scale = 1;
  } else if (unit == "KB" || unit == "K") {
    scale = 1024.0;
  } else if (unit == "MB" || unit == "M") {
    scale = 1024.0 * 1024;
  } else if (unit == "GB" || unit == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else {
    return limits;
  }
  constexpr double kMin = 64.0 * 1024 * 1024, kMax = 4.0 * 1024 * 1024 * 1024;
  const double cap = std::clamp(value * scale * 32, kMin, kMax);
  limits.max_entry_bytes = limits.max_total_bytes = static_cast<uint64_t>(cap);
  return limits;
}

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

namespace {

// What the archive declares, before a byte is written: within the limits
// and the free space of the scratch and target folders.
bool FitsDeclared(zip_t* archive, const UnpackOptions& options) {
  const UnpackLimits& limits = options.limits;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  uint64_t declared = 0;
  bool too_large = false;
  for (zip_int64_t i = 0; i < count && !too_large; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
      continue;  // unreadable entries count as damaged below
    declared += st.size;
    too_large = st.size > limits.max_entry_bytes || declared > limits.max_total_bytes;
  }
  if (too_large) {
    HUB_LOG(kTag) << "package refused: declares " << declared << " bytes, over the limit of "
                  << limits.max_total_bytes << " (" << limits.max_entry_bytes << " per entry)";
    return false;
  }
  for (const std::string& folder : {options.scratch_folder, options.target_folder}) {
    std::optional<uint64_t> free = FreeSpace(options, folder);
    if (free && *free < declared) {
      HUB_LOG(kTag) << "package refused: needs " << declared << " bytes, " << *free
                    << " free in " << folder;
      return false;
    }
  }
  return true;
}

// The entry |index| as it would be placed, or std::nullopt (refused) when
// its name leaves the target folder or it is a link.
std::optional<Unpacked> AcceptedEntry(zip_t* archive, zip_uint64_t index, const std::string& name,
                                      const UnpackOptions& options, uint32_t* unix_mode) {
  std::optional<std::string> relative = SafeEntryPath(name);
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes);
  *unix_mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
  const fs::path target_root(options.target_folder);
  if (!relative || (*unix_mode & kFileTypeMask) == kSymlinkType ||
      !StaysBelow(target_root, target_root / *relative))
    return std::nullopt;
  return Unpacked{fs::path(options.scratch_folder) / *relative, target_root / *relative,
                  relative->back() == '/'};
}

// Unpacks every accepted entry into the scratch folder; what |result| says
// decides whether they may be placed.
std::vector<Unpacked> UnpackToScratch(zip_t* archive, const UnpackOptions& options,
                                      UnpackResult* result) {
  const UnpackLimits& limits = options.limits;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<Unpacked> accepted;
  uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    std::string name = raw ? raw : "";
    uint32_t unix_mode = 0;
    std::optional<Unpacked> e = AcceptedEntry(archive, index, name, options, &unix_mode);
    if (!e) {
      HUB_LOG(kTag) << "package entry refused: " << name;
      ++result->refused;
      continue;
    }
    if (e->folder) {
      accepted.push_back(std::move(*e));
      continue;
    }
    // Both limits hold for what is really written, whatever was declared.
    const uint64_t budget = std::min(limits.max_total_bytes,
                                     written + limits.max_entry_bytes);
    std::string error;
    EntryResult unpacked = UnpackEntry(archive, index, e->scratch, budget, &written, &error);
    if (unpacked == EntryResult::kTooLarge) {
      HUB_LOG(kTag) << "package refused: " << name << " " << error;
      result->too_large = true;
      break;
    }
    if (unpacked == EntryResult::kWriteFailed) {
      HUB_LOG(kTag) << "package not unpacked: " << error;
      result->write_failed = true;
      break;
    }
    if (unpacked == EntryResult::kDamaged) {
      HUB_LOG(kTag) << name << ": " << error;
      ++result->damaged;
      if (options.damaged == DamagedEntry::kStop) {
        result->stopped = true;
        break;
      }
      continue;
    }
    fs::perms mode = static_cast<fs::perms>(unix_mode & kNoGroupOtherWrite);
    if (mode == fs::perms::none) mode = static_cast<fs::perms>(EndsWithExe(name) ? 0755 : 0644);
    std::error_code ec;
    fs::permissions(e->scratch, mode, fs::perm_options::replace, ec);
    accepted.push_back(std::move(*e));
  }
  if (result->refused)
    HUB_LOG(kTag) << "package refused: " << result->refused << " entries refused";
  return accepted;
}

}  // namespace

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
  fs::create_directories(options.scratch_folder, ec);
  if (!FitsDeclared(archive, options)) {
    result.too_large = true;
    zip_discard(archive);
    return result;
  }
  std::vector<Unpacked> accepted = UnpackToScratch(archive, options, &result);
  zip_discard(archive);
  if (result.refused || result.too_large || result.stopped || result.write_failed) return result;
  if (options.update) {
    PlaceForUpdate(accepted, options, &result);
  } else {
    PlaceForInstall(accepted, &result);
  }
  return result;
}

namespace {

// Takes the files of one journal back to their old versions.
void RollBack(const fs::path& folder) {
  const UpdateJournal journal(folder);
  std::optional<std::vector<UpdateJournal::Entry>> entries = journal.Read();
  if (!entries) return;
  for (const UpdateJournal::Entry& entry : *entries) {
    const fs::path target = folder / entry.relative;
    if (!StaysBelow(folder, target)) continue;
    const std::string old = target.string() + kOldSuffix;
    std::error_code ec;
    if (entry.had_old) {
      // Without "<name>.tovu-old" the old file was never moved aside.
      if (fs::exists(fs::symlink_status(old, ec))) {
        fs::remove(target, ec);
        fs::rename(old, target, ec);
      }
    } else {
      fs::remove(target, ec);  // new with this update
    }
    fs::remove(target.string() + kStagedSuffix, ec);
  }
  journal.Remove();
  HUB_LOG(kTag) << "interrupted update taken back: " << folder.string();
}

}  // namespace

void RecoverInterruptedUpdates(const std::string& install_folder) {
  if (install_folder.empty()) return;
  std::error_code ec;
  const fs::path root(install_folder);
  std::vector<fs::path> folders = {root};
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  for (const fs::path& folder : folders) {
    const fs::path journal = folder / kJournalName;
    if (fs::is_regular_file(fs::symlink_status(journal, ec))) RollBack(folder);
  }
}

}  // namespace tovu::hub
