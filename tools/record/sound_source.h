// The desktop's sound server as a recorder sees it: the microphone (the
// default input), the desktop's sound (the default output's monitor), or
// both mixed, as 16-bit stereo at 48 kHz.
//
// Thread: one object per thread; Read blocks until |frames| are there (a
// twentieth of a second at a time keeps a stop quick). Errors are results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovu::tools::record {

enum class SoundSource { kMicrophone, kDesktop, kBoth };

// "mic", "desktop", "both"; false for anything else.
bool ParseSoundSource(const std::string& name, SoundSource* source);

constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;

class SoundRecorder {
 public:
  // Connects to the sound server; null with |error| in plain words.
  static std::unique_ptr<SoundRecorder> Open(SoundSource source, std::string* error);
  virtual ~SoundRecorder() = default;
  // |frames| sample frames into |out| (resized); false with |error|.
  virtual bool Read(int frames, std::vector<int16_t>* out, std::string* error) = 0;
};

// |b| added into |a| sample by sample, clipped.
void MixInto(std::vector<int16_t>* a, const std::vector<int16_t>& b);

}  // namespace tovu::tools::record
