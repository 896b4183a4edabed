// What the media modules share: times, the output formats and their
// encoders, and the plan that re-encodes like a given source.
//
// Thread: any; pure functions apart from reading files.
#pragma once

#include <string>
#include <vector>

#include "tools/frame/module.h"
#include "tools/media/transcode.h"

namespace tovu::tools::media {

// "12.5", "1:30", "1:02:03.5" -> seconds; false when |text| is none of these.
bool ParseTime(const std::string& text, double* seconds);

// The start and end options of |job| checked against |duration|: end
// empty runs to the end. False with |failure| set for bad or empty ranges.
bool TimeRange(const Job& job, double duration, double* start, double* end, ItemResult* failure);

// "atrim" keeping [0, end - start) of a piece that starts at |start|.
std::string TrimChain(double start, double end);

// A video output format: muxer, file extension and the encoders used.
struct VideoFormat {
  std::string muxer;
  std::string ext;  // ".mp4"
  StreamPlan video;
  StreamPlan audio;
};

// Quality presets: "high", "standard", "small".
bool VideoFormatFor(const std::string& format, const std::string& quality, VideoFormat* out);

// The format to write when the output follows |input|: its container (by
// its name) and its codecs where we have the encoder, else the
// container's own choice.
VideoFormat FormatLike(const std::string& input);

// Audio output formats: mp3, m4a, flac, wav, ogg, opus.
bool AudioFormatFor(const std::string& format, const std::string& bitrate, int sample_rate,
                    std::string* muxer, std::string* ext, StreamPlan* audio);

// Whether |format| can carry the streams of |input| as they are.
bool FitsContainer(const std::string& input, const std::string& muxer);

// One output through the job, and the request writing into it.
// Empty path with |failure| set when the output cannot be made.
std::string NewMediaOutput(Job& job, const std::string& input, const std::string& action,
                           const std::string& ext, ItemResult* failure,
                           const std::string& suffix = std::string());

// Common option specs.
OptionSpec TimeOption(const char* name, const char* label, const char* def = "");

// Every module's run wrapped: FFmpeg set up, and the cancel flag turned
// into its result.
ItemResult RunMedia(const std::function<ItemResult()>& body, const Job& job);

}  // namespace tovu::tools::media
