// The largest files under a folder, listed, and moved to another folder or
// disk when asked; the volumes with their space.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/frame/job.h"
#include "tools/system/move_file.h"
#include "tools/system/system_modules.h"
#include "tools/system/treemap.h"
#include "tools/frame/safe_output.h"
#include "tools/system/tree_posix.h"
#include "tools/system/volumes.h"

namespace tovu::tools::system {

namespace {

// A file path with its size in bytes. Drives reuses it for the total of each top-level entry.
struct Found {
  std::string path;
  uint64_t size;
};

// Strips trailing slashes but keeps a lone "/": "/data//" becomes "/data" and "/" stays "/".
std::string Trim(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

ItemResult LargeFileMove(const std::vector<std::string>& inputs, Job& job) {
  const std::string root = Trim(inputs.front());
  const std::string to = Trim(job.option("to"));
  // Converts megabytes to bytes by shifting 20 bits, so min_mb 100 gives 104857600.
  const uint64_t min_bytes = static_cast<uint64_t>(job.int_option("min_mb")) << 20;
  const size_t count = static_cast<size_t>(job.int_option("count"));
  if (!to.empty()) {
    struct stat st;
    // The target is checked before the walk, so a missing folder fails without any scan.
    if (stat(to.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return ItemResult::Fail(ErrorKind::kOutputFolder, "目标文件夹不存在：" + to);
  }
  std::vector<Found> found;
  if (!WalkFiles(root, job.cancel_flag(), [&](const std::string& path, uint64_t size) {
        if (size < min_bytes) return;
        // Files already inside the target are skipped. The trailing slash keeps "/mnt/back" from
        // matching "/mnt/backup/x".
        if (!to.empty() && path.rfind(to + "/", 0) == 0) return;  // already there
        found.push_back({path, size});
      }))
    return ItemResult::Fail(ErrorKind::kUnreadable, "无法读取文件夹 " + root);
  if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  // Largest first. Equal sizes are ordered by path so the listing comes out the same each time.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.size != b.size ? a.size > b.size : a.path < b.path;
  });
  // Keeps only the |count| largest, for example 20 out of 500 matches.
  if (found.size() > count) found.resize(count);
  if (found.empty()) return ItemResult::Done("没有不小于 " + job.option("min_mb") + " MB 的文件");

  std::string list;
  for (const Found& f : found) list += (list.empty() ? "" : "；") + f.path + " " + HumanSize(f.size);
  // With no target this is a listing only, and nothing is moved.
  if (to.empty()) return ItemResult::Done(list + "（搬移请填写 to= 目标文件夹）");

  const bool leave_link = job.option("link") == "yes";
  for (size_t i = 0; i < found.size(); ++i) {
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    std::string error;
    // Files move one at a time, largest first. The first failure stops the run, and the files
    // moved before it stay moved.
    std::string placed = MoveFileTo(found[i].path, to, MoveMode::kAuto, job.cancel_flag(), &error);
    if (placed.empty()) return ItemResult::Fail(ErrorKind::kFailed, "搬移 " + found[i].path + " 失败：" + error);
    // Recorded before the link step, so a placed file is reported even when the link cannot be
    // made.
    job.AddPlacedOutput(placed);
    // The link goes at the old path, which MoveFileTo has just freed by removing the original.
    if (leave_link && symlink(placed.c_str(), found[i].path.c_str()) != 0)
      return ItemResult::Fail(ErrorKind::kFailed, "已搬移到 " + placed + "，但无法在原处留下链接：" +
                                                      std::strerror(errno));
    // Progress is the fraction of files moved, so finishing the 3rd of 4 reports 0.75.
    job.Progress(static_cast<double>(i + 1) / static_cast<double>(found.size()));
  }
  return ItemResult::Done("已搬移：" + list);
}

ItemResult Drives(const std::vector<std::string>& inputs, Job& job) {
  std::string list;
  // Used space is total minus free, clamped so that a free figure above the total gives 0 instead
  // of wrapping around.
  for (const Volume& v : MountedVolumes())
    list += (list.empty() ? "" : "；") + v.mount_point + "（" + v.type + "，" + v.device + "）已用 " +
            HumanSize(v.total - std::min(v.total, v.free)) + " / 共 " + HumanSize(v.total) + "，可用 " +
            HumanSize(v.free);
  if (job.option("sizes") == "yes") {
    const std::string root = Trim(inputs.front());
    std::vector<Found> entries;
    if (!WalkFiles(root, job.cancel_flag(), [&](const std::string& path, uint64_t size) {
          // Charge each file to the entry of |root| it lies under.
          std::string rest = path.substr(root == "/" ? 1 : root.size() + 1);
          std::string top = (root == "/" ? "" : root) + "/" + rest.substr(0, rest.find('/'));
          // Linear search over entries, which hold one item per top-level entry of root.
          auto it = std::find_if(entries.begin(), entries.end(), [&](const Found& f) { return f.path == top; });
          if (it == entries.end()) entries.push_back({top, size});
          else it->size += size;
        }))
      return ItemResult::Fail(ErrorKind::kUnreadable, "无法读取文件夹 " + root);
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) { return a.size > b.size; });
    list += "。" + root + " 中：";
    // The text names at most 20 entries.
    for (size_t i = 0; i < entries.size() && i < 20; ++i)
      list += (i ? "；" : "") + entries[i].path + " " + HumanSize(entries[i].size);
    // The picture: the 30 largest entries, the rest as one box.
    std::vector<SizedEntry> boxes;
    uint64_t rest = 0;
    // Entries are already sorted largest first, so the first 30 non-empty ones get their own box
    // and the rest are summed into one. Zero sizes are left out because LayOut takes sizes above
    // 0.
    for (const Found& e : entries) {
      if (e.size == 0) continue;
      if (boxes.size() < 30) boxes.push_back({e.path.substr(e.path.find_last_of('/') + 1), e.size});
      else rest += e.size;
    }
    if (rest > 0) boxes.push_back({"其他", rest});
    if (!boxes.empty()) {
      ItemResult failure;
      // A root of "/" is given a named stem instead of a bare slash.
      const std::string png = job.NewOutput(OutputStem(root == "/" ? "/根目录" : root, "占用"), ".png", &failure);
      if (png.empty()) return failure;
      // A drawing failure is reported as an I/O write failure in the output folder.
      if (!DrawTreemap(boxes, root + " 的空间占用", 1200, 800, png)) return WriteFailure(EIO, job.out_folder());
    }
  }
  // Reached with an empty list only when no volume was read and sizes was not asked for, because
  // the sizes branch always appends text.
  if (list.empty()) return ItemResult::Fail(ErrorKind::kFailed, "无法读取已挂载的磁盘");
  return ItemResult::Done(list);
}

}  // namespace

