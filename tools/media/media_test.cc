// The video and audio modules driven headless, as scripts use them; results
// read back through libavformat. Fixtures are generated at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/content_type.h"
#include "tools/frame/engine.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"
#include "tools/media/media_modules.h"
#include "tools/media/preview.h"
#include "tools/media/testing/media_fixtures.h"

namespace tovu::tools::media {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;
using namespace tovu::tools::media::testing;

using Outcome = HeadlessOutcome;

// Runs a whole program headless with the given command line and captures its exit code, its result
// lines and its stderr. Modules are picked with `--module` and options are passed as `--option
// key=value` pairs, as a script would do.
Outcome Headless(const ToolProgram& program, std::vector<std::string> args) {
  return RunHeadlessCaptured(program, args);
}

// Counts the entries directly inside `dir`, without going into subdirectories. The failure and
// cancel tests take this count before and after a run to prove that nothing, not even a partial
// output, was left in the scratch directory.
size_t FileCount(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Gives each test its own scratch directory. Fixtures and module outputs are written side by side
// there, so expected output paths can be built from `dir_`.
class MediaTest : public ::testing::Test {
 protected:
  // A fresh scratch directory for every test keeps file counts and output names such as
  // `clip_转换.mp4` from clashing with earlier tests.
  void SetUp() override { dir_ = MakeScratchDir("media"); }
  // A 2 s test pattern with sound, made once per name.
  std::string Video(const std::string& name = "clip.mp4", double seconds = 2, const std::string& size = "160x120",
                    std::vector<std::string> codec = {}) {
    std::string path = dir_ + "/" + name;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a helper that returns a value.
    // The path comes back even when generation fails, and the checks that follow then fail on the
    // missing file.
    EXPECT_TRUE(MakeVideo(path, seconds, size, 10, true, codec)) << path;
    return path;
  }
  // Absolute path of this test's scratch directory. It is set in SetUp before any test body runs.
  std::string dir_;
};

// One frame at 10 frames a second, with room for the encoder's rounding.
constexpr double kFrame = 0.1 + 0.03;

// Content sniffing is checked apart from any module. The fake `.mp4` holds only text, so the
// extension alone must not get it accepted.
TEST_F(MediaTest, SniffTellsVideoAndAudioByContent) {
  std::string mp4 = Video("v.mp4", 1), wav = dir_ + "/a.wav", fake = dir_ + "/fake.mp4";
  ASSERT_TRUE(MakeAudio(wav, 1));
  ASSERT_TRUE(WriteFile(fake, "not a video at all, only text"));
  int error = 0;
  EXPECT_EQ(SniffInput(mp4, {InputKind::kVideo}, &error), SniffResult::kAccepted);
  // The test video carries a sound track, so it is also accepted where audio input is wanted.
  EXPECT_EQ(SniffInput(mp4, {InputKind::kAudio}, &error), SniffResult::kAccepted);
  // A WAV file has no picture, so video-only modules reject it as the wrong type rather than as
  // damaged.
  EXPECT_EQ(SniffInput(wav, {InputKind::kVideo}, &error), SniffResult::kWrongType);
  EXPECT_EQ(SniffInput(wav, {InputKind::kAudio}, &error), SniffResult::kAccepted);
  // Text is rejected even when both kinds are allowed. This shows the decision rests on content,
  // not on the `.mp4` name.
  EXPECT_EQ(SniffInput(fake, {InputKind::kVideo, InputKind::kAudio}, &error), SniffResult::kWrongType);
}

// Each output container is paired with its expected demuxer and codecs. A 2 s, 10 fps, 160x120
// source must come out with 20 frames, the same size and about 2 s of length.
TEST_F(MediaTest, ConvertToEachFormatKeepsLengthAndSize) {
  std::string in = Video("clip.mp4");
  struct Case {
    const char* format;
    const char* demuxer;  // part of the demuxer's name
    const char* video;
    const char* audio;
  } cases[] = {
      {"mp4", "mp4", "h264", "aac"},       {"mkv", "matroska", "h264", "aac"},
      {"webm", "matroska", "vp9", "opus"}, {"mov", "mov", "h264", "aac"},
      {"avi", "avi", "mpeg4", "mp3"},
  };
  // `SCOPED_TRACE` tags every failure in the loop with the format being tested, so one failing
  // container is easy to find.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Outcome r = Headless(ReelformProgram(), {"--module", "video_convert", "--option", std::string("format=") + c.format,
                                        "--option", "quality=small", in});
    // On failure, the first result line is printed too, because modules report their reason there
    // rather than on stderr.
    ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    std::string out = r.Output();
    // The output goes next to the input, named as the input's stem plus a fixed suffix plus the
    // new extension.
    EXPECT_EQ(out, dir_ + "/clip_转换." + c.format);
    MediaFacts f = Probe(out, true);
    ASSERT_TRUE(f.opened);
    EXPECT_NE(f.format.find(c.demuxer), std::string::npos) << f.format;
    EXPECT_EQ(f.video.codec, c.video);
    EXPECT_EQ(f.audio.codec, c.audio);
    EXPECT_EQ(f.video.width, 160);
    EXPECT_EQ(f.video.height, 120);
    // 2 s at 10 frames a second gives 20 frames. Any frame dropped or duplicated by re-encoding
    // fails this exact count.
    EXPECT_EQ(f.video.frames, 20);
    EXPECT_NEAR(f.duration, 2.0, kFrame);
  }
}

