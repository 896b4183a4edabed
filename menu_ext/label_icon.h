// The icon handler's extension label: the file's extension drawn in a
// rounded box at the lower right of its type's icon.
//
// Pure drawing on Cairo image surfaces; thread-safe for distinct surfaces.
#pragma once

#include <string>

#include <cairo.h>

namespace tovu::menu_ext {

struct LabelGeometry {
  int size = 0;    // S: the icon's side
  int width = 0;   // w: text extent, at most S-2
  int height = 0;  // h
  int corner = 0;  // c = (2S/5)/3
};

// Draws |label| onto |icon| (an S×S CAIRO_FORMAT_ARGB32 surface, S >= 32):
// a rounded rectangle from (S-w-2, S-h-2) to (S, S) with corner c in
// RGB(1,1,60), the label in RGB(250,250,250) bottom-aligned inside it, in
// "Courier New" (or the font the system substitutes) of height 2S/5.
// False, and the icon unchanged, for another format, a smaller icon or an
// empty label. |geometry| (optional) receives the measures used.
bool DrawExtensionLabel(cairo_surface_t* icon, const std::string& label,
                        LabelGeometry* geometry = nullptr);

}  // namespace tovu::menu_ext
