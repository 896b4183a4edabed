// The media core every audio and video module runs on: pieces of input
// files, joined in order, demuxed, decoded, passed through a filter chain,
// encoded and muxed into one output; or streams copied packet by packet.
//
// Timing: each piece's frames reach the filter chain with timestamps
// counted from the piece's start, and each piece's output follows the end
// of the one before (so a chain like "setpts=PTS/2" or "reverse" sees a
// clip that starts at zero). Video is encoded at the chain's frame rate, one
// tick a frame: a chain that changes the frames' times ends with "fps=".
// Pictures stored sideways (a display matrix) reach the chain upright.
//
// Progress goes to the job as output time over the total length of the
// pieces, mapped into [progress_from, progress_to]; the job's cancel flag is
// checked at every packet. Errors are results; nothing throws.
//
// Thread: one call per thread; calls on different threads are independent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/frame/job.h"

namespace tovu::tools::media {

// A part of an input file, in seconds; end < 0 runs to the file's end.
struct Piece {
  std::string path;
  double start = 0;
  double end = -1;
};

enum class StreamMode {
  kDrop,    // no such stream in the output
  kCopy,    // packets copied as they are (a cut starts at the key frame
            // at or before the piece's start)
  kEncode,  // decoded, filtered, encoded; frames before a piece's start are
            // dropped and sound is cut to the sample (exact cuts)
};

struct StreamPlan {
  StreamMode mode = StreamMode::kDrop;
  std::string encoder;  // FFmpeg encoder name, for kEncode
  std::string filter;   // filter chain in FFmpeg's syntax; empty: none
  // Encoder options by FFmpeg's names ("crf", "preset", "b", ...).
  std::map<std::string, std::string> codec_options;
  std::string pix_fmt;  // video: the pixel format to encode (empty: the encoder's first)
  int sample_rate = 0;  // audio: 0 keeps the source's (or the nearest the encoder takes)
  int channels = 0;     // audio: 0 keeps the source's, at most 2
};

// A plan that copies the stream's packets.
inline StreamPlan CopyPlan() {
  StreamPlan p;
  p.mode = StreamMode::kCopy;
  return p;
}

struct TranscodeRequest {
  std::vector<Piece> pieces;  // joined in this order
  std::string format;         // muxer name ("mp4", "matroska", "gif", ...)
  std::string path;           // file to write (the job's temporary output)
  StreamPlan video;
  StreamPlan audio;
  // The output must have a stream of this plan's kind, else the item fails
  // (converting a file without video to a video format).
  bool need_video = false;
  bool need_audio = false;
  // The share of the job's progress this request covers.
  double progress_from = 0;
  double progress_to = 1;
  // A second audio input mixed in by the audio chain: the chain gets two
  // inputs, [in] and [extra], and must produce one output (e.g.
  // "[in][extra]amix=inputs=2"). A video without sound gets silence as
  // [in], as long as its picture. Empty: the chain has one input.
  std::string extra_audio;
  bool loop_extra_audio = false;  // repeat the extra audio until the end
};

ItemResult Transcode(const TranscodeRequest& request, Job& job);

// Seconds of |path| (0 when unknown), or a failure when it does not open.
bool MediaDuration(const std::string& path, double* seconds, ItemResult* failure);

}  // namespace tovu::tools::media
