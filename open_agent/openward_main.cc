// Openward.exe <path>: see open_agent.h.
#include <string>
#include <vector>

#include "open_agent/open_agent.h"
#include "platform/paths.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using tovu::open_agent::Decision;
  Decision d = tovu::open_agent::Decide(std::vector<std::string>(argv + 1, argv + argc),
                                        tovu::platform::InstallFolder());
  if (d.kind == Decision::kOpen) {
    tovu::platform::ShellOpen(tovu::open_agent::FileUri(d.path));
  } else if (d.kind == Decision::kLockery) {
    // One argument element: a name with quotes or spaces stays one path.
    tovu::platform::StartProgramArgs(d.program, {d.path});
  }
  return d.exit_code;
}
