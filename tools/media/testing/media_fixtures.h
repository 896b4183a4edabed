// Media files for tests, made with the ffmpeg command from its generated
// sources (test pattern and sine tones), and facts read back through
// libavformat/libavcodec.
#pragma once

#include <string>
#include <vector>

namespace tovu::tools::media::testing {

// Runs the ffmpeg command with |args| (quiet, overwriting); false when it fails.
bool RunFfmpeg(const std::vector<std::string>& args);

// A test pattern video of |seconds| at |size| ("160x120") and |rate|,
// with a sine tone unless |audio| is false; codecs chosen by the file
// extension unless |codec_args| are given (e.g. {"-c:v", "mpeg4"}).
bool MakeVideo(const std::string& path, double seconds, const std::string& size = "160x120",
               int rate = 10, bool audio = true, const std::vector<std::string>& codec_args = {});

// A sine tone of |seconds| at |frequency| Hz.
bool MakeAudio(const std::string& path, double seconds, int frequency = 440, int sample_rate = 44100);

struct StreamFacts {
  std::string codec;  // codec name, "" when absent
  int index = -1;     // the stream's place in the file
  int width = 0, height = 0;
  int sample_rate = 0, channels = 0;
  double duration = 0;  // seconds
  long long bit_rate = 0;
  double rotation = 0;  // video: display matrix rotation in degrees (counter-clockwise)
  long frames = 0;      // decoded frames (video) or samples (audio), when counted
};

struct MediaFacts {
  bool opened = false;
  std::string format;  // demuxer name
  double duration = 0;
  StreamFacts video, audio;
  std::string cover;  // codec of an attached picture, "" when none
};

// Facts of |path|; with |count| every frame is decoded and counted.
MediaFacts Probe(const std::string& path, bool count = false);

// The first frame at or after |seconds| as RGB; empty when none.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool empty() const { return rgb.empty(); }
  const unsigned char* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};
Picture FrameAt(const std::string& path, double seconds);

// RGB of the pixel at (x, y) of the first frame at or after |seconds|.
bool PixelAt(const std::string& path, double seconds, int x, int y, int rgb[3]);

// Mean absolute sample level of the audio in [from, to) seconds, 0..1.
double AudioLevel(const std::string& path, double from, double to);

}  // namespace tovu::tools::media::testing
