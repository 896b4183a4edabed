// Known pictures the capture tests draw and check against.
#pragma once

#include <cstdint>

namespace tovu::capture::testing {

// Pixel (x, y) of the pattern window (window coordinates).
inline uint32_t PatternPixel(int x, int y) {
  return static_cast<uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 |
                               (((x + y) * 3) & 0xFF));
}

// Row y of the scrollable content: every row differs from every other.
inline uint32_t ContentPixel(int x, int y) {
  return static_cast<uint32_t>((y & 0xFF) << 16 | ((y >> 8) & 0xFF) << 8 | ((x * 9) & 0xFF));
}

}  // namespace tovu::capture::testing
