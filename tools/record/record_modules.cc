/*
 * Builds the two recorder modules, one for sound alone and one for the screen, and runs them.
 * RecordSound pulls sound from a SoundRecorder in short chunks into a LiveWriter. For the screen,
 * OpenScreen opens x11grab, and RecordPictures decodes each grabbed packet and writes it at a
 * frame index taken from its timestamp. When sound is chosen, RecordSound runs on a second thread,
 * and one mutex guards the shared writer. Both loops end on the job's cancel or on a frame limit
 * from the seconds option, and write nothing while the recorder link is paused. The screen always
 * goes into Matroska; for MP4 that file is a hidden temporary one, copied into MP4 after Finish
 * and deleted on every return.
 */
#include "tools/record/record_modules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"
#include "tools/media/media_common.h"
#include "tools/record/live_writer.h"
#include "tools/record/sound_source.h"

namespace tovu::tools::record {

using media::StreamPlan;

namespace {

// At a rate of 48000 frames a second this is 2400 frames per Read, and every loop pass checks stop
// once per chunk.
constexpr int kChunkFrames = kSoundRate / 20;  // a stop is heard within 50 ms

// "录音_20261214_093000": recordings are named by when they start.
std::string RecordingStem(const char* what) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "_%Y%m%d_%H%M%S", &local);
  // For example, "录音" with the stamp "_20261214_093000" gives "录音_20261214_093000", to which
  // NewOutput adds the extension.
  return what + std::string(stamp);
}

OptionSpec SecondsOption() {
  // The default "0" means no limit, and the upper bound of 86400 is one day. Both recorder modules
  // share this option.
  return {"seconds", "录制时长（秒，0 为直到停止）", OptionType::kInteger, "0", 0, 86400, {}};
}

