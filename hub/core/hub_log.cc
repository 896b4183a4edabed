#include "hub/core/hub_log.h"

#include <filesystem>

#include "platform/paths.h"

namespace tovu::hub {

void StartHubLog(const std::string& install_folder, bool keep_earlier_lines) {
  namespace fs = std::filesystem;
  const std::string log = platform::JoinPath(install_folder, std::string(kLogProgramName) + ".log");
  const std::string old_log =
      platform::JoinPath(install_folder, std::string(kLogProgramName) + "_old.log");
  std::error_code error;
  if (!keep_earlier_lines) {
    fs::remove(old_log, error);
    if (fs::exists(log, error)) {
      fs::rename(log, old_log, error);
      if (error) fs::remove(log, error);
    }
  }

  FLAGS_logtostderr = false;
  FLAGS_alsologtostderr = false;
  FLAGS_logbufsecs = 0;  // support reads the file while the hub runs
  FLAGS_timestamp_in_logfile_name = false;
  google::InitGoogleLogging(kLogProgramName);
  // Every severity goes to the one INFO file; no per-severity files or links.
  google::SetLogDestination(google::GLOG_INFO, log.c_str());
  google::SetLogDestination(google::GLOG_WARNING, "");
  google::SetLogDestination(google::GLOG_ERROR, "");
  google::SetLogDestination(google::GLOG_FATAL, "");
  google::SetLogSymlink(google::GLOG_INFO, "");
  google::SetLogFilenameExtension("");
}

void StopHubLog() { google::ShutdownGoogleLogging(); }

}  // namespace tovu::hub
