/*
 * Decide turns the program's arguments into one path and chooses what to do with it. A single
 * element is the path itself, and only its outer quotes are dropped, and only when the quoted form
 * does not exist. Several elements are joined with spaces. An empty or missing path gives kNothing
 * with exit code 0, and an existing path with no '/' gives exit code 255. Any other path is opened
 * directly, unless its last element holds kLockedSuffix; then it goes to the program in
 * own_folder. FileUri percent-encodes every byte outside a small set of letters, digits and marks.
 */
#include "open_agent/open_agent.h"

#include <filesystem>

#include "platform/paths.h"

namespace tovu::open_agent {

Decision Decide(const std::vector<std::string>& args, const std::string& own_folder) {
  Decision d;
  std::string path;
  std::error_code ec;
  if (args.size() == 1) {
    path = args[0];
    // A caller that quoted the path inside its one element.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"' &&
        !std::filesystem::exists(path, ec))
      path = path.substr(1, path.size() - 2);
  } else {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) text += (i ? " " : "") + args[i];
    path = text;
    // Any quote anywhere makes the joined text count as wrapped: its first and last characters are
    // dropped without checking them. For example, {"\"/a", "b\""} joins to "\"/a b\"" and becomes
    // "/a b".
    if (text.find('"') != std::string::npos)
      path = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
  }
  if (path.empty() || !std::filesystem::exists(path, ec)) return d;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    d.exit_code = 255;
    return d;
  }
  // The search starts after the last '/', so a suffix in an earlier element does not count. The
  // match is case-sensitive.
  if (path.find(kLockedSuffix, slash + 1) == std::string::npos) {
    d.kind = Decision::kOpen;
    d.path = path;
    return d;
  }
  d.kind = Decision::kLockery;
  d.program = platform::JoinPath(own_folder, "Lockery.exe");
  d.path = path;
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