// Peak of |samples|, 0..1 of full scale.
double Peak(const std::vector<int16_t>& samples) {
  int peak = 0;
  // The int cast comes before abs, so -32768 gives 32768 and does not overflow an int16_t.
  for (int16_t v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // The clamp matters only for a -32768 sample, which would otherwise give 32768 / 32767, slightly
  // above 1. An empty chunk gives 0.
  return std::min(1.0, peak / 32767.0);
}

// Sound from |recorder| into |writer| until |stop| or |frames_limit|
// (0: no limit); |lock| guards the writer when pictures go in too. While
// |link| (may be null) is paused the sound is read and measured but not
// written, so the file goes on without a gap.
ItemResult RecordSound(SoundRecorder& recorder, LiveWriter& writer, std::mutex& lock,
                       const std::function<bool()>& stop, int64_t frames_limit, RecorderLink* link,
                       const std::function<void(int64_t)>& on_frames) {
  std::vector<int16_t> chunk;
  int64_t done = 0;
  double last_peak = 0;
  // done counts only frames actually written, so a pause does not use up the limit and the file
  // still reaches full length. Reading still goes on, which makes a recording with a pause take
  // longer in wall time.
  while (!stop() && (frames_limit == 0 || done < frames_limit)) {
    int n = static_cast<int>(frames_limit == 0 ? kChunkFrames
                                               : std::min<int64_t>(kChunkFrames, frames_limit - done));
    std::string error;
    if (!recorder.Read(n, &chunk, &error)) return ItemResult::Fail(ErrorKind::kFailed, error);
    const double peak = Peak(chunk);
    if (link) link->SetLevel(std::max(peak, last_peak));  // two chunks: the last 100 ms
    last_peak = peak;
    // While paused, this check comes after Read and the level update, so the meter keeps moving
    // and the sound server's buffer keeps draining, but the chunk is dropped.
    if (link && link->paused()) continue;
    ItemResult failure;
    // The lock is held until the end of the pass, which covers on_frames too. The picture thread
    // takes the same lock before each WriteVideo.
    std::lock_guard<std::mutex> hold(lock);
    if (!writer.WriteAudio(chunk.data(), n, &failure)) return failure;
    done += n;
    if (on_frames) on_frames(done);
  }
  return ItemResult::Done();
}

ItemResult RecordAudio(const std::vector<std::string>&, Job& job) {
  SoundSource source = SoundSource::kMicrophone;
  ParseSoundSource(job.option("source"), &source);
  std::string muxer, ext;
  StreamPlan plan;
  media::AudioFormatFor(job.option("format"), "192k", kSoundRate, &muxer, &ext, &plan);
  std::string error;
  auto recorder = SoundRecorder::Open(source, &error);
  if (!recorder) return ItemResult::Fail(ErrorKind::kFailed, error);
  ItemResult failure;
  std::string path = job.NewOutput(RecordingStem("录音"), ext, &failure);
  if (path.empty()) return failure;
  auto writer = LiveWriter::Create(muxer, path, &failure);
  if (!writer || !writer->AddAudio(plan, kSoundRate, kSoundChannels, &failure)) return failure;
  const int64_t limit = static_cast<int64_t>(job.int_option("seconds")) * kSoundRate;
  std::mutex lock;
  int64_t recorded = 0;
  // RecordSound is called on this thread, and job.recorder() may be null, in which case no level
  // or pause is followed.
  ItemResult r = RecordSound(
      *recorder, *writer, lock, [&] { return job.cancelled(); }, limit, job.recorder(),
      [&](int64_t frames) {
        // recorded holds the last count reported, so after a failure it tells whether anything
        // reached the file.
        recorded = frames;
        if (job.recorder()) job.recorder()->SetRecorded(static_cast<double>(frames) / kSoundRate);
        // With seconds=0 the limit is 0 and progress is never reported, because there is no end to
        // measure against.
        if (limit > 0) job.Progress(static_cast<double>(frames) / static_cast<double>(limit));
      });
  // A sound server that goes away mid-way ends the recording, not loses it.
  if (!r.ok() && recorded == 0) return r;
  if (!writer->Finish(&failure)) return failure;
  char note[64];
  std::snprintf(note, sizeof(note), "录音 %.1f 秒", static_cast<double>(recorded) / kSoundRate);
  // For example, 96000 frames at 48000 a second give the note "录音 2.0 秒".
  return ItemResult::Done(r.ok() ? note : note + std::string("；") + r.message);
}

ModuleSpec RecordAudioModule() {
  ModuleSpec m;
  m.id = "record_audio";
  m.action = "录音";
  // records marks the module as a recorder: it is handed no input files, only the job's options
  // and output folder.
  m.records = true;
  m.options = {
      {"source", "声音来源", OptionType::kChoice, "mic", 0, 0, {"mic", "desktop", "both"},
       {"麦克风", "电脑声音", "麦克风和电脑声音"}},
      {"format", "格式", OptionType::kChoice, "mp3", 0, 0, {"mp3", "wav", "flac", "m4a"}, {}},
      SecondsOption(),
  };
  m.run = RecordAudio;
  return m;
}

// ---- The screen.

struct InputCloser {
  // The context is closed through a copy of the pointer, because avformat_close_input needs the
  // address of a pointer.
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

bool YesNo(const std::string& v) { return v == "yes"; }

// x11grab on |display| with the job's area, window, pointer and rate.
std::unique_ptr<AVFormatContext, InputCloser> OpenScreen(const Job& job, const std::string& display,
                                                         ItemResult* failure) {
  static std::once_flag once;
  // Device registration happens once per process, and call_once also makes it safe if two jobs
  // open the screen at the same time.
  std::call_once(once, [] { avdevice_register_all(); });
  media::InitMedia();
  const AVInputFormat* grab = av_find_input_format("x11grab");
  if (!grab) {
    *failure = ItemResult::Fail(ErrorKind::kMissingRuntime,
                                "FFmpeg 没有 X11 录屏功能，请安装软件包 libavdevice59");
    return nullptr;
  }
  std::string url = display;
  std::string size;
  int x = 0, y = 0, w = 0, h = 0;
  if (!job.option("area").empty()) {
    if (!ParseArea(job.option("area"), &x, &y, &w, &h)) {
      *failure = ItemResult::Fail(ErrorKind::kBadInput,
                                  "录制区域应写成 x,y,宽,高：" + job.option("area"));
      return nullptr;
    }
    // The encoder takes even sizes.
    size = std::to_string(std::max(2, w & ~1)) + "x" + std::to_string(std::max(2, h & ~1));
    // The offset goes into the URL. An area of "160,0,160,240" on display ":1" opens ":1+160,0"
    // with video_size "160x240".
    url += "+" + std::to_string(x) + "," + std::to_string(y);
  }
  unsigned long window = 0;
  if (!job.option("window").empty()) {
    char* end = nullptr;
    // Base 0 accepts decimal, "0x" hex and leading-zero octal. "abc" parses as 0 and is refused.
    // RecordScreen has already refused a window given together with an area.
    window = std::strtoul(job.option("window").c_str(), &end, 0);
    if (window == 0 || *end != '\0') {
      *failure = ItemResult::Fail(ErrorKind::kBadInput, "窗口编号无效：" + job.option("window"));
      return nullptr;
    }
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "framerate", job.option("fps").c_str(), 0);
  av_dict_set(&opts, "draw_mouse", YesNo(job.option("pointer")) ? "1" : "0", 0);
  if (!size.empty()) av_dict_set(&opts, "video_size", size.c_str(), 0);
  if (window) av_dict_set(&opts, "window_id", std::to_string(window).c_str(), 0);
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, url.c_str(), grab, &opts);
  // The dictionary is freed whether or not the open succeeds. Options the grabber did not use are
  // dropped along with it.
  av_dict_free(&opts);
  if (ret < 0) {
    *failure = ItemResult::Fail(ErrorKind::kFailed, "无法录制屏幕 " + url + "：" + media::AvError(ret) +
                                                        "（区域是否超出屏幕？）");
    return nullptr;
  }
  return std::unique_ptr<AVFormatContext, InputCloser>(raw);
}

// A hidden file beside the outputs for the recording MP4 is made from.
std::string TempRecording(const std::string& folder, ItemResult* failure) {
  std::string path = folder + "/.录屏.XXXXXX.mkv.part";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // The suffix length of 9 is ".mkv.part", so only the six X's before it are replaced. The leading
  // dot keeps the file hidden in the output folder.
  int fd = mkstemps(name.data(), 9);
  if (fd < 0) {
    *failure = WriteFailure(errno, folder);
    return {};
  }
  // The empty file is kept so that its name stays reserved. LiveWriter then reopens it by path.
  close(fd);
  return name.data();
}

struct ScreenCounts {
  // written counts the pictures that went into the file. dropped counts the frame indexes skipped
  // between them.
  int64_t written = 0;
  int64_t dropped = 0;
};

// Pictures from |screen| into |writer| until stopped or |frame_limit|.
// While the job's recorder link is paused nothing is grabbed; the first
// picture after it takes the next frame number, so the file has no gap.
ItemResult RecordPictures(AVFormatContext* screen, LiveWriter& writer, std::mutex& lock,
                          media::CodecPtr& decoder, int fps, int64_t frame_limit, Job& job,
                          ScreenCounts* counts) {
  media::PacketPtr packet = media::NewPacket();
  media::FramePtr picture = media::NewFrame();
  const AVRational tb = screen->streams[0]->time_base;
  RecorderLink* link = job.recorder();
  // first is the pts that maps to frame 0, and last is the index most recently written (-1 before
  // any).
  int64_t first = AV_NOPTS_VALUE;
  int64_t last = -1;
  bool resumed = false;
  // last + 1 is the number of frame slots filled so far, so with a limit of 20 the loop ends after
  // index 19.
  while (!job.cancelled() && (frame_limit == 0 || last + 1 < frame_limit)) {
    if (link && link->paused()) {
      // During a pause no packet is read at all, so the grabber is left idle and no stale picture
      // waits to be written after the pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      resumed = true;
      continue;
    }
    int ret = av_read_frame(screen, packet.get());
    if (ret < 0) return ItemResult::Fail(ErrorKind::kFailed, "录屏中断：" + media::AvError(ret));
    if (first == AV_NOPTS_VALUE) first = packet->pts;
    // After a pause the clock starts again where the file stopped.
    if (resumed) first = packet->pts - av_rescale_q(last + 1, {1, fps}, tb);
    resumed = false;
    // The grabber stamps pictures with the clock: a late one takes the
    // place it belongs to and the ones it skipped count as dropped.
    int64_t index = av_rescale_q_rnd(packet->pts - first, tb, {1, fps},
                                     static_cast<AVRounding>(AV_ROUND_NEAR_INF));
    // A packet that rounds onto an index already written is dropped, and so is one at or past the
    // limit. One past the limit also ends the loop.
    if (index <= last || (frame_limit > 0 && index >= frame_limit)) {
      av_packet_unref(packet.get());
      if (frame_limit > 0 && index >= frame_limit) break;
      continue;
    }
    ret = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    // This pairs one packet with one frame, which holds for x11grab's raw pictures. Any error from
    // either call, EAGAIN included, fails the recording.
    if (ret >= 0) ret = avcodec_receive_frame(decoder.get(), picture.get());
    if (ret < 0) return ItemResult::Fail(ErrorKind::kFailed, "录屏画面无法读取：" + media::AvError(ret));
    ItemResult failure;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!writer.WriteVideo(picture.get(), index, &failure)) return failure;
    }
    av_frame_unref(picture.get());
    // Example: after index 5, a picture at index 8 adds 2 dropped frames.
    counts->dropped += index - last - 1;
    counts->written += 1;
    last = index;
    // Recorded time counts frame slots up to the last index, dropped ones included, so it matches
    // the file's timeline.
    if (link) link->SetRecorded(static_cast<double>(last + 1) / fps);
    if (frame_limit > 0) job.Progress(static_cast<double>(last + 1) / static_cast<double>(frame_limit));
  }
  return ItemResult::Done();
}

