#include "platform/shortcut.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"

namespace tovu::platform {
namespace {

constexpr char kGroup[] = "Desktop Entry";

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string QuoteExecWord(const std::string& word) {
  static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  bool quote = word.empty() || word.find_first_of(kReserved) != std::string::npos;
  if (quote) out += '"';
  for (char c : word) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';  // a literal percent is written doubled
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::optional<std::vector<std::string>> SplitExec(const std::string& exec) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ' || exec[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    bool literal = false;  // the word had more than field codes
    if (exec[i] == '"') {
      literal = true;
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        char c = exec[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\' && i + 1 < exec.size()) {
          word += exec[i + 1];
          i += 2;
          continue;
        }
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
          word += '%';
          i += 2;
          continue;
        }
        word += c;
        ++i;
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
        char c = exec[i];
        if (c == '%' && i + 1 < exec.size()) {
          if (exec[i + 1] == '%') {
            word += '%';
            literal = true;
          }
          i += 2;  // a field code (%f, %U, ...) is filled by launchers; dropped here
          continue;
        }
        word += c;
        literal = true;
        ++i;
      }
    }
    if (literal) words.push_back(std::move(word));
  }
  return words;
}

bool WriteShortcut(const std::string& path, const Shortcut& shortcut, std::string* error) {
  if (shortcut.target.empty()) {
    if (error) *error = "shortcut without target";
    return false;
  }
  std::string exec = QuoteExecWord(shortcut.target);
  for (const std::string& arg : SplitCommandLine(shortcut.arguments)) {
    exec += ' ';
    exec += QuoteExecWord(arg);
  }
  GKeyFile* kf = g_key_file_new();
  g_key_file_set_string(kf, kGroup, "Type", "Application");
  g_key_file_set_string(kf, kGroup, "Version", "1.0");
  g_key_file_set_string(kf, kGroup, "Name", shortcut.name.c_str());
  g_key_file_set_string(kf, kGroup, "Exec", exec.c_str());
  if (!shortcut.icon.empty()) g_key_file_set_string(kf, kGroup, "Icon", shortcut.icon.c_str());
  if (!shortcut.working_folder.empty()) {
    g_key_file_set_string(kf, kGroup, "Path", shortcut.working_folder.c_str());
  }
  g_key_file_set_boolean(kf, kGroup, "Terminal", FALSE);
  gsize length = 0;
  gchar* data = g_key_file_to_data(kf, &length, nullptr);
  g_key_file_free(kf);

  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    ok = fchmod(fd, 0755) == 0 && WriteAll(fd, data, length);
    close(fd);
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
  }
  g_free(data);
  if (!ok && error) *error = "cannot write " + path + ": " + strerror(errno);
  return ok;
}

std::optional<Shortcut> ReadShortcut(const std::string& path) {
  GKeyFile* kf = g_key_file_new();
  std::optional<Shortcut> result;
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, kGroup, "Exec", nullptr);
    std::optional<std::vector<std::string>> words;
    if (exec) words = SplitExec(exec);
    if (words && !words->empty()) {
      Shortcut shortcut;
      shortcut.target = words->front();
      words->erase(words->begin());
      shortcut.arguments = JoinCommandLine(*words);
      auto get = [&](const char* key) {
        gchar* value = g_key_file_get_string(kf, kGroup, key, nullptr);
        std::string text = value ? value : "";
        g_free(value);
        return text;
      };
      shortcut.name = get("Name");
      shortcut.icon = get("Icon");
      shortcut.working_folder = get("Path");
      result = std::move(shortcut);
    }
    g_free(exec);
  }
  g_key_file_free(kf);
  return result;
}

std::optional<std::string> ReadShortcutTarget(const std::string& path) {
  std::optional<Shortcut> shortcut = ReadShortcut(path);
  if (!shortcut) return std::nullopt;
  return shortcut->target;
}

bool DeleteShortcut(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace tovu::platform
