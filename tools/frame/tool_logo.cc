/*
 * Decodes the logo PNG that is compiled in and returns it scaled to a square of the requested
 * size, using a GdkPixbuf loader.
 */
#include "tools/frame/tool_logo.h"

#include <cstddef>

namespace tovu::tools {

// Generated from webfront/img/logo.png at configure time.
extern const unsigned char kToolLogoPng[];
extern const size_t kToolLogoPngSize;

GdkPixbuf* ToolLogo(int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* scaled = nullptr;
  // The loader must be closed before it is released, on failure as well; the decoded pixbuf
  // belongs to the loader, while |scaled| is a new reference for the caller.
  if (gdk_pixbuf_loader_write(loader, kToolLogoPng, kToolLogoPngSize, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader))
      scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return scaled;
}

}  // namespace tovu::tools
