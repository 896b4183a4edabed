// reg.exe: the usual "reg add | query | delete" forms over the suite's
// registry store (platform/registry.h), for scripts, tests and people.
// Exit code 0 on success, 1 on failure with "ERROR: ..." on standard error.
// Arguments are read in the locale's character set (UTF-8 taken as is);
// text that is neither is refused, since it could not be read back.
#include <glib.h>

#include <cctype>
#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using tovu::platform::RegHive;
using tovu::platform::RegType;
using tovu::platform::RegValue;

struct Options {
  std::string operation;
  std::string key_text;
  RegHive hive = RegHive::kCurrentUser;
  std::string path;
  std::optional<std::string> value_name;  // set by /v or /ve ("")
  std::optional<std::string> type;
  std::optional<std::string> data;
  std::string separator = "\\0";
  bool force = false;
};

int Fail(const std::string& text) {
  std::cerr << "ERROR: " << text << "\n";
  return 1;
}

int SyntaxError(const std::string& operation) {
  std::string upper = operation;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::cerr << "ERROR: Invalid syntax.\nType \"REG " << upper << " /?\" for usage.\n";
  return 1;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = Lower(answer);
  return answer == "y" || answer == "yes";
}

std::string Display(const RegValue& value) {
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return value.text;
    case RegType::kDword: {
      char text[16];
      std::snprintf(text, sizeof(text), "0x%x", value.dword);
      return text;
    }
    case RegType::kMultiSz: {
      std::string joined;
      for (size_t i = 0; i < value.multi.size(); ++i) {
        if (i) joined += "\\0";
        joined += value.multi[i];
      }
      return joined;
    }
  }
  return {};
}

void PrintValue(const std::string& name, const RegValue& value) {
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    "
            << tovu::platform::RegTypeName(value.type) << "    " << Display(value) << "\n";
}

// The value's name as stored (the lookup ignores letter case).
std::string StoredValueName(const Options& o, const std::string& name) {
  gchar* want = g_utf8_casefold(name.c_str(), -1);
  std::string stored = name;
  for (const std::string& candidate : tovu::platform::RegEnumValues(o.hive, o.path)) {
    gchar* folded = g_utf8_casefold(candidate.c_str(), -1);
    bool same = g_strcmp0(folded, want) == 0;
    g_free(folded);
    if (same) {
      stored = candidate;
      break;
    }
  }
  g_free(want);
  return stored;
}

// The key as the user typed it, with the root spelled out, as the usual
// tool echoes it.
std::string FullKey(const Options& o) {
  std::string full = tovu::platform::RegHiveName(o.hive);
  if (!o.path.empty()) full += "\\" + o.path;
  return full;
}

std::optional<RegValue> MakeValue(const Options& o) {
  std::optional<RegType> type = tovu::platform::RegTypeFromName(o.type.value_or("REG_SZ"));
  if (!type) return std::nullopt;
  std::string data = o.data.value_or("");
  switch (*type) {
    case RegType::kSz:
      return RegValue::Sz(data);
    case RegType::kExpandSz:
      return RegValue::ExpandSz(data);
    case RegType::kDword: {
      if (data.empty()) data = "0";
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(data.c_str(), &end, 0);
      if (*end != '\0' || errno != 0 || n > 0xFFFFFFFFull || data[0] == '-') return std::nullopt;
      return RegValue::Dword(static_cast<uint32_t>(n));
    }
    case RegType::kMultiSz: {
      std::vector<std::string> parts;
      if (!data.empty()) {
        size_t start = 0;
        while (true) {
          size_t at = data.find(o.separator, start);
          parts.push_back(data.substr(start, at == std::string::npos ? std::string::npos : at - start));
          if (at == std::string::npos) break;
          start = at + o.separator.size();
        }
      }
      return RegValue::MultiSz(parts);
    }
  }
  return std::nullopt;
}

