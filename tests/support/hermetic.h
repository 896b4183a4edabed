// Hermetic test environment shared by every test program.
//
// Before any test runs, the test main creates a fresh folder below /tmp and
// points HOME, TMPDIR, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR into it, so tests never touch the user's files and child
// processes started by a test inherit the same sandbox. The folder is removed
// when the program ends unless TOVU_KEEP_TEST_HOME is set.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::testing {

// Root of this test program's sandbox (no trailing slash).
const std::string& SandboxRoot();

// A new empty folder inside the sandbox, e.g. for an installation folder.
std::string MakeScratchDir(const std::string& hint);

// Writes |contents| to |path| (binary); returns false on failure.
bool WriteFile(const std::string& path, const std::string& contents);

// Whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// |text| as the bytes of a UTF-16LE file with its byte-order mark.
std::string Utf16Bytes(std::u16string_view text);

// The lines of |text| without their line breaks.
std::vector<std::string> SplitLines(const std::string& text);

// Polls |done| until it holds; false when it still does not after
// |guard_ms|. The bound only keeps a broken program from hanging a test:
// nothing is asserted about time.
bool WaitFor(const std::function<bool()>& done, int guard_ms = 60000);

// Copies a program (making missing folders) and makes the copy executable.
void CopyExecutable(const std::string& from, const std::string& to);
// Runs |program| (a path) with the argv |parameters| splits into, its
// standard output discarded (tools that chat, as reg.exe does), to its end;
// the exit code, 128 + the signal, or -1 when it could not start.
int RunSilently(const std::string& program, const std::string& parameters);

}  // namespace tovu::testing
