// Tunesmith.exe (audio conversion) and Sonaric.exe (audio editing).
#include <cmath>
#include <cstdio>

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"
#include "tools/media/media_common.h"
#include "tools/media/media_modules.h"
#include "tools/media/preview.h"

namespace tovu::tools::media {

namespace {

// Formats an edited or converted file may be written in; FormatOf falls back to mp3 for any
// extension not listed here.
const std::vector<std::string> kAudioFormats = {"mp3", "m4a", "flac", "wav", "ogg", "opus"};

// Shared by the conversion and extraction modules; the fixed-rate edits below pass "192k"
// themselves instead of reading this option.
OptionSpec BitrateOption() {
  return {"bitrate", "码率", OptionType::kChoice, "192k", 0, 0, {"64k", "96k", "128k", "160k", "192k", "256k", "320k"}};
}

// The format an edited file keeps: its own where we write it, else MP3.
std::string FormatOf(const std::string& input) {
  // The dot counts only when it lies after the last slash, so "/music.d/track" has no extension
  // and gives "mp3", while "/a/Song.AAC" lowers to "aac", maps to "m4a" and is kept.
  size_t dot = input.find_last_of('.');
  size_t slash = input.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = input.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "aac") ext = "m4a";
    for (const std::string& f : kAudioFormats)
      if (f == ext) return f;
  }
  return "mp3";
}

// |pieces| through |chain| into a new |format| output named by |action|.
ItemResult Encode(const std::vector<Piece>& pieces, const std::string& format, const std::string& bitrate,
                  int sample_rate, const std::string& chain, const std::string& action, Job& job,
                  const std::string& extra = std::string(), bool loop_extra = false) {
  // Fails as bad input when AudioFormatFor rejects the format. Otherwise the request carries every
  // piece, the filter chain and any extra track, and is named after the first piece, so |pieces|
  // must not be empty. Every caller in this file passes at least one.
  TranscodeRequest r;
  std::string ext;
  if (!AudioFormatFor(format, bitrate, sample_rate, &r.format, &ext, &r.audio))
    return ItemResult::Fail(ErrorKind::kBadInput, "不支持的音频格式 " + format);
  r.pieces = pieces;
  r.audio.filter = chain;
  r.need_audio = true;
  r.extra_audio = extra;
  r.loop_extra_audio = loop_extra;
  ItemResult failure;
  // An empty path means NewMediaOutput could not give an output; its reason is in |failure| and is
  // returned as is.
  r.path = NewMediaOutput(job, pieces.front().path, action, ext, &failure);
  if (r.path.empty()) return failure;
  return Transcode(r, job);
}

// Only the first input is converted. The sample rate comes from the option as an integer, where 0
// is the choice labelled as the source's own rate.
ItemResult ConvertTo(const std::vector<std::string>& inputs, Job& job, const std::string& format) {
  return RunMedia(
      [&] {
        return Encode({{inputs.front()}}, format, job.option("bitrate"), job.int_option("sample_rate"), "",
                      "转换", job);
      },
      job);
}

ItemResult CutRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        // end starts at -1 and TimeRange sets start and end from the job's options against the
        // measured duration; a failure in either step is returned before anything is encoded.
        double duration = 0, start = 0, end = -1;
        ItemResult failure;
        if (!MediaDuration(input, &duration, &failure)) return failure;
        if (!TimeRange(job, duration, &start, &end, &failure)) return failure;
        // Sample-exact: the chain trims what whole decoded frames overshoot.
        return Encode({{input, start, end}}, FormatOf(input), "192k", 0, TrimChain(start, end), "剪切", job);
      },
      job);
}

// All inputs go in one request, in the order given, and the result takes the first file's format;
// the module is marked joins_files so it receives them together.
ItemResult MergeRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        std::vector<Piece> pieces;
        for (const std::string& in : inputs) pieces.push_back({in});
        return Encode(pieces, FormatOf(inputs.front()), "192k", 0, "", "合并", job);
      },
      job);
}

