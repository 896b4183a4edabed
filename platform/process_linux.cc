#include "platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/paths.h"

extern char** environ;

namespace tovu::platform {
namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Fold(std::string_view text) {
  std::string s(text);
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    for (char& c : s) c = g_ascii_tolower(c);
    return s;
  }
  gchar* folded = g_utf8_casefold(s.data(), static_cast<gssize>(s.size()));
  std::string out = folded;
  g_free(folded);
  return out;
}

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Plain read(2): files under /proc fail with ESRCH once their process is
// gone, and that must read as empty, not throw.
std::string ReadSmallFile(const std::string& path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    words.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool StartsWithShebang(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[2] = {};
  ssize_t n = read(fd, head, 2);
  close(fd);
  return n == 2 && head[0] == '#' && head[1] == '!';
}

bool IsInterpreter(const std::string& exe_name) {
  static const char* const kNames[] = {"sh", "bash", "dash", "zsh", "ksh", "busybox", "env", "perl"};
  for (const char* name : kNames) {
    if (exe_name == name) return true;
  }
  return exe_name.rfind("python", 0) == 0;
}

// |path| as process |pid| sees it where it names something per process:
// "/dev/fd/N", "/dev/stdin" and "/proc/self/..." read here would be this
// process's own files, not the other's ("bash /dev/fd/3" is common).
std::string OwnView(int pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const char* own : {"/dev/fd/", "/proc/self/fd/"})
    if (path.rfind(own, 0) == 0) return proc + "/fd/" + path.substr(strlen(own));
  if (path == "/dev/stdin") return proc + "/fd/0";
  if (path.rfind("/proc/self/", 0) == 0) return proc + path.substr(strlen("/proc/self"));
  if (path.rfind("/proc/thread-self/", 0) == 0) return proc + path.substr(strlen("/proc/thread-self"));
  return path;
}

// The script a script process runs: a later word of its command line that
// names a script file ("/bin/sh /path/Foo.exe", or what the kernel passes
// for a #! start, possibly after one interpreter option), as a full path
// without links (as /proc/<pid>/exe gives a program's).
std::string ScriptPath(int pid, const std::string& exe_name) {
  std::vector<std::string> words = SplitNul(ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline"));
  std::string cwd = "/proc/" + std::to_string(pid) + "/cwd/";
  bool interpreter = IsInterpreter(exe_name);
  for (size_t k = 1; k < words.size() && k <= 2; ++k) {
    const std::string& word = words[k];
    if (word.empty() || word[0] == '-') continue;
    std::string path = word[0] == '/' ? OwnView(pid, word) : cwd + word;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!interpreter && !StartsWithShebang(path)) continue;
    char* real = realpath(path.c_str(), nullptr);
    std::string full = real ? real : path;
    free(real);
    return full;
  }
  return {};
}

// |folder| as /proc/<pid>/exe names things (links resolved), with a
// trailing separator; empty for an empty folder.
std::string FolderPrefix(std::string_view folder) {
  if (folder.empty()) return {};
  std::string path(folder);
  char* real = realpath(path.c_str(), nullptr);
  if (real) path = real;
  free(real);
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool IsZombieOrGone(int pid) {
  std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

int PidfdOpen(int pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

Process::~Process() { Reset(); }

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
  other.pidfd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
    other.pidfd_ = -1;
  }
  return *this;
}

void Process::Reset() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  if (pid_ > 0 && !exit_code_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      // Still running: a waiter reaps it later so it leaves no zombie.
      int pid = pid_;
      std::thread([pid] {
        int s = 0;
        while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  pid_ = -1;
  exit_code_.reset();
}

std::optional<int> Process::Wait(int timeout_ms) {
  if (pid_ <= 0) return std::nullopt;
  if (exit_code_) return exit_code_;
  if (pidfd_ >= 0) {
    struct pollfd pfd = {pidfd_, POLLIN, 0};
    int rc;
    do {
      rc = poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (rc < 0 && errno == EINTR);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = ExitCodeOf(status);
    return exit_code_;
  }
  // No pidfd (old kernel): poll the child.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = ExitCodeOf(status);
      return exit_code_;
    }
    if (timeout_ms >= 0 && waited >= timeout_ms) return std::nullopt;
    SleepMs(10);
  }
}

bool Process::Kill() {
  if (pid_ <= 0 || exit_code_) return false;
  return kill(pid_, SIGKILL) == 0;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name[0] == '/') return IsExecutableFile(name) ? name : std::string();
  std::string beside = JoinPath(InstallFolder(), name);
  if (IsExecutableFile(beside)) return beside;
  if (name.find('/') == std::string::npos) {
    const char* path_env = getenv("PATH");
    std::string path = path_env ? path_env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      if (!dir.empty()) {
        std::string candidate = JoinPath(dir, name);
        if (IsExecutableFile(candidate)) return candidate;
      }
      start = end + 1;
    }
    return {};
  }
  return IsExecutableFile(name) ? name : std::string();
}

