// Tintora.exe: compress, watermark, remove a watermark, speed, rotate,
// reverse, background music and cover picture.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"
#include "tools/media/media_common.h"
#include "tools/media/media_modules.h"

namespace tovu::tools::media {

namespace {

// Seconds a reversed segment holds in memory as decoded frames.
constexpr double kReverseSegment = 3.0;

// |input| through |video_chain| (and |audio_chain|, or the sound copied
// when it is empty) into a new file like the input.
ItemResult Filtered(const std::string& input, const std::string& action, const std::string& video_chain,
                    const std::string& audio_chain, Job& job, std::vector<Piece> pieces = {}) {
  // The output keeps the input's muxer, extension and encoder plans from FormatLike; video is
  // always re-encoded through video_chain.
  VideoFormat f = FormatLike(input);
  TranscodeRequest r;
  // Without pieces the whole input is the one piece.
  r.pieces = pieces.empty() ? std::vector<Piece>{{input}} : std::move(pieces);
  r.format = f.muxer;
  r.video = f.video;
  r.video.filter = video_chain;
  r.need_video = true;
  // An empty audio_chain copies the sound untouched rather than re-encoding it.
  if (audio_chain.empty()) {
    r.audio = CopyPlan();
  } else {
    r.audio = f.audio;
    r.audio.filter = audio_chain;
  }
  ItemResult failure;
  // NewMediaOutput returns an empty path and fills failure when no output can be made.
  r.path = NewMediaOutput(job, input, action, f.ext, &failure);
  if (r.path.empty()) return failure;
  return Transcode(r, job);
}

// Facts of the main video stream.
bool VideoFacts(const std::string& input, int* w, int* h, AVRational* rate, double* duration, ItemResult* failure) {
  // Opens the input, checks it has video, and reports its size, frame rate and duration; on false,
  // failure says why.
  InputPtr ic = OpenMedia(input, failure);
  if (!ic) return false;
  int index = VideoStream(ic.get());
  if (index < 0) {
    *failure = ItemResult::Fail(ErrorKind::kWrongType, input + " 里没有视频画面");
    return false;
  }
  AVStream* st = ic->streams[index];
  *w = st->codecpar->width;
  *h = st->codecpar->height;
  *rate = av_guess_frame_rate(ic.get(), st, nullptr);
  // An unknown rate (num 0) becomes 25/1, so the fps filter built in SpeedRun always gets a
  // positive rate.
  if (rate->num <= 0) *rate = {25, 1};
  *duration = DurationSeconds(ic.get());
  return true;
}

ItemResult RotateRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& angle = job.option("angle");
        const std::string& flip = job.option("flip");
        // "90" is transpose=clock, "270" transpose=cclock, "180" both flips (a half turn) and "0"
        // nothing. A flip is then appended, e.g. 90 with horizontal gives "transpose=clock,hflip".
        // Angle 0 with no flip leaves nothing to do and is refused.
        std::string chain = angle == "90" ? "transpose=clock" : angle == "270" ? "transpose=cclock"
                            : angle == "180" ? "hflip,vflip" : "";
        if (flip == "horizontal") chain += std::string(chain.empty() ? "" : ",") + "hflip";
        if (flip == "vertical") chain += std::string(chain.empty() ? "" : ",") + "vflip";
        if (chain.empty()) return ItemResult::Fail(ErrorKind::kBadInput, "请选择旋转角度或翻转方向");
        return Filtered(inputs.front(), "旋转", chain, "", job);
      },
      job);
}

