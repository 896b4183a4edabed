// Processes: command-line texts, starting programs, shell open, and the
// snapshot of running programs by executable file name.
//
// Programs of the suite hand command-line texts to each other. A text is
// split into argv by the Windows rules (space and tab separate; double quotes
// group; 2n backslashes before a quote give n backslashes and the quote
// delimits; 2n+1 backslashes before a quote give n backslashes and a literal
// quote; other backslashes are literal; "" inside a quoted part is a literal
// quote), and argv is joined back by quoting each argument that is empty or
// holds a space, tab or quote. Split(Join(args)) == args for every args.
//
// Only processes of the current user are listed or terminated. Functions are
// thread-safe; a Process object belongs to one thread at a time. Nothing
// throws; failures are results with an optional |error| text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::platform {

std::vector<std::string> SplitCommandLine(std::string_view text);
std::string QuoteArgument(std::string_view arg);
// The same quoting, applied even where none is needed (a list argument
// that must stay one argument whatever it holds).
std::string QuoteArgumentAlways(std::string_view arg);
std::string JoinCommandLine(const std::vector<std::string>& args);
// The process's own command-line text (program first) rebuilt from argv.
std::string CommandLineFromArgv(int argc, const char* const* argv);

// A started program. Destroying the object does not end the program (like
// closing a process handle); an unwaited child is reaped in the background.
class Process;
namespace internal {
// StartProgramArgs, and on POSIX |inherited_fd| (unless negative) becomes the
// program's descriptor 3. For the channel layer (child_channel.h).
std::optional<Process> SpawnProgram(const std::string& program, std::vector<std::string> args,
                                    const std::string& working_folder, std::string* error,
                                    int inherited_fd);
}  // namespace internal

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // Waits up to |timeout_ms| (negative: no limit) for the end of the
  // program; its exit code when it has ended, else std::nullopt. A program
  // ended by a signal reports 128 + the signal number.
  std::optional<int> Wait(int timeout_ms);
  // Ends the program at once (SIGKILL); true when the signal was sent.
  bool Kill();

 private:
  friend std::optional<Process> internal::SpawnProgram(const std::string&, std::vector<std::string>,
                                                       const std::string&, std::string*, int);
  void Reset();

  int pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_code_;
};

// Full path of the program |name|: an absolute path is taken as is; a
// relative one is looked up in the starting program's own folder first, then
// (when it has no separator) on PATH, else relative to the current folder.
// Empty when no executable file is found.
std::string FindProgram(const std::string& name);

// Starts |program| with the argv that |parameters| splits into. An empty
// |working_folder| keeps the current one.
std::optional<Process> StartProgram(const std::string& program, const std::string& parameters,
                                    const std::string& working_folder = {},
                                    std::string* error = nullptr);

// As StartProgram with the arguments as they are, one element each (no
// command-line text to split: quotes and spaces inside stay where they are).
std::optional<Process> StartProgramArgs(const std::string& program,
                                        std::vector<std::string> args,
                                        const std::string& working_folder = {},
                                        std::string* error = nullptr);

// Runs |program| (found as FindProgram finds it) in place of the calling
// process: same process id, |args| one element each, default signal
// handling, descriptors marked close-on-exec closed. Returns only when that
// failed, with |error| set. Windows has no such call; its build starts the
// program and ends the caller.
bool ReplaceProcess(const std::string& program, std::vector<std::string> args,
                    std::string* error = nullptr);

// Collects every ended child of this process (no zombies stay). Only for
// where nothing else waits for a child: right after ReplaceProcess, whose
// new program inherits children it never started.
void ReapEndedChildren();

// The shell's "open" of |target|: a link (anything with a URI scheme of two
// or more letters: "http://…", "mailto:…", "file:…") goes only to the
// desktop's default handler, never to a program, whatever files exist; an
// executable file (found as FindProgram finds it) is started directly with
// |parameters| and left running; another document path goes to the
// default handler. The verb
// "runas" starts normally (the suite installs per user); "" means "open";
// other verbs fail.
bool ShellOpen(const std::string& target, const std::string& parameters = {},
               const std::string& verb = "open", const std::string& working_folder = {},
               std::string* error = nullptr);

struct ProcessEntry {
  int pid = 0;
  // The executable file name as the suite names programs ("Velmora.exe"):
  // the program file, or for a script (started by its #! line or as
  // "sh /path/Foo.exe") the script's file name.
  std::string exe_name;
  // The full path of that file (links resolved).
  std::string exe_path;
};

// The running processes of the current user.
std::vector<ProcessEntry> SnapshotProcesses();
// Pids whose exe_name equals |exe_name| ignoring letter case.
std::vector<int> FindProcessesByName(std::string_view exe_name);
// Asks every process named |exe_name| (ignoring case) to end (SIGTERM),
// and ends those still running after |grace_ms| with SIGKILL. The calling
// process is skipped when |skip_self|. Returns how many were signalled; an
// empty name terminates nothing.
int TerminateProcessesByName(std::string_view exe_name, bool skip_self = false,
                             int grace_ms = 1000);

// Programs of the suite are looked for and ended within one installation:
// another installation of the same user runs programs of the same names,
// which are none of this one's business.
//
// The running processes of the current user whose program file lies below
// |folder| (at any depth; links in |folder| resolved). Empty for an empty
// folder.
std::vector<ProcessEntry> SnapshotProcessesIn(std::string_view folder);
// Pids of those named |exe_name| (ignoring case), the caller included. Empty
// for an empty folder or name.
std::vector<int> FindProcessesIn(std::string_view folder, std::string_view exe_name);
// As TerminateProcessesByName for those processes only, never the caller.
int TerminateProcessesIn(std::string_view folder, std::string_view exe_name, int grace_ms = 1000);

int CurrentProcessId();
// False for ended (also unreaped) processes.
bool IsProcessRunning(int pid);

}  // namespace tovu::platform