std::optional<Process> StartProgram(const std::string& program, const std::string& parameters,
                                    const std::string& working_folder, std::string* error) {
  return StartProgramArgs(program, SplitCommandLine(parameters), working_folder, error);
}

namespace {

// The null-terminated argument vector exec wants, pointing into |args|.
std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

bool ReplaceProcess(const std::string& program, std::vector<std::string> args,
                    std::string* error) {
  const std::string path = FindProgram(program);
  if (path.empty()) {
    SetError(error, "program not found: " + program);
    return false;
  }
  args.insert(args.begin(), path);
  std::vector<char*> argv = ArgvOf(args);
  // As a started program: nothing blocked, nothing ignored.
  sigset_t none;
  sigemptyset(&none);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &none, &before);
  std::vector<int> ignored;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      action.sa_handler = SIG_DFL;
      if (sigaction(signal, &action, nullptr) == 0) ignored.push_back(signal);
    }
  }
  execv(path.c_str(), argv.data());
  const int failure = errno;
  for (int signal : ignored) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigaction(signal, &action, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  SetError(error, "cannot run " + path + ": " + strerror(failure));
  return false;
}

void ReapEndedChildren() {
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

std::optional<Process> StartProgramArgs(const std::string& program,
                                        std::vector<std::string> args,
                                        const std::string& working_folder, std::string* error) {
  return internal::SpawnProgram(program, std::move(args), working_folder, error, -1);
}

std::optional<Process> internal::SpawnProgram(const std::string& program,
                                              std::vector<std::string> args,
                                              const std::string& working_folder,
                                              std::string* error, int inherited_fd) {
  std::string path = FindProgram(program);
  if (path.empty()) {
    SetError(error, "program not found: " + program);
    return std::nullopt;
  }
  args.insert(args.begin(), path);
  std::vector<char*> argv = ArgvOf(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  }
  // dup2 clears close-on-exec on the copy: only this descriptor is handed on.
  if (inherited_fd >= 0) posix_spawn_file_actions_adddup2(&actions, inherited_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A started program begins with default signal handling and no blocked
  // signals, whatever the starter changed for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  // A program file just written may still be open for writing in a child
  // another thread is starting (between its fork and its exec): that
  // passes within moments.
  for (int tries = 0; rc == ETXTBSY && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetError(error, "cannot start " + path + ": " + strerror(rc));
    return std::nullopt;
  }
  Process process;
  process.pid_ = pid;
  process.pidfd_ = PidfdOpen(pid);
  if (process.pidfd_ >= 0) fcntl(process.pidfd_, F_SETFD, FD_CLOEXEC);
  return process;
}

bool ShellOpen(const std::string& target, const std::string& parameters, const std::string& verb,
               const std::string& working_folder, std::string* error) {
  if (!verb.empty() && verb != "open" && verb != "runas") {
    SetError(error, "unsupported verb: " + verb);
    return false;
  }
  if (target.empty()) {
    SetError(error, "nothing to open");
    return false;
  }
  // A link ("http://…", "mailto:…") only ever goes to the default handler: a
  // file that happens to carry its name below the installation or working
  // folder must not be started instead. A one-letter scheme is a drive.
  gchar* scheme = g_uri_parse_scheme(target.c_str());
  const bool is_link = scheme && strlen(scheme) > 1;
  g_free(scheme);
  if (!is_link) {
    std::string program = FindProgram(target);
    if (!program.empty()) {
      // Left running on its own; the Process object reaps it when it ends.
      return StartProgram(program, parameters, working_folder, error).has_value();
    }
  }
  std::string uri;
  struct stat st {};
  if (is_link) {
    uri = target;
  } else if (stat(target.c_str(), &st) == 0) {
    std::string absolute = target;
    if (target[0] != '/') {
      char* cwd = getcwd(nullptr, 0);
      absolute = JoinPath(cwd ? cwd : "/", target);
      free(cwd);
    }
    gchar* made = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (made) uri = made;
    g_free(made);
  }
  if (uri.empty()) {
    SetError(error, "not found: " + target);
    return false;
  }
  GError* gerror = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &gerror)) {
    SetError(error, gerror ? gerror->message : "no handler for " + uri);
    g_clear_error(&gerror);
    return false;
  }
  return true;
}

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> entries;
  DIR* proc = opendir("/proc");
  if (!proc) return entries;
  uid_t uid = geteuid();
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string base = std::string("/proc/") + entry->d_name;
    struct stat st {};
    if (stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
    char target[4096];
    ssize_t n = readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;  // kernel threads, zombies
    std::string exe_path(target, static_cast<size_t>(n));
    const std::string kDeleted = " (deleted)";
    if (exe_path.size() > kDeleted.size() &&
        exe_path.compare(exe_path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      exe_path.resize(exe_path.size() - kDeleted.size());
    }
    ProcessEntry item;
    item.pid = static_cast<int>(pid);
    item.exe_path = exe_path;
    item.exe_name = BaseName(exe_path);
    std::string script = ScriptPath(item.pid, item.exe_name);
    if (!script.empty()) {
      item.exe_path = script;
      item.exe_name = BaseName(script);
    }
    entries.push_back(std::move(item));
  }
  closedir(proc);
  return entries;
}

