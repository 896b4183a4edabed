/*
 * Builds test media by running the ffmpeg command on its lavfi sources, and reads files back
 * through libavformat, libavcodec, libswscale and libswresample to report stream facts, a frame's
 * pixels and an audio level. Probe, FrameAt and AudioLevel each open the file afresh with Open,
 * pick a stream with Find, and walk decoded frames with Decode, whose callback decides when to
 * stop. Input and Decoder free their contexts when they leave scope, so every early return is
 * covered.
 */
#include "tools/media/testing/media_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// posix_spawnp is given this process's environment through environ, so ffmpeg inherits PATH and
// the rest.
extern char** environ;

namespace tovu::tools::media::testing {

bool RunFfmpeg(const std::vector<std::string>& args) {
  // Fixed leading options: no reading of stdin, errors only, and -y to overwrite an existing
  // output.
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawnp takes non-const char*, so argv points into the strings of all, which live until
  // the call returns; the list ends with a null pointer.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // spawnp searches PATH for "ffmpeg"; a failed spawn or wait gives false.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // Only a normal exit with status 0 counts; death by a signal gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeVideo(const std::string& path, double seconds, const std::string& size, int rate, bool audio,
               const std::vector<std::string>& codec_args) {
  // to_string prints six decimals, e.g. 2 gives "2.000000", and the same text sets the duration of
  // both sources.
  const std::string d = std::to_string(seconds);
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=duration=" + d + ":size=" + size + ":rate=" + std::to_string(rate)};
  if (audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d});
  }
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  // An .mp4 path with no codec_args gets H.264 (ultrafast, yuv420p) and AAC; other extensions
  // leave the codecs to ffmpeg's defaults for the container.
  if (codec_args.empty() && path.size() > 4 && path.substr(path.size() - 4) == ".mp4" )
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
  // -shortest ends the output with the shorter input; the path comes last as the output.
  args.insert(args.end(), {"-shortest", path});
  return RunFfmpeg(args);
}

bool MakeAudio(const std::string& path, double seconds, int frequency, int sample_rate) {
  // The output's codec and container follow the extension of path.
  return RunFfmpeg({"-f", "lavfi", "-i",
                    "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(sample_rate) +
                        ":duration=" + std::to_string(seconds),
                    path});
}