ItemResult SpeedRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        double speed = 1;
        // The text option is parsed by ParseSpeed; when it refuses, the run fails with the given
        // text quoted.
        if (!ParseSpeed(job.option("speed"), &speed))
          return ItemResult::Fail(ErrorKind::kBadInput, "速度须在 0.25 到 4 之间：" + job.option("speed"));
        int w, h;
        AVRational rate;
        double duration;
        ItemResult failure;
        // Only the frame rate is used here, to restore the source's rate after setpts.
        if (!VideoFacts(inputs.front(), &w, &h, &rate, &duration, &failure)) return failure;
        // New times for the frames, then the source's frame rate again
        // (frames dropped when faster, repeated when slower).
        char chain[128];
        // e.g. speed 2 on a 30/1 source gives "setpts=PTS/2,fps=30/1": timestamps halve, then
        // frames are resampled to 30 per second. The sound's tempo comes from TempoChain with the
        // same speed.
        std::snprintf(chain, sizeof(chain), "setpts=PTS/%.6g,fps=%d/%d", speed, rate.num, rate.den);
        return Filtered(inputs.front(), "变速", chain, TempoChain(speed), job);
      },
      job);
}

ItemResult CompressRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        int w, h;
        AVRational rate;
        double duration;
        ItemResult failure;
        if (!VideoFacts(input, &w, &h, &rate, &duration, &failure)) return failure;
        VideoFormat f;
        // Output is always MP4 with the "small" format, whatever the input was; the audio bitrate
        // is pinned to 96k, the figure subtracted below.
        VideoFormatFor("mp4", "small", &f);
        f.audio.codec_options["b"] = "96k";
        // 0, the default, compresses by quality through crf; a positive value aims at that size.
        const int size_mb = job.int_option("size");
        if (size_mb > 0) {
          if (duration <= 0) return ItemResult::Fail(ErrorKind::kBadInput, "无法得知视频长度，不能按大小压缩");
          // The bitrate that fills the size, less the sound's share.
          double total = size_mb * 8.0 * 1024 * 1024 / duration;
          double video = total - 96000;
          // Under 50 kbit/s for the picture the size is refused; e.g. 1 MB over ten minutes gives
          // about 13,981 bit/s in total, less than the sound's share alone.
          if (video < 50000)
            return ItemResult::Fail(ErrorKind::kBadInput, "目标大小太小，画面无法放进 " + std::to_string(size_mb) + " MB");
          // Some room for the rate control's start and the container; a
          // half-second buffer keeps the rate close to the aim.
          video *= 0.92;
          // Continuing the example, 0.92 of 1,302,101 is 1,197,933, so b is "1197933" and, for
          // libx264, bufsize is "598966".
          const std::string b = std::to_string(static_cast<long long>(video));
          // The assignment replaces every option the format had set. libx264 is capped at the
          // target with maxrate; other encoders get only the bitrate.
          if (f.video.encoder == "libx264")
            f.video.codec_options = {{"b", b}, {"maxrate", b}, {"bufsize", std::to_string(static_cast<long long>(video / 2))},
                                     {"preset", "medium"}};
          else
            f.video.codec_options = {{"b", b}};
        } else if (f.video.encoder == "libx264") {
          // In quality mode only libx264 takes crf, copied as the option's text.
          f.video.codec_options["crf"] = job.option("crf");
        }
        TranscodeRequest r;
        r.pieces = {{input}};
        r.format = f.muxer;
        r.video = f.video;
        r.audio = f.audio;
        r.need_video = true;
        r.path = NewMediaOutput(job, input, "压缩", f.ext, &failure);
        if (r.path.empty()) return failure;
        return Transcode(r, job);
      },
      job);
}

