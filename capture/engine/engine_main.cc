// Scrivo.exe: the capture engine. One argument, the encrypted
// "<mode>;<picture name>"; the picture goes to the picture folder under that
// name; the exit code is the mode finally used (0 for a refused argument).
#include <future>
#include <iostream>

#include "capture/capture_rules.h"
#include "capture/engine/capture_ui.h"
#include "common/deploy_settings.h"
#include "common/file_io.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "taskkit/thread.h"

namespace {

using namespace tovu;
using namespace tovu::capture;

// Holds the "ScrivoWnd" message window on a thread of its own while the
// engine runs, so launchers can see a capture is in progress.
class EngineWindow {
 public:
  EngineWindow() : thread_(1, "ScrivoWnd") {}
  ~EngineWindow() {
    if (!started_) return;
    std::promise<void> done;
    taskkit::PostTask(1, [this, &done] {
      if (hwnd_) platform::DestroyWindow(hwnd_);
      done.set_value();
    });
    done.get_future().wait();
    thread_.Stop();
  }
  void Open() {
    if (!thread_.Start()) return;
    started_ = true;
    std::promise<void> done;
    taskkit::PostTask(1, [this, &done] {
      hwnd_ = platform::CreateMessageWindow(
          kEngineWindowClass, "",
          [](platform::Hwnd, platform::UINT, platform::WPARAM, platform::LPARAM) {
            return platform::LRESULT{0};
          });
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  taskkit::FrameworkThread thread_;
  bool started_ = false;
  platform::Hwnd hwnd_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 0;
  const DeploySettings settings = LoadDeploySettings(platform::InstallFolder());
  // Without deploy.ini, or with a key of the wrong form, the settings fall
  // back to the built-in key, which anyone can build an argument with: the
  // installer always writes a key of its own.
  if (settings.capture_engine_key == kDefaultCaptureEngineKey) {
    std::cerr << "Scrivo.exe: no capture key in deploy.ini\n";
    return 0;
  }
  const std::optional<EngineRequest> request =
      ParseEngineArgument(argv[1], settings.capture_engine_key);
  if (!request) {
    std::cerr << "Scrivo.exe: argument refused\n";
    return 0;
  }
  const std::string folder = PictureFolder();
  std::string error;
  if (!PreparePictureFolder(folder, &error)) {
    std::cerr << "Scrivo.exe: " << error << "\n";
    return request->mode;
  }
  EngineWindow window;
  window.Open();
  CaptureOutcome outcome;
  if (!RunCapture(request->mode, &outcome)) {
    std::cerr << "Scrivo.exe: no usable display\n";
    return request->mode;
  }
  if (outcome.confirmed && !outcome.image.empty()) {
    const std::string png = EncodePng(outcome.image);
    if (!ReplaceFileContents(platform::JoinPath(folder, request->name), png, 0600, &error))
      std::cerr << "Scrivo.exe: " << error << "\n";
  }
  return outcome.mode;
}
