// Inside Scrivo.dll: the launcher state the exports keep, as the options
// window and the hot key reach it. Not a public interface.
#pragma once

#include <string>

#include "platform/msgwin/msgwin.h"

namespace tovu::capture {

// Launcher side (scrivo.cc). Any thread.
void SetCaptureRunning(bool running);
bool IsEngineWindowOpen();
// Makes a new picture path in the launcher state and returns it.
std::string MakeNewPicturePath();
// "Window launch" on the library's launch thread: |picture_path| names the
// picture.
void StartWindowLaunch(int mode, bool hide_host, const std::string& picture_path);

// The options window and the hot key (scr_option_linux.cc). Created and
// destroyed on the host's UI thread; the other calls may come from any
// thread and run on the UI thread.
class ScrOption {
 public:
  virtual ~ScrOption() = default;
  // Null when there is no display or the skin is missing.
  static ScrOption* Create(platform::Hwnd host, const std::string& picture_path);
  // The rule "showing the options window" with hide host |hide_host|.
  virtual void Show(bool hide_host) = 0;
  // StartScrivo with a mode while the window exists: the window's picture
  // path and its mode and hide host are set, then a window launch starts.
  virtual void Launch(int mode, bool hide_host, const std::string& picture_path) = 0;
  virtual bool IsShown() const = 0;
  // Clears hide-on-close, ends the window and the hot key. UI thread.
  virtual void Destroy() = 0;
};

}  // namespace tovu::capture
