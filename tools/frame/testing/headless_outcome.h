// A headless run of a tool program as the tools' tests read it: the exit
// code, the lines it printed ("ok|failed|note <TAB> input <TAB> ...") and
// its standard error. For tests only.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"

namespace tovu::tools {

struct HeadlessOutcome {
  int code = -1;
  std::vector<std::string> lines;
  std::string err;

  // The tab-separated fields of line |i|.
  std::vector<std::string> Fields(size_t i) const {
    std::vector<std::string> fields;
    std::stringstream ss(lines.at(i));
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    return fields;
  }
  // Output paths of line |i|; none unless it is an "ok" line.
  std::vector<std::string> Outputs(size_t i) const {
    std::vector<std::string> fields = Fields(i);
    if (fields.size() < 2 || fields[0] != "ok") return {};
    return std::vector<std::string>(fields.begin() + 2, fields.end());
  }
  // The first output of line |i|, or "".
  std::string Output(size_t i = 0) const {
    std::vector<std::string> o = Outputs(i);
    return o.empty() ? std::string() : o.front();
  }
  // The first "note" line, or "".
  std::string Note() const {
    for (const std::string& l : lines)
      if (l.rfind("note\t", 0) == 0) return l;
    return {};
  }
  // Everything printed, for failure messages.
  std::string All() const {
    std::string s = err;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
};

inline HeadlessOutcome RunHeadlessCaptured(const ToolProgram& program, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  HeadlessOutcome r;
  r.code = RunHeadless(program, args, out, err);
  r.lines = tovu::testing::SplitLines(out.str());
  r.err = err.str();
  return r;
}

}  // namespace tovu::tools