// The container a codec's packets go into as they are.
struct CopyTarget {
  // One row maps a decoded codec to the muxer and extension that hold its packets unchanged, e.g.
  // AAC goes to the "ipod" muxer as ".m4a".
  AVCodecID codec;
  const char* muxer;
  const char* ext;
};
constexpr CopyTarget kCopyTargets[] = {
    {AV_CODEC_ID_AAC, "ipod", ".m4a"},    {AV_CODEC_ID_MP3, "mp3", ".mp3"},
    {AV_CODEC_ID_OPUS, "opus", ".opus"},  {AV_CODEC_ID_VORBIS, "ogg", ".ogg"},
    {AV_CODEC_ID_FLAC, "flac", ".flac"},  {AV_CODEC_ID_PCM_S16LE, "wav", ".wav"},
    {AV_CODEC_ID_AC3, "ac3", ".ac3"},
};

ItemResult ExtractRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        ItemResult failure;
        InputPtr ic = OpenMedia(input, &failure);
        if (!ic) return failure;
        // The codec is read from the audio stream before the input is closed, so the file is not
        // held open while Transcode runs.
        int index = AudioStream(ic.get());
        if (index < 0) return ItemResult::Fail(ErrorKind::kWrongType, input + " 里没有声音");
        const AVCodecID codec = ic->streams[index]->codecpar->codec_id;
        ic.reset();
        const std::string& format = job.option("format");
        // With "auto", a codec found in kCopyTargets is copied without re-encoding. A codec not in
        // the table falls through and is encoded to mp3, and any other choice is encoded to that
        // format at the chosen bitrate.
        if (format == "auto") {
          for (const CopyTarget& t : kCopyTargets) {
            if (t.codec != codec) continue;
            TranscodeRequest r;
            r.pieces = {{input}};
            r.format = t.muxer;
            r.audio.mode = StreamMode::kCopy;
            r.need_audio = true;
            r.path = NewMediaOutput(job, input, "音频", t.ext, &failure);
            if (r.path.empty()) return failure;
            return Transcode(r, job);
          }
        }
        return Encode({{input}}, format == "auto" ? "mp3" : format, job.option("bitrate"), 0, "", "音频", job);
      },
      job);
}

}  // namespace

// atempo steps within the filter's 0.5..2 range.
std::string TempoChain(double speed) {
  // Each atempo step stays within 0.5..2, so larger or smaller speeds are split into repeated
  // factors. For example, 3 gives "atempo=2,atempo=1.5" and 0.3 gives "atempo=0.5,atempo=0.6".
  std::string chain;
  auto add = [&](double f) {
    char part[48];
    std::snprintf(part, sizeof(part), "%satempo=%.6g", chain.empty() ? "" : ",", f);
    chain += part;
  };
  // The 1e-9 slack keeps an exact 2 or 0.5 as one step instead of adding a trailing atempo=1.
  while (speed > 2.0 + 1e-9) {
    add(2.0);
    speed /= 2.0;
  }
  while (speed < 0.5 - 1e-9) {
    add(0.5);
    speed /= 0.5;
  }
  add(speed);
  return chain;
}

bool ParseSpeed(const std::string& text, double* speed) {
  // Accepts the text only when strtod consumed all of it and the value lies in 0.25..4 (with a
  // tiny tolerance), so "1.5x" or "5" are rejected; *speed is written even on rejection.
  char* end = nullptr;
  *speed = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && *speed >= 0.25 - 1e-9 && *speed <= 4 + 1e-9;
}

namespace {

ItemResult SpeedRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        double speed = 1;
        if (!ParseSpeed(job.option("speed"), &speed))
          return ItemResult::Fail(ErrorKind::kBadInput, "速度须在 0.25 到 4 之间：" + job.option("speed"));
        // Speed edits keep the source's format and are re-encoded at 192k with the source's sample
        // rate.
        return Encode({{inputs.front()}}, FormatOf(inputs.front()), "192k", 0, TempoChain(speed), "变速", job);
      },
      job);
}

