// Clipwright.exe: cutting, splitting, joining, stills and frame size.
#include <cmath>
#include <cstdlib>

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"
#include "tools/media/media_common.h"
#include "tools/media/media_modules.h"
#include "tools/media/preview.h"
#include "tools/media/stills.h"

namespace tovu::tools::media {

namespace {

// The default is exact; keyframe copies packets instead of encoding them.
OptionSpec ModeOption() {
  return {"mode", "剪切方式", OptionType::kChoice, "exact", 0, 0, {"exact", "keyframe"},
          {"精确到帧（重新编码）", "按关键帧（快速，不重新编码）"}};
}

// One part [start, end) of |input| into a new output like the input.
ItemResult WritePart(const std::string& input, double start, double end, const std::string& action,
                     const std::string& suffix, Job& job, double from, double to) {
  VideoFormat f = FormatLike(input);
  // Keyframe mode copies both streams untouched. Exact mode keeps FormatLike's encoder plans and
  // adds an audio trim of the part's length: start 10, end 25 gives "atrim=start=0:end=15.000000",
  // and end −1 leaves the end open.
  if (job.option("mode") == "keyframe") {
    f.video = CopyPlan();
    f.audio = CopyPlan();
  } else {
    f.audio.filter = TrimChain(start, end);
  }
  ItemResult failure;
  TranscodeRequest r;
  r.pieces = {{input, start, end}};
  r.format = f.muxer;
  r.video = f.video;
  r.audio = f.audio;
  r.progress_from = from;
  r.progress_to = to;
  r.path = NewMediaOutput(job, input, action, f.ext, &failure, suffix);
  // NewMediaOutput returns an empty path when no output can be made, with the reason already in
  // failure.
  if (r.path.empty()) return failure;
  return Transcode(r, job);
}

ItemResult CutRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        double duration = 0, start = 0, end = -1;
        ItemResult failure;
        if (!MediaDuration(input, &duration, &failure)) return failure;
        // TimeRange leaves end at −1 when the cut runs to the end of the file, and WritePart
        // passes that on unchanged.
        if (!TimeRange(job, duration, &start, &end, &failure)) return failure;
        return WritePart(input, start, end, "剪切", "", job, 0, 1);
      },
      job);
}

ItemResult SplitRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        double duration = 0, every = 0;
        ItemResult failure;
        if (!MediaDuration(input, &duration, &failure)) return failure;
        if (duration <= 0) return ItemResult::Fail(ErrorKind::kBadInput, "无法得知视频长度，不能分割");
        // A parts count above zero overrides the every option. For example, 300 s in 4 parts gives
        // 75 s each.
        const int parts = job.int_option("parts");
        if (parts > 0) {
          every = duration / parts;
        } else if (!ParseTime(job.option("every"), &every) || every <= 0) {
          return ItemResult::Fail(ErrorKind::kBadInput, "请填写每段秒数（every）或段数（parts）");
        }
        // A last part shorter than a tenth of a second is not worth a file.
        const int count = std::max(1, static_cast<int>(std::ceil(duration / every - 0.1 / every)));
        // For example, 125 s in 60 s parts gives ceil(2.083 − 0.002) = 3 parts. 120.05 s gives
        // ceil(1.999) = 2, so the last part is 60.05 s long.
        for (int i = 0; i < count; ++i) {
          // Only the last part is open-ended (−1), so it runs to the true end of the file. Each
          // part reports progress over its own slice [i/count, (i+1)/count) of the job.
          double start = i * every, end = i + 1 == count ? -1 : (i + 1) * every;
          ItemResult r = WritePart(input, start, end, "分割", "_" + std::to_string(i + 1), job,
                                   static_cast<double>(i) / count, static_cast<double>(i + 1) / count);
          // The first failed part stops the split; parts already written stay on disk.
          if (!r.ok()) return r;
        }
        return ItemResult::Done();
      },
      job);
}

