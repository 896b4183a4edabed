// The suite's logo, built into every tool program (a tool lives in its
// package folder, away from the hub's page files).
//
// Thread: the UI thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tovu::tools {

// The logo scaled to |size| x |size| pixels; a new reference, or null when
// it cannot be decoded.
GdkPixbuf* ToolLogo(int size);

}  // namespace tovu::tools
