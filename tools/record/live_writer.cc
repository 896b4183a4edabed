/*
 * Writes recorded sound and pictures into a container file through FFmpeg while recording goes on.
 * Create makes the output context; AddAudio and AddVideo each open an encoder, a stream and a
 * converter and must come first, because the first WriteAudio, WriteVideo or Finish calls Begin,
 * which opens the file and writes the header. Sound is converted into the encoder's sample format,
 * queued in a FIFO and fed in fixed chunks; pictures are converted into one reused frame. After
 * each write Drain hands ready packets to the muxer and PushIfDue flushes at most once per second;
 * Finish pads the last sound chunk, flushes both encoders and writes the trailer.
 */
#include "tools/record/live_writer.h"

#include <chrono>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "tools/media/av_support.h"

namespace tovu::tools::record {

using media::AvError;
using media::AvFailure;
using media::CodecPtr;
using media::FramePtr;
using media::OutputPtr;
using media::PacketPtr;

namespace {

// Deleters so each unique_ptr releases its object with the matching free call; swr_free takes the
// pointer's address, hence the by-value copy.
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoFreer {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Least time between two pushes of held data to the file.
constexpr auto kPushEvery = std::chrono::milliseconds(1000);

}  // namespace

// audio_index and video_index stay -1 until their stream is added; chunk is samples per encoder
// frame; audio_pts counts samples already sent, in units of 1/rate.
struct LiveWriter::State {
  OutputPtr oc;
  std::string path;
  bool started = false;
  std::chrono::steady_clock::time_point last_push;
  // Sound.
  CodecPtr audio;
  int audio_index = -1;
  int in_channels = 0;
  std::unique_ptr<SwrContext, SwrFreer> swr;
  std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
  int chunk = 1024;
  int64_t audio_pts = 0;
  // Pictures.
  CodecPtr video;
  int video_index = -1;
  std::unique_ptr<SwsContext, SwsFreer> sws;
  FramePtr converted;
  PacketPtr packet;
};

LiveWriter::LiveWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}
LiveWriter::~LiveWriter() = default;

std::unique_ptr<LiveWriter> LiveWriter::Create(const std::string& muxer, const std::string& path,
                                               ItemResult* failure) {
  media::InitMedia();
  auto s = std::make_unique<State>();
  AVFormatContext* raw = nullptr;
  // The container is chosen by |muxer|, not guessed from the path's suffix.
  int ret = avformat_alloc_output_context2(&raw, nullptr, muxer.c_str(), path.c_str());
  if (ret < 0) {
    *failure = ItemResult::Fail(ErrorKind::kFailed, "不支持的格式 " + muxer + "：" + AvError(ret));
    return nullptr;
  }
  s->oc.reset(raw);
  s->path = path;
  s->packet = media::NewPacket();
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<LiveWriter>(new LiveWriter(std::move(s)));
}

namespace {

// An encoder context for |plan| with its options; null with |failure|.
CodecPtr NewEncoder(const media::StreamPlan& plan, const AVCodec** codec, ItemResult* failure) {
  *codec = avcodec_find_encoder_by_name(plan.encoder.c_str());
  // A missing encoder is reported as kMissingRuntime so the message names what FFmpeg lacks.
  if (!*codec) {
    *failure = ItemResult::Fail(ErrorKind::kMissingRuntime, "FFmpeg 缺少编码器 " + plan.encoder);
    return nullptr;
  }
  return CodecPtr(avcodec_alloc_context3(*codec));
}

bool OpenEncoder(AVCodecContext* c, const AVCodec* codec, const media::StreamPlan& plan,
                 AVFormatContext* oc, AVStream* st, ItemResult* failure) {
  // Muxers that want global headers need the codec's setup data in the stream header, and the flag
  // only takes effect if set before avcodec_open2.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  for (const auto& [k, v] : plan.codec_options) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  int ret = avcodec_open2(c, codec, &opts);
  av_dict_free(&opts);
  // Copies the opened encoder's parameters, including any setup data, into the stream the muxer
  // will describe.
  if (ret >= 0) ret = avcodec_parameters_from_context(st->codecpar, c);
  if (ret < 0) {
    *failure = AvFailure(ret, "无法打开编码器 " + plan.encoder);
    return false;
  }
  // The muxer may change the stream's time base when the header is written, which is why Drain
  // rescales every packet.
  st->time_base = c->time_base;
  return true;
}

}  // namespace

bool LiveWriter::AddAudio(const media::StreamPlan& plan, int rate, int channels,
                          ItemResult* failure) {
  const AVCodec* codec = nullptr;
  s_->audio = NewEncoder(plan, &codec, failure);
  if (!s_->audio) return false;
  AVCodecContext* c = s_->audio.get();
  // The encoder's first listed sample format, or 16-bit when it lists none.
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->sample_rate = rate;
  av_channel_layout_default(&c->ch_layout, channels);
  // With a time base of 1/rate, one pts tick is one sample.
  c->time_base = {1, rate};
  AVStream* st = avformat_new_stream(s_->oc.get(), nullptr);
  if (!st || !OpenEncoder(c, codec, plan, s_->oc.get(), st, failure)) {
    if (!st) *failure = ItemResult::Fail(ErrorKind::kFailed, "无法建立音频流");
    return false;
  }
  s_->audio_index = st->index;
  s_->in_channels = channels;
  AVChannelLayout in_layout;
  av_channel_layout_default(&in_layout, channels);
  SwrContext* swr = nullptr;
  // Converts interleaved 16-bit input in the default layout for |channels| to the encoder's format
  // and layout; both rates are |rate|, so no resampling happens.
  int ret = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, rate, &in_layout,
                                AV_SAMPLE_FMT_S16, rate, 0, nullptr);
  s_->swr.reset(swr);
  if (ret < 0 || (ret = swr_init(swr)) < 0) {
    *failure = AvFailure(ret, "无法转换声音格式");
    return false;
  }
  // Encoders without a fixed frame size get 50 ms chunks, e.g. 48000 / 20 = 2400 samples; others
  // get exactly their frame_size.
  s_->chunk = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0
                  ? rate / 20
                  : c->frame_size;
  // Initial room for four chunks; av_audio_fifo_write grows the queue when more arrives.
  s_->fifo.reset(av_audio_fifo_alloc(c->sample_fmt, channels, s_->chunk * 4));
  return true;
}