int Add(const Options& o) {
  if (o.path.empty()) return Fail("Invalid key name.");
  std::string error;
  if (!o.value_name) {
    if (o.type || o.data) return SyntaxError(o.operation);
    if (!tovu::platform::RegCreateKey(o.hive, o.path, &error)) return Fail(error);
  } else {
    std::optional<RegValue> value = MakeValue(o);
    if (!value) return SyntaxError(o.operation);
    if (!o.force && tovu::platform::RegQueryValue(o.hive, o.path, *o.value_name) &&
        !Confirm("Value " + (o.value_name->empty() ? std::string("(Default)") : *o.value_name) +
                 " exists, overwrite")) {
      std::cout << "The operation was cancelled by the user.\n";
      return 0;
    }
    if (!tovu::platform::RegSetValue(o.hive, o.path, *o.value_name, *value, &error)) {
      return Fail(error);
    }
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int Query(const Options& o) {
  if (o.type || o.data || o.force) return SyntaxError(o.operation);
  const char* kNotFound = "The system was unable to find the specified registry key or value.";
  if (!o.path.empty() && !tovu::platform::RegKeyExists(o.hive, o.path)) return Fail(kNotFound);
  if (o.value_name) {
    std::optional<RegValue> value = tovu::platform::RegQueryValue(o.hive, o.path, *o.value_name);
    if (!value) return Fail(kNotFound);
    std::cout << "\n" << FullKey(o) << "\n";
    PrintValue(StoredValueName(o, *o.value_name), *value);
    std::cout << "\n";
    return 0;
  }
  std::cout << "\n" << FullKey(o) << "\n";
  if (!o.path.empty()) {
    for (const std::string& name : tovu::platform::RegEnumValues(o.hive, o.path)) {
      if (auto value = tovu::platform::RegQueryValue(o.hive, o.path, name)) PrintValue(name, *value);
    }
  }
  std::cout << "\n";
  for (const std::string& sub : tovu::platform::RegEnumSubkeys(o.hive, o.path)) {
    std::cout << FullKey(o) << "\\" << sub << "\n";
  }
  return 0;
}

int Delete(const Options& o) {
  if (o.type || o.data) return SyntaxError(o.operation);
  if (o.path.empty()) return Fail("Invalid key name.");
  const char* kNotFound = "The system was unable to find the specified registry key or value.";
  if (!tovu::platform::RegKeyExists(o.hive, o.path)) return Fail(kNotFound);
  std::string error;
  if (o.value_name) {
    if (!tovu::platform::RegQueryValue(o.hive, o.path, *o.value_name)) return Fail(kNotFound);
    std::string shown = o.value_name->empty() ? "(Default)" : *o.value_name;
    if (!o.force && !Confirm("Delete the registry value " + shown)) {
      std::cout << "The operation was cancelled by the user.\n";
      return 0;
    }
    if (!tovu::platform::RegDeleteValue(o.hive, o.path, *o.value_name, &error)) return Fail(error);
  } else {
    if (!o.force && !Confirm("Permanently delete the registry key " + FullKey(o))) {
      std::cout << "The operation was cancelled by the user.\n";
      return 0;
    }
    if (!tovu::platform::RegDeleteTree(o.hive, o.path, &error)) return Fail(error);
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// |arg| as UTF-8: converted from the locale's character set when that is
// not UTF-8, else taken when already UTF-8; nullopt when it is neither.
std::optional<std::string> ArgumentText(const char* arg) {
  const char* charset = nullptr;
  if (!g_get_charset(&charset)) {
    gchar* converted = g_locale_to_utf8(arg, -1, nullptr, nullptr, nullptr);
    if (converted) {
      std::string text = converted;
      g_free(converted);
      return text;
    }
  }
  if (g_utf8_validate(arg, -1, nullptr)) return std::string(arg);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::optional<std::string> text = ArgumentText(argv[i]);
    if (!text) {
      return Fail("Argument " + std::to_string(i) +
                  " is not text in the current locale's character set.");
    }
    args.push_back(*text);
  }
  std::vector<char*> utf8_argv;
  for (std::string& a : args) utf8_argv.push_back(a.data());
  argv = utf8_argv.data();

  if (argc < 3) {
    std::cerr << "ERROR: Invalid syntax.\nUsage: reg add|query|delete <key> [/v name | /ve] "
                 "[/t type] [/d data] [/s separator] [/f]\n";
    return 1;
  }
  Options o;
  o.operation = Lower(argv[1]);
  if (o.operation != "add" && o.operation != "query" && o.operation != "delete") {
    return Fail("Invalid syntax.");
  }
  o.key_text = argv[2];
  if (!tovu::platform::ParseRegKey(o.key_text, &o.hive, &o.path)) return Fail("Invalid key name.");
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    std::string flag = Lower(arg);
    if (!flag.empty() && flag[0] == '-') flag[0] = '/';
    bool has_next = i + 1 < argc;
    if (flag == "/v" && has_next && !o.value_name) {
      o.value_name = argv[++i];
    } else if (flag == "/ve" && !o.value_name) {
      o.value_name = "";
    } else if (flag == "/t" && has_next && !o.type) {
      o.type = argv[++i];
    } else if (flag == "/d" && has_next && !o.data) {
      o.data = argv[++i];
    } else if (flag == "/s" && has_next && o.operation == "add") {
      o.separator = argv[++i];
      if (o.separator.empty()) return SyntaxError(o.operation);
    } else if (flag == "/f") {
      o.force = true;
    } else {
      return SyntaxError(o.operation);
    }
  }
  if (o.type && !tovu::platform::RegTypeFromName(*o.type)) {
    return Fail("Invalid syntax. Unsupported type " + *o.type + ".");
  }
  if (o.operation == "add") return Add(o);
  if (o.operation == "query") return Query(o);
  return Delete(o);
}
