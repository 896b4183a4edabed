/*
 * Provides the shared rules of the media modules: time text into seconds, checked cut ranges,
 * encoder plans at three quality levels, and output formats by name or like a source file.
 * FormatLike starts from the mp4 plan, then moves to the source's container by file name and keeps
 * the source's codecs where an encoder is built and the container accepts them. RunMedia wraps
 * each module's body so that FFmpeg is set up first and a cancelled job reports cancellation.
 */
#include "tools/media/media_common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"

namespace tovu::tools::media {

bool ParseTime(const std::string& text, double* seconds) {
  if (text.empty()) return false;
  double total = 0;
  size_t pos = 0;
  int fields = 0;
  while (true) {
    size_t colon = text.find(':', pos);
    std::string part = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // Each colon field must be digits with at most one dot, so "1::2", ":30" and "." all fail.
    if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(part.begin(), part.end(), '.') > 1 || part == ".")
      return false;
    // Only the last field may have a fraction.
    if (colon != std::string::npos && part.find('.') != std::string::npos) return false;
    // Fields are read base 60: "1:02:03.5" gives (1·60 + 2)·60 + 3.5 = 3723.5.
    total = total * 60 + std::strtod(part.c_str(), nullptr);
    // More than three fields fail.
    if (++fields > 3) return false;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  *seconds = total;
  // A digit run too long for a double gives infinity, which fails here even though seconds has
  // been written.
  return std::isfinite(total);
}

bool TimeRange(const Job& job, double duration, double* start, double* end, ItemResult* failure) {
  *start = 0;
  *end = -1;
  const std::string& s = job.option("start");
  const std::string& e = job.option("end");
  if (!s.empty() && !ParseTime(s, start)) {
    *failure = ItemResult::Fail(ErrorKind::kBadInput, "开始时间写法不对：" + s + "（如 12.5 或 1:30）");
    return false;
  }
  if (!e.empty() && !ParseTime(e, end)) {
    *failure = ItemResult::Fail(ErrorKind::kBadInput, "结束时间写法不对：" + e + "（如 12.5 或 1:30）");
    return false;
  }
  // The start is checked against the length only when the length is known (above zero).
  if (duration > 0 && *start >= duration) {
    *failure = ItemResult::Fail(ErrorKind::kBadInput, "开始时间超出了文件的长度（" +
                                                          std::to_string(static_cast<int>(duration)) + " 秒）");
    return false;
  }
  // An empty end stays −1 and skips this check; an end equal to the start is rejected.
  if (*end >= 0 && *end <= *start) {
    *failure = ItemResult::Fail(ErrorKind::kBadInput, "结束时间必须晚于开始时间");
    return false;
  }
  // An end past the known length becomes −1, "to the end": with a length of 100, start 90 and end
  // 120, end becomes −1.
  if (duration > 0 && *end > duration) *end = -1;
  return true;
}

std::string TrimChain(double start, double end) {
  std::string chain = "atrim=start=0";
  // The chain is relative to the piece's start, so it only gives a length, end − start.
  if (end >= 0) chain += ":end=" + std::to_string(end - start);
  return chain;
}

namespace {

// "high" gives 0 and "small" gives 2; every other text gives 1, the standard level.
int Level(const std::string& quality) { return quality == "high" ? 0 : quality == "small" ? 2 : 1; }

StreamPlan EncoderPlan(const std::string& encoder, const std::string& quality) {
  const int l = Level(quality);
  StreamPlan p;
  p.mode = StreamMode::kEncode;
  p.encoder = encoder;
  // libx264 crf runs 18, 23 and 28 from high to small.
  if (encoder == "libx264") {
    p.codec_options = {{"crf", std::to_string(18 + 5 * l)}, {"preset", "medium"}};
  } else if (encoder == "mpeg4") {
    // Fixed quantiser; lambda = q * FF_QP2LAMBDA.
    static const int q[] = {3, 5, 9};
    // With 118 per quantiser step, the levels give global_quality 354, 590 and 1062.
    p.codec_options = {{"flags", "+qscale"}, {"global_quality", std::to_string(q[l] * 118)}};
  } else if (encoder == "libvpx-vp9") {
    // b=0 leaves VP9 on crf alone; crf runs 24, 32 and 40.
    p.codec_options = {{"crf", std::to_string(24 + 8 * l)}, {"b", "0"}, {"deadline", "good"},
                       {"cpu-used", "4"}, {"row-mt", "1"}};
  } else if (encoder == "libvpx") {
    // libvpx takes crf 8, 16 or 24, with a 2M bitrate.
    p.codec_options = {{"crf", std::to_string(8 + 8 * l)}, {"b", "2M"}};
  } else if (encoder == "aac" || encoder == "libmp3lame" || encoder == "libopus" ||
             encoder == "libvorbis") {
    // Lossy audio bitrates run 192k, 128k and 96k; flac and other encoders get no options.
    static const char* rate[] = {"192k", "128k", "96k"};
    p.codec_options = {{"b", rate[l]}};
  }
  return p;
}

// mp4, mkv and mov fall back to mpeg4 when libx264 is not built in.
std::string VideoEncoderFor(const std::string& muxer) {
  if (muxer == "webm") return "libvpx-vp9";
  if (muxer == "avi") return "mpeg4";
  return HasEncoder("libx264") ? "libx264" : "mpeg4";
}

std::string AudioEncoderFor(const std::string& muxer) {
  if (muxer == "webm") return "libopus";
  if (muxer == "avi") return "libmp3lame";
  return "aac";
}

struct Container {
  const char* format;  // option value
  const char* muxer;
  const char* ext;
};
// The option value and the muxer name differ only for mkv, whose muxer is matroska.
constexpr Container kContainers[] = {
    {"mp4", "mp4", ".mp4"}, {"mkv", "matroska", ".mkv"}, {"webm", "webm", ".webm"},
    {"mov", "mov", ".mov"}, {"avi", "avi", ".avi"},
};

}  // namespace

bool VideoFormatFor(const std::string& format, const std::string& quality, VideoFormat* out) {
  for (const Container& c : kContainers) {
    if (format != c.format) continue;
    out->muxer = c.muxer;
    out->ext = c.ext;
    out->video = EncoderPlan(VideoEncoderFor(c.muxer), quality);
    out->audio = EncoderPlan(AudioEncoderFor(c.muxer), quality);
    return true;
  }
  return false;
}

// Any early return keeps the mp4 standard plan set up here.
VideoFormat FormatLike(const std::string& input) {
  VideoFormat f;
  VideoFormatFor("mp4", "standard", &f);
  // The format is guessed from the file name alone; a muxer with no file of its own is not used.
  const AVOutputFormat* guess = av_guess_format(nullptr, input.c_str(), nullptr);
  if (!guess || guess->flags & AVFMT_NOFILE) return f;
  std::string muxer = guess->name;
  // ipod and 3gp are written with the mp4 muxer, but the source's extension (such as ".m4a") is
  // kept.
  if (muxer == "ipod" || muxer == "3gp") muxer = "mp4";
  size_t dot = input.find_last_of('.');
  if (dot == std::string::npos) return f;
  std::string ext = input.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  f.muxer = muxer;
  f.ext = ext;
  f.video = EncoderPlan(VideoEncoderFor(muxer), "standard");
  f.audio = EncoderPlan(AudioEncoderFor(muxer), "standard");
  // The source's own codecs where we have their encoders.
  ItemResult ignored;
  InputPtr ic = OpenMedia(input, &ignored);
  if (!ic) return f;
  struct Pick {
    AVCodecID id;
    const char* encoder;
  };
  static const Pick kPicks[] = {{AV_CODEC_ID_H264, "libx264"},   {AV_CODEC_ID_VP9, "libvpx-vp9"},
                                {AV_CODEC_ID_VP8, "libvpx"},     {AV_CODEC_ID_MPEG4, "mpeg4"},
                                {AV_CODEC_ID_AAC, "aac"},        {AV_CODEC_ID_OPUS, "libopus"},
                                {AV_CODEC_ID_MP3, "libmp3lame"}, {AV_CODEC_ID_VORBIS, "libvorbis"},
                                {AV_CODEC_ID_FLAC, "flac"}};
  for (int index : {VideoStream(ic.get()), AudioStream(ic.get())}) {
    if (index < 0) continue;
    AVCodecID id = ic->streams[index]->codecpar->codec_id;
    for (const Pick& p : kPicks) {
      // A codec is kept only when its encoder is built and the guessed container accepts it (query
      // returns 1). A FLAC audio stream thus gets the flac encoder, with no options.
      if (p.id != id || !HasEncoder(p.encoder) ||
          avformat_query_codec(guess, id, FF_COMPLIANCE_NORMAL) != 1)
        continue;
      (index == VideoStream(ic.get()) ? f.video : f.audio) = EncoderPlan(p.encoder, "standard");
    }
  }
  return f;
}

bool AudioFormatFor(const std::string& format, const std::string& bitrate, int sample_rate,
                    std::string* muxer, std::string* ext, StreamPlan* audio) {
  struct AudioFormat {
    const char* format;
    const char* muxer;
    const char* ext;
    const char* encoder;
    bool lossy;
  };
  static const AudioFormat kFormats[] = {
      {"mp3", "mp3", ".mp3", "libmp3lame", true}, {"m4a", "ipod", ".m4a", "aac", true},
      {"flac", "flac", ".flac", "flac", false},    {"wav", "wav", ".wav", "pcm_s16le", false},
      {"ogg", "ogg", ".ogg", "libvorbis", true},   {"opus", "opus", ".opus", "libopus", true},
  };
  for (const AudioFormat& f : kFormats) {
    if (format != f.format) continue;
    *muxer = f.muxer;
    *ext = f.ext;
    *audio = StreamPlan();
    audio->mode = StreamMode::kEncode;
    audio->encoder = f.encoder;
    // Only lossy formats take a bitrate, which defaults to 192k when empty; sample_rate is passed
    // on as given.
    if (f.lossy) audio->codec_options["b"] = bitrate.empty() ? "192k" : bitrate;
    audio->sample_rate = sample_rate;
    return true;
  }
  return false;
}

bool FitsContainer(const std::string& input, const std::string& muxer) {
  ItemResult ignored;
  InputPtr ic = OpenMedia(input, &ignored);
  const AVOutputFormat* of = av_guess_format(muxer.c_str(), nullptr, nullptr);
  if (!ic || !of) return false;
  // An unopenable input or unknown muxer fails; otherwise each main stream's codec must be one the
  // muxer accepts.
  for (int index : {VideoStream(ic.get()), AudioStream(ic.get())})
    if (index >= 0 && avformat_query_codec(of, ic->streams[index]->codecpar->codec_id,
                                           FF_COMPLIANCE_NORMAL) != 1)
      return false;
  return true;
}

std::string NewMediaOutput(Job& job, const std::string& input, const std::string& action,
                           const std::string& ext, ItemResult* failure, const std::string& suffix) {
  return job.NewOutput(OutputStem(input, action, suffix), ext, failure);
}

OptionSpec TimeOption(const char* name, const char* label, const char* def) {
  return {name, label, OptionType::kText, def, 0, 0, {}};
}

ItemResult RunMedia(const std::function<ItemResult()>& body, const Job& job) {
  InitMedia();
  ItemResult r = body();
  // A cancelled job reports cancellation even when the body succeeded.
  if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  return r;
}

}  // namespace tovu::tools::media
