/*
 * Turns a media file and a time into an RGB picture for the time-picking preview. MediaPreview
 * opens the file; when it has a video stream, FrameAt seeks and decodes the frame at that time and
 * Fit scales it into the given box. Otherwise the audio stream is reduced by Peaks to kPeaks
 * loudness columns and Waveform draws them with a marker at the time. The peaks of the last audio
 * file asked are kept in statics behind a mutex, so repeated calls for one file decode its sound
 * once. Failures return a picture whose |error| holds the message.
 */
#include "tools/media/preview.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "tools/media/av_support.h"

namespace tovu::tools::media {

namespace {

// Waveform columns kept per file: the loudest sample of each stretch.
constexpr int kPeaks = 1000;

// Returns an opened decoder for |stream|, or null when no decoder exists for the codec or copying
// parameters or opening fails.
CodecPtr OpenDecoder(AVFormatContext* ic, int stream) {
  const AVCodecParameters* par = ic->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 || avcodec_open2(ctx.get(), codec, nullptr) < 0)
    return nullptr;
  return ctx;
}

// The frame shown at |seconds|: the first decoded at or after it, after
// seeking to the key frame before it.
bool FrameAt(AVFormatContext* ic, int stream, double seconds, AVFrame* out) {
  // Each call opens its own decoder, so calls share no decoding state.
  CodecPtr dec = OpenDecoder(ic, stream);
  if (!dec) return false;
  AVStream* st = ic->streams[stream];
  // Converts seconds into the stream's time-base units, offset by start_time. Example: 1.5 s with
  // time_base 1/12800 and start_time 0 gives 19200.
  const int64_t target = static_cast<int64_t>(seconds / av_q2d(st->time_base)) +
                         (st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time);
  // BACKWARD lands on the key frame at or before the target, so decoding forward from there can
  // reach the exact frame.
  av_seek_frame(ic, stream, target, AVSEEK_FLAG_BACKWARD);
  PacketPtr packet = NewPacket();
  FramePtr frame = NewFrame();
  bool have = false;
  // Moves each decoded frame into |out|, so |out| holds the latest one; returns true once a
  // frame's timestamp reaches the target. Frames without a timestamp are kept but never end the
  // search.
  auto drain = [&]() {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      av_frame_unref(out);
      av_frame_move_ref(out, frame.get());
      have = true;
      if (out->best_effort_timestamp != AV_NOPTS_VALUE && out->best_effort_timestamp >= target) return true;
    }
    return false;
  };
  while (av_read_frame(ic, packet.get()) >= 0) {
    const bool ours = packet->stream_index == stream;
    // Packets of other streams are only released, never decoded.
    if (ours) avcodec_send_packet(dec.get(), packet.get());
    av_packet_unref(packet.get());
    if (ours && drain()) return true;
  }
  // A null packet flushes the decoder so the frames it still holds are delivered.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
  return have;  // past the end: the last frame
}

// Fits the frame inside max_width by max_height keeping its shape, never enlarging since the scale
// is capped at 1. Example: 1920x1080 into 640x480 gives scale 1/3 and 640x360; each side is at
// least 1.
PreviewPicture Fit(const AVFrame* f, int max_width, int max_height, double duration) {
  PreviewPicture p;
  p.duration = duration;
  const double scale = std::min(1.0, std::min(static_cast<double>(max_width) / f->width,
                                              static_cast<double>(max_height) / f->height));
  p.width = std::max(1, static_cast<int>(f->width * scale));
  p.height = std::max(1, static_cast<int>(f->height * scale));
  // Converts from the frame's own pixel format to packed RGB24 at the fitted size in one pass.
  SwsContext* sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), p.width,
                                   p.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) {
    p.error = "无法显示这个画面";
    return p;
  }
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  // One plane with rows of width*3 bytes and no padding, matching the size of p.rgb.
  uint8_t* dst[4] = {p.rgb.data(), nullptr, nullptr, nullptr};
  int stride[4] = {p.width * 3, 0, 0, 0};
  sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
  sws_freeContext(sws);
  return p;
}