ItemResult AdjustRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        std::string chain;
        // Normalising replaces the volume option entirely; the volume text is then not checked at
        // all.
        if (job.option("normalize") == "yes") {
          // Loudness to -16 LUFS, peaks under -1.5 dBTP.
          chain = "loudnorm=I=-16:TP=-1.5:LRA=11";
        } else {
          char* end = nullptr;
          const std::string& db = job.option("volume");
          double v = std::strtod(db.c_str(), &end);
          // The whole string must parse, so "6dB" fails; a value of 6 becomes "volume=6.000dB".
          if (db.empty() || *end != '\0' || !std::isfinite(v) || v < -60 || v > 60)
            return ItemResult::Fail(ErrorKind::kBadInput, "音量须为 -60 到 60 之间的分贝数：" + db);
          char text[48];
          std::snprintf(text, sizeof(text), "volume=%.3fdB", v);
          chain = text;
        }
        return Encode({{inputs.front()}}, FormatOf(inputs.front()), "192k", 0, chain, "音量", job);
      },
      job);
}

ItemResult DenoiseRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        // Reduction in dB of what lies near the noise floor (dBFS).
        std::string chain = "afftdn=nr=" + job.option("strength") + ":nf=" + job.option("floor");
        return Encode({{inputs.front()}}, FormatOf(inputs.front()), "192k", 0, chain, "降噪", job);
      },
      job);
}

ItemResult BackgroundRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& music = job.option("music");
        if (music.empty()) return ItemResult::Fail(ErrorKind::kBadInput, "请选择背景音（music）");
        ItemResult failure;
        double duration = 0;
        if (!MediaDuration(inputs.front(), &duration, &failure)) return failure;
        // The fade-in is applied whenever fade is positive. The fade-out is added only when the
        // main track is longer than twice the fade, so the two do not overlap. With fade 2 and a
        // 10 s track, the fade-out starts at 8.000000 for 2 s.
        std::string fade;
        const int fade_s = job.int_option("fade");
        if (fade_s > 0) {
          fade = ",afade=t=in:d=" + std::to_string(fade_s);
          if (duration > 2 * fade_s)
            fade += ",afade=t=out:st=" + std::to_string(duration - fade_s) + ":d=" + std::to_string(fade_s);
        }
        // Both tracks at their own volume (percent); the length is the main one's.
        std::string chain = "[in]volume=" + std::to_string(job.int_option("volume") / 100.0) + "[a];[extra]volume=" +
                            std::to_string(job.int_option("music_volume") / 100.0) + fade +
                            "[b];[a][b]amix=inputs=2:duration=first:normalize=0";
        // The music goes in as the extra track, and the "loop" choice asks for it to repeat when
        // it is shorter than the main track.
        return Encode({{inputs.front()}}, FormatOf(inputs.front()), "192k", 0, chain, "配乐", job, music,
                      job.option("loop") == "yes");
      },
      job);
}

// Every audio module starts from this spec with audio input; modules that take other input, such
// as extraction, overwrite the inputs afterwards.
ModuleSpec AudioModule(const char* id, const char* action) {
  ModuleSpec m;
  m.id = id;
  m.action = action;
  m.inputs = {InputKind::kAudio};
  return m;
}

}  // namespace

// The id is the caller's, so several programs can register an mp3 converter under their own id
// while sharing the bitrate option and run.
ModuleSpec ToMp3Module(const char* id) {
  ModuleSpec m = AudioModule(id, "转换");
  m.options = {BitrateOption()};
  m.run = [](const std::vector<std::string>& in, Job& job) { return ConvertTo(in, job, "mp3"); };
  return m;
}

