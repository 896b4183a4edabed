// Owning handles for FFmpeg's objects, its errors in plain words and the
// facts of a media file the modules decide on.
//
// Thread: any; objects stay on the thread that uses them. Nothing throws.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "tools/frame/job.h"

namespace tovu::tools::media {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const;
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct GraphFreer {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFreer>;

FramePtr NewFrame();
PacketPtr NewPacket();

// FFmpeg's message for an error code.
std::string AvError(int code);

// Quietens FFmpeg's own log (errors only); call before using the libraries.
void InitMedia();

// Opens |path| and reads its stream facts. On failure |failure| says the
// file is damaged or not a media file, in plain words.
InputPtr OpenMedia(const std::string& path, ItemResult* failure);

// Index of the main video stream (not a cover picture) or audio stream; -1.
int VideoStream(const AVFormatContext* ic);
int AudioStream(const AVFormatContext* ic);

// Length in seconds (the container's, else the longest stream's); 0 unknown.
double DurationSeconds(const AVFormatContext* ic);

// The clockwise turn (0, 90, 180 or 270 degrees) that shows a video
// stream's pictures upright (a phone's display matrix); 0 for other angles.
int UprightTurn(const AVStream* st);

// Copies |from|'s display matrix (how its pictures are shown) to |to|,
// for streams whose packets are copied.
void CopyDisplayMatrix(const AVStream* from, AVStream* to);

// Whether FFmpeg was built with the encoder |name|.
bool HasEncoder(const char* name);

// A result for a failed write (full disk, folder) or another FFmpeg error.
ItemResult AvFailure(int code, const std::string& what);

}  // namespace tovu::tools::media
