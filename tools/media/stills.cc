/*
 * Writes chosen moments of a video as still pictures. For each requested time it seeks, decodes
 * forward to the frame on screen at that time, and encodes that frame into a new output of the
 * job. WriteStills keeps the input, one decoder and one frame pair for all the times, and starts
 * each time with a seek and a decoder flush. EncodeStill takes the chosen frame and has Convert
 * change its pixel format and turn it upright. It then runs a one-frame MJPEG or PNG encode and
 * writes the single packet to disk.
 */
#include "tools/media/stills.h"

#include <cstdio>
#include <cstring>
#include <limits>

extern "C" {
#include <libswscale/swscale.h>
}

#include "tools/frame/safe_output.h"
#include "tools/media/av_support.h"

namespace tovu::tools::media {

namespace {

// |frame| in |fmt|, turned clockwise by |turn| degrees first.
FramePtr Convert(const AVFrame* frame, AVPixelFormat fmt, int turn) {
  // Changes the pixel format at the same size through swscale (bicubic), giving an empty frame
  // when the buffer or the context can't be made; it serves both the step into RGB and the step
  // out of it.
  auto scaled = [](const AVFrame* src, AVPixelFormat to) {
    FramePtr out = NewFrame();
    out->width = src->width;
    out->height = src->height;
    out->format = to;
    if (av_frame_get_buffer(out.get(), 0) < 0) return FramePtr();
    SwsContext* sws = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format), src->width,
                                     src->height, to, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return FramePtr();
    sws_scale(sws, src->data, src->linesize, 0, src->height, out->data, out->linesize);
    sws_freeContext(sws);
    return out;
  };
  if (turn == 0) return scaled(frame, fmt);
  // Turning works on packed RGB24, where each pixel is three adjacent bytes, so one 3-byte memcpy
  // moves a whole pixel.
  FramePtr rgb = scaled(frame, AV_PIX_FMT_RGB24);
  if (!rgb) return rgb;
  FramePtr turned = NewFrame();
  const int w = rgb->width, h = rgb->height;
  // Quarter turns swap the sides, e.g. 160x120 becomes 120x160; any turn other than 0, 90 or 180
  // is handled as 270 here and in the mapping below.
  turned->width = turn == 180 ? w : h;
  turned->height = turn == 180 ? h : w;
  turned->format = AV_PIX_FMT_RGB24;
  if (av_frame_get_buffer(turned.get(), 0) < 0) return FramePtr();
  // Rows are addressed through linesize, not width*3, since buffers may pad each row. For 90 on a
  // 160x120 source, (0, 0) lands at (119, 0), the new top-right; for 270 it lands at (0, 159), the
  // new bottom-left.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Where (x, y) goes when the picture turns clockwise.
      int tx = turn == 90 ? h - 1 - y : turn == 180 ? w - 1 - x : y;
      int ty = turn == 90 ? x : turn == 180 ? h - 1 - y : w - 1 - x;
      memcpy(turned->data[0] + ty * turned->linesize[0] + tx * 3, rgb->data[0] + y * rgb->linesize[0] + x * 3, 3);
    }
  // The PNG path already wants RGB24 and gets the turned frame as is; the JPEG path converts it
  // once more.
  return fmt == AV_PIX_FMT_RGB24 ? std::move(turned) : scaled(turned.get(), fmt);
}

// |frame| encoded as one picture (JPEG or PNG) into |path|, upright.
ItemResult EncodeStill(const AVFrame* frame, bool jpeg, int turn, const std::string& path) {
  // Both encoders make one picture from one frame: MJPEG gives a JPEG image, PNG a PNG file.
  const AVCodec* codec = avcodec_find_encoder(jpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG);
  if (!codec) return ItemResult::Fail(ErrorKind::kMissingRuntime, "缺少图片编码器");
  // MJPEG is fed full-range YUV 4:2:0; PNG gets packed RGB, the same layout Convert turns in.
  const AVPixelFormat fmt = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_RGB24;
  FramePtr pic = Convert(frame, fmt, turn);
  if (!pic) return ItemResult::Fail(ErrorKind::kFailed, "无法转换画面格式");

  CodecPtr enc(avcodec_alloc_context3(codec));
  enc->width = pic->width;
  enc->height = pic->height;
  enc->pix_fmt = fmt;
  // An encoder won't open without a time base; the only frame sent carries pts 0.
  enc->time_base = {1, 25};
  if (jpeg) {
    // Good quality: quantiser 2..3.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // Quantiser 2 in lambda units; the frame's quality field carries the same value, which the
    // encoder reads per frame when AV_CODEC_FLAG_QSCALE is set.
    enc->global_quality = 2 * FF_QP2LAMBDA;
    pic->quality = enc->global_quality;
  }
  int ret = avcodec_open2(enc.get(), codec, nullptr);
  if (ret < 0) return AvFailure(ret, path);
  pic->pts = 0;
  // The null frame puts the encoder into draining so it hands out its packet now; the second send
  // runs only if the first succeeded, and ret keeps whichever code failed.
  if ((ret = avcodec_send_frame(enc.get(), pic.get())) < 0 || (ret = avcodec_send_frame(enc.get(), nullptr)) < 0)
    return AvFailure(ret, path);
  PacketPtr pkt = NewPacket();
  // One frame in gives one packet out, so only the first packet is taken.
  if ((ret = avcodec_receive_packet(enc.get(), pkt.get())) < 0) return AvFailure(ret, path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return WriteFailure(errno, path);
  bool ok = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), f) == static_cast<size_t>(pkt->size);
  // errno is saved before fclose can change it. fclose must also succeed, because buffered bytes
  // are flushed there. EIO stands in when no errno was set.
  int error = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return WriteFailure(error ? error : EIO, path);
  return ItemResult::Done();
}

}  // namespace

