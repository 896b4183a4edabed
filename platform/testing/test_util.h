// Helpers shared by the platform tests.
#pragma once

#include <string>
#include <vector>

namespace tovu::platform::test {

struct ToolResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs |argv| to its end with standard input from /dev/null; |env| entries
// ("NAME=value") are added to the inherited environment.
ToolResult RunTool(const std::vector<std::string>& argv,
                   const std::vector<std::string>& env = {});

// Writes an executable script.
std::string WriteScript(const std::string& folder, const std::string& name,
                        const std::string& body);

}  // namespace tovu::platform::test