ItemResult RecordScreen(const std::vector<std::string>&, Job& job) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display)
    return ItemResult::Fail(ErrorKind::kFailed, "没有图形桌面（DISPLAY 未设置），无法录屏");
  if (!job.option("area").empty() && !job.option("window").empty())
    return ItemResult::Fail(ErrorKind::kBadInput, "area 和 window 只能选一个");
  ItemResult failure;
  auto screen = OpenScreen(job, display, &failure);
  if (!screen) return failure;
  const AVCodecParameters* par = screen->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  media::CodecPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return ItemResult::Fail(ErrorKind::kFailed, "无法读取屏幕画面");
  // These match the even sizes OpenScreen asked x11grab for, and they go to AddVideo as the
  // encoder's frame size.
  const int width = par->width & ~1, height = par->height & ~1;

  std::unique_ptr<SoundRecorder> sound;
  SoundSource source = SoundSource::kMicrophone;
  if (job.option("sound") != "none") {
    ParseSoundSource(job.option("sound"), &source);
    std::string error;
    sound = SoundRecorder::Open(source, &error);
    if (!sound) return ItemResult::Fail(ErrorKind::kFailed, error);
  }

  const bool mp4 = job.option("format") == "mp4";
  const std::string stem = RecordingStem("录屏");
  // For MP4 the temporary name is reserved now and the real .mp4 name is chosen only after
  // recording. For MKV the output itself is written directly.
  std::string mkv = mp4 ? TempRecording(job.out_folder(), &failure) : job.NewOutput(stem, ".mkv", &failure);
  if (mkv.empty()) return failure;
  struct Unlinker {
    std::string path;
    ~Unlinker() {
      if (!path.empty()) unlink(path.c_str());
    }
  } temp{mp4 ? mkv : std::string()};

  const int fps = job.int_option("fps");
  media::VideoFormat format;
  // The video and audio plans come from the "mkv" standard format, whatever format was chosen,
  // because the live file is always Matroska.
  media::VideoFormatFor("mkv", "standard", &format);
  StreamPlan video = format.video;
  // Fast enough to keep up with a full screen on two cores.
  if (video.encoder == "libx264") video.codec_options = {{"preset", "ultrafast"}, {"crf", "23"}};
  auto writer = LiveWriter::Create("matroska", mkv, &failure);
  if (!writer || !writer->AddVideo(video, width, height, decoder->pix_fmt, fps, &failure))
    return failure;
  StreamPlan audio = format.audio;
  if (sound && !writer->AddAudio(audio, kSoundRate, kSoundChannels, &failure)) return failure;

  const int64_t seconds = job.int_option("seconds");
  std::mutex lock;
  std::atomic<bool> pictures_done{false};
  ItemResult sound_result = ItemResult::Done();
  std::thread sound_thread;
  if (sound) {
    sound_thread = std::thread([&] {
      // sound_result is written only by this thread and read only after the join below.
      sound_result = RecordSound(
          *sound, *writer, lock, [&] { return job.cancelled() || pictures_done.load(); },
          seconds * kSoundRate, job.recorder(), nullptr);
    });
  }
  ScreenCounts counts;
  ItemResult r = RecordPictures(screen.get(), *writer, lock, decoder, fps, seconds * fps, job, &counts);
  // This is set before the join so that RecordSound sees it at its next chunk, at most one chunk
  // later.
  pictures_done = true;
  if (sound_thread.joinable()) sound_thread.join();
  // A picture failure is reported before a sound failure. Either one leaves the MP4's temporary
  // file to be removed.
  if (!r.ok()) return r;
  if (!sound_result.ok()) return sound_result;
  if (!writer->Finish(&failure)) return failure;

  if (mp4) {
    media::TranscodeRequest req;
    req.pieces = {{mkv}};
    req.format = "mp4";
    req.path = job.NewOutput(stem, ".mp4", &failure);
    if (req.path.empty()) return failure;
    req.video = media::CopyPlan();
    if (sound) req.audio = media::CopyPlan();
    // Stopping is this job's cancel: the copy runs to its end regardless.
    Job remux({}, job.out_folder(), nullptr, nullptr, std::string());
    // The copy reads the finished temporary Matroska file and writes the .mp4. The Unlinker
    // deletes the source once this function returns.
    ItemResult copied = media::Transcode(req, remux);
    if (!copied.ok()) return copied;
  }
  char note[96];
  std::snprintf(note, sizeof(note), "已写入 %lld 帧，丢帧 %lld", static_cast<long long>(counts.written),
                static_cast<long long>(counts.dropped));
  // Example: "已写入 20 帧，丢帧 0" for 2 s at 10 fps with no late pictures.
  return ItemResult::Done(note);
}