ItemResult ReverseRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        int w, h;
        AVRational rate;
        double duration;
        ItemResult failure;
        if (!VideoFacts(input, &w, &h, &rate, &duration, &failure)) return failure;
        // Without a known duration the segments can't be laid out.
        if (duration <= 0) return ItemResult::Fail(ErrorKind::kBadInput, "无法得知视频长度，不能倒放");
        // Segments from the end backwards, each reversed on its own: only
        // one segment's frames are held at a time.
        std::vector<Piece> pieces;
        // A few hundredths past a whole segment (a container's rounding)
        // stay with the last one.
        const int count = std::max(1, static_cast<int>(std::ceil((duration - 0.05) / kReverseSegment)));
        // For 7.0 s the pieces start at 6, 3 and 0 s in that order; the ones at 3 and 0 end at 6
        // and 3 s, and the first one, starting at 6 s, gets -1 for its end instead of 9.
        for (int i = count - 1; i >= 0; --i)
          pieces.push_back({input, i * kReverseSegment, i + 1 == count ? -1 : (i + 1) * kReverseSegment});
        return Filtered(input, "倒放", "reverse", "areverse", job, pieces);
      },
      job);
}

// |text| as a value inside a filter's options, inside a filter graph.
std::string EscapeValue(const std::string& text) {
  // The first level escapes what an option value can't hold bare (backslash, colon, quote). The
  // second escapes the graph's own separators, including the backslashes the first level added.
  // For example, "a:b" becomes "a\:b" and then "a\\:b".
  std::string level1;
  for (char c : text) {
    if (c == '\\' || c == ':' || c == '\'') level1 += '\\';
    level1 += c;
  }
  std::string level2;
  for (char c : level1) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') level2 += '\\';
    level2 += c;
  }
  return level2;
}

// Overlay position expressions for |position| with a 10-pixel margin;
// |w|/|h| name the mark's size variables ("tw"/"th" for text, "w"/"h").
void Position(const std::string& position, const char* w, const char* h, std::string* x, std::string* y) {
  *x = "10";
  *y = "10";
  // Starts at the top-left corner; "right" and "bottom" anywhere in position move x and y, e.g.
  // "bottom-right" with text gives x "W-tw-10" and y "H-th-10".
  if (position.find("right") != std::string::npos) *x = "W-" + std::string(w) + "-10";
  if (position.find("bottom") != std::string::npos) *y = "H-" + std::string(h) + "-10";
  // "center" overrides both, whatever was set above.
  if (position == "center") {
    *x = "(W-" + std::string(w) + ")/2";
    *y = "(H-" + std::string(h) + ")/2";
  }
}

ItemResult AddMaskRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& text = job.option("text");
        const std::string& image = job.option("image");
        // Exactly one of the two is required: both filled or both empty is refused.
        if (text.empty() == image.empty())
          return ItemResult::Fail(ErrorKind::kBadInput, "请填写水印文字（text）或选择水印图片（image），二选一");
        // Opacity percent to a fraction printed with two decimals, e.g. 60 gives "0.60". It serves
        // as the alpha of the text and its border, or as the picture's alpha multiplier.
        const double alpha = job.int_option("opacity") / 100.0;
        std::string x, y, chain;
        char a[16];
        std::snprintf(a, sizeof(a), "%.2f", alpha);
        if (!text.empty()) {
          // expansion=none shows the text literally instead of expanding sequences in it. The font
          // name, the user's text and the position expressions all pass through EscapeValue.
          Position(job.option("position"), "tw", "th", &x, &y);
          // x/y of drawtext use W/H for the frame.
          chain = "drawtext=font=" + EscapeValue("WenQuanYi Micro Hei") + ":text=" + EscapeValue(text) +
                  ":expansion=none:fontsize=" + job.option("size") + ":fontcolor=white@" + a + ":borderw=1:bordercolor=black@" + a +
                  ":x=" + EscapeValue(x) + ":y=" + EscapeValue(y);
        } else {
          ItemResult failure;
          // The picture is opened only to check it can be read, and closed again at once.
          if (!OpenMedia(image, &failure))
            return ItemResult::Fail(ErrorKind::kBadInput, "水印图片无法读取：" + image);
          Position(job.option("position"), "w", "h", &x, &y);
          // movie loads the picture inside the graph as its own source, labelled [mark].
          // format=rgba gives it an alpha channel for colorchannelmixer's aa to scale. overlay
          // then places it on [in].
          chain = "movie=filename=" + EscapeValue(image) + ",format=rgba,colorchannelmixer=aa=" + a +
                  "[mark];[in][mark]overlay=x=" + EscapeValue(x) + ":y=" + EscapeValue(y);
        }
        return Filtered(inputs.front(), "水印", chain, "", job);
      },
      job);
}

