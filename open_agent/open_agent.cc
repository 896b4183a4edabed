#include "open_agent/open_agent.h"

#include <filesystem>

#include "platform/paths.h"

namespace tovu::open_agent {

Decision Decide(const std::string& command_text, const std::string& own_folder) {
  Decision d;
  std::string path = command_text;
  if (command_text.find('"') != std::string::npos)
    path = command_text.size() >= 2 ? command_text.substr(1, command_text.size() - 2) : "";
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return d;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    d.exit_code = 255;
    return d;
  }
  if (path.find(kLockedSuffix, slash + 1) == std::string::npos) {
    d.kind = Decision::kOpen;
    d.path = path;
    return d;
  }
  d.kind = Decision::kLockery;
  d.program = platform::JoinPath(own_folder, "Lockery.exe");
  d.parameters = path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
  return d;
}

std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace tovu::open_agent
