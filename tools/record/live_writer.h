// A media file written while it is being recorded: sound (16-bit
// interleaved samples) and pictures go through their encoders into the
// muxer as they come, and what the muxer holds is pushed to the file at
// least once a second, so a recorder that dies loses at most the last
// second. Finish() writes the end (WAV and FLAC fix their headers then).
//
// Matroska closes a cluster every second; MP4 and M4A are written
// fragmented (an empty index first, a fragment a second).
//
// Thread: one thread at a time. Errors are results; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/frame/job.h"
#include "tools/media/transcode.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;

namespace tovu::tools::record {

class LiveWriter {
 public:
  // |muxer| by FFmpeg's name ("matroska", "wav", "ipod" ...), into |path|.
  static std::unique_ptr<LiveWriter> Create(const std::string& muxer, const std::string& path,
                                            ItemResult* failure);
  ~LiveWriter();
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

  // Streams are added before the first write. Sound comes in at |rate| Hz
  // with |channels| channels; pictures in |source_format| at |width| x
  // |height|, one tick of 1/|fps| a frame.
  bool AddAudio(const media::StreamPlan& plan, int rate, int channels, ItemResult* failure);
  bool AddVideo(const media::StreamPlan& plan, int width, int height, AVPixelFormat source_format,
                int fps, ItemResult* failure);

  // |frames| sample frames (interleaved, |channels| each).
  bool WriteAudio(const int16_t* samples, int frames, ItemResult* failure);
  // |picture| shown at frame number |index| (indexes must grow).
  bool WriteVideo(const AVFrame* picture, int64_t index, ItemResult* failure);

  // Drains the encoders and writes the file's end.
  bool Finish(ItemResult* failure);

 private:
  struct State;
  explicit LiveWriter(std::unique_ptr<State> state);
  bool Begin(ItemResult* failure);
  bool Drain(int stream, bool flush, ItemResult* failure);
  void PushIfDue();

  std::unique_ptr<State> s_;
};

}  // namespace tovu::tools::record
