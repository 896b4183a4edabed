// A treemap picture of sizes: each entry a rectangle whose area is its
// share, split along the longer side so the boxes stay near square; each
// labelled with its name and size where it fits.
//
// Thread: any; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovu::tools::system {

struct SizedEntry {
  std::string name;
  uint64_t size = 0;
};

struct Box {
  double x, y, w, h;
};

// The rectangles of |entries| (largest first, sizes > 0) inside a |w| x |h|
// area, in the same order.
std::vector<Box> LayOut(const std::vector<SizedEntry>& entries, double w, double h);

// |entries| drawn as a |w| x |h| PNG at |path|, |title| above; false when
// it cannot be written.
bool DrawTreemap(const std::vector<SizedEntry>& entries, const std::string& title, int w, int h,
                 const std::string& path);

}  // namespace tovu::tools::system
