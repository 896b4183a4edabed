/*
 * Drives the engine and the headless front end with test modules: one that copies its inputs into
 * a new PDF-named output, a joining copy, a copy whose runtime is always missing, and a recorder.
 * The tests check output lines and exit codes, where outputs go and how clashing names are
 * avoided. They also check that bad command lines change nothing, and that cancellation, a bad
 * output folder and a full disk leave no stray files.
 */
#include "tools/frame/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "tests/support/hermetic.h"
#include "tests/support/write_limit.h"
#include "tools/frame/headless.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools {
namespace {

namespace fs = std::filesystem;
using testing::MakeScratchDir;
using testing::ReadFile;
using testing::SplitLines;
using testing::WriteFile;

// A module that copies its input, |repeat| times over, to "<name>_复制.pdf";
// with wait=1 it waits for the cancel flag.
ItemResult CopyRun(const std::vector<std::string>& inputs, Job& job) {
  ItemResult failure;
  // NewOutput returns an empty path and fills |failure| when no output can be made.
  std::string path = job.NewOutput(OutputStem(inputs.front(), "复制"), ".pdf", &failure);
  if (path.empty()) return failure;
  // With wait=1 the module waits after its output exists, so a test can see the run in progress
  // and then cancel it.
  while (job.option("wait") == "1" && !job.cancelled())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string content;
  for (const std::string& in : inputs) content += ReadFile(in);
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < job.int_option("repeat"); ++i) out << content;
  out.flush();
  // A write that fails, such as one past a file size limit, is turned into a failure from errno.
  if (!out) return WriteFailure(errno, path);
  return ItemResult::Done();
}

ToolProgram CopyProgram() {
  ModuleSpec copy;
  copy.id = "copy";
  copy.inputs = {InputKind::kPdf};
  // repeat takes 1 to 10000 with default 1; wait is a choice of "0" or "1".
  copy.options = {{"repeat", "", OptionType::kInteger, "1", 1, 10000, {}},
                  {"wait", "", OptionType::kChoice, "0", 0, 0, {"0", "1"}}};
  copy.run = CopyRun;
  ModuleSpec join = copy;
  join.id = "join";
  join.joins_files = true;
  ModuleSpec missing = copy;
  missing.id = "missing";
  missing.missing_runtime = [] { return std::string("some-package"); };
  // The three modules share CopyRun and differ only in id and in joining files or lacking a
  // runtime.
  return {"Copier.exe", "pdfedit", "复制", {copy, join, missing}};
}

int Headless(const std::vector<std::string>& args, std::vector<std::string>* lines,
             std::string* err = nullptr) {
  std::ostringstream out, errs;
  int code = RunHeadless(CopyProgram(), args, out, errs);
  *lines = SplitLines(out.str());
  if (err) *err = errs.str();
  return code;
}