ItemResult RemoveMaskRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        int w, h;
        AVRational rate;
        double duration;
        ItemResult failure;
        if (!VideoFacts(inputs.front(), &w, &h, &rate, &duration, &failure)) return failure;
        // e.g. on a 160x120 picture, x = 1 with width 158 fits (159 ≤ 159), while width 159 is
        // refused.
        const int x = job.int_option("x"), y = job.int_option("y");
        const int rw = job.int_option("width"), rh = job.int_option("height");
        // The area must lie inside the picture, a pixel from its edges.
        if (x < 1 || y < 1 || rw < 1 || rh < 1 || x + rw > w - 1 || y + rh > h - 1)
          return ItemResult::Fail(ErrorKind::kBadInput, "水印区域超出了画面（画面为 " + std::to_string(w) + "x" +
                                                            std::to_string(h) + "）");
        char chain[256];
        // "blur" copies the picture, crops the area from one copy, blurs it with boxblur radius 10
        // and overlays it back at the same spot; any other method runs delogo on the area.
        if (job.option("method") == "blur")
          std::snprintf(chain, sizeof(chain),
                        "split[a][b];[b]crop=%d:%d:%d:%d,boxblur=10[c];[a][c]overlay=%d:%d", rw, rh, x, y, x, y);
        else
          std::snprintf(chain, sizeof(chain), "delogo=x=%d:y=%d:w=%d:h=%d", x, y, rw, rh);
        return Filtered(inputs.front(), "去水印", chain, "", job);
      },
      job);
}

ItemResult MusicRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        const std::string& input = inputs.front();
        const std::string& music = job.option("music");
        if (music.empty()) return ItemResult::Fail(ErrorKind::kBadInput, "请选择背景音乐（music）");
        ItemResult failure;
        const bool replace = job.option("mode") == "replace";
        // replace mutes the original with volume 0 instead of dropping it, so the same two-input
        // mix runs in both modes.
        const double own = replace ? 0 : job.int_option("volume") / 100.0;
        // e.g. volume 100 and music_volume 50 give
        // "[in]volume=1.000000[a];[extra]volume=0.500000[b];…". duration=first ends the mix with
        // the original sound. normalize=0 keeps the set volumes instead of scaling by the input
        // count.
        std::string chain = "[in]volume=" + std::to_string(own) + "[a];[extra]volume=" +
                            std::to_string(job.int_option("music_volume") / 100.0) +
                            "[b];[a][b]amix=inputs=2:duration=first:normalize=0";
        VideoFormat f = FormatLike(input);
        TranscodeRequest r;
        r.pieces = {{input}};
        r.format = f.muxer;
        // The picture is copied; only the sound is re-encoded, with the music file as the extra
        // audio input.
        r.video = CopyPlan();
        r.audio = f.audio;
        r.audio.filter = chain;
        r.extra_audio = music;
        // Loops only when loop is "yes".
        r.loop_extra_audio = job.option("loop") == "yes";
        r.need_video = true;
        r.path = NewMediaOutput(job, input, "配乐", f.ext, &failure);
        if (r.path.empty()) return failure;
        return Transcode(r, job);
      },
      job);
}