bool LiveWriter::AddVideo(const media::StreamPlan& plan, int width, int height,
                          AVPixelFormat source_format, int fps, ItemResult* failure) {
  const AVCodec* codec = nullptr;
  s_->video = NewEncoder(plan, &codec, failure);
  if (!s_->video) return false;
  AVCodecContext* c = s_->video.get();
  c->width = width;
  c->height = height;
  // The plan names the pixel format; empty means YUV420P.
  c->pix_fmt = plan.pix_fmt.empty() ? AV_PIX_FMT_YUV420P : av_get_pix_fmt(plan.pix_fmt.c_str());
  c->time_base = {1, fps};
  c->framerate = {fps, 1};
  // A keyframe at least every two seconds, e.g. every 60 frames at 30 fps.
  c->gop_size = fps * 2;
  AVStream* st = avformat_new_stream(s_->oc.get(), nullptr);
  if (!st || !OpenEncoder(c, codec, plan, s_->oc.get(), st, failure)) {
    if (!st) *failure = ItemResult::Fail(ErrorKind::kFailed, "无法建立视频流");
    return false;
  }
  st->avg_frame_rate = c->framerate;
  s_->video_index = st->index;
  // Converts pixel format only; input and output size are the same.
  s_->sws.reset(sws_getContext(width, height, source_format, width, height, c->pix_fmt,
                               SWS_BILINEAR, nullptr, nullptr, nullptr));
  s_->converted = media::NewFrame();
  s_->converted->format = c->pix_fmt;
  s_->converted->width = width;
  s_->converted->height = height;
  // The frame's buffers are allocated once here and reused by every WriteVideo.
  if (!s_->sws || av_frame_get_buffer(s_->converted.get(), 0) < 0) {
    *failure = ItemResult::Fail(ErrorKind::kFailed, "无法转换画面格式");
    return false;
  }
  return true;
}