ModuleSpec RecordScreenModule() {
  ModuleSpec m;
  m.id = "record_screen";
  m.action = "录屏";
  m.records = true;
  m.options = {
      {"area", "录制区域（x,y,宽,高；空为全屏）", OptionType::kText, "", 0, 0, {}},
      {"window", "录制窗口（窗口编号）", OptionType::kText, "", 0, 0, {}},
      {"fps", "帧率", OptionType::kInteger, "30", 1, 60, {}},
      {"pointer", "录制鼠标指针", OptionType::kChoice, "yes", 0, 0, {"yes", "no"}, {"是", "否"}},
      {"sound", "声音", OptionType::kChoice, "none", 0, 0, {"none", "mic", "desktop", "both"},
       {"不录声音", "麦克风", "电脑声音", "麦克风和电脑声音"}},
      {"format", "格式", OptionType::kChoice, "mp4", 0, 0, {"mp4", "mkv"}, {}},
      SecondsOption(),
  };
  m.run = RecordScreen;
  return m;
}

}  // namespace

bool ParseArea(const std::string& text, int* x, int* y, int* w, int* h) {
  char tail = 0;
  // A %c after the fourth number catches any trailing text, so "1,2,3,4x" gives 5 and is refused,
  // and "1,2,3" gives 3 and is refused.
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", x, y, w, h, &tail) != 4) return false;
  // The position may be 0 but not negative, and the size must be at least 1. Whether the area fits
  // the screen is left to x11grab.
  return *x >= 0 && *y >= 0 && *w > 0 && *h > 0;
}

// The program carries the sound module as its only module. CapturnProgram below does the same for
// the screen module.
ToolProgram VoxtapProgram() { return {"Voxtap.exe", "recordaudio", "录音", {RecordAudioModule()}}; }

ToolProgram CapturnProgram() {
  return {"Capturn.exe", "recordvideo", "录屏", {RecordScreenModule()}};
}

}  // namespace tovu::tools::record
