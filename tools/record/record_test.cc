// The recorders against servers the tests start themselves: a private sound
// server with null outputs ("speakers", the default output, and "room",
// whose monitor is the default input, standing in for a microphone) and a
// private X server with a known picture on its root window.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/hermetic.h"
#include "tools/frame/engine.h"
#include "tools/frame/headless.h"
#include "tools/frame/recorder_link.h"
#include "tools/media/testing/media_fixtures.h"
#include "tools/record/record_modules.h"
#include "tools/record/testing/sound_server.h"

// Last: X11's macros would rename words in the headers above.
#include <X11/Xlib.h>

namespace tovu::tools::record {
namespace {

namespace fs = std::filesystem;
using media::testing::AudioLevel;
using media::testing::PixelAt;
using media::testing::Probe;
using tovu::testing::MakeScratchDir;
using tovu::testing::WaitFor;
using tovu::testing::WriteFile;
using testing::SoundServer;
using testing::Spawn;
using testing::Stop;
using testing::Tone;

// code is RunHeadless's exit status, lines is standard output split into lines, and err is
// standard error.
struct HeadlessRun {
  int code = 0;
  std::vector<std::string> lines;
  std::string err;
};

HeadlessRun Headless(const ToolProgram& program, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  HeadlessRun r;
  // Both streams are captured in memory, so the tests read the result lines without running the
  // program as a process.
  r.code = RunHeadless(program, args, out, err);
  r.lines = tovu::testing::SplitLines(out.str());
  r.err = err.str();
  return r;
}

// The output path of an ok line.
std::string OutputOf(const HeadlessRun& r) {
  if (r.lines.empty() || r.lines[0].rfind("ok\t", 0) != 0) return {};
  // For a line "ok\trecord_audio\t/out/a.wav\t…", the search starts past "ok\t" and finds the tab
  // after the module, leaving "/out/a.wav\t…".
  std::string line = r.lines[0].substr(r.lines[0].find('\t', 3) + 1);
  // The part after the path is dropped, and a line with no further tab is taken whole.
  return line.substr(0, line.find('\t'));
}

TEST(RecordAudioTest, RecordsTheChosenSourceForTheGivenTime) {
  struct Case {
    const char* name;
    const char* source;
    const char* played_into;
    const char* format;
    bool loud;
  } cases[] = {
      {"desktop sound as WAV", "desktop", "speakers", "wav", true},
      {"microphone as FLAC", "mic", "room", "flac", true},
      {"microphone does not hear the desktop", "mic", "speakers", "mp3", false},
      {"both mixed as M4A", "both", "speakers", "m4a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = MakeScratchDir("rec_audio");
    Tone tone(c.played_into);
    ASSERT_TRUE(tone.ok());
    HeadlessRun r = Headless(VoxtapProgram(),
                     {"--module", "record_audio", "--option", std::string("source=") + c.source,
                      "--option", std::string("format=") + c.format, "--option", "seconds=2",
                      "--out", out});
    ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    const std::string path = OutputOf(r);
    EXPECT_EQ(fs::path(path).extension(), std::string(".") + c.format);
    auto facts = Probe(path);
    ASSERT_TRUE(facts.opened);
    // A 0.15 s margin allows for encoder padding, as in MP3 and M4A, on a limit counted in sample
    // frames.
    EXPECT_NEAR(facts.duration, 2.0, 0.15);
    EXPECT_EQ(facts.audio.sample_rate, 48000);
    // The window from 0.5 to 1.9 s skips the edges of the recording, where a source may still be
    // starting.
    const double level = AudioLevel(path, 0.5, 1.9);
    if (c.loud) EXPECT_GT(level, 0.1);
    else EXPECT_LT(level, 0.001);
  }
}

TEST(RecordAudioTest, WrittenWhileRecordingAndStopKeepsTheRecording) {
  const std::string out = MakeScratchDir("rec_stop");
  Tone tone("speakers");
  const ToolProgram program = VoxtapProgram();
  Options options;
  std::string error;
  // seconds is left at its default of 0, so the recording runs until stop is set.
  ASSERT_TRUE(ValidateOptions(program.modules[0], {{"source", "desktop"}, {"format", "m4a"}},
                              &options, &error));
  std::atomic<bool> stop{false};
  ItemResult result;
  std::thread recorder(
      [&] { result = RunItem(program.modules[0], {}, options, out, &stop, nullptr); });
  // Until stopped (seconds=0), the fragments reach the disk as it goes.
  auto on_disk = [&] {
    for (const auto& e : fs::directory_iterator(out))
      if (e.is_regular_file() && e.file_size() > 30000) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(on_disk));
  stop = true;
  recorder.join();
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_GT(Probe(result.outputs[0]).duration, 0.5);
  EXPECT_GT(AudioLevel(result.outputs[0], 0.2, 0.5), 0.1);
  // Exactly one entry is left in the folder, so nothing temporary stays next to the recording.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// A recording run in the background with its controls, as the window
// drives it.
class ControlledRecording {
 public:
  ControlledRecording(const ModuleSpec& module, const Options& given, const std::string& out) {
    Options options;
    std::string error;
    EXPECT_TRUE(ValidateOptions(module, given, &options, &error)) << error;
    // options and out are copied into the thread, while module is held by reference and must
    // outlive the object.
    thread_ = std::thread([this, &module, options, out] {
      // The link is handed to RunItem so that the test can pause the job and read its recorded
      // time and level, as the window would.
      result_ = RunItem(module, {}, options, out, &stop_, nullptr, std::string(), &link_);
    });
  }
  ~ControlledRecording() {
    // Stopping and joining here means a failed ASSERT in a test still ends the recording thread
    // before the object goes away.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  RecorderLink& link() { return link_; }
  bool WaitRecorded(double seconds) {
    return WaitFor([&] { return link_.recorded() >= seconds; });
  }
  // Pauses for |seconds| of wall time.
  void PauseFor(double seconds) {
    link_.SetPaused(true);
    // The time is read only after pausing, so at most a chunk already past the pause check can
    // still add to it.
    const double at = link_.recorded();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    // Nothing more went in while paused (one chunk may have been on its way).
    EXPECT_LT(link_.recorded() - at, 0.11);
    link_.SetPaused(false);
  }
  const ItemResult& Finish() {
    stop_ = true;
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> stop_{false};
  RecorderLink link_;
  ItemResult result_;
  std::thread thread_;
};

TEST(RecordAudioTest, APauseLeavesNoGapOrSilenceInTheFile) {
  const std::string out = MakeScratchDir("rec_pause");
  Tone tone("speakers");
  ASSERT_TRUE(tone.ok());
  const ToolProgram program = VoxtapProgram();
  // The clock starts before the recording, so wall time covers both the recording and the pause.
  const auto begun = std::chrono::steady_clock::now();
  ControlledRecording rec(program.modules[0], {{"source", "desktop"}, {"format", "wav"}, {"seconds", "2"}}, out);
  ASSERT_TRUE(rec.WaitRecorded(1.0));
  rec.PauseFor(1.5);
  // With seconds=2 the recorder stops by itself at 2 s of written sound. Finish then only joins.
  ASSERT_TRUE(rec.WaitRecorded(2.0));  // where it ends by itself
  const ItemResult& result = rec.Finish();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_EQ(result.outputs.size(), 1u);
  // About 2 s of sound plus the 1.5 s pause: 3.4 s shows that the pause added wall time without
  // adding to the file.
  EXPECT_GT(wall, 3.4);
  auto facts = Probe(result.outputs[0]);
  EXPECT_NEAR(facts.duration, 2.0, 0.1);
  // The link's recorded time is close to the limit because the last chunk is cut to end exactly at
  // 2 s.
  EXPECT_NEAR(rec.link().recorded(), 2.0, 0.06);
  // The tone played all along: no stretch of silence where the pause was.
  for (double at = 0.1; at < 1.9; at += 0.2) {
    SCOPED_TRACE(at);
    EXPECT_GT(AudioLevel(result.outputs[0], at, at + 0.2), 0.1);
  }
}

TEST(RecordAudioTest, TheLevelFollowsTheSource) {
  struct Case {
    const char* name;
    bool tone;
  } cases[] = {{"a tone", true}, {"silence", false}};
  const ToolProgram program = VoxtapProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = MakeScratchDir("rec_level");
    std::unique_ptr<Tone> tone;
    if (c.tone) tone = std::make_unique<Tone>("speakers");
    // With no seconds given, the recording runs until Finish.
    ControlledRecording rec(program.modules[0], {{"source", "desktop"}, {"format", "wav"}}, out);
    ASSERT_TRUE(rec.WaitRecorded(0.5));
    // The level is the larger peak of the last two chunks, read from the link while recording.
    const double level = rec.link().level();
    // 12000 of 32767 at the tone's peaks.
    if (c.tone) EXPECT_NEAR(level, 0.37, 0.05);
    else EXPECT_LT(level, 0.01);
    EXPECT_GE(level, 0.0);
    EXPECT_TRUE(rec.Finish().ok());
  }
}

TEST(RecordAudioTest, ASoundServerThatGoesAwayEndsTheRecordingKeepingIt) {
  // The global sound server's address is kept, so that it can be restored after the private server
  // goes away.
  const std::string saved = getenv("PULSE_SERVER");
  auto server = std::make_unique<SoundServer>();
  server->SetUp();
  const std::string out = MakeScratchDir("rec_gone");
  const ToolProgram program = VoxtapProgram();
  Options options;
  std::string error;
  // The default source, the microphone, is recorded from the private server started just above.
  ASSERT_TRUE(ValidateOptions(program.modules[0], {{"format", "wav"}}, &options, &error));
  ItemResult result;
  std::thread recorder([&] { result = RunItem(program.modules[0], {}, options, out, nullptr, nullptr); });
  auto on_disk = [&] {
    for (const auto& e : fs::directory_iterator(out))
      if (e.is_regular_file() && e.file_size() > 48000) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(on_disk));
  server->TearDown();
  recorder.join();
  setenv("PULSE_SERVER", saved.c_str(), 1);
  // A server lost after some frames gives a done result whose message carries the error, not a
  // failure.
  ASSERT_TRUE(result.ok()) << result.message;
  EXPECT_NE(result.message.find("录音中断"), std::string::npos) << result.message;
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_GT(Probe(result.outputs[0]).duration, 0.2);
}

TEST(RecordAudioTest, NoSoundServerIsAClearError) {
  const std::string saved = getenv("PULSE_SERVER");
  // The address points at a path in an empty scratch folder, so no server is there to connect to.
  setenv("PULSE_SERVER", ("unix:" + MakeScratchDir("nopulse") + "/none").c_str(), 1);
  const std::string out = MakeScratchDir("rec_none");
  HeadlessRun r = Headless(VoxtapProgram(), {"--module", "record_audio", "--option", "seconds=1", "--out", out});
  setenv("PULSE_SERVER", saved.c_str(), 1);
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 1u);
  // The line starts with "failed", the module id and the message about the microphone.
  EXPECT_EQ(r.lines[0].rfind("failed\trecord_audio\t无法录制麦克风", 0), 0u) << r.lines[0];
  // Opening the recorder fails before NewOutput is called, so the output folder stays empty.
  EXPECT_TRUE(fs::is_empty(out));
}

// A private X server at 320x240 whose root window is red on the left half
// and blue on the right; DISPLAY points at it while the object lives.
class Screen {
 public:
  Screen() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child closes the pipe's read end, so it holds only the write end that it reports the
    // display number on.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24",
                  "-nolisten", "tcp"},
                 &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so the read below ends at end-of-file if the server exits
    // without writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return;
    Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    // The values are taken as red and blue on the 24-bit screen requested above.
    XSetForeground(display_, gc, 0xff0000);
    XFillRectangle(display_, root, gc, 0, 0, 160, 240);
    XSetForeground(display_, gc, 0x0000ff);
    XFillRectangle(display_, root, gc, 160, 0, 160, 240);
    XFreeGC(display_, gc);
    // XSync makes the server draw the rectangles before any test grabs the screen.
    XSync(display_, False);
    if (const char* before = getenv("DISPLAY")) before_ = before;
    // x11grab in RecordScreen reads DISPLAY, so every recording made while this object lives sees
    // this server.
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~Screen() {
    if (before_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", before_.c_str(), 1);
    if (display_) XCloseDisplay(display_);
    // DISPLAY is restored before the server is stopped.
    Stop(pid_);
  }
  // ok is false if the pipe, the display number or the connection failed.
  bool ok() const { return display_ != nullptr; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string before_;  // DISPLAY before ours
  Display* display_ = nullptr;
};

bool Near(const int rgb[3], int r, int g, int b) {
  // A tolerance of 40 per channel allows for the colour loss of lossy encoding and of colour
  // conversion.
  return std::abs(rgb[0] - r) < 40 && std::abs(rgb[1] - g) < 40 && std::abs(rgb[2] - b) < 40;
}

TEST(RecordScreenTest, RecordsTheScreenOrAnAreaForTheGivenTime) {
  Screen screen;
  ASSERT_TRUE(screen.ok()) << "Xvfb did not start";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* ext;
    int width;
    bool left_red;  // the left of the picture is red (else blue)
    bool sound;
  } cases[] = {
      {"whole screen as MKV", {"format=mkv"}, ".mkv", 320, true, false},
      {"right half as MP4", {"area=160,0,160,240"}, ".mp4", 160, false, false},
      {"with the desktop's sound", {"sound=desktop"}, ".mp4", 320, true, true},
  };
  Tone tone("speakers");
  ASSERT_TRUE(tone.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = MakeScratchDir("rec_screen");
    std::vector<std::string> args = {"--module", "record_screen", "--option", "seconds=2",
                                     "--option", "fps=10", "--option", "pointer=no", "--out", out};
    for (const std::string& o : c.options) args.insert(args.end(), {"--option", o});
    HeadlessRun r = Headless(CapturnProgram(), args);
    ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    const std::string path = OutputOf(r);
    EXPECT_EQ(fs::path(path).extension(), c.ext);
    auto facts = Probe(path, true);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.video.width, c.width);
    EXPECT_EQ(facts.video.height, 240);
    EXPECT_NEAR(facts.duration, 2.0, 0.25);
    // At least 15 of 20 frames leaves room for dropped frames on a busy machine.
    EXPECT_GE(facts.video.frames, 15);
    int rgb[3];
    // The pixel at x = 20, 1 s into the file, checks which side the picture was grabbed from.
    ASSERT_TRUE(PixelAt(path, 1.0, 20, 120, rgb));
    EXPECT_TRUE(c.left_red ? Near(rgb, 255, 0, 0) : Near(rgb, 0, 0, 255))
        << rgb[0] << "," << rgb[1] << "," << rgb[2];
    // The pixel 20 in from the right edge is blue in every case.
    ASSERT_TRUE(PixelAt(path, 1.0, c.width - 20, 120, rgb));
    EXPECT_TRUE(Near(rgb, 0, 0, 255)) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    if (c.sound) {
      EXPECT_EQ(facts.audio.codec, "aac");
      EXPECT_GT(AudioLevel(path, 0.5, 1.8), 0.1);
    } else {
      EXPECT_EQ(facts.audio.codec, "");
    }
    // Only the recording is left (no temporary Matroska file).
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  }
}

TEST(RecordScreenTest, BadAreaAndNoDisplayAreClearErrors) {
  const std::string out = MakeScratchDir("rec_screen_bad");
  const char* display = getenv("DISPLAY");
  const std::string before = display ? display : "";
  unsetenv("DISPLAY");
  // With DISPLAY unset, RecordScreen fails before opening anything, and the error line names
  // DISPLAY.
  HeadlessRun r = Headless(CapturnProgram(), {"--module", "record_screen", "--option", "seconds=1", "--out", out});
  if (!before.empty()) setenv("DISPLAY", before.c_str(), 1);
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_NE(r.lines[0].find("DISPLAY"), std::string::npos) << r.lines[0];

  Screen screen;
  ASSERT_TRUE(screen.ok());
  const std::vector<std::vector<std::string>> bad = {
      {"area=10,10,0,5"}, {"area=1,2,3"}, {"area=0,0,640,480"},  // past the screen
      {"window=abc"},     {"window=0x7", "area=0,0,10,10"},
  };
  for (const auto& options : bad) {
    SCOPED_TRACE(options[0]);
    std::vector<std::string> args = {"--module", "record_screen", "--option", "seconds=1", "--out", out};
    for (const std::string& o : options) args.insert(args.end(), {"--option", o});
    r = Headless(CapturnProgram(), args);
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].rfind("failed\trecord_screen\t", 0), 0u) << r.lines[0];
  }
  // None of the failures left a file behind, including ones that failed after opening the screen.
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(RecordScreenTest, APauseLeavesNoGapFramesInTheFile) {
  Screen screen;
  ASSERT_TRUE(screen.ok());
  struct Case {
    const char* name;
    const char* format;
  } cases[] = {{"Matroska", "mkv"}, {"MP4", "mp4"}};
  const ToolProgram program = CapturnProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = MakeScratchDir("rec_screen_pause");
    const auto begun = std::chrono::steady_clock::now();
    ControlledRecording rec(program.modules[0],
                            {{"fps", "10"}, {"pointer", "no"}, {"format", c.format}}, out);
    ASSERT_TRUE(rec.WaitRecorded(1.0));
    rec.PauseFor(1.5);
    ASSERT_TRUE(rec.WaitRecorded(2.0));
    const ItemResult& result = rec.Finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_EQ(result.outputs.size(), 1u);
    auto facts = Probe(result.outputs[0], true);
    ASSERT_TRUE(facts.opened);
    const double recorded = rec.link().recorded();
    // The file's length matches the time the link reported, and that time counts frame slots, not
    // wall time.
    EXPECT_NEAR(facts.duration, recorded, 0.25);
    // The file is shorter than the wall time by close to the 1.5 s pause, with 0.3 s allowed for
    // timing.
    EXPECT_LT(facts.duration, wall - 1.2);
    // A picture for every tenth of a second: nothing stands in for the pause.
    EXPECT_NEAR(facts.video.frames, recorded * 10, 3);
  }
}

TEST(RecordScreenTest, AKilledRecorderLeavesAPlayableMatroskaFile) {
  Screen screen;
  ASSERT_TRUE(screen.ok());
  const std::string out = MakeScratchDir("rec_killed");
  // The built program is started as its own process so that SIGKILL can end it without Finish ever
  // running.
  pid_t pid = Spawn({TOVU_CAPTURN, "--module", "record_screen", "--option", "format=mkv",
                     "--option", "fps=10", "--option", "seconds=600", "--out", out});
  ASSERT_GT(pid, 0);
  // The file grows a cluster a second; kill it after a few.
  std::string part;
  auto recording = [&] {
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".part" && e.file_size() > 0) part = e.path();
    return !part.empty();
  };
  ASSERT_TRUE(WaitFor(recording));
  // After the first bytes, 3.5 s more lets several clusters reach the disk before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  auto facts = Probe(part, true);
  ASSERT_TRUE(facts.opened);
  // At 10 fps, 10 frames is 1 s of recording that survived without the file being finished.
  EXPECT_GE(facts.video.frames, 10);
  int rgb[3];
  // A pixel on the left, 0.5 s in, must be red, so the pictures in the cut-off file still decode.
  ASSERT_TRUE(PixelAt(part, 0.5, 20, 120, rgb));
  EXPECT_TRUE(Near(rgb, 255, 0, 0)) << rgb[0] << "," << rgb[1] << "," << rgb[2];
}

// One shared sound server is started for the whole test program and is given to gtest, which owns
// and deletes it. Tone and SoundRecorder reach it by default.
const auto* const kSoundServer = ::testing::AddGlobalTestEnvironment(new SoundServer);

}  // namespace
}  // namespace tovu::tools::record