// Whether |a| and |b| have streams a player can take as one: same codecs,
// sizes, sound format and codec set-up.
bool SameStreams(const std::string& a, const std::string& b) {
  ItemResult ignored;
  InputPtr x = OpenMedia(a, &ignored), y = OpenMedia(b, &ignored);
  // A file that cannot be opened counts as different, so the merge falls back to re-encoding.
  if (!x || !y) return false;
  int xi[] = {VideoStream(x.get()), AudioStream(x.get())};
  int yi[] = {VideoStream(y.get()), AudioStream(y.get())};
  for (int k = 0; k < 2; ++k) {
    // One file having a main stream of a kind the other lacks makes them different.
    if ((xi[k] < 0) != (yi[k] < 0)) return false;
    if (xi[k] < 0) continue;
    const AVCodecParameters* p = x->streams[xi[k]]->codecpar;
    const AVCodecParameters* q = y->streams[yi[k]]->codecpar;
    // Codec set-up bytes (extradata) must match in length and content, not just the codec ID.
    if (p->codec_id != q->codec_id || p->width != q->width || p->height != q->height ||
        p->format != q->format || p->sample_rate != q->sample_rate ||
        p->ch_layout.nb_channels != q->ch_layout.nb_channels || p->extradata_size != q->extradata_size ||
        (p->extradata_size && memcmp(p->extradata, q->extradata, static_cast<size_t>(p->extradata_size)) != 0))
      return false;
  }
  return true;
}

ItemResult MergeRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        VideoFormat f = FormatLike(inputs.front());
        bool copy = true;
        // Every input is compared with the first one, and the loop stops at the first mismatch.
        for (size_t i = 1; i < inputs.size() && copy; ++i) copy = SameStreams(inputs.front(), inputs[i]);
        TranscodeRequest r;
        for (const std::string& in : inputs) r.pieces.push_back({in});
        r.format = f.muxer;
        // Packets are copied only when all files match; otherwise every piece is re-encoded to the
        // first file's format.
        r.video = copy ? CopyPlan() : f.video;
        r.audio = copy ? CopyPlan() : f.audio;
        ItemResult failure;
        r.path = NewMediaOutput(job, inputs.front(), "合并", f.ext, &failure);
        if (r.path.empty()) return failure;
        ItemResult result = Transcode(r, job);
        // The note is added only on success, so a failed merge keeps its own message.
        if (result.ok() && !copy) result.message = "各文件的编码或尺寸不同，已按第一个文件的格式重新编码";
        return result;
      },
      job);
}

ItemResult ScreenshotRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        double duration = 0;
        ItemResult failure;
        if (!MediaDuration(input, &duration, &failure)) return failure;
        std::vector<double> times;
        const std::string& list = job.option("times");
        if (!list.empty()) {
          size_t pos = 0;
          // The test allows pos to reach size(), so a trailing comma yields an empty item, which
          // ParseTime rejects. "1,2.5,1:10" gives 1, 2.5 and 70.
          while (pos <= list.size()) {
            size_t comma = list.find(',', pos);
            std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            double t = 0;
            if (!ParseTime(item, &t))
              return ItemResult::Fail(ErrorKind::kBadInput, "截图时间写法不对：" + item + "（如 1,2.5,1:10）");
            // Times are checked against the length only when the length is known (above zero).
            if (duration > 0 && t >= duration)
              return ItemResult::Fail(ErrorKind::kBadInput, "截图时间 " + item + " 超出了视频长度");
            times.push_back(t);
            if (comma == std::string::npos) break;
            pos = comma + 1;
          }
          // Stills are written in time order, whatever order the user typed.
          std::sort(times.begin(), times.end());
        } else {
          double every = 0;
          if (!ParseTime(job.option("every"), &every) || every <= 0)
            return ItemResult::Fail(ErrorKind::kBadInput, "请填写截图时间（times）或间隔秒数（every）");
          // For example, 10 s every 3 s gives 0, 3, 6 and 9. The small margin keeps a still from
          // landing exactly on the end, and the count is capped at 10000.
          for (double t = 0; t < duration - 1e-6 && times.size() < 10000; t += every) times.push_back(t);
          // An unknown length (0) produces no times in the loop, so a single still at 0 is taken.
          if (times.empty()) times.push_back(0);
        }
        return WriteStills(input, times, job.option("format"), job);
      },
      job);
}

