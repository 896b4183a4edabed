// The tool's settings file: "<user config>/TovuSoft/tools/<program>.ini"
// (GLib key file; group = module id). Holds the output folder chosen per
// module.
//
// Thread: any; each call reads or writes the whole file. A write goes to a
// temporary file that is renamed into place.
#pragma once

#include <string>

namespace tovu::tools {

std::string SettingsPath(const std::string& program);

// Empty when none was chosen (outputs go beside the inputs).
std::string LoadOutputFolder(const std::string& program, const std::string& module);
// An empty |folder| forgets the choice. False when the file cannot be written.
bool SaveOutputFolder(const std::string& program, const std::string& module,
                      const std::string& folder);

}  // namespace tovu::tools
