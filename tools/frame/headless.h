// The engine without the window:
//   <Program> --module <id> [--option k=v ...] [--password <open password>]
//             [--out <folder>] <files...>
// Files are processed as the window would (merge order = command-line
// order). Without --out, outputs go beside each input. One line per item
// on |out|, tab-separated:
//   ok<TAB><input><TAB><output>[<TAB><output>...]
//   failed<TAB><input><TAB><reason in plain words>
// and, after an ok line whose item left a note (sizes of a compression, an
// input kept because the result was not smaller):
//   note<TAB><input><TAB><note>
// For modules that join files, <input> is the first file; a recorder
// (module.h) takes no files and its line names the module instead; while
// it runs, SIGINT and SIGTERM stop it and it keeps what it recorded.
//
// Exit code: 0 when every item succeeded, 1 when one failed, 2 for a bad
// command line (unknown module or option, bad value, no files), with the
// reason on |err|.
//
// Thread: blocks the calling thread while the items run on the pool.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/frame/module.h"

namespace tovu::tools {

// True when |args| (without the program name) ask for a headless run.
bool IsHeadlessCommandLine(const std::vector<std::string>& args);

int RunHeadless(const ToolProgram& program, const std::vector<std::string>& args,
                std::ostream& out, std::ostream& err);

}  // namespace tovu::tools
