#include "common/file_list.h"

namespace tovu {
namespace {

std::string Unescape(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '%' && i + 2 < piece.size()) {
      const std::string_view code = piece.substr(i + 1, 2);
      if (code == "3F" || code == "3f") {
        out.push_back('?');
        i += 2;
        continue;
      }
      if (code == "25") {
        out.push_back('%');
        i += 2;
        continue;
      }
    }
    out.push_back(piece[i]);
  }
  return out;
}

}  // namespace

std::string EscapeListPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '%') {
      out += "%25";
    } else if (c == '?') {
      out += "%3F";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string JoinFileList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += EscapeListPath(path) + "?";
  return list;
}

std::vector<std::string> SplitFileList(std::string_view list) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find('?', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) paths.push_back(Unescape(list.substr(start, end - start)));
    start = end + 1;
  }
  return paths;
}

}  // namespace tovu
