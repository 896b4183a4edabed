// Openward.exe <path>: see open_agent.h. The command-line text is the
// arguments joined by spaces, as the caller wrote them.
#include <string>

#include "open_agent/open_agent.h"
#include "platform/paths.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  using tovu::open_agent::Decision;
  Decision d = tovu::open_agent::Decide(text, tovu::platform::InstallFolder());
  if (d.kind == Decision::kOpen) {
    tovu::platform::ShellOpen(tovu::open_agent::FileUri(d.path));
  } else if (d.kind == Decision::kLockery) {
    tovu::platform::ShellOpen(d.program, d.parameters, "open");
  }
  return d.exit_code;
}
