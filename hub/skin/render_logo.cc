// Renders the logo (an SVG) into a square PNG of the size given:
//   hub_render_logo <logo.svg> <out.png> <size>
// Run by the build (the SVG image loader, librsvg2-common, is a build
// dependency): the hub's window icon comes from that picture, so the hub
// itself never loads an SVG library.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hub_render_logo <logo.svg> <out.png> <size>\n");
    return 2;
  }
  const int size = std::atoi(argv[3]);
  if (size <= 0) return 2;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (pixbuf && (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size)) {
    std::fprintf(stderr, "%s: not square\n", argv[1]);
    return 1;
  }
  if (!pixbuf || !gdk_pixbuf_save(pixbuf, argv[2], "png", &error, nullptr)) {
    std::fprintf(stderr, "%s\n", error ? error->message : "cannot render");
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}