// With `quality=same`, streams are copied only when they fit the target container. MKV takes
// MPEG-4 with MP3, so that run copies; WebM does not, so that run falls back to re-encoding and
// adds a note line.
TEST_F(MediaTest, ConvertSameAsSourceCopiesStreamsWhenTheyFit) {
  // MPEG-4 video with MP3 sound fits MKV as it is, but not WebM.
  std::string in = Video("old.avi", 2, "160x120", {"-c:v", "mpeg4", "-c:a", "libmp3lame"});
  Outcome r = Headless(ReelformProgram(), {"--module", "video_convert", "--option", "format=mkv", "--option",
                                      "quality=same", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.codec, "mpeg4");
  EXPECT_EQ(f.audio.codec, "mp3");
  EXPECT_EQ(f.video.frames, 20);
  // A single result line means the output path alone. A re-encode would have added a second line
  // with a note.
  EXPECT_EQ(r.lines.size(), 1u);  // no note: copied

  r = Headless(ReelformProgram(), {"--module", "video_convert", "--option", "format=webm", "--option", "quality=same", in});
  ASSERT_EQ(r.code, 0) << r.err;
  f = Probe(r.Output());
  EXPECT_EQ(f.video.codec, "vp9");
  // The second line is the note saying the streams were re-encoded; it is checked by its wording.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[1].find("重新编码"), std::string::npos) << r.lines[1];
}

// `size=` presets give the most lines the output may have, and the width follows the source's
// shape. 640x480 at 360p becomes 480x360 (360 × 4/3 = 480). The 1080p preset leaves a 480-line
// source at 480, so pictures are never enlarged.
TEST_F(MediaTest, ConvertSizePresetKeepsTheShapeAndNeverEnlarges) {
  std::string in = Video("wide.mp4", 1, "640x480");
  Outcome r = Headless(ReelformProgram(), {"--module", "video_convert", "--option", "size=360p", "--option",
                                           "quality=same", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.width, 480);
  EXPECT_EQ(f.video.height, 360);
  EXPECT_EQ(f.video.frames, 10);
  r = Headless(ReelformProgram(), {"--module", "video_convert", "--option", "size=1080p", in});
  ASSERT_EQ(r.code, 0) << r.err;
  // `Outputs(0)` is used here because `r` was reassigned; it reads the first item's output list.
  EXPECT_EQ(Probe(r.Outputs(0).at(0)).video.height, 480);
}

// A 3 s clip is cut to 1..2.5 s, scaled to 80 wide at 5 fps, and turned into a GIF with no sound.
TEST_F(MediaTest, GifTakesRangeWidthAndRate) {
  std::string in = Video("clip.mp4", 3);
  Outcome r = Headless(ReelformProgram(), {"--module", "video2gif", "--option", "start=1", "--option", "end=2.5",
                                      "--option", "width=80", "--option", "fps=5", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.codec, "gif");
  EXPECT_EQ(f.video.width, 80);
  // The height follows the 4:3 source: 80 × 120 / 160 = 60.
  EXPECT_EQ(f.video.height, 60);
  EXPECT_EQ(f.video.frames, 8);  // 1.5 s at 5 frames a second (the last one rounded up)
  EXPECT_EQ(f.audio.codec, "");
  // The palette keeps the test pattern's colours: its second bar stays red.
  int rgb[3];
  // Reads the pixel at (15, 4) in the first frame, which falls inside the pattern's second bar.
  ASSERT_TRUE(PixelAt(r.Output(), 0, 15, 4, rgb));
  EXPECT_GT(rgb[0], 150);
  EXPECT_LT(rgb[1], 80);
  EXPECT_LT(rgb[2], 80);
}

// Every failure path is expected to end with code 1 and a reason line. None of them may leave a
// file behind, which the count taken at the start checks at the end.
TEST_F(MediaTest, BadInputsFailWithReasonAndLeaveNothing) {
  std::string text = dir_ + "/notes.mp4", broken = dir_ + "/broken.mp4", site = dir_ + "/movie.qlv";
  ASSERT_TRUE(WriteFile(text, "hello"));
  // A real header with the rest cut away.
  std::string good = Video("good.mp4", 2);
  std::string bytes = tovu::testing::ReadFile(good);
  // Only the first 48 bytes of a real MP4 are kept. The file opens like a video but cannot be read
  // through to the end.
  ASSERT_TRUE(WriteFile(broken, bytes.substr(0, 48)));
  // The file carries the `.qlv` extension but an unrecognised header, followed by filler bytes.
  ASSERT_TRUE(WriteFile(site, std::string("QLIVE\x01\x02\x03", 8) + std::string(2000, '\x5a')));
  // Taken after all fixtures are written, so any later increase can only come from module output.
  size_t before = FileCount(dir_);

  // Both bad files go in one run. The text file is rejected by type, so its line does not start
  // with `failed`; the truncated file is reported as failed, with the damage named in that line.
  Outcome r = Headless(ReelformProgram(), {"--module", "video_convert", text, broken});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[0].find("不是视频文件"), std::string::npos) << r.lines[0];
  EXPECT_EQ(r.lines[1].rfind("failed\t", 0), 0u) << r.lines[1];
  EXPECT_NE(r.lines[1].find("损坏"), std::string::npos) << r.lines[1];

  // A site module given a file whose content it cannot read must report that the format is not
  // supported.
  r = Headless(ReelformProgram(), {"--module", "qlv2mp4", site});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("不支持这种格式"), std::string::npos) << r.lines[0];

  // A start of 5 s lies past the end of the 2 s clip, so the item fails with an out-of-range
  // message instead of producing an empty GIF.
  r = Headless(ReelformProgram(), {"--module", "video2gif", "--option", "start=5", good});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("超出"), std::string::npos) << r.lines[0];
  // A start value that is not a time ends with exit code 1 here, not 2.
  r = Headless(ReelformProgram(), {"--module", "video2gif", "--option", "start=abc", good});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(FileCount(dir_), before);
}

// Site modules accept any file whose content is a plain container, whatever its extension says.
// The output is MP4 with H.264 video.
TEST_F(MediaTest, SiteModuleConvertsAPlainContainer) {
  // A file named like a site format but holding a plain container.
  std::string in = Video("plain.mkv", 1);
  std::string site = dir_ + "/plain.kux";
  // Renaming keeps the Matroska bytes but gives the file the `.kux` extension that `kux2mp4`
  // expects.
  fs::rename(in, site);
  Outcome r = Headless(ReelformProgram(), {"--module", "kux2mp4", site});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.Output(), dir_ + "/plain_转换.mp4");
  EXPECT_EQ(Probe(r.Output()).video.codec, "h264");
}

// An exact cut of 0.5..1.5 s must give 10 frames and 1 s of sound. The keyframe cut of the same
// range has to start at 0, where the only key frame is, so it keeps 15 frames (0..1.5 s).
TEST_F(MediaTest, CutExactOrOnKeyFrames) {
  // One key frame at the start: a fast cut has to begin there.
  std::string in = Video("clip.mp4", 2);
  Outcome r = Headless(ClipwrightProgram(), {"--module", "video_cut", "--option", "start=0.5", "--option", "end=1.5", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.Output(), dir_ + "/clip_剪切.mp4");
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.codec, "h264");
  // The picture first, as in the source, whichever encoder started first.
  EXPECT_EQ(f.video.index, 0);
  EXPECT_EQ(f.audio.index, 1);
  // Ten frames for one second at 10 fps. The audio check below measures the sound in samples:
  // 44100 samples make one second.
  EXPECT_EQ(f.video.frames, 10);
  EXPECT_NEAR(f.duration, 1.0, kFrame);
  EXPECT_NEAR(f.audio.frames / 44100.0, 1.0, 0.05);

  r = Headless(ClipwrightProgram(), {"--module", "video_cut", "--option", "start=0.5", "--option", "end=1.5",
                                     "--option", "mode=keyframe", in});
  ASSERT_EQ(r.code, 0) << r.err;
  f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.frames, 15);  // from the key frame at 0 to 1.5
  EXPECT_NEAR(f.duration, 1.5, kFrame);

  // A start later than the end is rejected per item with a message, not as an option error, so the
  // code is 1.
  r = Headless(ClipwrightProgram(), {"--module", "video_cut", "--option", "start=1.5", "--option", "end=1", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("晚于"), std::string::npos) << r.lines[0];
}

