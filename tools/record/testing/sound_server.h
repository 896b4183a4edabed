// The recorders' tests' own servers: a private sound server with null
// outputs ("speakers", the default output, and "room", whose monitor is the
// default input, standing in for a microphone), and a tone to play into
// one. For tests only.
#pragma once

#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hermetic.h"

extern char** environ;

namespace tovu::tools::record::testing {

using tovu::testing::MakeScratchDir;
using tovu::testing::WaitFor;
using tovu::testing::WriteFile;

// |argv| started with this process's environment, |extra| ("NAME=value")
// replacing what it names.
inline pid_t Spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions = nullptr,
                   const std::vector<std::string>& extra = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extra)
      replaced = replaced || std::string(*e).rfind(x.substr(0, x.find('=') + 1), 0) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& x : extra) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The sound server, for the whole program (PULSE_SERVER points at it).
class SoundServer : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string dir = MakeScratchDir("pulse");
    const std::string socket = dir + "/native";
    ASSERT_TRUE(WriteFile(dir + "/default.pa",
                          "load-module module-null-sink sink_name=speakers\n"
                          "load-module module-null-sink sink_name=room\n"
                          "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                              socket + "\n"
                              "set-default-sink speakers\n"
                              "set-default-source room.monitor\n"));
    // As root the server wants --system unless told it is a user's own.
    // No message bus: the server would claim its well-known name there (on
    // a bus started for the display when none is set), which a second
    // server of this program, or of another test run, then cannot have.
    const std::string no_bus = "unix:path=" + dir + "/no-bus";
    pid_ = Spawn({"pulseaudio", "-n", "-F", dir + "/default.pa", "--daemonize=no",
                  "--system=no", "--disallow-exit", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disable-shm", "--log-target=stderr", "--log-level=error"},
                 nullptr, {"DBUS_SESSION_BUS_ADDRESS=" + no_bus, "DBUS_SYSTEM_BUS_ADDRESS=" + no_bus});
    ASSERT_GT(pid_, 0) << "pulseaudio (package pulseaudio) did not start";
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ASSERT_TRUE(WaitFor([] {
      pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
      pa_simple* s = pa_simple_new(nullptr, "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &spec,
                                   nullptr, nullptr, nullptr);
      if (s) pa_simple_free(s);
      return s != nullptr;
    }));
  }
  void TearDown() override { Stop(pid_); }

 private:
  pid_t pid_ = -1;
};

// A 440 Hz tone played into |sink| until the object goes.
class Tone {
 public:
  explicit Tone(const char* sink) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    stream_ = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, sink, "tone", &spec, nullptr,
                            nullptr, nullptr);
    thread_ = std::thread([this] {
      std::vector<int16_t> chunk(4800 * 2);
      long n = 0;
      while (stream_ && !stop_) {
        for (size_t i = 0; i < chunk.size(); i += 2, ++n)
          chunk[i] = chunk[i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * n / 48000.0));
        if (pa_simple_write(stream_, chunk.data(), chunk.size() * 2, nullptr) < 0) break;
      }
    });
  }
  ~Tone() {
    stop_ = true;
    thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  bool ok() const { return stream_ != nullptr; }

 private:
  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};


}  // namespace tovu::tools::record::testing
