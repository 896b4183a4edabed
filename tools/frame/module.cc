/*
 * Looks up modules and checks option values, given by name, against a module's option specs,
 * filling in defaults for the rest. Each value is tested according to its spec's type. Integer,
 * choice, range and stroke values can fail with a message naming the option. JoinNames and
 * SplitNames pack a list of names into one option value using backslash escapes and unpack it
 * again.
 */
#include "tools/frame/module.h"

#include <algorithm>
#include <cstdlib>

#include "tools/frame/page_ranges.h"
#include "tools/frame/paint_strokes.h"

namespace tovu::tools {

// The pointer points into program.modules, so it stays valid only while that vector is unchanged.
const ModuleSpec* FindModule(const ToolProgram& program, const std::string& id) {
  for (const ModuleSpec& m : program.modules)
    if (m.id == id) return &m;
  return nullptr;
}

namespace {

bool ParseInteger(const std::string& text, long* value) {
  // At most nine characters keeps the number within int range, so the min/max comparison cannot
  // overflow. The first-character check rejects a leading space or '+', which strtol would accept:
  // "-5" passes, while " 5", "+5" and "12a" fail.
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-');
}

bool CheckValue(const OptionSpec& spec, const std::string& value, std::string* error) {
  switch (spec.type) {
    case OptionType::kText:
    case OptionType::kSecret:
    case OptionType::kFile:
      return true;
    case OptionType::kInteger: {
      long n = 0;
      if (ParseInteger(value, &n) && n >= spec.min && n <= spec.max) return true;
      *error = "选项 " + spec.name + " 应为 " + std::to_string(spec.min) + " 到 " +
               std::to_string(spec.max) + " 之间的整数";
      return false;
    }
    case OptionType::kChoice: {
      if (std::find(spec.choices.begin(), spec.choices.end(), value) != spec.choices.end())
        return true;
      std::string list;
      // Lists the allowed values joined by '|' for the message.
      for (const std::string& c : spec.choices) list += (list.empty() ? "" : "|") + c;
      *error = "选项 " + spec.name + " 应为 " + list;
      return false;
    }
    case OptionType::kRanges:
      if (value.empty() || RangesSyntaxValid(value)) return true;
      *error = "选项 " + spec.name + " 的页码范围写法不对（例如 1-3,5,8-）";
      return false;
    case OptionType::kStrokes: {
      std::vector<PaintStroke> strokes;
      std::string why;
      // The strokes are parsed only to check them; the parsed list is discarded.
      if (ParseStrokes(value, &strokes, &why)) return true;
      *error = "选项 " + spec.name + "：" + why;
      return false;
    }
  }
  // Reached only for a type value outside the enum.
  return false;
}

}  // namespace

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ',';
    for (char c : name) {
      // Commas and backslashes inside a name are escaped: {"a,b", "c"} becomes a\,b,c.
      if (c == ',' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  auto flush = [&] {
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    name.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash takes the next character literally, and a backslash at the very end is kept as
    // it is. Traced: "a\,b , c,," yields "a,b" and "c", and the empty last name is dropped.
    if (text[i] == '\\' && i + 1 < text.size()) {
      name += text[++i];
    } else if (text[i] == ',') {
      flush();
    } else {
      name += text[i];
    }
  }
  flush();
  return names;
}

bool ValidateOptions(const ModuleSpec& module, const Options& given, Options* out,
                     std::string* error) {
  Options result;
  for (const auto& [name, value] : given) {
    auto spec = std::find_if(module.options.begin(), module.options.end(),
                             [&](const OptionSpec& s) { return s.name == name; });
    if (spec == module.options.end()) {
      *error = "模块 " + module.id + " 没有选项 " + name;
      return false;
    }
    if (!CheckValue(*spec, value, error)) return false;
    result[name] = value;
  }
  // emplace leaves given values in place, so only the options that were not given receive their
  // default.
  for (const OptionSpec& spec : module.options) result.emplace(spec.name, spec.default_value);
  *out = std::move(result);
  return true;
}

}  // namespace tovu::tools