ModuleSpec AudioConvertModule() {
  ModuleSpec m = AudioModule("audio_convert", "转换");
  m.options = {{"format", "输出格式", OptionType::kChoice, "mp3", 0, 0, kAudioFormats},
               BitrateOption(),
               {"sample_rate", "采样率", OptionType::kChoice, "0", 0, 0,
                {"0", "8000", "16000", "22050", "24000", "32000", "44100", "48000"},
                {"与源相同", "8000 Hz", "16000 Hz", "22050 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz"}}};
  m.run = [](const std::vector<std::string>& in, Job& job) { return ConvertTo(in, job, job.option("format")); };
  return m;
}

ModuleSpec AudioCutModule() {
  ModuleSpec m = AudioModule("audio_cut", "剪切");
  m.preview = MediaPreview;
  m.options = {TimeOption("start", "开始时间（秒或 分:秒）", "0"), TimeOption("end", "结束时间（空为到结尾）")};
  m.run = CutRun;
  return m;
}

ModuleSpec AudioMergeModule() {
  ModuleSpec m = AudioModule("audio_merge", "合并");
  m.joins_files = true;
  m.run = MergeRun;
  return m;
}

ModuleSpec AudioExtractModule() {
  ModuleSpec m = AudioModule("audio_extract", "音频");
  // Extraction reads video files, replacing the audio input set by AudioModule.
  m.inputs = {InputKind::kVideo};
  std::vector<std::string> formats = {"auto"};
  formats.insert(formats.end(), kAudioFormats.begin(), kAudioFormats.end());
  std::vector<std::string> labels = formats;
  // Only the first label changes; the other formats show their own names as labels.
  labels[0] = "原样取出";
  m.options = {{"format", "输出格式", OptionType::kChoice, "auto", 0, 0, formats, labels},
               BitrateOption()};
  m.run = ExtractRun;
  return m;
}

ModuleSpec AudioSpeedModule() {
  ModuleSpec m = AudioModule("audio_changespeed", "变速");
  m.options = {{"speed", "速度（0.25–4 倍，音调不变）", OptionType::kText, "1.5", 0, 0, {}}};
  m.run = SpeedRun;
  return m;
}

ModuleSpec AudioAdjustModule() {
  ModuleSpec m = AudioModule("audio_adjust", "音量");
  m.options = {{"volume", "音量增减（分贝）", OptionType::kText, "6", 0, 0, {}},
               {"normalize", "响度标准化到 -16 LUFS", OptionType::kChoice, "no", 0, 0, {"no", "yes"}, {"否", "是"}}};
  m.run = AdjustRun;
  return m;
}

ModuleSpec AudioDenoiseModule() {
  ModuleSpec m = AudioModule("audio_denoise", "降噪");
  // Integer options with their minimum and maximum, e.g. strength defaults to 12 within 1..97.
  m.options = {{"strength", "降噪强度（分贝）", OptionType::kInteger, "12", 1, 97, {}},
               {"floor", "噪声电平（dBFS）", OptionType::kInteger, "-50", -80, -20, {}}};
  m.run = DenoiseRun;
  return m;
}

ModuleSpec AudioBackgroundModule() {
  ModuleSpec m = AudioModule("audio_addbkmusic", "配乐");
  m.options = {{"music", "背景音文件", OptionType::kFile, "", 0, 0, {}},
               {"volume", "原声音量（%）", OptionType::kInteger, "100", 0, 400, {}},
               {"music_volume", "背景音音量（%）", OptionType::kInteger, "30", 0, 400, {}},
               {"fade", "背景音淡入淡出（秒）", OptionType::kInteger, "2", 0, 60, {}},
               {"loop", "背景音较短时循环", OptionType::kChoice, "yes", 0, 0, {"yes", "no"}, {"是", "否"}}};
  m.run = BackgroundRun;
  return m;
}

// The program's executable name, catalogue id and title, followed by its modules in the order the
// side list shows them.
ToolProgram SonaricProgram() {
  return {"Sonaric.exe",
          "audioedit",
          "音频编辑",
          {AudioCutModule(), AudioMergeModule(), AudioExtractModule(), AudioSpeedModule(), AudioAdjustModule(),
           AudioDenoiseModule(), AudioBackgroundModule()}};
}

}  // namespace tovu::tools::media