// Counts folder entries, used to show that failed or cancelled runs leave nothing behind.
size_t Entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(HeadlessTest, GoodFilesDoneBadFilesReportedAndTheBatchGoesOn) {
  std::string dir = MakeScratchDir("headless");
  std::string out = MakeScratchDir("headless_out");
  ASSERT_TRUE(WriteFile(dir + "/a b.pdf", "%PDF-1.4 a"));
  ASSERT_TRUE(WriteFile(dir + "/text.pdf", "just words"));
  ASSERT_TRUE(fs::create_directory(dir + "/folder.pdf"));
  std::vector<std::string> lines;
  int code = Headless({"--module", "copy", "--out", out, dir + "/a b.pdf", dir + "/text.pdf",
                       dir + "/missing.pdf", dir + "/folder.pdf"},
                      &lines);
  // Exit code 1 means the batch ran but some items failed; there is one line per item, in argument
  // order.
  EXPECT_EQ(code, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ok\t" + dir + "/a b.pdf\t" + out + "/a b_复制.pdf");
  // text.pdf has no PDF header, so it is the wrong kind, while missing.pdf and the folder are
  // unreadable.
  EXPECT_EQ(lines[1].rfind("failed\t" + dir + "/text.pdf\t", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("不是PDF文件"), std::string::npos);
  EXPECT_EQ(lines[2].rfind("failed\t" + dir + "/missing.pdf\t无法读取", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("failed\t" + dir + "/folder.pdf\t无法读取", 0), 0u) << lines[3];
  EXPECT_EQ(ReadFile(out + "/a b_复制.pdf"), "%PDF-1.4 a");
  // Only the good item wrote anything.
  EXPECT_EQ(Entries(out), 1u);

  // Again, without --out: beside the input, under a new name.
  ASSERT_EQ(Headless({"--module=copy", "--option", "repeat=2", dir + "/a b.pdf"}, &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ok\t" + dir + "/a b.pdf\t" + dir + "/a b_复制.pdf");
  ASSERT_EQ(Headless({"--module=copy", "--out=" + out, dir + "/a b.pdf"}, &lines), 0);
  // The name already taken in |out| gets "(1)", and the earlier output is left as it was.
  EXPECT_EQ(lines[0], "ok\t" + dir + "/a b.pdf\t" + out + "/a b_复制(1).pdf");
  EXPECT_EQ(ReadFile(out + "/a b_复制.pdf"), "%PDF-1.4 a");
}

TEST(HeadlessTest, BadCommandLinesChangeNothing) {
  std::string dir = MakeScratchDir("headless_bad");
  ASSERT_TRUE(WriteFile(dir + "/a.pdf", "%PDF-1.4"));
  // Every case must be rejected with exit code 2 before any item runs.
  const std::vector<std::vector<std::string>> cases = {
      {"--module", "copy", "--option", "colour=red", dir + "/a.pdf"},  // unknown option
      {"--module", "copy", "--option", "repeat=0", dir + "/a.pdf"},    // out of range
      {"--module", "copy", "--option", "repeat", dir + "/a.pdf"},      // no value
      {"--module", "nosuch", dir + "/a.pdf"},
      {"--module", "copy"},                                            // no files
      {"--module", "copy", "--frobnicate", dir + "/a.pdf"},
      {"--module"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> lines;
    std::string err;
    EXPECT_EQ(Headless(args, &lines, &err), 2) << args.back();
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(err.empty());
  }
  // Only a.pdf remains, so no rejected command line wrote anything.
  EXPECT_EQ(Entries(dir), 1u);
}

TEST(HeadlessTest, JoinedModuleAndMissingRuntime) {
  std::string dir = MakeScratchDir("headless_join");
  ASSERT_TRUE(WriteFile(dir + "/1.pdf", "%PDF-1"));
  ASSERT_TRUE(WriteFile(dir + "/2.pdf", "%PDF-2"));
  std::vector<std::string> lines;
  ASSERT_EQ(Headless({"--module", "join", dir + "/2.pdf", dir + "/1.pdf"}, &lines), 0);
  ASSERT_EQ(lines.size(), 1u);
  // The joined item keeps the argument order, and its output is named after its first input.
  EXPECT_EQ(ReadFile(dir + "/2_复制.pdf"), "%PDF-2%PDF-1");

  // A missing runtime fails the item with exit code 1, and the message names the package.
  EXPECT_EQ(Headless({"--module", "missing", dir + "/1.pdf"}, &lines), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("some-package"), std::string::npos);
}

TEST(EngineTest, CancelLeavesNoOutput) {
  std::string dir = MakeScratchDir("engine_cancel");
  ASSERT_TRUE(WriteFile(dir + "/a.pdf", "%PDF-1.4"));
  ToolProgram program = CopyProgram();
  std::atomic<bool> cancel{false};
  ItemResult result;
  std::thread worker([&] {
    result = RunItem(program.modules[0], {dir + "/a.pdf"}, {{"repeat", "1"}, {"wait", "1"}}, "",
                     &cancel, nullptr);
  });
  // The temporary output exists while the item runs.
  ASSERT_TRUE(testing::WaitFor([&] { return Entries(dir) == 2; }));
  // Cancelling while the copy waits must remove that unfinished output, leaving only the input.
  cancel = true;
  worker.join();
  EXPECT_EQ(result.error, ErrorKind::kCancelled);
  EXPECT_EQ(Entries(dir), 1u);
}

// A recorder writes what it "recorded" and, with wait=1, stops when its
// job is cancelled.
ModuleSpec RecorderModule() {
  ModuleSpec rec;
  rec.id = "rec";
  rec.records = true;
  rec.options = {{"wait", "", OptionType::kChoice, "0", 0, 0, {"0", "1"}}};
  rec.run = [](const std::vector<std::string>& inputs, Job& job) {
    ItemResult failure;
    std::string path = job.NewOutput("录音", ".txt", &failure);
    if (path.empty()) return failure;
    while (job.option("wait") == "1" && !job.cancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!WriteFile(path, "inputs=" + std::to_string(inputs.size()))) return WriteFailure(errno, path);
    return ItemResult::Done();
  };
  return rec;
}

TEST(EngineTest, RecorderTakesNoFilesAndItsStopKeepsTheRecording) {
  std::string dir = MakeScratchDir("engine_recorder");
  ToolProgram program{"Rec.exe", "recordaudio", "录", {RecorderModule()}};
  std::ostringstream out, err;
  // A recorder takes no files, so naming one is a command-line error and nothing is written.
  EXPECT_EQ(RunHeadless(program, {"--module", "rec", "--out", dir, dir + "/x.pdf"}, out, err), 2);
  EXPECT_EQ(Entries(dir), 0u);
  ASSERT_EQ(RunHeadless(program, {"--module", "rec", "--out", dir}, out, err), 0) << err.str();
  // With no input, the second column carries the module id.
  EXPECT_EQ(out.str(), "ok\trec\t" + dir + "/录音.txt\n");
  EXPECT_EQ(ReadFile(dir + "/录音.txt"), "inputs=0");

  // Headless, Ctrl+C is the stop.
  int code = -1;
  std::ostringstream waited;
  std::thread headless([&] {
    code = RunHeadless(program, {"--module", "rec", "--option", "wait=1", "--out", dir}, waited, err);
  });
  ASSERT_TRUE(testing::WaitFor([&] { return Entries(dir) == 2; }));
  // A SIGINT to this process is the headless stop; the recording is kept with exit code 0 under
  // the next free name.
  kill(getpid(), SIGINT);
  headless.join();
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(waited.str(), "ok\trec\t" + dir + "/录音(1).txt\n");

  std::atomic<bool> stop{false};
  ItemResult result;
  std::thread worker([&] {
    // Empty inputs are allowed only because the module records.
    result = RunItem(program.modules[0], {}, {{"wait", "1"}}, dir, &stop, nullptr);
  });
  ASSERT_TRUE(testing::WaitFor([&] { return Entries(dir) == 3; }));
  // Setting the flag stops the recorder; unlike CancelLeavesNoOutput, the result is a success with
  // its output kept.
  stop = true;
  worker.join();
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_EQ(result.outputs[0], dir + "/录音(2).txt");
  EXPECT_EQ(ReadFile(result.outputs[0]), "inputs=0");
}

TEST(EngineTest, OutputFolderErrorsAndFullDisk) {
  std::string dir = MakeScratchDir("engine_full");
  ASSERT_TRUE(WriteFile(dir + "/a.pdf", "%PDF-1.4 0123456789"));
  const ToolProgram program = CopyProgram();
  const ModuleSpec& copy = program.modules[0];
  // The given output folder is a regular file, which fails as kOutputFolder.
  ItemResult r = RunItem(copy, {dir + "/a.pdf"}, {{"repeat", "1"}}, dir + "/a.pdf", nullptr, nullptr);
  EXPECT_EQ(r.error, ErrorKind::kOutputFolder);
  {
    // The 19-byte input repeated 1000 times makes 19000 bytes, above the 4096-byte limit, so the
    // write fails as kDiskFull.
    testing::ScopedFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    r = RunItem(copy, {dir + "/a.pdf"}, {{"repeat", "1000"}}, "", nullptr, nullptr);
  }
  EXPECT_EQ(r.error, ErrorKind::kDiskFull) << r.message;
  // Neither failure leaves any file besides the input.
  EXPECT_EQ(Entries(dir), 1u);
}

}  // namespace
}  // namespace tovu::tools