ModuleSpec LargeFileMoveModule() {
  ModuleSpec m;
  m.id = "largefile_move";
  m.action = "搬家";
  m.inputs = {InputKind::kFolder};
  // min_mb defaults to 100 and count to 20. An empty "to" means list only, which LargeFileMove
  // checks.
  m.options = {{"min_mb", "最小（MB）", OptionType::kInteger, "100", 1, 1 << 20, {}},
               {"count", "最多列出", OptionType::kInteger, "20", 1, 10000, {}},
               {"to", "搬到文件夹（空为只列出）", OptionType::kText, "", 0, 0, {}},
               {"link", "在原处留下链接", OptionType::kChoice, "no", 0, 0, {"no", "yes"}, {"不留", "留下链接"}}};
  m.run = LargeFileMove;
  m.notice = "找出文件夹中最大的文件；填写目标文件夹后才搬移。跨磁盘搬移时先复制、核对内容，再删除原文件。";
  return m;
}

ModuleSpec DriveModule() {
  ModuleSpec m;
  m.id = "drive_manage";
  m.action = "磁盘";
  m.inputs = {InputKind::kFolder};
  m.options = {{"sizes", "统计文件夹中各项的大小（并画出占用图）", OptionType::kChoice, "no", 0, 0, {"no", "yes"},
                {"不统计", "统计"}}};
  m.run = Drives;
  // When no folder is given, this module starts on "/".
  m.default_inputs = [] { return std::vector<std::string>{"/"}; };
  m.notice = "这个桌面上的驱动程序随系统内核提供，无需单独管理：这里列出已挂载的磁盘及其已用和可用空间，"
             "并可统计一个文件夹中各项的大小。";
  return m;
}

}  // namespace tovu::tools::system
