/*
 * Wraps the FFmpeg calls the media modules share. It provides deleters for the owning handles,
 * error text, and opening an input with any failure turned into an ItemResult. It also picks a
 * file's main video and audio streams, reads its length and display turn, and sorts FFmpeg error
 * codes into the job's error kinds. OpenMedia calls InitMedia itself, then rejects a file in which
 * neither VideoStream nor AudioStream finds a stream.
 */
#include "tools/media/av_support.h"

#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

namespace tovu::tools::media {

void OutputCloser::operator()(AVFormatContext* c) const {
  if (!c) return;
  // The I/O context is closed only for muxers that write their own file. oformat is read whenever
  // pb is set, so it must be set by then.
  if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
  avformat_free_context(c);
}

FramePtr NewFrame() { return FramePtr(av_frame_alloc()); }
PacketPtr NewPacket() { return PacketPtr(av_packet_alloc()); }

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

void InitMedia() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

InputPtr OpenMedia(const std::string& path, ItemResult* failure) {
  InitMedia();
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  // A failed open leaves raw null, so there is nothing to free. Invalid data counts as damaged;
  // any other code counts as unreadable and carries FFmpeg's message.
  if (ret < 0) {
    *failure = ret == AVERROR_INVALIDDATA
                   ? ItemResult::Fail(ErrorKind::kDamaged, "文件已损坏或格式不支持：" + path)
                   : ItemResult::Fail(ErrorKind::kUnreadable, "无法读取 " + path + "：" + AvError(ret));
    return nullptr;
  }
  InputPtr ic(raw);
  ret = avformat_find_stream_info(ic.get(), nullptr);
  // A file that opens but has no usable main video or audio stream is also reported as damaged.
  if (ret < 0 || (VideoStream(ic.get()) < 0 && AudioStream(ic.get()) < 0)) {
    *failure = ItemResult::Fail(ErrorKind::kDamaged, "文件已损坏，找不到音视频数据：" + path);
    return nullptr;
  }
  return ic;
}

namespace {

int BestStream(const AVFormatContext* ic, AVMediaType type) {
  int best = -1;
  int64_t best_frames = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    // Cover pictures, video streams with no width and streams with no decoder are skipped. Of the
    // rest, the largest width × height or channel count wins. Only a strictly larger weight
    // replaces the current pick, so a tie keeps the earlier stream.
    if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (type == AVMEDIA_TYPE_VIDEO && st->codecpar->width <= 0) continue;
    // A stream the decoder cannot handle is no use to any module.
    if (!avcodec_find_decoder(st->codecpar->codec_id)) continue;
    // The largest picture, or the most channels.
    int64_t weight = type == AVMEDIA_TYPE_VIDEO ? int64_t{st->codecpar->width} * st->codecpar->height
                                                : st->codecpar->ch_layout.nb_channels;
    if (best < 0 || weight > best_frames) {
      best = static_cast<int>(i);
      best_frames = weight;
    }
  }
  return best;
}

}  // namespace

int VideoStream(const AVFormatContext* ic) { return BestStream(ic, AVMEDIA_TYPE_VIDEO); }
int AudioStream(const AVFormatContext* ic) { return BestStream(ic, AVMEDIA_TYPE_AUDIO); }

double DurationSeconds(const AVFormatContext* ic) {
  // The container's duration is in AV_TIME_BASE units, so 90000000 gives 90 s. Otherwise a
  // stream's duration in its own time base is used: 900000 at 1/90000 gives 10 s.
  if (ic->duration > 0) return static_cast<double>(ic->duration) / AV_TIME_BASE;
  double longest = 0;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->duration > 0) longest = std::max(longest, st->duration * av_q2d(st->time_base));
  }
  return longest;
}

int UprightTurn(const AVStream* st) {
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(theta)) return 0;
  // The angle is negated into a clockwise turn and folded into [0, 360): a reading of 90 becomes
  // −90, then 270. Only angles within one degree of 90, 180 or 270 count.
  theta = std::fmod(std::fmod(theta, 360.0) + 360.0, 360.0);
  for (int turn : {90, 180, 270})
    if (std::fabs(theta - turn) < 1) return turn;
  return 0;
}

void CopyDisplayMatrix(const AVStream* from, AVStream* to) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(from, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix) return;
  if (uint8_t* copy = av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, size)) memcpy(copy, matrix, size);
}

bool HasEncoder(const char* name) { return avcodec_find_encoder_by_name(name) != nullptr; }

ItemResult AvFailure(int code, const std::string& what) {
  // Full-disk, size, quota, permission, read-only and I/O errors go to WriteFailure as a positive
  // errno. Invalid data means damaged; anything else is a plain failure with FFmpeg's text.
  if (code == AVERROR(ENOSPC) || code == AVERROR(EFBIG) || code == AVERROR(EDQUOT) ||
      code == AVERROR(EACCES) || code == AVERROR(EROFS) || code == AVERROR(EIO))
    return WriteFailure(AVUNERROR(code), what);
  if (code == AVERROR_INVALIDDATA)
    return ItemResult::Fail(ErrorKind::kDamaged, "文件已损坏：" + what);
  return ItemResult::Fail(ErrorKind::kFailed, what + "：" + AvError(code));
}

}  // namespace tovu::tools::media
