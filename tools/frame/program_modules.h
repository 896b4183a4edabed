// A tool program's modules as the catalogue shows them: catalogue order,
// the page's names and the statistics numbers that " -f=" carries.
//
// Pure lookups on the catalogue tables; any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/frame/module.h"

namespace tovu::tools {

struct ModuleEntry {
  const ModuleSpec* spec;
  std::string label;  // the page's name, e.g. "PDF合并"
  int stats_number;   // 0: none
};

// The modules of |program|'s catalogue package that the program implements,
// in catalogue order.
std::vector<ModuleEntry> OrderedModules(const ToolProgram& program);

// Index into |modules| for a " -f=" event id: the module whose statistics
// number is the id's last three characters; 0 when none matches.
size_t ModuleForEventId(const std::vector<ModuleEntry>& modules, const std::string& event_id);

}  // namespace tovu::tools
