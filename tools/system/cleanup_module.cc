// The user's caches, thumbnails, trash and the suite's old logs: listed with
// their sizes, cleaned only when asked, and only what belongs to the user
// (owned by them, reached without a link).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "tools/frame/job.h"
#include "tools/system/system_modules.h"
#include "tools/system/tree_posix.h"
#include "tools/system/volumes.h"

namespace tovu::tools::system {

namespace {

// One cleanable place. Its name is both the label the list shows and the key that items= must
// match exactly.
struct Target {
  std::string name;  // what the list shows and items= names
  std::string path;
};

// A path the user owns that is not a link.
bool Owned(const std::string& path) {
  struct stat st;
  // lstat does not follow a final link, so a link to a folder the user owns still fails the
  // S_ISLNK test and is skipped.
  return lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == getuid();
}

std::vector<std::string> Children(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* d = readdir(dir)) {
      std::string n = d->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  // Sorted so the listing order is the same on every run, whatever order readdir returns. An
  // unreadable folder gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the list in a fixed order: each owned cache subfolder as 缓存:name, then thumbnails, then
// the home trash, then each volume's per-user trash, then the *_old.log files in the install
// folder. Each path must pass Owned itself, so a link sitting directly in the cache is dropped.
std::vector<Target> Targets(const std::string& install_folder) {
  std::vector<Target> targets;
  const std::string cache = platform::UserCacheFolder();
  if (Owned(cache)) {
    for (const std::string& n : Children(cache)) {
      // Skipped here so that thumbnails are listed only once, under 缩略图, and not also as a cache
      // entry.
      if (n == "thumbnails") continue;
      if (Owned(cache + "/" + n)) targets.push_back({"缓存:" + n, cache + "/" + n});
    }
    if (Owned(cache + "/thumbnails")) targets.push_back({"缩略图", cache + "/thumbnails"});
  }
  const std::string home_trash = platform::UserDataFolder() + "/Trash";
  if (Owned(home_trash)) targets.push_back({"回收站", home_trash});
  const std::string uid = std::to_string(getuid());
  for (const Volume& v : MountedVolumes()) {
    // For the root volume base is empty, so the paths become /.Trash-UID instead of //.Trash-UID.
    const std::string base = v.mount_point == "/" ? "" : v.mount_point;
    for (const std::string& trash : {base + "/.Trash-" + uid, base + "/.Trash/" + uid})
      if (Owned(trash) && trash != home_trash) targets.push_back({"回收站:" + v.mount_point, trash});
  }
  if (!install_folder.empty() && Owned(install_folder)) {
    for (const std::string& n : Children(install_folder)) {
      const std::string path = install_folder + "/" + n;
      // The name must be longer than the 8-character suffix, so a file named just _old.log is
      // ignored. Velmora_old.log is listed and Velmora.log is not.
      if (n.size() > 8 && n.compare(n.size() - 8, 8, "_old.log") == 0 && Owned(path))
        targets.push_back({"旧日志:" + n, path});
    }
  }
  return targets;
}

// Empty when |inputs| are the user's home folder, else why not.
std::string NotTheHome(const std::vector<std::string>& inputs) {
  const std::string home = platform::HomeFolder();
  // Trailing slashes are trimmed, though a lone / stays, so home/ matches home. No input, or more
  // than one, is always refused.
  std::string input = inputs.empty() ? std::string() : inputs.front();
  while (input.size() > 1 && input.back() == '/') input.pop_back();
  if (inputs.size() == 1 && input == home) return {};
  return "只清理当前用户自己的文件夹：请选择主文件夹 " + home;
}

// The list the window shows: every entry with its size.
std::vector<CheckEntry> Scan(const std::string& install_folder, const std::vector<std::string>& inputs,
                             std::string* error) {
  std::vector<CheckEntry> entries;
  *error = NotTheHome(inputs);
  if (!error->empty()) return entries;
  // Sizes are measured on each scan, so the window shows current values.
  for (const Target& t : Targets(install_folder)) entries.push_back({t.name, HumanSize(TreeSize(t.path))});
  return entries;
}

// First checks the input, then validates every items= name before touching anything. It narrows
// the targets to the names asked for, then walks them, measuring each and, with clean=yes,
// emptying it. One failed target does not stop the others.
ItemResult Cleanup(const std::string& install_folder, const std::vector<std::string>& inputs, Job& job) {
  const std::string not_home = NotTheHome(inputs);
  if (!not_home.empty()) return ItemResult::Fail(ErrorKind::kBadInput, not_home);

  std::vector<Target> targets = Targets(install_folder);
  const std::vector<std::string> asked = SplitNames(job.option("items"));
  // A single unknown name fails the whole run before any target is sized or cleaned.
  for (const std::string& a : asked)
    if (std::none_of(targets.begin(), targets.end(), [&](const Target& t) { return t.name == a; }))
      return ItemResult::Fail(ErrorKind::kBadInput, "清单中没有 " + a);
  // An empty items= keeps every target.
  if (!asked.empty())
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const Target& t) {
                                   return std::find(asked.begin(), asked.end(), t.name) == asked.end();
                                 }),
                  targets.end());

