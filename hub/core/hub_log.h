// The hub's log: glog with the program name "Velmora", one file
// "Velmora.log" in the installation folder, the previous run's file kept as
// "Velmora_old.log".
//
// Lines carry the writer's source tag: HUB_LOG("velmora") << "Client Start------";
//
// Contract: StartHubLog and StopHubLog run once each, on the user-interface
// thread; HUB_LOG may be used from any thread in between (before StartHubLog
// glog writes to standard error).
#pragma once

#include <string>

#include <glog/logging.h>

#define HUB_LOG(tag) LOG(INFO) << "[" << (tag) << "] "

namespace tovu::hub {

inline constexpr char kLogProgramName[] = "Velmora";

// Renames "<folder>/Velmora.log" to "Velmora_old.log" (deleting an older
// one first; when the rename fails the log is deleted), then starts glog
// writing to "<folder>/Velmora.log". Lines are written through at once.
// |keep_earlier_lines|: no rename, the lines go on after the file's (the
// same hub changing between its window and the tray keeper).
void StartHubLog(const std::string& install_folder, bool keep_earlier_lines = false);
void StopHubLog();

}  // namespace tovu::hub