ItemResult WriteStills(const std::string& input, const std::vector<double>& times, const std::string& format,
                       Job& job) {
  ItemResult failure;
  InputPtr ic = OpenMedia(input, &failure);
  if (!ic) return failure;
  const int index = VideoStream(ic.get());
  if (index < 0) return ItemResult::Fail(ErrorKind::kWrongType, input + " 里没有视频画面");
  const AVStream* st = ic->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  CodecPtr dec(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(dec.get(), st->codecpar);
  // Lets best_effort_timestamp come out in the stream's time base, which the check below converts
  // with st->time_base.
  dec->pkt_timebase = st->time_base;
  int ret = avcodec_open2(dec.get(), codec, nullptr);
  if (ret < 0) return AvFailure(ret, input);

  // Any format other than "jpg" gives PNG.
  const bool jpeg = format == "jpg";
  PacketPtr pkt = NewPacket();
  FramePtr frame = NewFrame(), last = NewFrame();
  for (size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    // Seconds to AV_TIME_BASE units for a seek across the whole file (stream -1), e.g. 2.5 s
    // becomes 2,500,000.
    int64_t ts = static_cast<int64_t>(t * AV_TIME_BASE);
    // With ts as the upper bound the seek lands at or before t, so decoding forward can reach the
    // frame on screen at t.
    avformat_seek_file(ic.get(), -1, std::numeric_limits<int64_t>::min(), ts, ts, 0);
    // Frames buffered for the previous time are dropped, and last is emptied so a stale frame
    // can't be written for this one.
    avcodec_flush_buffers(dec.get());
    av_frame_unref(last.get());
    bool found = false, eof = false;
    while (!found) {
      if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
      // One packet per round; at end of input a null packet drains the decoder, and packets of
      // other streams are dropped.
      if (!eof) {
        ret = av_read_frame(ic.get(), pkt.get());
        if (ret < 0) {
          eof = true;
          avcodec_send_packet(dec.get(), nullptr);
        } else {
          if (pkt->stream_index == index) avcodec_send_packet(dec.get(), pkt.get());
          av_packet_unref(pkt.get());
        }
      }
      // Each received frame replaces last, so last ends as the matched frame or, when the input
      // runs out first, the final frame decoded.
      while (!found && (ret = avcodec_receive_frame(dec.get(), frame.get())) >= 0) {
        int64_t pts = frame->best_effort_timestamp;
        av_frame_unref(last.get());
        av_frame_move_ref(last.get(), frame.get());
        // The frame on screen at |t|: the first one that starts within
        // half a frame of it.
        double half = st->avg_frame_rate.num ? 0.5 / av_q2d(st->avg_frame_rate) : 0.02;
        // At 10 fps half is 0.05 s, so for t = 1.0 a frame at 0.9 s is passed over and one at 1.0
        // s is taken; without a known rate the margin is 0.02 s, and a frame lacking a timestamp
        // is taken at once.
        if (pts == AV_NOPTS_VALUE || pts * av_q2d(st->time_base) >= t - half) found = true;
      }
      // Leaves only when the input is read and the decoder reports it is fully drained; other
      // codes, such as a decoder wanting more input, go round again.
      if (eof && ret == AVERROR_EOF) break;
    }
    // Nothing was decoded since the seek.
    if (!last->data[0]) return ItemResult::Fail(ErrorKind::kDamaged, "无法读取画面：" + input);
    // Outputs are numbered from 1 in the order of times.
    std::string path = job.NewOutput(OutputStem(input, "截图", "_" + std::to_string(i + 1)),
                                     jpeg ? ".jpg" : ".png", &failure);
    if (path.empty()) return failure;
    ItemResult r = EncodeStill(last.get(), jpeg, UprightTurn(st), path);
    if (!r.ok()) return r;
    // e.g. after the second of four times, progress is 0.5.
    job.Progress(static_cast<double>(i + 1) / static_cast<double>(times.size()));
  }
  return ItemResult::Done();
}

}  // namespace tovu::tools::media
