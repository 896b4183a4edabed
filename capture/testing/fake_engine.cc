// Stand-in for Scrivo.exe in the library tests. Decodes its argument with
// the development key, appends "<mode>;<name>" to $TMPDIR/fake-engine.log,
// waits until $TMPDIR/fake-engine.go exists, then writes the picture unless
// that file says "nofile" and exits with the number in it (or the mode when
// it holds none).
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "capture/capture_rules.h"
#include "common/deploy_settings.h"
#include "common/file_io.h"
#include "platform/paths.h"

using namespace tovu;
using namespace tovu::capture;

int main(int argc, char** argv) {
  const std::string tmp = platform::TempFolder();
  const auto request =
      argc == 2 ? ParseEngineArgument(argv[1], kDefaultCaptureEngineKey) : std::nullopt;
  {
    std::ofstream log(platform::JoinPath(tmp, "fake-engine.log"), std::ios::app);
    log << (request ? std::to_string(request->mode) + ";" + request->name : "refused") << "\n";
  }
  if (!request) return 0;
  const std::string go = platform::JoinPath(tmp, "fake-engine.go");
  while (!PathExists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string control;
  ReadFileBytes(go, &control);
  int code = request->mode;
  std::istringstream words(control);
  std::string word;
  bool write = true;
  while (words >> word) {
    if (word == "nofile") write = false;
    else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) code = std::stoi(word);
  }
  if (write) {
    PreparePictureFolder(PictureFolder());
    ReplaceFileContents(platform::JoinPath(PictureFolder(), request->name), "png", 0600);
  }
  return code;
}