  const bool clean = job.option("clean") == "yes";
  std::string list, failures;
  uint64_t total = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    // Cancellation is checked only between targets, so targets already cleaned stay cleaned.
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    const uint64_t size = TreeSize(targets[i].path);
    // total sums the sizes measured before cleaning, and the done message reports that sum as the
    // amount cleaned.
    total += size;
    list += (list.empty() ? "" : "；") + targets[i].name + " " + HumanSize(size);
    std::string error;
    if (clean && !EmptyOrRemove(targets[i].path, &error)) failures += (failures.empty() ? "" : "；") + error;
    job.Progress(static_cast<double>(i + 1) / static_cast<double>(targets.size()));
  }
  // Checked after the loop, so an empty list gives this message rather than a total of zero.
  if (targets.empty()) return ItemResult::Done("没有可清理的内容");
  // Any failure decides the result, even when most targets were cleaned.
  if (!failures.empty()) return ItemResult::Fail(ErrorKind::kFailed, "部分内容无法清理：" + failures);
  if (clean) return ItemResult::Done("已清理 " + HumanSize(total) + "：" + list);
  return ItemResult::Done(list + "；共 " + HumanSize(total) + "（清理请选 clean=yes，可用 items= 只选其中几项）");
}

}  // namespace

ModuleSpec CleanupModule(const std::string& install_folder) {
  ModuleSpec m;
  m.id = "c_clearup";
  m.action = "清理";
  m.inputs = {InputKind::kFolder};
  m.options = {{"clean", "清理", OptionType::kChoice, "no", 0, 0, {"no", "yes"}, {"只列出大小", "清理"}},
               {"items", "只清理这些（用逗号分隔，名字中的逗号写作 \\,；空为全部）", OptionType::kText, "", 0, 0, {}}};
  // install_folder is captured by value, so the module keeps it after the caller's string is gone.
  m.run = [install_folder](const std::vector<std::string>& inputs, Job& job) {
    return Cleanup(install_folder, inputs, job);
  };
  m.default_inputs = [] { return std::vector<std::string>{platform::HomeFolder()}; };
  // The window lists everything first and cleans only what stays ticked.
  m.check_list.scan = [install_folder](const std::vector<std::string>& inputs, std::string* error) {
    return Scan(install_folder, inputs, error);
  };
  // The window passes its ticked names back through items=, together with clean=yes from run_with.
  m.check_list.option = "items";
  m.check_list.run_with = {{"clean", "yes"}};
  m.notice =
      "本机没有C盘：这里清理当前用户的缓存（~/.cache）、缩略图、各磁盘上的回收站和本软件的旧日志。"
      "先列出各项大小，只删除勾选的项目；只处理属于当前用户的内容，从不跟随链接。";
  return m;
}

ModuleSpec GameModuleInstallModule() {
  static const char kNotNeeded[] =
      "本机不需要安装游戏组件：这些运行库只用于另一种操作系统，这个桌面上的程序由系统的软件包管理器安装所需的组件。";
  ModuleSpec m;
  m.id = "game_module_install";
  m.action = "安装";
  m.inputs = {InputKind::kFolder};
  m.notice = kNotNeeded;
  // Always fails with the same text as the notice, whatever the inputs.
  m.run = [](const std::vector<std::string>&, Job&) { return ItemResult::Fail(ErrorKind::kFailed, kNotNeeded); };
  m.default_inputs = [] { return std::vector<std::string>{platform::HomeFolder()}; };
  return m;
}

}  // namespace tovu::tools::system
