// The engine's screen side: freezes the screen, lets the user select in the
// given mode and returns the picture.
//
// Threads: one call at a time, on the engine's main thread.
#pragma once

#include "capture/image.h"

namespace tovu::capture {

struct CaptureOutcome {
  int mode = 0;         // the mode finally used
  bool confirmed = false;  // false: cancelled (no picture)
  Image image;
};

// Runs the capture for |mode| (178..183). False when the display cannot be
// used; |outcome| is then untouched.
bool RunCapture(int mode, CaptureOutcome* outcome);

}  // namespace tovu::capture
