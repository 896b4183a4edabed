// Screenshots for the hub's window tests, straight from the X server (the
// tests run under Xvfb): find a top-level window by its title, grab its
// pixels, count colours and write a PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovu::hub::testing {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
};

// The viewable top-level window whose title (_NET_WM_NAME or WM_NAME) is
// |title|, grabbed from the screen; nullopt when there is none.
std::optional<Screenshot> GrabWindowByTitle(const std::string& title);

// What the X server knows of a top-level window: its size in device
// pixels, the screen's size, and the sizes its _NET_WM_ICON holds.
struct WindowFacts {
  int width = 0;
  int height = 0;
  int screen_width = 0;
  int screen_height = 0;
  std::vector<int> icon_sizes;  // square sizes, in property order
};

// The viewable top-level window titled |title| on |display_name| (empty:
// $DISPLAY); nullopt when there is none.
std::optional<WindowFacts> DescribeWindowByTitle(const std::string& title,
                                                 const std::string& display_name = "");

// Number of distinct colours.
size_t CountColours(const Screenshot& shot);

// Writes an RGB PNG; false on failure.
bool WritePng(const Screenshot& shot, const std::string& path);

}  // namespace tovu::hub::testing
