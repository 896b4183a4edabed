// A key combination that works anywhere on the desktop while its object
// lives (a recording's stop key), grabbed on the X root window.
//
// Thread: the UI thread (GDK's), which must run GTK's loop for the key to
// be heard. |pressed| runs there.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tovu::tools {

class StopKey {
 public:
  // The key the recording control offers, and its words.
  static constexpr char kName[] = "Ctrl+Alt+S";

  // Grabs kName; null with |why| in plain words when there is no X display
  // or another program holds the combination already.
  static std::unique_ptr<StopKey> Grab(std::function<void()> pressed, std::string* why);
  ~StopKey();
  StopKey(const StopKey&) = delete;
  StopKey& operator=(const StopKey&) = delete;

  struct State;  // the X side's

 private:
  explicit StopKey(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace tovu::tools
