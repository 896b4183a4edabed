/*
 * Records 16-bit PulseAudio sound from the microphone, from the desktop's output, or from both
 * mixed together. SoundRecorder::Open connects one record stream for each chosen source, with the
 * microphone first. It hands those streams to PulseRecorder. PulseRecorder's Read fills the
 * caller's buffer from the first stream and then adds each later stream into it sample by sample,
 * clamped to the 16-bit range.
 */
#include "tools/record/sound_source.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>

namespace tovu::tools::record {

// Returns false and leaves |source| untouched for any name other than mic, desktop or both.
bool ParseSoundSource(const std::string& name, SoundSource* source) {
  if (name == "mic") *source = SoundSource::kMicrophone;
  else if (name == "desktop") *source = SoundSource::kDesktop;
  else if (name == "both") *source = SoundSource::kBoth;
  else return false;
  return true;
}

// Adds |b| into |a| over the shorter of the two lengths. Sums are computed as int and then
// clamped, so 30000 + 10000 gives 32767 instead of wrapping to a negative value.
void MixInto(std::vector<int16_t>* a, const std::vector<int16_t>& b) {
  for (size_t i = 0; i < a->size() && i < b.size(); ++i)
    (*a)[i] = static_cast<int16_t>(std::clamp((*a)[i] + b[i], -32768, 32767));
}

namespace {

struct SimpleCloser {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleCloser>;

// A record stream from |device| (null: the default input).
SimplePtr Connect(const char* device, const char* what, std::string* error) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, kSoundRate, kSoundChannels};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // Asks the server to deliver data in fragments of about 50 ms; the -1 fields above leave the
  // other buffer sizes to the server's defaults.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(50000, &spec));
  int code = 0;
  pa_simple* s = pa_simple_new(nullptr, "Voxtap", PA_STREAM_RECORD, device, what, &spec, nullptr,
                               &attr, &code);
  // On failure only |error| is set and the returned pointer is empty, which Open checks with
  // streams.back().
  if (!s) *error = std::string("无法录制") + what + "：" + pa_strerror(code);
  return SimplePtr(s);
}

class PulseRecorder : public SoundRecorder {
 public:
  explicit PulseRecorder(std::vector<SimplePtr> streams) : streams_(std::move(streams)) {}

  // Reads |frames| frames from each stream in turn, blocking in each read. The first stream writes
  // straight into |out| and each later one into extra_, which is then mixed into |out|. A failed
  // read returns false at once and leaves |out| partly filled.
  bool Read(int frames, std::vector<int16_t>* out, std::string* error) override {
    out->assign(static_cast<size_t>(frames) * kSoundChannels, 0);
    for (size_t i = 0; i < streams_.size(); ++i) {
      std::vector<int16_t>& into = i == 0 ? *out : extra_;
      into.resize(out->size());
      int code = 0;
      if (pa_simple_read(streams_[i].get(), into.data(), into.size() * sizeof(int16_t), &code) < 0) {
        *error = std::string("录音中断：") + pa_strerror(code);
        return false;
      }
      if (i > 0) MixInto(out, extra_);
    }
    return true;
  }

 private:
  std::vector<SimplePtr> streams_;
  // Scratch buffer kept across Read calls, so the second stream's data needs a fresh allocation
  // only when the frame count grows.
  std::vector<int16_t> extra_;
};

}  // namespace

std::unique_ptr<SoundRecorder> SoundRecorder::Open(SoundSource source, std::string* error) {
  std::vector<SimplePtr> streams;
  // kBoth passes both tests, so the microphone stream comes first and the desktop stream second.
  if (source != SoundSource::kDesktop) {
    streams.push_back(Connect(nullptr, "麦克风", error));
    if (!streams.back()) return nullptr;
  }
  if (source != SoundSource::kMicrophone) {
    // @DEFAULT_MONITOR@ names the monitor of the default output, that is, what the desktop is
    // playing.
    streams.push_back(Connect("@DEFAULT_MONITOR@", "电脑声音", error));
    if (!streams.back()) return nullptr;
  }
  return std::make_unique<PulseRecorder>(std::move(streams));
}

}  // namespace tovu::tools::record
