// The web engine's helper processes that this test process started (Linux:
// read from /proc).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tovu::testing {

// Kernel names of the engine's processes (cut to 15 characters).
inline constexpr char kEngineWebProcess[] = "WebKitWebProces";
inline constexpr char kEngineNetworkProcess[] = "WebKitNetworkPr";

// Live (not zombie) children of this process whose kernel name starts with
// |name|.
inline int CountChildProcesses(const std::string& name) {
  const std::string self = std::to_string(getpid());
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;  // not a process
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.compare(open + 1, name.size(), name) != 0) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z") ++count;
  }
  closedir(proc);
  return count;
}

}  // namespace tovu::testing