namespace {

// Owns a format context and closes it on scope exit.
struct Input {
  AVFormatContext* ic = nullptr;
  ~Input() { avformat_close_input(&ic); }
};

// Owns a decoder context, freed on scope exit even when opening it failed.
struct Decoder {
  AVCodecContext* ctx = nullptr;
  ~Decoder() { avcodec_free_context(&ctx); }
};

bool OpenDecoder(AVFormatContext* ic, int index, Decoder* d) {
  const AVCodec* codec = avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
  d->ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(d->ctx, ic->streams[index]->codecpar);
  // With pkt_timebase set, best_effort_timestamp is in the stream's time base, the tb that Decode
  // passes to callbacks.
  d->ctx->pkt_timebase = ic->streams[index]->time_base;
  return avcodec_open2(d->ctx, codec, nullptr) >= 0;
}

// Calls |each| with every decoded frame of stream |index| until it returns false.
template <typename F>
void Decode(AVFormatContext* ic, int index, F each) {
  Decoder d;
  if (!OpenDecoder(ic, index, &d)) return;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool go = true;
  // Pulls every ready frame; once each returns false no further frame is handed to it. Each frame
  // is unreferenced right after the call, so a callback can use it only while it runs.
  auto drain = [&] {
    while (go && avcodec_receive_frame(d.ctx, frame) >= 0) {
      go = each(frame, ic->streams[index]->time_base);
      av_frame_unref(frame);
    }
  };
  // Packets of other streams are dropped; reading stops as soon as a callback asks.
  while (go && av_read_frame(ic, pkt) >= 0) {
    if (pkt->stream_index == index) {
      avcodec_send_packet(d.ctx, pkt);
      drain();
    }
    av_packet_unref(pkt);
  }
  // A null packet flushes the decoder so frames it still holds reach the callback too.
  avcodec_send_packet(d.ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
}

// Returns the first stream of type that isn't an attached picture, since cover art appears as a
// video stream; -1 when none.
int Find(AVFormatContext* ic, AVMediaType type) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == type &&
        !(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  return -1;
}

bool Open(const std::string& path, Input* in) {
  if (avformat_open_input(&in->ic, path.c_str(), nullptr, nullptr) < 0) return false;
  // Stream info fills the codec parameters and durations that Probe reads.
  return avformat_find_stream_info(in->ic, nullptr) >= 0;
}

}  // namespace

MediaFacts Probe(const std::string& path, bool count) {
  MediaFacts f;
  Input in;
  if (!Open(path, &in)) return f;
  f.opened = true;
  f.format = in.ic->iformat->name;
  // Container duration is in AV_TIME_BASE (microsecond) units, e.g. 2,000,000 gives 2.0 s; an
  // unknown one stays 0.
  f.duration = in.ic->duration > 0 ? static_cast<double>(in.ic->duration) / AV_TIME_BASE : 0;
  // One pass for video, one for audio. Each pass copies every field, so fields that don't fit the
  // type keep codecpar's values, such as width 0 for audio.
  for (auto [type, facts] : {std::pair{AVMEDIA_TYPE_VIDEO, &f.video}, std::pair{AVMEDIA_TYPE_AUDIO, &f.audio}}) {
    int index = Find(in.ic, type);
    if (index < 0) continue;
    const AVStream* st = in.ic->streams[index];
    facts->codec = avcodec_get_name(st->codecpar->codec_id);
    facts->index = index;
    facts->width = st->codecpar->width;
    facts->height = st->codecpar->height;
    facts->sample_rate = st->codecpar->sample_rate;
    facts->channels = st->codecpar->ch_layout.nb_channels;
    // Falls back to the container's overall bit rate when the stream has none.
    facts->bit_rate = st->codecpar->bit_rate ? st->codecpar->bit_rate : in.ic->bit_rate;
    if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
      facts->rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
    // e.g. 20 ticks in a 1/10 time base give 2.0 s; without a stream duration the file's is used.
    facts->duration = st->duration > 0 ? st->duration * av_q2d(st->time_base) : f.duration;
  }
  // With several attached pictures the last one's codec is kept.
  for (unsigned i = 0; i < in.ic->nb_streams; ++i)
    if (in.ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
      f.cover = avcodec_get_name(in.ic->streams[i]->codecpar->codec_id);
  if (count) {
    for (auto [type, facts] : {std::pair{AVMEDIA_TYPE_VIDEO, &f.video}, std::pair{AVMEDIA_TYPE_AUDIO, &f.audio}}) {
      int index = Find(in.ic, type);
      if (index < 0) continue;
      // Decoding reads the file to its end, so each counting pass starts with a seek back to the
      // beginning.
      av_seek_frame(in.ic, -1, 0, AVSEEK_FLAG_BACKWARD);
      Decode(in.ic, index, [&](AVFrame* frame, AVRational) {
        // e.g. one second of 44100 Hz audio counts 44100.
        facts->frames += type == AVMEDIA_TYPE_VIDEO ? 1 : frame->nb_samples;
        return true;
      });
    }
  }
  return f;
}

Picture FrameAt(const std::string& path, double seconds) {
  Picture pic;
  Input in;
  if (!Open(path, &in)) return pic;
  int index = Find(in.ic, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return pic;
  Decode(in.ic, index, [&](AVFrame* frame, AVRational tb) {
    int64_t pts = frame->best_effort_timestamp;
    // Frames starting more than 1 ms before seconds are skipped; the first at or after it, or one
    // without a timestamp, is converted and ends the walk.
    if (pts != AV_NOPTS_VALUE && pts * av_q2d(tb) < seconds - 1e-3) return true;
    // Nearest-point at the same size, so only the pixel format changes, into tightly packed rows
    // of width*3 bytes, the layout Picture::At expects.
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    pic.width = frame->width;
    pic.height = frame->height;
    pic.rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
    uint8_t* dst[1] = {pic.rgb.data()};
    int stride[1] = {frame->width * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    sws_freeContext(sws);
    return false;
  });
  return pic;
}

bool PixelAt(const std::string& path, double seconds, int x, int y, int rgb[3]) {
  Picture pic = FrameAt(path, seconds);
  // False when no frame was found or the point lies past the right or bottom edge.
  if (pic.empty() || x >= pic.width || y >= pic.height) return false;
  for (int i = 0; i < 3; ++i) rgb[i] = pic.At(x, y)[i];
  return true;
}

double AudioLevel(const std::string& path, double from, double to) {
  Input in;
  // -1 when the file can't be opened or has no audio; 0 when no sample falls in the range.
  if (!Open(path, &in)) return -1;
  int index = Find(in.ic, AVMEDIA_TYPE_AUDIO);
  if (index < 0) return -1;
  double sum = 0;
  long n = 0;
  Decode(in.ic, index, [&](AVFrame* frame, AVRational tb) {
    double t = frame->best_effort_timestamp * av_q2d(tb);
    // Frames that start at or after to end the walk; earlier frames are still converted, and their
    // samples before from are skipped below.
    if (t >= to) return false;
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // Each frame gets its own resampler that mixes it to mono float at its own rate; the 64 spare
    // slots give room beyond nb_samples.
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    swr_init(swr);
    std::vector<float> out(static_cast<size_t>(frame->nb_samples) + 64);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
    int got = swr_convert(swr, dst, static_cast<int>(out.size()), const_cast<const uint8_t**>(frame->extended_data),
                          frame->nb_samples);
    swr_free(&swr);
    for (int i = 0; i < got; ++i) {
      // e.g. in a frame starting at 1.0 s at 44100 Hz, sample 441 falls at 1.01 s.
      double ts = t + static_cast<double>(i) / frame->sample_rate;
      if (ts < from || ts >= to) continue;
      sum += std::fabs(out[static_cast<size_t>(i)]);
      ++n;
    }
    return true;
  });
  // Mean of the absolute sample values over the range.
  return n ? sum / n : 0;
}

}  // namespace tovu::tools::media::testing