// "720p" or "640x360" -> size; false when neither.
bool ParseSize(const std::string& text, int* w, int* h) {
  struct Preset {
    const char* name;
    int w, h;
  };
  // Names must match exactly; anything else is read as width × height.
  static const Preset kPresets[] = {{"2160p", 3840, 2160}, {"1080p", 1920, 1080}, {"720p", 1280, 720},
                                    {"480p", 854, 480},    {"360p", 640, 360},    {"240p", 426, 240}};
  for (const Preset& p : kPresets)
    if (text == p.name) {
      *w = p.w;
      *h = p.h;
      return true;
    }
  char x = 0;
  char rest = 0;
  // Exactly three conversions are needed, so trailing text such as "640x360p" fills rest and
  // fails. The separator must be x or X.
  if (std::sscanf(text.c_str(), "%d%c%d%c", w, &x, h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  // Sizes from 16×16 to 7680×4320 are accepted.
  return *w >= 16 && *h >= 16 && *w <= 7680 && *h <= 4320;
}

ItemResult ResolutionRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        int w = 0, h = 0;
        if (!ParseSize(job.option("size"), &w, &h))
          return ItemResult::Fail(ErrorKind::kBadInput, "分辨率写法不对：" + job.option("size") +
                                                            "（如 720p 或 640x360）");
        // Encoders of 4:2:0 video need even sizes.
        w += w % 2;
        h += h % 2;
        // Odd sizes are rounded up, so 853 becomes 854. 256 bytes hold both chains at the largest
        // size.
        char chain[256];
        // Crop scales up until the picture covers the target, then cuts the excess. Pad scales
        // down until it fits, then centres it on black. setsar=1 makes the pixels square in both
        // chains.
        if (job.option("fit") == "crop")
          std::snprintf(chain, sizeof(chain), "scale=%d:%d:force_original_aspect_ratio=increase,crop=%d:%d,setsar=1",
                        w, h, w, h);
        else
          std::snprintf(chain, sizeof(chain), "scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:-1:-1,setsar=1",
                        w, h, w, h);
        VideoFormat f = FormatLike(input);
        TranscodeRequest r;
        r.pieces = {{input}};
        r.format = f.muxer;
        r.video = f.video;
        r.video.filter = chain;
        r.need_video = true;
        // Only the picture is re-encoded, with the size chain, while the sound packets are copied.
        r.audio = CopyPlan();  // the sound stays as it is
        ItemResult failure;
        r.path = NewMediaOutput(job, input, "分辨率", f.ext, &failure);
        if (r.path.empty()) return failure;
        return Transcode(r, job);
      },
      job);
}

// The shared start of each spec: its ID, action label and a single video input.
ModuleSpec VideoModule(const char* id, const char* action) {
  ModuleSpec m;
  m.id = id;
  m.action = action;
  m.inputs = {InputKind::kVideo};
  return m;
}

}  // namespace

ModuleSpec VideoCutModule() {
  ModuleSpec m = VideoModule("video_cut", "剪切");
  m.preview = MediaPreview;
  m.options = {TimeOption("start", "开始时间（秒或 分:秒）", "0"), TimeOption("end", "结束时间（空为到结尾）"),
               ModeOption()};
  m.run = CutRun;
  return m;
}

// parts accepts 0 to 1000, and 0 means the every option is used.
ModuleSpec VideoSplitModule() {
  ModuleSpec m = VideoModule("video_fenge", "分割");
  m.options = {TimeOption("every", "每段秒数", "60"),
               {"parts", "平均分成几段（填写后不看每段秒数）", OptionType::kInteger, "0", 0, 1000, {}},
               ModeOption()};
  m.run = SplitRun;
  return m;
}

// joins_files marks the merge as the only module here that takes all inputs at once.
ModuleSpec VideoMergeModule() {
  ModuleSpec m = VideoModule("video_merge", "合并");
  m.joins_files = true;
  m.run = MergeRun;
  return m;
}

ModuleSpec VideoScreenshotModule() {
  ModuleSpec m = VideoModule("video_screenshot", "截图");
  m.preview = MediaPreview;
  m.options = {TimeOption("times", "截图时间（逗号分隔，如 1,2.5）"),
               TimeOption("every", "或每隔几秒一张"),
               {"format", "图片格式", OptionType::kChoice, "png", 0, 0, {"png", "jpg"}}};
  m.run = ScreenshotRun;
  return m;
}

ModuleSpec VideoResolutionModule() {
  ModuleSpec m = VideoModule("video_changeresolution", "分辨率");
  m.options = {{"size", "分辨率（如 720p 或 640x360）", OptionType::kText, "720p", 0, 0, {}},
               {"fit", "比例不同时", OptionType::kChoice, "pad", 0, 0, {"pad", "crop"}, {"加黑边", "裁掉多余部分"}}};
  m.run = ResolutionRun;
  return m;
}

// The program's five modules, in the order shown here.
ToolProgram ClipwrightProgram() {
  return {"Clipwright.exe",
          "clipwright",
          "视频剪辑",
          {VideoCutModule(), VideoSplitModule(), VideoMergeModule(), VideoScreenshotModule(),
           VideoResolutionModule()}};
}

}  // namespace tovu::tools::media