// `every=1` on a 2.5 s clip gives parts of 1 s, 1 s and 0.5 s, i.e. 10, 10 and 5 frames. `parts=2`
// gives two halves of 1.25 s each.
TEST_F(MediaTest, SplitEveryNSecondsOrIntoNParts) {
  std::string in = Video("clip.mp4", 2.5);
  Outcome r = Headless(ClipwrightProgram(), {"--module", "video_fenge", "--option", "every=1", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> parts = r.Outputs(0);
  // Parts are numbered from 1 after the suffix, as in `clip_分割_1.mp4`.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], dir_ + "/clip_分割_1.mp4");
  const long frames[] = {10, 10, 5};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Probe(parts[i], true).video.frames, frames[i]) << parts[i];

  r = Headless(ClipwrightProgram(), {"--module", "video_fenge", "--option", "parts=2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  parts = r.Outputs(0);
  ASSERT_EQ(parts.size(), 2u);
  for (const std::string& p : parts) EXPECT_NEAR(Probe(p).duration, 1.25, kFrame) << p;
}

// The files are joined in the order given on the command line, and the output is named after the
// first one.
TEST_F(MediaTest, MergeCopiesMatchingFilesAndReencodesOthers) {
  std::string a = Video("a.mp4", 2), b = Video("b.mp4", 1);
  // `b` (1 s) comes before `a` (2 s), giving 30 frames and 3 s. Both come from the same generator,
  // so the streams are copied and no note appears.
  Outcome r = Headless(ClipwrightProgram(), {"--module", "video_merge", b, a});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.lines.size(), 1u);  // copied: no note
  EXPECT_EQ(r.Output(), dir_ + "/b_合并.mp4");
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.frames, 30);
  // The tolerance is two frames because each joined file may add one frame of rounding.
  EXPECT_NEAR(f.duration, 3.0, 2 * kFrame);
  EXPECT_NEAR(f.audio.frames / 44100.0, 3.0, 0.1);

  // A bigger WebM after the MP4: one MP4 at the first file's size.
  std::string c = Video("c.webm", 1, "320x240");
  // The 320x240 WebM does not match the first file, so everything is re-encoded into one H.264 MP4
  // at the first file's 160 width.
  r = Headless(ClipwrightProgram(), {"--module", "video_merge", a, c});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[1].find("重新编码"), std::string::npos);
  f = Probe(r.Outputs(0).at(0), true);
  EXPECT_EQ(f.video.codec, "h264");
  EXPECT_EQ(f.video.width, 160);
  EXPECT_EQ(f.video.frames, 30);
  EXPECT_NEAR(f.duration, 3.0, 2 * kFrame);
}

