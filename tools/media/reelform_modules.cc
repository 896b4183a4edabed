// Reelform.exe: video format conversion and GIFs.
#include <cstdlib>

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"
#include "tools/media/media_common.h"
#include "tools/media/media_modules.h"
#include "tools/media/preview.h"

namespace tovu::tools::media {

namespace {

// The quality choice shared by the conversion and site-video modules; "same" asks Convert to copy
// streams when they fit.
OptionSpec QualityOption() {
  return {"quality", "画质", OptionType::kChoice, "standard", 0, 0, {"standard", "high", "small", "same"},
          {"标准", "高画质", "小体积", "与源相同（直接复制）"}};
}

// |input| to |format| at the job's quality; "same" copies the streams when
// they fit the container.
ItemResult Convert(const std::string& input, const std::string& format, Job& job) {
  VideoFormat f;
  std::string quality = job.option("quality");
  const bool same = quality == "same";
  // "same" still fills |f| with standard settings, giving an encoding plan to fall back on when
  // copying is impossible.
  VideoFormatFor(format, same ? "standard" : quality, &f);
  std::string note;
  if (same) {
    // Copies only when the source streams fit f.muxer; otherwise the note tells the user the file
    // was re-encoded at standard quality.
    if (FitsContainer(input, f.muxer)) {
      f.video = CopyPlan();
      f.audio = CopyPlan();
    } else {
      note = "原编码不能直接放进 " + format + " 文件，已按标准画质重新编码";
    }
  }
  // A size preset: the height at most that many lines, the shape kept
  // (never enlarged); re-encodes even when the quality is "same".
  const std::string& size = job.option("size");
  if (!size.empty() && size != "original") {
    // atoi reads the leading digits, so "720p" gives 720.
    const int lines = std::atoi(size.c_str());
    // A scale filter cannot apply to copied streams, so a copy plan is replaced by standard
    // encoding and the note cleared.
    if (f.video.mode == StreamMode::kCopy) {
      VideoFormatFor(format, "standard", &f);
      note.clear();
    }
    // Example: 720 gives scale=-2:'min(720,ih)', so a 1080-line source becomes 720 lines while a
    // 480-line one stays; -2 keeps the aspect with an even width.
    f.video.filter = "scale=-2:'min(" + std::to_string(lines) + ",ih)'";
  }
  ItemResult failure;
  TranscodeRequest r;
  r.pieces = {{input}};
  r.format = f.muxer;
  r.video = f.video;
  r.audio = f.audio;
  r.need_video = true;
  r.path = NewMediaOutput(job, input, "转换", f.ext, &failure);
  // An empty path means no output file could be made; |failure| says why.
  if (r.path.empty()) return failure;
  ItemResult result = Transcode(r, job);
  // A success carries the note, which is empty unless the streams could not be copied.
  if (result.ok()) result.message = note;
  return result;
}

ItemResult ConvertRun(const std::vector<std::string>& inputs, Job& job) {
  // Only the first input is converted per run.
  return RunMedia([&] { return Convert(inputs.front(), job.option("format"), job); }, job);
}

ItemResult SiteVideoRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        ItemResult failure;
        // A file OpenMedia cannot open is reported as a site-only format rather than with
        // OpenMedia's own message; openable files are converted to mp4.
        if (!OpenMedia(inputs.front(), &failure))
          return ItemResult::Fail(ErrorKind::kWrongType,
                                  "不支持这种格式：" + inputs.front() +
                                      " 是视频网站的专用格式（加密或私有封装），无法读取");
        return Convert(inputs.front(), "mp4", job);
      },
      job);
}

ItemResult GifRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        double duration = 0, start = 0, end = -1;
        ItemResult failure;
        if (!MediaDuration(input, &duration, &failure)) return failure;
        // TimeRange sets start and end from the job's options against the file's duration, or
        // fails with its reason.
        if (!TimeRange(job, duration, &start, &end, &failure)) return failure;
        TranscodeRequest r;
        r.pieces = {{input, start, end}};
        r.format = "gif";
        r.need_video = true;
        r.video.mode = StreamMode::kEncode;
        r.video.encoder = "gif";
        r.video.pix_fmt = "pal8";
        // One palette for the clip, made from its own colours.
        r.video.filter = "fps=" + job.option("fps") + ",scale=" + job.option("width") +
                         ":-2:flags=lanczos,split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse";
        r.path = NewMediaOutput(job, input, "GIF", ".gif", &failure);
        if (r.path.empty()) return failure;
        return Transcode(r, job);
      },
      job);
}

}  // namespace

ModuleSpec VideoConvertModule() {
  ModuleSpec m;
  m.id = "video_convert";
  m.action = "转换";
  m.inputs = {InputKind::kVideo};
  m.options = {{"format", "输出格式", OptionType::kChoice, "mp4", 0, 0, {"mp4", "mkv", "webm", "mov", "avi"}},
               QualityOption(),
               {"size", "画面大小（最高行数）", OptionType::kChoice, "original", 0, 0,
                {"original", "1080p", "720p", "480p", "360p"},
                {"原始大小", "1080p", "720p", "480p", "360p"}}};
  m.run = ConvertRun;
  return m;
}

ModuleSpec Video2GifModule() {
  ModuleSpec m;
  m.id = "video2gif";
  m.action = "GIF";
  m.inputs = {InputKind::kVideo};
  m.options = {TimeOption("start", "开始时间（秒）"), TimeOption("end", "结束时间（秒，空为到结尾）"),
               {"width", "宽度（像素）", OptionType::kInteger, "320", 16, 1920, {}},
               {"fps", "帧率", OptionType::kInteger, "10", 1, 30, {}}};
  m.run = GifRun;
  // Of these modules only the GIF one gets a preview, for picking its start and end.
  m.preview = MediaPreview;
  return m;
}

// One spec per site format id, all sharing SiteVideoRun; plain videos are accepted too.
ModuleSpec SiteVideoModule(const char* id) {
  ModuleSpec m;
  m.id = id;
  m.action = "转换";
  m.inputs = {InputKind::kSiteVideo, InputKind::kVideo};
  m.options = {QualityOption()};
  m.run = SiteVideoRun;
  m.notice = "视频网站的加密文件无法转换；普通封装的文件会转成 MP4。";
  return m;
}

// The program's name, command name, title and its five modules in display order.
ToolProgram ReelformProgram() {
  return {"Reelform.exe",
          "reelform",
          "视频转换",
          {VideoConvertModule(), Video2GifModule(), SiteVideoModule("qlv2mp4"),
           SiteVideoModule("qsv2mp4"), SiteVideoModule("kux2mp4")}};
}

}  // namespace tovu::tools::media