// Peaks of the whole sound as mono floats, decoded once per file.
bool Peaks(AVFormatContext* ic, int stream, double duration, std::vector<float>* peaks) {
  CodecPtr dec = OpenDecoder(ic, stream);
  // The duration must be positive because it sets how many samples fall into each column.
  if (!dec || duration <= 0) return false;
  SwrContext* swr = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  // Mixes to mono floats at the decoder's own rate, so output sample counts still map to time.
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, dec->sample_rate, &dec->ch_layout, dec->sample_fmt,
                          dec->sample_rate, 0, nullptr) < 0 || swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  peaks->assign(kPeaks, 0.f);
  // Samples per column. Example: 3 s at 44100 Hz gives 132.3, so sample 1000 falls in column 7.
  const double per_peak = duration * dec->sample_rate / kPeaks;
  int64_t index = 0;
  std::vector<float> buffer;
  PacketPtr packet = NewPacket();
  FramePtr frame = NewFrame();
  auto take = [&]() {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      // Sized from swr_get_out_samples plus slack so one convert call takes the whole frame.
      buffer.resize(static_cast<size_t>(swr_get_out_samples(swr, frame->nb_samples)) + 16);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
      const int n = swr_convert(swr, out, static_cast<int>(buffer.size()),
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      // |index| counts output samples across all frames, placing each by time into its column.
      for (int i = 0; i < n; ++i, ++index) {
        // Clamped to the last column, so samples beyond the stated duration pile into it instead
        // of running past the vector.
        const size_t slot = std::min<size_t>(kPeaks - 1, static_cast<size_t>(index / per_peak));
        (*peaks)[slot] = std::max((*peaks)[slot], std::fabs(buffer[i]));
      }
    }
  };
  while (av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(dec.get(), packet.get());
      take();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(dec.get(), nullptr);
  take();
  swr_free(&swr);
  // True even if no packet decoded; the peaks then stay all zero.
  return true;
}

// The waveform in the suite's blue on white, the time as a red line.
PreviewPicture Waveform(const std::vector<float>& peaks, double seconds, double duration, int width,
                        int height) {
  PreviewPicture p;
  p.duration = duration;
  p.width = width;
  p.height = height;
  // Starts as an all-white picture.
  p.rgb.assign(static_cast<size_t>(width) * height * 3, 255);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
    px[0] = r, px[1] = g, px[2] = b;
  };
  const int middle = height / 2;
  // Scaled to the loudest moment, so a quiet recording still shows its shape.
  const float loudest = std::max(1e-4f, *std::max_element(peaks.begin(), peaks.end()));
  for (int x = 0; x < width; ++x) {
    // Maps column x onto the peaks by proportion: width 500 with 1000 peaks reads every second
    // peak.
    const float peak = peaks[static_cast<size_t>(x) * peaks.size() / width] / loudest;
    // At least one pixel each side, so silence still shows a line; two pixels of margin are kept
    // from each edge.
    const int half = std::max(1, static_cast<int>(peak * (height / 2 - 2)));
    for (int y = middle - half; y <= middle + half; ++y)
      if (y >= 0 && y < height) put(x, y, 0x1d, 0x6f, 0xf2);
  }
  // The marker column is the time's share of the duration, clamped inside the picture: 1.5 s of 3
  // s at width 400 gives column 200.
  const int at = std::clamp(static_cast<int>(seconds / duration * width), 0, width - 1);
  for (int y = 0; y < height; ++y) put(at, y, 0xe5, 0x39, 0x35);
  return p;
}

}  // namespace

PreviewPicture MediaPreview(const std::string& input, double seconds, int max_width, int max_height) {
  InitMedia();
  PreviewPicture none;
  ItemResult failure;
  // On failure OpenMedia's message becomes the picture's error.
  InputPtr ic = OpenMedia(input, &failure);
  if (!ic) {
    none.error = failure.message;
    return none;
  }
  const double duration = DurationSeconds(ic.get());
  // A video stream takes precedence; the waveform is drawn only when there is none.
  if (const int v = VideoStream(ic.get()); v >= 0) {
    FramePtr frame = NewFrame();
    if (!FrameAt(ic.get(), v, seconds, frame.get())) {
      none.error = "读不出这个时间的画面";
      return none;
    }
    return Fit(frame.get(), max_width, max_height, duration);
  }
  const int a = AudioStream(ic.get());
  if (a < 0) {
    none.error = "文件里没有画面也没有声音";
    return none;
  }
  // Dragging the slider asks again and again for one file: its peaks are
  // kept for the last file asked.
  static std::mutex mutex;
  static std::string cached_input;
  static std::vector<float> cached_peaks;
  std::vector<float> peaks;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Copies under the lock so the decoding below runs without holding it; empty cached peaks
    // count as a miss.
    if (cached_input == input) peaks = cached_peaks;
  }
  if (peaks.empty()) {
    if (!Peaks(ic.get(), a, duration, &peaks)) {
      none.error = "读不出这个文件的声音";
      return none;
    }
    // Another call may have cached a different file meanwhile; the last writer wins.
    std::lock_guard<std::mutex> lock(mutex);
    cached_input = input;
    cached_peaks = peaks;
  }
  // The waveform fills the whole box, unlike Fit, which only shrinks.
  return Waveform(peaks, seconds, duration, max_width, max_height);
}

}  // namespace tovu::tools::media