// The streams of |input| copied, plus |picture| (JPEG or PNG) as the
// attached cover picture players and file managers show.
ItemResult AddCover(const std::string& input, const std::string& picture, Job& job) {
  struct Target {
    const char* ext;
    const char* muxer;
  };
  static const Target kTargets[] = {{".mp4", "mp4"}, {".m4v", "mp4"}, {".mov", "mov"}, {".mkv", "matroska"}};
  // Takes the extension from the last dot, lowercased so ".MP4" matches ".mp4". With no dot,
  // find_last_of gives npos, min clamps it to size, and the empty extension matches nothing.
  std::string ext = input.substr(std::min(input.size(), input.find_last_of('.')));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Target* target = nullptr;
  for (const Target& t : kTargets)
    if (ext == t.ext) target = &t;
  if (!target) return ItemResult::Fail(ErrorKind::kBadInput, "封面只能加到 MP4、MOV 或 MKV 文件：" + input);

  ItemResult failure;
  InputPtr ic = OpenMedia(input, &failure);
  if (!ic) return failure;
  AVFormatContext* raw = nullptr;
  // The picture is opened as a one-frame media file; raw is wrapped only after a successful open.
  if (avformat_open_input(&raw, picture.c_str(), nullptr, nullptr) < 0)
    return ItemResult::Fail(ErrorKind::kBadInput, "封面图片无法读取：" + picture);
  InputPtr pic(raw);
  PacketPtr cover = NewPacket();
  // Its first packet holds the whole encoded picture.
  if (avformat_find_stream_info(pic.get(), nullptr) < 0 || pic->nb_streams < 1 ||
      av_read_frame(pic.get(), cover.get()) < 0)
    return ItemResult::Fail(ErrorKind::kBadInput, "封面图片无法读取：" + picture);
  // JPEG or PNG is judged by the codec of the stream the packet came from.
  const AVCodecParameters* pp = pic->streams[cover->stream_index]->codecpar;
  if (pp->codec_id != AV_CODEC_ID_MJPEG && pp->codec_id != AV_CODEC_ID_PNG)
    return ItemResult::Fail(ErrorKind::kBadInput, "封面图片须为 JPEG 或 PNG：" + picture);

  // The output keeps the input's own lowercased extension, and its muxer comes from kTargets.
  std::string path = NewMediaOutput(job, input, "封面", ext, &failure);
  if (path.empty()) return failure;
  raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, target->muxer, path.c_str()) < 0)
    return ItemResult::Fail(ErrorKind::kFailed, "无法写入 " + path);
  OutputPtr oc(raw);
  // Input stream -> output stream; an old cover is replaced.
  std::vector<int> map(ic->nb_streams, -1);
  // Only the streams VideoStream and AudioStream choose are copied; every other input stream stays
  // at -1 and its packets are dropped below.
  for (int index : {VideoStream(ic.get()), AudioStream(ic.get())}) {
    if (index < 0) continue;
    AVStream* st = avformat_new_stream(oc.get(), nullptr);
    avcodec_parameters_copy(st->codecpar, ic->streams[index]->codecpar);
    // A zero tag lets the muxer choose its own tag for the target container.
    st->codecpar->codec_tag = 0;
    // This is only a starting value: the muxer may set its own time base in write_header, which is
    // why packets are rescaled to oc's stream below.
    st->time_base = ic->streams[index]->time_base;
    CopyDisplayMatrix(ic->streams[index], st);
    map[static_cast<size_t>(index)] = st->index;
  }
  AVStream* cst = avformat_new_stream(oc.get(), nullptr);
  const bool matroska = target->muxer == std::string("matroska");
  if (matroska) {
    // Matroska keeps a cover as an attached file named "cover.*".
    cst->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    cst->codecpar->codec_id = pp->codec_id;
    // The picture bytes go into extradata, with zeroed padding after them.
    cst->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(cover->size) +
                                                                AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(cst->codecpar->extradata, cover->data, static_cast<size_t>(cover->size));
    cst->codecpar->extradata_size = cover->size;
    av_dict_set(&cst->metadata, "filename", pp->codec_id == AV_CODEC_ID_PNG ? "cover.png" : "cover.jpg", 0);
    av_dict_set(&cst->metadata, "mimetype", pp->codec_id == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg", 0);
  } else {
    // MP4 and MOV carry the cover as a stream marked as an attached picture, filled by one packet
    // right after the header.
    avcodec_parameters_copy(cst->codecpar, pp);
    cst->codecpar->codec_tag = 0;
    cst->disposition = AV_DISPOSITION_ATTACHED_PIC;
  }
  int ret = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0 || (ret = avformat_write_header(oc.get(), nullptr)) < 0) return AvFailure(ret, path);
  if (!matroska) {
    // The cover packet goes to the cover stream at time 0 as a key frame.
    cover->stream_index = cst->index;
    cover->pts = cover->dts = 0;
    cover->flags |= AV_PKT_FLAG_KEY;
    if ((ret = av_interleaved_write_frame(oc.get(), cover.get())) < 0) return AvFailure(ret, path);
  }

  const double duration = DurationSeconds(ic.get());
  PacketPtr pkt = NewPacket();
  while ((ret = av_read_frame(ic.get(), pkt.get())) >= 0) {
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    const int out = map[static_cast<size_t>(pkt->stream_index)];
    if (out >= 0) {
      const AVRational itb = ic->streams[pkt->stream_index]->time_base;
      // Progress is the packet's time over the file's, e.g. 30 s of 120 s gives 0.25.
      if (duration > 0 && pkt->pts != AV_NOPTS_VALUE) job.Progress(pkt->pts * av_q2d(itb) / duration);
      av_packet_rescale_ts(pkt.get(), itb, oc->streams[out]->time_base);
      pkt->stream_index = out;
      // The input's byte position means nothing in the new file.
      pkt->pos = -1;
      if ((ret = av_interleaved_write_frame(oc.get(), pkt.get())) < 0) return AvFailure(ret, path);
    }
    av_packet_unref(pkt.get());
  }
  // Reading ends on end of file or an error; only end of file counts as success.
  if (ret != AVERROR_EOF) return AvFailure(ret, input);
  if ((ret = av_write_trailer(oc.get())) < 0) return AvFailure(ret, path);
  return ItemResult::Done();
}

