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

// Number of distinct colours.
size_t CountColours(const Screenshot& shot);

// Writes an RGB PNG; false on failure.
bool WritePng(const Screenshot& shot, const std::string& path);

}  // namespace tovu::hub::testing