// `times=` takes a comma list in any order; `every=` takes a step. Times past the end make the
// item fail.
TEST_F(MediaTest, ScreenshotsAtTimesOrEveryNSeconds) {
  std::string in = Video("clip.mp4", 2);
  Outcome r = Headless(ClipwrightProgram(), {"--module", "video_screenshot", "--option", "times=1.5,0.5", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> shots = r.Outputs(0);
  ASSERT_EQ(shots.size(), 2u);
  // Shots are numbered by position in the `times` list, so `_1` is the shot taken at 1.5 s, the
  // first time given.
  EXPECT_EQ(shots[0], dir_ + "/clip_截图_1.png");
  MediaFacts f = Probe(shots[0]);
  EXPECT_EQ(f.video.codec, "png");
  EXPECT_EQ(f.video.width, 160);
  // The pictures differ: the pattern moves between 0.5 s and 1.5 s.
  EXPECT_NE(tovu::testing::ReadFile(shots[0]), tovu::testing::ReadFile(shots[1]));

  r = Headless(ClipwrightProgram(), {"--module", "video_screenshot", "--option", "every=1", "--option", "format=jpg", in});
  ASSERT_EQ(r.code, 0) << r.err;
  shots = r.Outputs(0);
  // `every=1` on a 2 s clip gives two shots, presumably at 0 s and 1 s. A JPEG shot reads back
  // with the `mjpeg` codec.
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(Probe(shots[1]).video.codec, "mjpeg");
  int rgb[3];
  ASSERT_TRUE(PixelAt(shots[0], 0, 70, 60, rgb));  // the blue bar
  EXPECT_LT(rgb[0], 80);
  EXPECT_GT(rgb[2], 150);

  // A time of 9 s lies past the end of the 2 s clip, so the run fails.
  r = Headless(ClipwrightProgram(), {"--module", "video_screenshot", "--option", "times=9", in});
  EXPECT_EQ(r.code, 1);
}

// The 160x120 (4:3) picture goes into 320x180 (16:9). With pad it is scaled to 240x180 and gets
// 40-pixel black bars at each side. With crop it is scaled to 320x240 and 30 lines are cut from
// the top and from the bottom.
TEST_F(MediaTest, ResolutionPadsOrCropsAndKeepsTheSound) {
  std::string in = Video("clip.mp4", 1);
  Outcome r = Headless(ClipwrightProgram(), {"--module", "video_changeresolution", "--option", "size=320x180", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.width, 320);
  EXPECT_EQ(f.video.height, 180);
  EXPECT_EQ(f.video.frames, 10);
  EXPECT_EQ(f.audio.codec, "aac");
  int rgb[3];
  // x = 10 lies inside the left 40-pixel pad bar, so that pixel is near black.
  ASSERT_TRUE(PixelAt(r.Output(), 0, 10, 90, rgb));  // the bar at the side
  EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 40);

  r = Headless(ClipwrightProgram(), {"--module", "video_changeresolution", "--option", "size=320x180",
                                     "--option", "fit=crop", in});
  ASSERT_EQ(r.code, 0) << r.err;
  // The source's blue bar at x = 70 lands at 70 × 2 = 140 after scaling by 2, and the crop does
  // not move it sideways.
  ASSERT_TRUE(PixelAt(r.Outputs(0).at(0), 0, 140, 90, rgb));  // the blue bar, wider, no side bars
  EXPECT_LT(rgb[0], 80);
  EXPECT_GT(rgb[2], 150);
  ASSERT_TRUE(PixelAt(r.Outputs(0).at(0), 0, 2, 90, rgb));  // the pattern's own black bar
  EXPECT_LT(rgb[0] + rgb[1] + rgb[2], 60);
  ASSERT_TRUE(PixelAt(r.Outputs(0).at(0), 0, 30, 90, rgb));  // white ring: the picture fills the width
  EXPECT_GT(rgb[0] + rgb[1] + rgb[2], 600);

  // A size that is neither a preset nor WxH ends with exit code 1 here, not 2.
  EXPECT_EQ(Headless(ClipwrightProgram(), {"--module", "video_changeresolution", "--option", "size=big", in}).code, 1);
}

// A 2 s FLAC tone is converted to every audio format. The length is checked as samples over sample
// rate, because the formats differ in sample rate and frame size.
TEST_F(MediaTest, AudioConvertToEachFormat) {
  std::string in = dir_ + "/tone.flac";
  ASSERT_TRUE(MakeAudio(in, 2));
  struct Case {
    const char* format;
    const char* codec;
  } cases[] = {{"mp3", "mp3"}, {"m4a", "aac"}, {"flac", "flac"}, {"wav", "pcm_s16le"}, {"ogg", "vorbis"}, {"opus", "opus"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Outcome r = Headless(TunesmithProgram(), {"--module", "audio_convert", "--option", std::string("format=") + c.format, in});
    ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    EXPECT_EQ(r.Output(), dir_ + "/tone_转换." + c.format);
    MediaFacts f = Probe(r.Output(), true);
    EXPECT_EQ(f.audio.codec, c.codec);
    EXPECT_EQ(f.video.codec, "");
    // The 0.08 s tolerance allows for encoder padding, such as priming samples.
    EXPECT_NEAR(static_cast<double>(f.audio.frames) / f.audio.sample_rate, 2.0, 0.08);
  }
  // `flac2mp3` takes the `bitrate=` option. 96k is checked to within 8 kbit/s of the measured
  // rate.
  Outcome r = Headless(TunesmithProgram(), {"--module", "flac2mp3", "--option", "bitrate=96k", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output());
  EXPECT_EQ(f.audio.codec, "mp3");
  EXPECT_NEAR(static_cast<double>(f.audio.bit_rate), 96000, 8000);
  r = Headless(TunesmithProgram(), {"--module", "audio_convert", "--option", "sample_rate=22050", "--option", "format=wav", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Probe(r.Output()).audio.sample_rate, 22050);
  // 1k is below the 64k..320k range, and this run ends with code 2, the code these tests get for
  // rejected option values.
  EXPECT_EQ(Headless(TunesmithProgram(), {"--module", "audio_convert", "--option", "bitrate=1k", in}).code, 2);
}

// WAV in and out, so lengths can be checked to within 2 samples. The cut 0.5..1.5 s gives 44100
// samples; joining 1 s and 3 s gives 4 × 44100.
TEST_F(MediaTest, AudioCutAndMergeAreSampleExact) {
  std::string a = dir_ + "/a.wav", b = dir_ + "/b.wav";
  ASSERT_TRUE(MakeAudio(a, 3));
  ASSERT_TRUE(MakeAudio(b, 1, 880));
  Outcome r = Headless(SonaricProgram(), {"--module", "audio_cut", "--option", "start=0.5", "--option", "end=1.5", a});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.Output(), dir_ + "/a_剪切.wav");
  EXPECT_NEAR(Probe(r.Output(), true).audio.frames, 44100, 2);

  r = Headless(SonaricProgram(), {"--module", "audio_merge", b, a});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.Output(), dir_ + "/b_合并.wav");
  EXPECT_NEAR(Probe(r.Output(), true).audio.frames, 4 * 44100, 2);

  // A start at 4 s lies past the end of the 3 s file, so the run fails.
  EXPECT_EQ(Headless(SonaricProgram(), {"--module", "audio_cut", "--option", "start=4", a}).code, 1);
}

// With the default `auto` format, the sound is copied into a container that fits its codec: AAC
// goes into `.m4a`. A video with no sound track fails with a reason.
TEST_F(MediaTest, ExtractCopiesTheSoundOrConverts) {
  std::string in = Video("clip.mp4", 2), silent = dir_ + "/silent.mp4";
  ASSERT_TRUE(MakeVideo(silent, 1, "160x120", 10, false));
  Outcome r = Headless(SonaricProgram(), {"--module", "audio_extract", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.Output(), dir_ + "/clip_音频.m4a");
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.audio.codec, "aac");
  EXPECT_EQ(f.video.codec, "");
  // Copied: the same packets (an encoder's priming frame at most apart).
  EXPECT_NEAR(f.audio.frames, Probe(in, true).audio.frames, 1024);

  r = Headless(SonaricProgram(), {"--module", "audio_extract", "--option", "format=mp3", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Probe(r.Output()).audio.codec, "mp3");

  // The silent fixture is made with the sound flag off, so it has no audio stream at all.
  r = Headless(SonaricProgram(), {"--module", "audio_extract", silent});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("没有声音"), std::string::npos) << r.lines[0];
}

TEST_F(MediaTest, SpeedVolumeAndDenoiseChangeTheSound) {
  // `atempo` accepts factors from 0.5 to 2 only. Larger or smaller speeds are split into steps: 3
  // becomes 2 then 1.5, 4 becomes 2 then 2, and 0.25 becomes 0.5 then 0.5.
  EXPECT_EQ(TempoChain(1.5), "atempo=1.5");
  EXPECT_EQ(TempoChain(4), "atempo=2,atempo=2");
  EXPECT_EQ(TempoChain(0.25), "atempo=0.5,atempo=0.5");
  EXPECT_EQ(TempoChain(3), "atempo=2,atempo=1.5");

  std::string in = dir_ + "/tone.wav";
  ASSERT_TRUE(MakeAudio(in, 2));
  Outcome r = Headless(SonaricProgram(), {"--module", "audio_changespeed", "--option", "speed=2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  // Speed 2 halves the 2 s tone to about 44100 samples; speed 0.5 doubles it to about 4 s.
  EXPECT_NEAR(Probe(r.Output(), true).audio.frames / 44100.0, 1.0, 0.05);
  r = Headless(SonaricProgram(), {"--module", "audio_changespeed", "--option", "speed=0.5", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NEAR(Probe(r.Outputs(0).at(0), true).audio.frames / 44100.0, 4.0, 0.1);
  // Speed 5 lies outside 0.25..4 and ends with code 1 here, not 2.
  EXPECT_EQ(Headless(SonaricProgram(), {"--module", "audio_changespeed", "--option", "speed=5", in}).code, 1);

  // The level is measured from 0.2 to 1.8 s, which skips the edges of the tone.
  const double level = AudioLevel(in, 0.2, 1.8);
  r = Headless(SonaricProgram(), {"--module", "audio_adjust", "--option", "volume=-6", in});
  ASSERT_EQ(r.code, 0) << r.err;
  // -6 dB scales amplitude by 10^(-6/20) ≈ 0.501, so the ratio to the original level should be
  // about 0.5.
  EXPECT_NEAR(AudioLevel(r.Output(), 0.2, 1.8) / level, 0.5, 0.03);
  r = Headless(SonaricProgram(), {"--module", "audio_adjust", "--option", "normalize=yes", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(AudioLevel(r.Outputs(0).at(0), 0.5, 1.8), level);  // the -18 dBFS tone is quieter than -16 LUFS

  std::string noise = dir_ + "/noise.wav";
  // A faint hiss near the default noise floor (-50 dBFS).
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:a=0.005:c=white", noise}));
  r = Headless(SonaricProgram(), {"--module", "audio_denoise", "--option", "strength=30", noise});
  ASSERT_EQ(r.code, 0) << r.err;
  // Strength 30 dB has to cut the measured level to under a fifth of the noise's own.
  EXPECT_LT(AudioLevel(r.Output(), 0.5, 1.8), 0.2 * AudioLevel(noise, 0.5, 1.8));
}

// A 0.5 s tone is laid over 2 s of silence. The output keeps the 2 s length of the main file; the
// music repeats to the end unless `loop=no` is given.
TEST_F(MediaTest, BackgroundMusicLoopsOrStops) {
  std::string quiet = dir_ + "/quiet.wav", music = dir_ + "/music.mp3";
  // A silent base track, so any level measured in the output comes from the music alone.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "2", quiet}));
  ASSERT_TRUE(MakeAudio(music, 0.5, 880));
  Outcome r = Headless(SonaricProgram(), {"--module", "audio_addbkmusic", "--option", "music=" + music, "--option",
                                          "music_volume=100", "--option", "fade=0", quiet});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NEAR(Probe(r.Output(), true).audio.frames / 44100.0, 2.0, 0.05);
  EXPECT_GT(AudioLevel(r.Output(), 1.5, 1.9), 0.05);  // looped

  r = Headless(SonaricProgram(), {"--module", "audio_addbkmusic", "--option", "music=" + music, "--option",
                                  "music_volume=100", "--option", "fade=0", "--option", "loop=no", quiet});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(AudioLevel(r.Outputs(0).at(0), 0.1, 0.4), 0.05);
  // With `loop=no`, the 0.5 s of music is over well before 1.0 s, and the rest must stay near
  // silent.
  EXPECT_LT(AudioLevel(r.Outputs(0).at(0), 1.0, 1.9), 0.001);

  // A music file that does not exist fails the item with code 1.
  r = Headless(SonaricProgram(), {"--module", "audio_addbkmusic", "--option", "music=" + dir_ + "/none.mp3", quiet});
  EXPECT_EQ(r.code, 1);
}

// Text files are spoken in the chosen voice. The default is Chinese into MP3; English goes into
// WAV here. A file of raw bytes is refused as not text.
TEST_F(MediaTest, TextToVoiceSpeaksChineseAndEnglish) {
  std::string zh = dir_ + "/hello.txt", en = dir_ + "/en.txt", binary = dir_ + "/bin.txt";
  ASSERT_TRUE(WriteFile(zh, "你好，世界。今天天气很好。"));
  ASSERT_TRUE(WriteFile(en, "Hello world, this is a test."));
  // Four control bytes, including a NUL, cannot be read as text.
  ASSERT_TRUE(WriteFile(binary, std::string("\x00\x01\x02\x03", 4)));
  Outcome r = Headless(TunesmithProgram(), {"--module", "text2voice", zh});
  ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
  EXPECT_EQ(r.Output(), dir_ + "/hello_语音.mp3");
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.audio.codec, "mp3");
  EXPECT_GT(f.audio.frames, f.audio.sample_rate);  // more than a second of speech
  EXPECT_GT(AudioLevel(r.Output(), 0, 2), 0.01);

  r = Headless(TunesmithProgram(), {"--module", "text2voice", "--option", "voice=en", "--option", "format=wav", en});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Probe(r.Output()).audio.codec, "pcm_s16le");

  // The binary file fails with code 1 and a line saying it is not a text file.
  r = Headless(TunesmithProgram(), {"--module", "text2voice", binary});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("不是文本文件"), std::string::npos) << r.lines[0];
}

// `audio2text` is expected to fail for every file, with a line naming the missing recognition
// model.
TEST_F(MediaTest, AudioToTextSaysWhyItCannot) {
  std::string in = dir_ + "/tone.wav";
  ASSERT_TRUE(MakeAudio(in, 1));
  Outcome r = Headless(TunesmithProgram(), {"--module", "audio2text", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("识别模型"), std::string::npos) << r.lines[0];
}

// For each angle, the expected size and the spot where the source pixel (70, 60) lands. 90°
// clockwise maps (x, y) to (119 − y, x) = (59, 70). 270° maps to (y, 159 − x) = (60, 89). 180°
// gives (89, 59). A horizontal flip gives (159 − 70, 60) = (89, 60).
TEST_F(MediaTest, RotateTurnsAndFlipsThePicture) {
  std::string in = Video("clip.mp4", 1);
  int src[3];
  // The source pixel is read first to confirm that it is on the blue bar, before tracking where it
  // moves.
  ASSERT_TRUE(PixelAt(in, 0, 70, 60, src));  // the blue bar
  struct Case {
    const char* angle;
    const char* flip;
    int w, h;
    int x, y;  // where the source's (70, 60) lands
  } cases[] = {{"90", "none", 120, 160, 59, 70},
               {"270", "none", 120, 160, 60, 89},
               {"180", "none", 160, 120, 89, 59},
               {"0", "horizontal", 160, 120, 89, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.angle) + c.flip);
    Outcome r = Headless(TintoraProgram(), {"--module", "video_rotate", "--option", std::string("angle=") + c.angle,
                                            "--option", std::string("flip=") + c.flip, in});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out = r.Outputs(0).at(0);
    MediaFacts f = Probe(out, true);
    EXPECT_EQ(f.video.width, c.w);
    EXPECT_EQ(f.video.height, c.h);
    EXPECT_EQ(f.video.frames, 10);
    EXPECT_EQ(f.audio.codec, "aac");
    int rgb[3];
    ASSERT_TRUE(PixelAt(out, 0, c.x, c.y, rgb));
    EXPECT_LT(rgb[0], 80);
    EXPECT_GT(rgb[2], 150);
  }
  // 45 is not one of 0, 90, 180, 270, so option validation rejects it with code 2.
  EXPECT_EQ(Headless(TintoraProgram(), {"--module", "video_rotate", "--option", "angle=45", in}).code, 2);
}

// The output keeps 10 frames a second and changes its length instead. Speed 2 gives 10 frames in 1
// s; speed 0.5 gives 40 frames in 4 s.
TEST_F(MediaTest, VideoSpeedChangesLengthNotFrameRate) {
  std::string in = Video("clip.mp4", 2);
  Outcome r = Headless(TintoraProgram(), {"--module", "video_changespeed", "--option", "speed=2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.frames, 10);
  EXPECT_NEAR(f.duration, 1.0, kFrame);
  EXPECT_NEAR(f.audio.frames / 44100.0, 1.0, 0.08);
  r = Headless(TintoraProgram(), {"--module", "video_changespeed", "--option", "speed=0.5", in});
  ASSERT_EQ(r.code, 0) << r.err;
  f = Probe(r.Outputs(0).at(0), true);
  EXPECT_EQ(f.video.frames, 40);
  EXPECT_NEAR(f.duration, 4.0, 2 * kFrame);
}

TEST_F(MediaTest, CompressByQualityOrTargetSize) {
  // Lossless noise: every size bound has to come from the encoder settings.
  std::string in = dir_ + "/noise.mp4";
  // Random noise in every pixel, encoded losslessly, is large and hard to compress. This makes it
  // a fixture where only the target-size setting can bring the size down.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=320x240:d=3:r=10,geq=random(1)*255:128:128", "-c:v",
                         "libx264", "-preset", "ultrafast", "-crf", "0", in}));
  const auto size = [](const std::string& p) { return static_cast<double>(fs::file_size(p)); };
  // The fixture must be over 2 MiB for a 1 MB target to mean anything.
  ASSERT_GT(size(in), 2.0 * 1024 * 1024);
  Outcome r = Headless(TintoraProgram(), {"--module", "video_compress", "--option", "size=1", in});
  ASSERT_EQ(r.code, 0) << r.err;
  // Target `size=1` means 1 MB. The result must stay under 1.1 MiB, and the next check wants it
  // above 0.6 MiB, so the bit budget is actually spent.
  EXPECT_LT(size(r.Output()), 1.1 * 1024 * 1024);
  EXPECT_GT(size(r.Output()), 0.6 * 1024 * 1024);  // the size is used, not wasted
  EXPECT_EQ(Probe(r.Output(), true).video.frames, 30);

  // A lossless test pattern with no sound, for the quality-based mode.
  std::string pattern = Video("clip.mp4", 2, "320x240", {"-c:v", "libx264", "-crf", "0", "-an"});
  r = Headless(TintoraProgram(), {"--module", "video_compress", "--option", "crf=35", pattern});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_LT(size(r.Output()), size(pattern) / 2);
  // crf 50 lies outside 18..40, so the run ends with code 2 even with `size=0`.
  EXPECT_EQ(Headless(TintoraProgram(), {"--module", "video_compress", "--option", "size=0", "--option", "crf=50", in}).code, 2);
}

// The clip is reversed in segments of at most 3 s from the start: 0–3, 3–6 and 6–7 s. They are
// emitted last segment first, so output 1.0 s and 4.0 s are the first frames after each join.
// Output frame k is source frame 69 − k: for example, 1.0 s (frame 10) maps to frame 59, at 5.9 s.
TEST_F(MediaTest, ReverseRunsFramesBackwardsAcrossSegments) {
  // 7 s: three segments of at most 3 s.
  std::string in = Video("clip.mp4", 7);
  Outcome r = Headless(TintoraProgram(), {"--module", "video_backrun", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.frames, 70);
  EXPECT_NEAR(f.duration, 7.0, 2 * kFrame);
  // The reversed clip's first frame is the source's last, its last the first.
  // Frame k of the output is frame 69 - k of the source; 1.0 s and 4.0 s
  // follow the joins between segments.
  for (auto [out_t, in_t] : {std::pair{0.0, 6.9}, std::pair{6.9, 0.0}, std::pair{1.0, 5.9}, std::pair{4.0, 2.9}}) {
    // Both frames are pulled out with ffmpeg into PNGs, overwriting the same two files on each
    // pass.
    std::string a = dir_ + "/a.png", b = dir_ + "/b.png";
    ASSERT_TRUE(RunFfmpeg({"-ss", std::to_string(out_t), "-i", r.Output(), "-frames:v", "1", a}));
    ASSERT_TRUE(RunFfmpeg({"-ss", std::to_string(in_t), "-i", in, "-frames:v", "1", b}));
    // The pattern moves from frame to frame: the mean difference over the
    // picture is small only for the same frame.
    Picture x = FrameAt(a, 0), y = FrameAt(b, 0);
    ASSERT_FALSE(x.empty());
    ASSERT_EQ(x.rgb.size(), y.rgb.size());
    long diff = 0;
    for (size_t i = 0; i < x.rgb.size(); ++i) diff += std::abs(int{x.rgb[i]} - int{y.rgb[i]});
    // A mean difference of under 3 per channel byte counts as the same frame, since the pattern
    // changes visibly between neighbouring frames.
    EXPECT_LT(static_cast<double>(diff) / x.rgb.size(), 3.0) << out_t;
  }

  // Sound a little longer than the picture: the last segment would hold
  // only sound, and the picture must not get lost.
  std::string longer_sound = dir_ + "/sound.mp4";
  // 6 s of picture with 6.04 s of sound. Segmenting by the longer track would leave a last part
  // holding only sound, yet all 60 frames must still come out.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=160x120:rate=10", "-f", "lavfi", "-i",
                         "sine=duration=6.04", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", longer_sound}));
  r = Headless(TintoraProgram(), {"--module", "video_backrun", longer_sound});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Probe(r.Output(), true).video.frames, 60);
}

// An image mark is placed at the top left with full opacity, and a text mark in the centre.
// Removal by area is tried with both methods, and an area reaching past the frame is refused.
TEST_F(MediaTest, WatermarkTextOrPictureAndRemoveArea) {
  std::string in = Video("clip.mp4", 1, "320x240");
  std::string mark = dir_ + "/mark.png";
  // A solid red 40x20 picture serves as the image mark.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=40x20", "-frames:v", "1", mark}));
  Outcome r = Headless(TintoraProgram(), {"--module", "video_addmask", "--option", "image=" + mark, "--option",
                                          "position=top-left", "--option", "opacity=100", in});
  ASSERT_EQ(r.code, 0) << r.err;
  int rgb[3];
  ASSERT_TRUE(PixelAt(r.Output(), 0.5, 20, 15, rgb));  // inside the mark at (10, 10)
  EXPECT_GT(rgb[0], 200);
  EXPECT_LT(rgb[1] + rgb[2], 80);
  EXPECT_EQ(Probe(r.Output(), true).video.frames, 10);

  // Characters that filter strings and text expansion treat specially.
  r = Headless(TintoraProgram(), {"--module", "video_addmask", "--option", "text=水印 Tovu: 100%, [x]'s", "--option",
                                  "position=center", "--option", "size=30", "--option", "opacity=100", in});
  // The text holds a colon, percent sign, comma, brackets and an apostrophe, all of which filter
  // strings and text expansion treat specially. Success shows they are passed through correctly.
  ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
  std::string text_out = r.Outputs(0).at(0);
  // White text over the pattern's middle row: more white pixels than before.
  auto whites = [&](const std::string& p) {
    Picture pic = FrameAt(p, 0);
    int n = 0;
    for (int x = 0; x < 320 && !pic.empty(); ++x) {
      const unsigned char* c = pic.At(x, 120);
      if (c[0] > 230 && c[1] > 230 && c[2] > 230) ++n;
    }
    return n;
  };
  // Counts near-white pixels along row 120 of the first frame. The centred text must add more than
  // five of them.
  EXPECT_GT(whites(text_out), whites(in) + 5);
  // Neither `text=` nor `image=` is given, so there is nothing to draw and the run fails.
  EXPECT_EQ(Headless(TintoraProgram(), {"--module", "video_addmask", in}).code, 1);

  // The counter's white-on-black digits at the right are gone; the
  // picture outside the area stays.
  auto white_in_area = [&](const std::string& p) {
    Picture pic = FrameAt(p, 0);
    int n = 0;
    // The scan covers 252..287 × 92..147, two pixels inside the removal area 250..289 × 90..149,
    // so blending at the edge does not count.
    for (int y = 92; y < 148 && !pic.empty(); ++y)
      for (int x = 252; x < 288; ++x) {
        const unsigned char* c = pic.At(x, y);
        if (c[0] > 200 && c[1] > 200 && c[2] > 200) ++n;
      }
    return n;
  };
  for (const char* method : {"delogo", "blur"}) {
    // This area sits on the pattern's counter at the right. The blue bar at (70, 60) is outside it
    // and must stay blue.
    r = Headless(TintoraProgram(), {"--module", "video_removemask", "--option", "x=250", "--option", "y=90",
                                    "--option", "width=40", "--option", "height=60", "--option",
                                    std::string("method=") + method, in});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out = r.Outputs(0).at(0);
    EXPECT_GT(white_in_area(in), 20) << method;
    EXPECT_EQ(white_in_area(out), 0) << method;
    ASSERT_TRUE(PixelAt(out, 0, 70, 60, rgb));  // the blue bar
    EXPECT_GT(rgb[2], 150);
  }
  // 300 + 60 = 360 is wider than the 320-pixel frame, so the area is refused with a reason.
  r = Headless(TintoraProgram(), {"--module", "video_removemask", "--option", "x=300", "--option", "y=10",
                                  "--option", "width=60", "--option", "height=40", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("超出了画面"), std::string::npos);
}

// In replace mode, the video's own sound is dropped for the 0.5 s of music, and `loop=no` leaves
// silence after it while the length stays 2 s. A video without sound gets the looped music as its
// only track.
TEST_F(MediaTest, BackgroundMusicForAVideo) {
  std::string in = Video("clip.mp4", 2), music = dir_ + "/music.wav";
  ASSERT_TRUE(MakeAudio(music, 0.5, 880));
  Outcome r = Headless(TintoraProgram(), {"--module", "video_addbkmusic", "--option", "music=" + music, "--option",
                                          "mode=replace", "--option", "music_volume=100", "--option", "loop=no", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.frames, 20);
  EXPECT_NEAR(f.audio.frames / 44100.0, 2.0, 0.1);
  EXPECT_GT(AudioLevel(r.Output(), 0.1, 0.4), 0.05);   // the music
  EXPECT_LT(AudioLevel(r.Output(), 1.0, 1.9), 0.001);  // the own sound replaced, music over

  // A video without sound gets the music as its only sound, looped to its end.
  std::string silent = dir_ + "/silent.mp4";
  // A 2 s silent video: the sound flag is off, so there is no audio stream to mix with.
  ASSERT_TRUE(MakeVideo(silent, 2, "160x120", 10, false));
  r = Headless(TintoraProgram(), {"--module", "video_addbkmusic", "--option", "music=" + music, "--option",
                                  "music_volume=100", silent});
  ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
  f = Probe(r.Output(), true);
  EXPECT_EQ(f.video.frames, 20);
  EXPECT_NEAR(static_cast<double>(f.audio.frames) / f.audio.sample_rate, 2.0, 0.1);
  // Sound at 1.5–1.9 s proves that the 0.5 s music was looped when no `loop=no` was given.
  EXPECT_GT(AudioLevel(r.Output(), 1.5, 1.9), 0.05);
}

// Calls the module directly, with no headless frame. Progress must arrive as more than 10 rising
// fractions, start below 0.2 and end at exactly 1.0. A cancel raised past a third must end with
// `kCancelled` and leave the directory as it was.
TEST_F(MediaTest, ProgressFollowsStreamTimeAndCancelLeavesNothing) {
  std::string in = Video("clip.mp4", 3);
  const ModuleSpec module = VideoConvertModule();
  Options options;
  std::string error;
  // `ValidateOptions` fills the defaults for the options not given, which `RunItem` needs.
  ASSERT_TRUE(ValidateOptions(module, {{"format", "mkv"}}, &options, &error)) << error;

  std::vector<double> seen;
  // A null cancel flag means the run cannot be cancelled. The lambda records each progress
  // fraction.
  ItemResult done = RunItem(module, {in}, options, dir_, nullptr, [&](double f) { seen.push_back(f); });
  ASSERT_TRUE(done.ok()) << done.message;
  ASSERT_GT(seen.size(), 10u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LT(seen.front(), 0.2);
  EXPECT_EQ(seen.back(), 1.0);
  // The first output is removed so that the count taken next covers only the fixture.
  fs::remove(done.outputs.at(0));

  // Cancelled a third of the way: no file left behind, not even a partial one.
  const size_t before = FileCount(dir_);
  std::atomic<bool> cancel{false};
  ItemResult r = RunItem(module, {in}, options, dir_, &cancel, [&](double f) {
    // The flag is set from inside the progress callback, so cancelling happens in the middle of
    // encoding, not before it starts.
    if (f > 0.33) cancel = true;
  });
  EXPECT_EQ(r.error, ErrorKind::kCancelled);
  EXPECT_EQ(FileCount(dir_), before);
}

// A JPEG cover goes into MP4 and a PNG cover into MKV. Each reads back with its picture codec, and
// the main streams come through unchanged. An AVI target and a cover that is a video both fail.
TEST_F(MediaTest, CoverPictureForMp4AndMkv) {
  std::string jpg = dir_ + "/cover.jpg", png = dir_ + "/cover.png";
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", jpg}));
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x64", "-frames:v", "1", png}));
  for (auto [name, picture, codec] : {std::tuple{"a.mp4", jpg, "mjpeg"}, std::tuple{"b.mkv", png, "png"}}) {
    SCOPED_TRACE(name);
    std::string in = Video(name, 1);
    Outcome r = Headless(TintoraProgram(), {"--module", "video_addcover", "--option", "picture=" + picture, in});
    ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    MediaFacts f = Probe(r.Output(), true);
    // `cover` reports the codec of the attached picture: `mjpeg` for the JPEG, `png` for the PNG.
    EXPECT_EQ(f.cover, codec);
    EXPECT_EQ(f.video.codec, "h264");
    EXPECT_EQ(f.video.frames, 10);
    EXPECT_EQ(f.audio.codec, Probe(in).audio.codec);
  }
  std::string avi = Video("c.avi", 1);
  Outcome r = Headless(TintoraProgram(), {"--module", "video_addcover", "--option", "picture=" + jpg, avi});
  // AVI is not among MP4, MOV and MKV, so adding a cover fails.
  EXPECT_EQ(r.code, 1);
  // The picture given is a video file, so the cover run fails even though the target is a valid
  // MP4.
  r = Headless(TintoraProgram(), {"--module", "video_addcover", "--option", "picture=" + avi, dir_ + "/a.mp4"});
  EXPECT_EQ(r.code, 1);
}

// A video stored 160x120 with rotation metadata must be converted upright, at 120x160 with no
// rotation left. Screenshots match the rotated view. Runs that copy packets keep the rotation
// metadata instead.
TEST_F(MediaTest, PictureStoredSidewaysComesOutUprightOrKeepsItsRotation) {
  // A phone's video: stored 160x120, shown turned a quarter.
  std::string plain = Video("plain.mp4", 1), in = dir_ + "/phone.mp4";
  // Copies the streams and only tags the video with a 90° rotation, so the stored pixels stay
  // 160x120.
  ASSERT_TRUE(RunFfmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", in}));
  // Confirms the tag took hold before anything is measured against it.
  ASSERT_NE(Probe(in).video.rotation, 0);
  std::string shown = dir_ + "/shown.png";  // the first frame as players show it
  ASSERT_TRUE(RunFfmpeg({"-i", in, "-frames:v", "1", shown}));

  // Re-encoding applies the rotation to the pixels themselves, so the output must match the frame
  // ffmpeg shows for the tagged file.
  Outcome r = Headless(ReelformProgram(), {"--module", "video_convert", "--option", "format=mkv", in});
  ASSERT_EQ(r.code, 0) << r.err;
  MediaFacts f = Probe(r.Output());
  EXPECT_EQ(f.video.width, 120);
  EXPECT_EQ(f.video.height, 160);
  EXPECT_EQ(f.video.rotation, 0);
  Picture ours = FrameAt(r.Output(), 0), want = FrameAt(shown, 0);
  ASSERT_EQ(ours.rgb.size(), want.rgb.size());
  long diff = 0;
  for (size_t i = 0; i < ours.rgb.size(); ++i) diff += std::abs(int{ours.rgb[i]} - int{want.rgb[i]});
  // A mean difference below 4 per byte allows for encoding loss. The JPEG screenshot below gets 6,
  // since JPEG compression is lossy.
  EXPECT_LT(static_cast<double>(diff) / ours.rgb.size(), 4.0);

  // Screenshots as shown too.
  r = Headless(ClipwrightProgram(), {"--module", "video_screenshot", "--option", "times=0", "--option", "format=jpg", in});
  ASSERT_EQ(r.code, 0) << r.err;
  Picture shot = FrameAt(r.Output(), 0);
  ASSERT_EQ(shot.rgb.size(), want.rgb.size());
  diff = 0;
  for (size_t i = 0; i < shot.rgb.size(); ++i) diff += std::abs(int{shot.rgb[i]} - int{want.rgb[i]});
  EXPECT_LT(static_cast<double>(diff) / shot.rgb.size(), 6.0);

  // Copied packets keep the matrix.
  std::string cover = dir_ + "/cover.jpg";
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", cover}));
  // A keyframe cut and a cover addition both copy the video packets, so the rotation tag must pass
  // through unchanged.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--module", "video_cut", "--option", "end=0.5", "--option", "mode=keyframe", in},
        std::vector<std::string>{"--module", "video_addcover", "--option", "picture=" + cover, in}}) {
    // `video_cut` belongs to Clipwright and `video_addcover` to Tintora, so the program is chosen
    // by module name.
    r = Headless(args[1] == "video_cut" ? ClipwrightProgram() : TintoraProgram(), args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Probe(r.Output()).video.rotation, Probe(in).video.rotation) << args[1];
  }
}

}  // namespace
// The window's preview: the frame shown at a time, fitted; a waveform
// with the time marked for sound; plain words for other files.
TEST_F(MediaTest, PreviewShowsTheFrameAtATimeAndTheWaveform) {
  // 1 s of red, then 1 s of blue, at 160x120. The space in the name checks that paths with spaces
  // are handled.
  const std::string video = dir_ + "/red then blue.mp4";
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "color=red:s=160x120:d=1:r=10", "-f", "lavfi", "-i",
                         "color=blue:s=160x120:d=1:r=10", "-filter_complex", "[0][1]concat=n=2:v=1",
                         "-pix_fmt", "yuv420p", video}));
  struct Case {
    double at;
    bool red;
  } cases[] = {{0.2, true}, {1.5, false}, {0.9, true}, {9.0, false}};  // past the end: the last frame
  // A frame is fitted into 80x40 while keeping 4:3: 40 × 4/3 = 53.3 gives 53x40. A time past the
  // end shows the last frame, which is blue.
  for (const Case& c : cases) {
    PreviewPicture p = MediaPreview(video, c.at, 80, 40);
    ASSERT_EQ(p.error, "") << c.at;
    EXPECT_EQ(p.width, 53);  // 4:3 in 80x40
    EXPECT_EQ(p.height, 40);
    EXPECT_NEAR(p.duration, 2.0, 0.15);
    // Reads the pixel at (26, 20), near the middle of the 53x40 picture. It is tested for red.
    const unsigned char* px = &p.rgb[(20 * static_cast<size_t>(p.width) + 26) * 3];
    EXPECT_EQ(px[0] > 200 && px[2] < 60, c.red) << c.at << ": " << int(px[0]) << "," << int(px[2]);
  }

  // One second of tone, then one of silence; the time at 1.5 s.
  const std::string sound = dir_ + "/tone then quiet.wav";
  // 1 s of 440 Hz tone, then 1 s of silence cut from an endless null source with `atrim`.
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono",
                         "-filter_complex", "[1]atrim=0:1[q];[0][q]concat=n=2:v=0:a=1", sound}));
  // A waveform is drawn 200 wide for the 2 s sound, with a marker at 1.5 s. That puts the marker
  // at x = 200 × 1.5 / 2 = 150.
  PreviewPicture w = MediaPreview(sound, 1.5, 200, 60);
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.width, 200);
  EXPECT_NEAR(w.duration, 2.0, 0.1);
  // Matches the exact channel values the test treats as the waveform's blue; the red helper below
  // does the same for the time marker.
  auto blue = [&](int x, int y) {
    const unsigned char* px = &w.rgb[(static_cast<size_t>(y) * w.width + x) * 3];
    return px[0] == 0x1d && px[2] == 0xf2;
  };
  auto red = [&](int x, int y) {
    const unsigned char* px = &w.rgb[(static_cast<size_t>(y) * w.width + x) * 3];
    return px[0] == 0xe5 && px[1] == 0x39;
  };
  EXPECT_TRUE(blue(50, 15));    // the tone reaches far from the middle
  EXPECT_FALSE(blue(120, 15));  // the quiet part does not
  // Row 5 is near the top edge, where the marker line shows but the waveform does not.
  EXPECT_TRUE(red(150, 5));     // 1.5 of 2 seconds

  const std::string text = dir_ + "/notes.txt";
  ASSERT_TRUE(tovu::testing::WriteFile(text, "not a video"));
  // A text file has no frames or sound, so the preview comes back with a non-empty error and no
  // picture.
  EXPECT_NE(MediaPreview(text, 0, 80, 40).error, "");
}

}  // namespace tovu::tools::media