ItemResult CoverRun(const std::vector<std::string>& inputs, Job& job) {
  return RunMedia(
      [&] {
        if (job.option("picture").empty()) return ItemResult::Fail(ErrorKind::kBadInput, "请选择封面图片（picture）");
        return AddCover(inputs.front(), job.option("picture"), job);
      },
      job);
}

// The spec shared by every module here: its id, its action and one video input.
ModuleSpec VideoModule(const char* id, const char* action) {
  ModuleSpec m;
  m.id = id;
  m.action = action;
  m.inputs = {InputKind::kVideo};
  return m;
}

}  // namespace

ModuleSpec VideoCompressModule() {
  ModuleSpec m = VideoModule("video_compress", "压缩");
  // crf defaults to 28 within 18 to 40; size defaults to 0, which CompressRun reads as compressing
  // by quality.
  m.options = {{"crf", "画质（数值越大文件越小，18–40）", OptionType::kInteger, "28", 18, 40, {}},
               {"size", "目标大小（MB，0 为按画质）", OptionType::kInteger, "0", 0, 100000, {}}};
  m.run = CompressRun;
  return m;
}

ModuleSpec VideoRotateModule() {
  ModuleSpec m = VideoModule("video_rotate", "旋转");
  // angle defaults to a 90° clockwise turn and flip to none; RotateRun refuses the pair "0" and
  // "none".
  m.options = {{"angle", "旋转角度（顺时针）", OptionType::kChoice, "90", 0, 0, {"0", "90", "180", "270"},
                {"不旋转", "90°", "180°", "270°"}},
               {"flip", "翻转", OptionType::kChoice, "none", 0, 0, {"none", "horizontal", "vertical"},
                {"不翻转", "左右翻转", "上下翻转"}}};
  m.run = RotateRun;
  return m;
}

