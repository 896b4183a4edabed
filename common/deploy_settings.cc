#include "common/deploy_settings.h"

#include <map>

#include "common/file_io.h"

namespace tovu {
namespace {

static_assert(kDefaultLaunchKey.size() == kLaunchKeyLength);
static_assert(kDefaultLoginPageKey.size() == kLoginPageKeyLength);
static_assert(kDefaultCaptureEngineKey.size() == kCaptureEngineKeyLength);
static_assert(kDefaultStatsSalt.size() == kStatsSaltLength);

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "group/key" -> value.
std::map<std::string, std::string> ParseIni(std::string_view text) {
  std::map<std::string, std::string> values;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string group;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      group = std::string(Trim(line.substr(1, close == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : close - 1)));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
        value = value.substr(0, i);
        break;
      }
    }
    const std::string key = group + "/" + std::string(Trim(line.substr(0, eq)));
    values.emplace(key, std::string(Trim(value)));  // first one wins
  }
  return values;
}

bool IsPrintableAscii(std::string_view s) {
  for (char c : s) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool IsAsciiLetters(std::string_view s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

bool IsHost(std::string_view s) {
  const bool scheme = s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0;
  return scheme && s.find_first_of(" \t\"'") == std::string_view::npos &&
         s.size() > std::string_view("https://").size();
}

bool IsKey(std::string_view s, size_t length) {
  return s.size() == length && IsPrintableAscii(s);
}

bool IsCaptureKey(std::string_view s) {
  return s.size() == kCaptureEngineKeyLength && IsAsciiLetters(s);
}

// Anything that reads back unchanged: no line break, no " ;" comment start,
// no blanks at the ends.
bool IsPath(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos &&
         s.find(" ;") == std::string_view::npos &&
         s.find("\t;") == std::string_view::npos && Trim(s) == s;
}

std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

struct Field {
  const char* group;
  const char* key;
  std::string DeploySettings::*member;
  const char* rule;
  bool (*valid)(std::string_view);
};

const Field kFields[] = {
    {"hosts", "web", &DeploySettings::web_host, "an http:// or https:// address", IsHost},
    {"hosts", "account", &DeploySettings::account_host, "an http:// or https:// address", IsHost},
    {"hosts", "stats", &DeploySettings::stats_host, "an http:// or https:// address", IsHost},
    {"tls", "ca_file", &DeploySettings::ca_file, "a path without \" ;\"", IsPath},
    {"keys", "launch", &DeploySettings::launch_key, "16 ASCII characters",
     [](std::string_view s) { return IsKey(s, kLaunchKeyLength); }},
    {"keys", "login_page", &DeploySettings::login_page_key, "16 ASCII characters",
     [](std::string_view s) { return IsKey(s, kLoginPageKeyLength); }},
    {"keys", "capture_engine", &DeploySettings::capture_engine_key, "15 ASCII letters",
     IsCaptureKey},
    {"keys", "stats_salt", &DeploySettings::stats_salt, "17 ASCII characters",
     [](std::string_view s) { return IsKey(s, kStatsSaltLength); }},
};

std::string Describe(const Field& f) {
  return std::string("[") + f.group + "] " + f.key + " must be " + f.rule;
}

}  // namespace

DeploySettings LoadDeploySettings(const std::string& folder,
                                  std::vector<std::string>* warnings) {
  DeploySettings settings;
  const std::string path = folder + "/" + std::string(kDeployFileName);
  std::string text;
  if (!ReadFileBytes(path, &text)) {
    if (warnings) {
      warnings->push_back(path + " not readable; using development defaults");
    }
    return settings;
  }
  const auto values = ParseIni(text);
  for (const Field& f : kFields) {
    auto it = values.find(std::string(f.group) + "/" + f.key);
    if (it == values.end()) continue;
    std::string value = it->second;
    if (value.empty()) continue;  // present but blank: keep the default
    if (!f.valid(value)) {
      if (warnings) warnings->push_back(Describe(f) + "; using the default");
      continue;
    }
    settings.*f.member =
        f.valid == IsHost ? StripTrailingSlashes(std::move(value)) : value;
  }
  return settings;
}

bool ValidateDeploySettings(const DeploySettings& settings,
                            std::vector<std::string>* problems) {
  bool ok = true;
  for (const Field& f : kFields) {
    const std::string& value = settings.*f.member;
    if (!f.valid(value)) {
      ok = false;
      if (problems) problems->push_back(Describe(f));
    }
  }
  return ok;
}

bool WriteDeploySettings(const std::string& folder,
                         const DeploySettings& settings, std::string* error) {
  std::vector<std::string> problems;
  if (!ValidateDeploySettings(settings, &problems)) {
    if (error) *error = problems.front();
    return false;
  }
  std::string text = "; Deployment settings of this installation.\n";
  const char* group = "";
  for (const Field& f : kFields) {
    if (std::string_view(group) != f.group) {
      group = f.group;
      text += std::string("[") + group + "]\n";
    }
    text += std::string(f.key) + "=" + settings.*f.member + "\n";
  }
  return ReplaceFileContents(folder + "/" + std::string(kDeployFileName), text,
                             0600, error);
}

}  // namespace tovu
