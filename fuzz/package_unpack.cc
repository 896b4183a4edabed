// A downloaded package as it reaches the unpacker: entries, names, links,
// modes and sizes all come from the archive. Each input is unpacked into a
// fresh scratch and target folder inside a private work folder, which is
// removed afterwards.
#include <glog/logging.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hub/cloud/package_unpack.h"

using namespace tovu::hub;
namespace fs = std::filesystem;

namespace {

const fs::path& WorkRoot() {
  static const fs::path root = [] {
    FLAGS_minloglevel = google::GLOG_ERROR;  // a log line per refused entry is noise here
    fs::path p = fs::temp_directory_path() / ("tovu-fuzz-unpack-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    std::atexit([] { fs::remove_all(WorkRoot()); });
    return p;
  }();
  return root;
}

// Nothing may appear outside the work folder's own three names, no link
// may be created, and no file may be writable by group or others.
void CheckWorkFolder(const fs::path& work) {
  for (const auto& e : fs::directory_iterator(work)) {
    const std::string name = e.path().filename().string();
    if (name != "pkg.zip" && name != "scratch" && name != "target") std::abort();
  }
  if (!fs::exists(work / "target")) return;
  for (const auto& e : fs::recursive_directory_iterator(work / "target")) {
    if (e.is_symlink()) std::abort();
    if (e.is_regular_file() &&
        (e.status().permissions() & (fs::perms::group_write | fs::perms::others_write)) !=
            fs::perms::none) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path work = WorkRoot() / "w";
  fs::create_directories(work);
  {
    std::ofstream out(work / "pkg.zip", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  UnpackOptions options;
  options.zip_path = (work / "pkg.zip").string();
  options.scratch_folder = (work / "scratch").string();
  options.target_folder = (work / "target").string();
  options.temp_folder = (work / "scratch").string();
  // Small limits, so sizes near them are reached.
  options.limits = {1 << 20, 2 << 20};
  options.update = size > 0 && (data[size - 1] & 1);
  options.damaged = options.update ? DamagedEntry::kStop : DamagedEntry::kSkip;
  options.free_space = [](const std::string&) { return std::optional<uint64_t>(8 << 20); };
  const UnpackResult result = UnpackPackage(options);
  if (result.too_large && result.files != 0) std::abort();  // refused means nothing placed
  CheckWorkFolder(work);
  fs::remove_all(work);
  return 0;
}