bool LiveWriter::Begin(ItemResult* failure) {
  AVFormatContext* oc = s_->oc.get();
  // The file is opened only now, so every stream must exist before the first write.
  int ret = avio_open(&oc->pb, s_->path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) {
    *failure = AvFailure(ret, s_->path);
    return false;
  }
  AVDictionary* opts = nullptr;
  const std::string muxer = oc->oformat->name;
  // Matroska clusters close every 1000 ms; MP4-family files start with an empty index and write
  // fragments starting at keyframes of about one second (frag_duration is in microseconds), so a
  // cut-off file stays readable up to its last fragment.
  if (muxer == "matroska" || muxer == "webm") av_dict_set(&opts, "cluster_time_limit", "1000", 0);
  if (muxer == "mp4" || muxer == "ipod" || muxer == "mov") {
    av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+frag_keyframe", 0);
    av_dict_set(&opts, "frag_duration", "1000000", 0);
  }
  ret = avformat_write_header(oc, &opts);
  av_dict_free(&opts);
  if (ret < 0) {
    *failure = AvFailure(ret, s_->path);
    return false;
  }
  s_->started = true;
  s_->last_push = std::chrono::steady_clock::now();
  return true;
}

void LiveWriter::PushIfDue() {
  auto now = std::chrono::steady_clock::now();
  // Checked only when a write happens, so pushes never come closer than kPushEvery apart.
  if (now - s_->last_push < kPushEvery) return;
  s_->last_push = now;
  AVFormatContext* oc = s_->oc.get();
  // Muxers that hold data (a Matroska cluster, an MP4 fragment) let it go.
  if (oc->oformat->flags & AVFMT_ALLOW_FLUSH) av_write_frame(oc, nullptr);
  avio_flush(oc->pb);
}

bool LiveWriter::Drain(int stream, bool flush, ItemResult* failure) {
  // Only the audio index picks the audio encoder; any other index means video.
  AVCodecContext* c = stream == s_->audio_index ? s_->audio.get() : s_->video.get();
  // A null frame puts the encoder into draining, so the loop below runs until EOF.
  if (flush) avcodec_send_frame(c, nullptr);
  for (;;) {
    int ret = avcodec_receive_packet(c, s_->packet.get());
    // EAGAIN means the encoder needs more input and EOF that it is fully drained; both end the
    // loop without error.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
    if (ret < 0) {
      *failure = AvFailure(ret, "编码失败");
      return false;
    }
    AVStream* st = s_->oc->streams[stream];
    // Packets come in the encoder's time base and must be in the stream's, which the header step
    // may have changed.
    av_packet_rescale_ts(s_->packet.get(), c->time_base, st->time_base);
    s_->packet->stream_index = stream;
    // Interleaving keeps sound and pictures ordered by time in the file; the call takes the
    // packet's data, leaving the packet blank for the next receive.
    ret = av_interleaved_write_frame(s_->oc.get(), s_->packet.get());
    if (ret < 0) {
      *failure = AvFailure(ret, s_->path);
      return false;
    }
  }
}