std::vector<int> FindProcessesByName(std::string_view exe_name) {
  std::vector<int> pids;
  if (exe_name.empty()) return pids;
  std::string want = Fold(exe_name);
  for (const ProcessEntry& entry : SnapshotProcesses()) {
    if (Fold(entry.exe_name) == want) pids.push_back(entry.pid);
  }
  return pids;
}

namespace {

// Sends the request to end, waits up to |grace_ms|, then kills.
int EndProcesses(const std::vector<int>& pids, int grace_ms) {
  std::vector<int> signalled;
  for (int pid : pids)
    if (kill(pid, SIGTERM) == 0) signalled.push_back(pid);
  for (int waited = 0; waited < grace_ms; waited += 20) {
    bool all_gone = true;
    for (int pid : signalled) all_gone = all_gone && !IsProcessRunning(pid);
    if (all_gone) break;
    SleepMs(20);
  }
  for (int pid : signalled) {
    if (IsProcessRunning(pid)) kill(pid, SIGKILL);
  }
  return static_cast<int>(signalled.size());
}

}  // namespace

int TerminateProcessesByName(std::string_view exe_name, bool skip_self, int grace_ms) {
  std::vector<int> others;
  int self = CurrentProcessId();
  bool self_matched = false;
  for (int pid : FindProcessesByName(exe_name)) {
    if (pid == self)
      self_matched = true;
    else
      others.push_back(pid);
  }
  int ended = EndProcesses(others, grace_ms);
  // Ending the caller itself comes last, after the others were handled,
  // with exit code 0 as a terminated process gets.
  if (self_matched && !skip_self) _exit(0);
  return ended;
}

std::vector<ProcessEntry> SnapshotProcessesIn(std::string_view folder) {
  std::vector<ProcessEntry> below;
  const std::string prefix = FolderPrefix(folder);
  if (prefix.empty()) return below;
  for (ProcessEntry& e : SnapshotProcesses())
    if (e.exe_path.compare(0, prefix.size(), prefix) == 0) below.push_back(std::move(e));
  return below;
}

std::vector<int> FindProcessesIn(std::string_view folder, std::string_view exe_name) {
  std::vector<int> pids;
  if (exe_name.empty()) return pids;
  const std::string want = Fold(exe_name);
  for (const ProcessEntry& e : SnapshotProcessesIn(folder))
    if (Fold(e.exe_name) == want) pids.push_back(e.pid);
  return pids;
}

int TerminateProcessesIn(std::string_view folder, std::string_view exe_name, int grace_ms) {
  std::vector<int> pids;
  for (int pid : FindProcessesIn(folder, exe_name))
    if (pid != CurrentProcessId()) pids.push_back(pid);
  return EndProcesses(pids, grace_ms);
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool IsProcessRunning(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  return !IsZombieOrGone(pid);
}

}  // namespace tovu::platform