ModuleSpec VideoSpeedModule() {
  ModuleSpec m = VideoModule("video_changespeed", "变速");
  // Speed is free text, checked by ParseSpeed when the run starts.
  m.options = {{"speed", "速度（0.25–4 倍，音调不变）", OptionType::kText, "2", 0, 0, {}}};
  m.run = SpeedRun;
  return m;
}

ModuleSpec VideoReverseModule() {
  // Reverse takes no options.
  ModuleSpec m = VideoModule("video_backrun", "倒放");
  m.run = ReverseRun;
  return m;
}

ModuleSpec VideoAddMaskModule() {
  ModuleSpec m = VideoModule("video_addmask", "水印");
  // text and image are both offered; AddMaskRun requires exactly one of them.
  m.options = {{"text", "水印文字", OptionType::kText, "", 0, 0, {}},
               {"image", "或水印图片", OptionType::kFile, "", 0, 0, {}},
               {"position", "位置", OptionType::kChoice, "bottom-right", 0, 0,
                {"top-left", "top-right", "bottom-left", "bottom-right", "center"},
                {"左上", "右上", "左下", "右下", "居中"}},
               {"opacity", "不透明度（%）", OptionType::kInteger, "60", 1, 100, {}},
               {"size", "文字大小（像素）", OptionType::kInteger, "24", 6, 400, {}}};
  m.run = AddMaskRun;
  return m;
}

ModuleSpec VideoRemoveMaskModule() {
  ModuleSpec m = VideoModule("video_removemask", "去水印");
  // RemoveMaskRun also requires x and y of at least 1 and the area a pixel inside the picture.
  m.options = {{"x", "区域左边（像素）", OptionType::kInteger, "10", 0, 10000, {}},
               {"y", "区域上边（像素）", OptionType::kInteger, "10", 0, 10000, {}},
               {"width", "区域宽度", OptionType::kInteger, "100", 1, 10000, {}},
               {"height", "区域高度", OptionType::kInteger, "40", 1, 10000, {}},
               {"method", "方式", OptionType::kChoice, "delogo", 0, 0, {"delogo", "blur"},
                {"用周围画面填补", "模糊"}}};
  m.run = RemoveMaskRun;
  return m;
}

ModuleSpec VideoMusicModule() {
  ModuleSpec m = VideoModule("video_addbkmusic", "配乐");
  // mode "replace" mutes the original sound in MusicRun; loop defaults to "yes".
  m.options = {{"music", "背景音乐文件", OptionType::kFile, "", 0, 0, {}},
               {"mode", "原声", OptionType::kChoice, "mix", 0, 0, {"mix", "replace"}, {"与音乐混合", "换成音乐"}},
               {"volume", "原声音量（%）", OptionType::kInteger, "100", 0, 400, {}},
               {"music_volume", "音乐音量（%）", OptionType::kInteger, "50", 0, 400, {}},
               {"loop", "音乐较短时循环", OptionType::kChoice, "yes", 0, 0, {"yes", "no"}, {"是", "否"}}};
  m.run = MusicRun;
  return m;
}

ModuleSpec VideoCoverModule() {
  ModuleSpec m = VideoModule("video_addcover", "封面");
  // AddCover accepts only JPEG or PNG, judged by the picture's codec.
  m.options = {{"picture", "封面图片（JPEG 或 PNG）", OptionType::kFile, "", 0, 0, {}}};
  m.run = CoverRun;
  return m;
}

// The same program name, id and title that main passes to ToolMain, with the eight modules of this
// file.
ToolProgram TintoraProgram() {
  return {"Tintora.exe",
          "videoadjust",
          "视频调整",
          {VideoCompressModule(), VideoRemoveMaskModule(), VideoAddMaskModule(), VideoSpeedModule(),
           VideoRotateModule(), VideoReverseModule(), VideoMusicModule(), VideoCoverModule()}};
}

}  // namespace tovu::tools::media