bool LiveWriter::WriteAudio(const int16_t* samples, int frames, ItemResult* failure) {
  if (!s_->started && !Begin(failure)) return false;
  AVCodecContext* c = s_->audio.get();
  FramePtr converted = media::NewFrame();
  converted->format = c->sample_fmt;
  // Room for |frames| output samples, since input and output rates are equal; |got| may still be
  // fewer if the converter holds some back.
  converted->nb_samples = frames;
  av_channel_layout_copy(&converted->ch_layout, &c->ch_layout);
  if (av_frame_get_buffer(converted.get(), 0) < 0) {
    *failure = ItemResult::Fail(ErrorKind::kFailed, "内存不足");
    return false;
  }
  // Interleaved 16-bit sound is a single plane.
  const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(samples)};
  int got = swr_convert(s_->swr.get(), converted->data, frames, in, frames);
  if (got < 0 || av_audio_fifo_write(s_->fifo.get(), reinterpret_cast<void**>(converted->data),
                                     got) < got) {
    *failure = ItemResult::Fail(ErrorKind::kFailed, "声音转换失败");
    return false;
  }
  // The encoder is fed exactly |chunk| samples per frame and the rest waits for the next call:
  // with chunk 1024 and 1500 queued, one frame goes out and 476 stay.
  while (av_audio_fifo_size(s_->fifo.get()) >= s_->chunk) {
    FramePtr frame = media::NewFrame();
    frame->format = c->sample_fmt;
    frame->nb_samples = s_->chunk;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    frame->sample_rate = c->sample_rate;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
      *failure = ItemResult::Fail(ErrorKind::kFailed, "内存不足");
      return false;
    }
    av_audio_fifo_read(s_->fifo.get(), reinterpret_cast<void**>(frame->data), s_->chunk);
    // pts is the number of samples sent before this frame.
    frame->pts = s_->audio_pts;
    s_->audio_pts += s_->chunk;
    int ret = avcodec_send_frame(c, frame.get());
    if (ret < 0) {
      *failure = AvFailure(ret, "编码失败");
      return false;
    }
    if (!Drain(s_->audio_index, false, failure)) return false;
  }
  PushIfDue();
  return true;
}

bool LiveWriter::WriteVideo(const AVFrame* picture, int64_t index, ItemResult* failure) {
  if (!s_->started && !Begin(failure)) return false;
  AVFrame* out = s_->converted.get();
  if (av_frame_make_writable(out) < 0) {
    *failure = ItemResult::Fail(ErrorKind::kFailed, "内存不足");
    return false;
  }
  sws_scale(s_->sws.get(), picture->data, picture->linesize, 0, picture->height, out->data,
            out->linesize);
  // pts is the frame number in 1/fps ticks, so a skipped index leaves a gap rather than shifting
  // later frames; at 30 fps, index 45 is shown at 1.5 s.
  out->pts = index;
  int ret = avcodec_send_frame(s_->video.get(), out);
  if (ret < 0) {
    *failure = AvFailure(ret, "编码失败");
    return false;
  }
  if (!Drain(s_->video_index, false, failure)) return false;
  PushIfDue();
  return true;
}

bool LiveWriter::Finish(ItemResult* failure) {
  // With nothing written yet, the header is still written so the file gets a proper end.
  if (!s_->started && !Begin(failure)) return false;
  if (s_->audio) {
    // The last partial chunk, then the encoder's tail.
    int left = av_audio_fifo_size(s_->fifo.get());
    if (left > 0) {
      AVCodecContext* c = s_->audio.get();
      // Fixed-size encoders need a full frame, so the tail is padded: the whole frame is silenced,
      // then only |left| samples are read in; with frame_size 1024 and 300 left, 724 silent
      // samples follow.
      bool fixed = !(c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && c->frame_size > 0;
      FramePtr frame = media::NewFrame();
      frame->format = c->sample_fmt;
      frame->nb_samples = fixed ? c->frame_size : left;
      av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
      frame->sample_rate = c->sample_rate;
      if (av_frame_get_buffer(frame.get(), 0) >= 0) {
        av_samples_set_silence(frame->data, 0, frame->nb_samples, c->ch_layout.nb_channels,
                               c->sample_fmt);
        av_audio_fifo_read(s_->fifo.get(), reinterpret_cast<void**>(frame->data), left);
        frame->pts = s_->audio_pts;
        // The pts advances only by the real samples, not the padding.
        s_->audio_pts += left;
        avcodec_send_frame(c, frame.get());
      }
    }
    if (!Drain(s_->audio_index, true, failure)) return false;
  }
  // Video is drained after sound; each encoder's remaining packets go to the muxer before the
  // trailer.
  if (s_->video && !Drain(s_->video_index, true, failure)) return false;
  int ret = av_write_trailer(s_->oc.get());
  // The file is closed only after the trailer, which is where containers that fix their headers at
  // the end do so.
  if (ret >= 0) ret = avio_closep(&s_->oc->pb);
  if (ret < 0) {
    *failure = AvFailure(ret, s_->path);
    return false;
  }
  return true;
}

}  // namespace tovu::tools::record
