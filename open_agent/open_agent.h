// Openward.exe: opens one path given on its command line. An ordinary path
// goes to the desktop's default handler; a folder locked by the folder
// encryption program (last path element holding kLockedSuffix) goes to
// "Lockery.exe" in the agent's own folder.
//
// Pure decision logic here, so the rules are testable without starting
// anything; the program performs the decision. Nothing throws.
#pragma once
#include <string>
#include <vector>

namespace tovu::open_agent {

inline constexpr char kLockedSuffix[] = ".{00021401-0000-0000-c000-000000000046}";

struct Decision {
  enum Kind { kNothing, kOpen, kLockery } kind = kNothing;
  int exit_code = 0;        // 0, or 255 (the Linux form of -1)
  std::string path;         // kOpen: the path to open
  std::string program;      // kLockery: the encryption program, started
                            // with |path| as its one argument element
};

// |args| are the program's arguments: one element is the path as it is
// (quotes and spaces inside belong to it); several are joined with spaces
// into a text whose enclosing quotes are dropped when it holds any (a
// caller that did not quote a path with spaces). |own_folder| is the
// agent's folder. Existence is checked on the file system.
Decision Decide(const std::vector<std::string>& args, const std::string& own_folder);

// "file://" URI of an absolute path (percent-encoded), so that the default
// handler opens it and it is never started as a program.
std::string FileUri(const std::string& path);

}  // namespace tovu::open_agent
