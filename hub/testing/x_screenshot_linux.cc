/*
 * Finds a viewable window on the X server by title and reads facts or pixels from it. FindByTitle
 * walks the window tree depth first, using TitleOf for each window's name. GrabWindowByTitle then
 * copies the window's area of the root window into a Screenshot. DescribeWindowByTitle instead
 * reads the window's size and its _NET_WM_ICON property. WritePng encodes a Screenshot by hand,
 * using zlib and the helpers PutU32 and Chunk. Each public call opens its own display connection
 * and closes it before returning.
 */
#include "hub/testing/x_screenshot.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <unordered_set>

namespace tovu::hub::testing {
namespace {

std::string TitleOf(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::string title;
  // _NET_WM_NAME is read as UTF8_STRING, up to 1024 32-bit units; when it gives nothing, the
  // WM_NAME read by XFetchName is used.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// Depth-first: GTK's toplevels may sit below a frame when a window manager
// runs.
Window FindByTitle(Display* display, Window root, const std::string& title) {
  Window parent, *children = nullptr;
  unsigned count = 0;
  // XQueryTree writes the root into |root|; only |children| is used after this.
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // XQueryTree lists children bottom to top, so counting down visits the topmost first; unmapped
  // or unviewable subtrees are skipped entirely.
  for (unsigned i = count; i-- > 0 && !found;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    if (TitleOf(display, children[i]) == title) found = children[i];
    else found = FindByTitle(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

void PutU32(std::string* out, uint32_t v) {
  // Big-endian, as PNG requires: 13 gives bytes 00 00 00 0d.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

void Chunk(std::string* png, const char* type, const std::string& data) {
  // The length counts the data only, while the CRC covers the four-byte type and the data.
  PutU32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png->append(body);
  PutU32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

}  // namespace

std::optional<Screenshot> GrabWindowByTitle(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::optional<Screenshot> shot;
  const Window root = DefaultRootWindow(display);
  if (Window window = FindByTitle(display, root, title)) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    // Read from the root window: what the user sees, clipped to the screen.
    const int w = std::min(attributes.width, DisplayWidth(display, 0) - x);
    const int h = std::min(attributes.height, DisplayHeight(display, 0) - y);
    if (w > 0 && h > 0) {
      if (XImage* image = XGetImage(display, root, x, y, w, h, AllPlanes, ZPixmap)) {
        Screenshot s;
        s.width = w;
        s.height = h;
        s.pixels.reserve(static_cast<size_t>(w) * h);
        for (int row = 0; row < h; ++row)
          for (int col = 0; col < w; ++col)
            s.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
        XDestroyImage(image);
        shot = std::move(s);
      }
    }
  }
  XCloseDisplay(display);
  return shot;
}

size_t CountColours(const Screenshot& shot) {
  return std::unordered_set<uint32_t>(shot.pixels.begin(), shot.pixels.end()).size();
}

bool WritePng(const Screenshot& shot, const std::string& path) {
  std::string raw;
  raw.reserve(static_cast<size_t>(shot.height) * (shot.width * 3 + 1));
  for (int row = 0; row < shot.height; ++row) {
    // Each scanline starts with filter byte 0 (None), so a 2x1 image becomes 7 raw bytes.
    raw.push_back(0);
    for (int col = 0; col < shot.width; ++col) {
      const uint32_t p = shot.pixels[static_cast<size_t>(row) * shot.width + col];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  // compressBound sizes the buffer for the worst case; compress2 then writes a zlib stream, which
  // IDAT expects, and |size| becomes its real length.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9) != Z_OK)
    return false;
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutU32(&header, static_cast<uint32_t>(shot.width));
  PutU32(&header, static_cast<uint32_t>(shot.height));
  // The rest of IHDR: bit depth 8, colour type 2 (truecolour), then compression, filter and
  // interlace all 0.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(&png, "IHDR", header);
  Chunk(&png, "IDAT", packed);
  Chunk(&png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  // Failure of either the open or the write leaves the stream false, and that is what is returned.
  out << png;
  return static_cast<bool>(out);
}

std::optional<WindowFacts> DescribeWindowByTitle(const std::string& title,
                                                 const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return std::nullopt;
  std::optional<WindowFacts> facts;
  if (Window window = FindByTitle(display, DefaultRootWindow(display), title)) {
    facts.emplace();
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    facts->width = attributes.width;
    facts->height = attributes.height;
    facts->screen_width = DisplayWidth(display, DefaultScreen(display));
    facts->screen_height = DisplayHeight(display, DefaultScreen(display));
    // GTK sets the icon on the toplevel; with a frame it is the client.
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Up to 1<<22 32-bit units are requested, enough to cover large icon sets.
    if (XGetWindowProperty(display, window, icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data && format == 32) {
      // 32-bit items arrive as longs: width, height, then width*height pixels.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long at = 0; at + 2 <= items;) {
        const unsigned long w = values[at], h = values[at + 1];
        // A zero size, or an entry running past the data, ends the walk and keeps the sizes found
        // so far.
        if (w == 0 || h == 0 || at + 2 + w * h > items) break;
        if (w == h) facts->icon_sizes.push_back(static_cast<int>(w));
        // Non-square icons are skipped but still stepped over. For 16x16 then 32x32, |items| is
        // 2+256+2+1024=1284, and |at| goes 0, 258, 1284.
        at += 2 + w * h;
      }
    }
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return facts;
}

}  // namespace tovu::hub::testing
