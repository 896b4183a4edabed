/*
 * Lists a program's modules in catalogue order and maps event ids back to an index in that list.
 */
#include "tools/frame/program_modules.h"

#include <cctype>

#include "common/text.h"
#include "hub/core/catalogue.h"

namespace tovu::tools {

std::vector<ModuleEntry> OrderedModules(const ToolProgram& program) {
  std::vector<ModuleEntry> out;
  const std::u16string package = Utf8ToUtf16(program.package);
  for (const hub::ModuleRow& row : hub::ModuleTable()) {
    if (row.package != package) continue;
    // Keeps only catalogue rows of this package whose id the program defines, with the catalogue's
    // label and stats number.
    if (const ModuleSpec* spec = FindModule(program, Utf16ToUtf8(row.id)))
      out.push_back({spec, Utf16ToUtf8(row.label), row.stats_number});
  }
  return out;
}

size_t ModuleForEventId(const std::vector<ModuleEntry>& modules, const std::string& event_id) {
  // Index 0 is returned for short, malformed or unmatched ids, and a stats number of 0 never
  // matches. Example: "ev 12" ends in " 12", which is read as 12.
  if (event_id.size() < 3) return 0;
  const std::string tail = event_id.substr(event_id.size() - 3);
  int number = 0;
  for (char c : tail) {
    if (c == ' ') continue;  // "%3d" pads with spaces
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    number = number * 10 + (c - '0');
  }
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i].stats_number != 0 && modules[i].stats_number == number) return i;
  return 0;
}

}  // namespace tovu::tools
