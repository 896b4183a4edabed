// What a running recorder (module.h, |records|) and its controls share: the
// controls ask for a pause, the recorder tells how much it has recorded and
// how loud its sound is.
//
// While paused a recorder keeps reading its sources (so the level still
// moves and nothing stale is left queued) but writes nothing, and what it
// writes after the pause follows on without a gap: the file's length is the
// recorded time without the pauses.
//
// Thread: any; every member is a single atomic value. The owner keeps the
// link alive while the recorder runs.
#pragma once

#include <atomic>

namespace tovu::tools {

class RecorderLink {
 public:
  void SetPaused(bool paused) { paused_.store(paused); }
  bool paused() const { return paused_.load(); }

  // Peak of the last tenth of a second of sound, 0..1 of full scale; below
  // zero while the recorder has no sound.
  void SetLevel(double level) { level_.store(level); }
  double level() const { return level_.load(); }

  // Seconds in the file so far (pauses left out).
  void SetRecorded(double seconds) { recorded_.store(seconds); }
  double recorded() const { return recorded_.load(); }

 private:
  std::atomic<bool> paused_{false};
  std::atomic<double> level_{-1};
  std::atomic<double> recorded_{0};
};

}  // namespace tovu::tools
