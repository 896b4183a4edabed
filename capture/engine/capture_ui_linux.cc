// The engine on X11: one grab of the root window (MIT-SHM when the server
// offers it), an override-redirect overlay showing the frozen screen, and
// the selection modes on it. The long capture scrolls the selected region
// with XTest wheel events and stitches the frames.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <pango/pangocairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_rules.h"
#include "capture/engine/capture_ui.h"

namespace tovu::capture {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the zero bits below a channel mask's lowest set bit, which is how far the channel sits
// from bit 0; for example, mask 0xFF00 gives 8. A zero mask gives 0 because the loop never runs.
int MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Converts an XImage of a TrueColor visual into ARGB.
Image FromXImage(XImage* x, Visual* visual) {
  Image image;
  image.width = x->width;
  image.height = x->height;
  // The pixels are stored row-major with no padding, unlike the XImage, whose rows are
  // bytes_per_line long.
  image.pixels.resize(static_cast<size_t>(x->width) * x->height);
  const unsigned long rm = visual->red_mask, gm = visual->green_mask, bm = visual->blue_mask;
  // The fast path applies when the server's pixel layout already matches ARGB in memory: 32 bits
  // per pixel, least significant byte first, and red, green and blue in the usual byte positions.
  // Each word is then copied as it is, and only the alpha byte is forced to 0xFF.
  const bool fast = x->bits_per_pixel == 32 && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF &&
                    x->byte_order == LSBFirst;
  for (int y = 0; y < x->height; ++y) {
    uint32_t* out = &image.pixels[static_cast<size_t>(y) * x->width];
    if (fast) {
      // Rows are located through bytes_per_line because the XImage may pad each row past width * 4
      // bytes.
      const uint32_t* in = reinterpret_cast<const uint32_t*>(x->data + y * x->bytes_per_line);
      for (int i = 0; i < x->width; ++i) out[i] = in[i] | 0xFF000000u;
      continue;
    }
    // The general path finds each channel's shift, takes the channel's bits out of the pixel with
    // XGetPixel, and stretches them to 8 bits.
    const int rs = MaskShift(rm), gs = MaskShift(gm), bs = MaskShift(bm);
    for (int i = 0; i < x->width; ++i) {
      const unsigned long p = XGetPixel(x, i, y);
      auto scale = [](unsigned long v, unsigned long mask) {
        // Stretches a channel value onto 0..255. For a 5-bit channel (mask 31), 31 gives 255 and
        // 16 gives 16*255/31 = 131.
        return mask == 0 ? 0u : static_cast<uint32_t>(v * 255 / mask);
      };
      out[i] = 0xFF000000u | scale((p & rm) >> rs, rm >> rs) << 16 |
               scale((p & gm) >> gs, gm >> gs) << 8 | scale((p & bm) >> bs, bm >> bs);
    }
  }
  return image;
}

// Grabs |r| of the root window.
Image Grab(Display* d, const Rect& r, bool use_shm) {
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const Window root = RootWindow(d, screen);
  // With MIT-SHM, the server writes the pixels straight into a System V shared segment instead of
  // sending them over the connection. Every failure on this path falls through to the plain
  // XGetImage below.
  if (use_shm) {
    XShmSegmentInfo shm{};
    XImage* x = XShmCreateImage(d, visual, DefaultDepth(d, screen), ZPixmap, nullptr, &shm,
                                r.width, r.height);
    if (x) {
      // The segment is sized for the padded rows. Mode 0600 restricts it to this user.
      shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(x->bytes_per_line) * x->height,
                         IPC_CREAT | 0600);
      if (shm.shmid >= 0) {
        // On failure, shmat returns (void*)-1 rather than null, so that value is tested both here
        // and at the detach below.
        shm.shmaddr = x->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        Image image;
        // The server can fill the segment only after XShmAttach has mapped it on its side.
        if (shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &shm)) {
          if (XShmGetImage(d, root, x, r.x, r.y, AllPlanes)) image = FromXImage(x, visual);
          XShmDetach(d, &shm);
          // Waits until the server has processed the detach before this process detaches and
          // removes the segment.
          XSync(d, False);
        }
        if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
        // IPC_RMID marks the segment for deletion, so it is freed once no process is attached to
        // it.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        // data pointed into the shared segment, not into memory XDestroyImage may free, so it is
        // cleared first.
        x->data = nullptr;
        XDestroyImage(x);
        // An empty image means the shared-memory grab failed. The plain grab below is then tried.
        if (!image.empty()) return image;
      } else {
        XDestroyImage(x);
      }
    }
  }
  // Plain path: the pixels travel over the X connection. A null result gives an empty Image, which
  // callers treat as failure.
  XImage* x = XGetImage(d, root, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (!x) return {};
  Image image = FromXImage(x, visual);
  XDestroyImage(x);
  return image;
}

// A top-level window and its outer rectangle in root coordinates, border included.
struct TopWindow {
  Window id;
  Rect rect;
};

// Mapped top-level windows, topmost first (the window manager's frames
// where it draws them, since those are the root's children).
std::vector<TopWindow> TopLevelWindows(Display* d, Window root) {
  std::vector<TopWindow> list;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree returns the root's children bottommost first. The list is reversed at the end, so
  // WindowAt's first hit is the topmost window.
  if (!XQueryTree(d, root, &root_return, &parent, &children, &count)) return list;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    // Skips unmapped and InputOnly windows, since they show nothing to capture.
    if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
    // The x and y are relative to the parent, here the root. The width and height exclude the
    // border, so twice the border width is added.
    list.push_back({children[i], Rect{a.x, a.y, a.width + 2 * a.border_width,
                                      a.height + 2 * a.border_width}});
  }
  if (children) XFree(children);
  std::reverse(list.begin(), list.end());
  return list;
}

// The rectangle is half-open: Rect{10, 10, 5, 5} contains x from 10 to 14, not 15.
bool Contains(const Rect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

struct ToolButton {
  const char* label;
  int mode;  // 0: confirm, -1: cancel
};
// The digit is the key that switches to the mode.
constexpr ToolButton kToolbar[] = {
    {"1 自定义", kModeFree}, {"2 矩形", kModeRect}, {"3 圆形", kModeEllipse},
    {"4 窗口", kModeWindow}, {"5 全屏", kModeFull}, {"6 长截图", kModeLong},
    {"完成", 0}, {"取消", -1},
};
// ToolbarRect leaves 2 of these 76 pixels as a gap between buttons.
constexpr int kButtonWidth = 76;
constexpr int kButtonHeight = 28;
// The hub page's font and colours.
constexpr char kFont[] =
    "Microsoft YaHei, Noto Sans CJK SC, WenQuanYi Micro Hei, sans-serif 10";
// The colours are 0xRRGGBB values. They are passed to XSetForeground as pixel values, and DrawText
// splits them into cairo's 0..1 components.
constexpr uint32_t kPanel = 0xFFFFFF, kText = 0x1F2733, kAccent = 0x1D6FF2, kLine = 0xE2E7EF;
// Distance in pixels from an edge within which a press grabs that edge for resizing.
constexpr int kHandle = 6;

// kNew spans a fresh rectangle from a_, kMove shifts a_ and b_ together, kResize moves the edges
// named in edges_, and kLasso records free-form points.
enum Drag { kNone, kNew, kMove, kResize, kLasso };

// Takes pointer and keyboard for |window|; a client that holds them already
// just moves the grab. Retried for a second while another client holds them.
void GrabInput(Display* d, Window window) {
  // 100 tries at 10 ms each give the one-second budget. If every try fails, it returns with
  // nothing reported and the capture goes on.
  for (int i = 0; i < 100; ++i) {
    const int p = XGrabPointer(d, window, False,
                               ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                               GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    const int k = XGrabKeyboard(d, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (p == GrabSuccess && k == GrabSuccess) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Fault seam for tests: a pause between taking the input and showing the
// overlay, as a busy machine makes it.
void PauseBeforeOverlay() {
  const char* ms = std::getenv("TOVU_CAPTURE_OVERLAY_DELAY_MS");
  // An unset or empty variable means no pause. The value is read as milliseconds.
  if (ms && *ms) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
}

// The full-screen override-redirect window over the frozen grab. Run opens it and loops over X
// events. Press, Motion, Release and Key change the selection state, Paint redraws it, and Confirm
// turns the selection into the picture.
class Overlay {
 public:
  Overlay(Display* d, int mode, Image frozen) : d_(d), mode_(mode), frozen_(std::move(frozen)) {}

  // Each handle is checked, since Open may not have created it. XSync waits until the server has
  // processed the frees.
  ~Overlay() {
    if (layout_) g_object_unref(layout_);
    if (cairo_) cairo_destroy(cairo_);
    if (surface_) cairo_surface_destroy(surface_);
    if (gc_) XFreeGC(d_, gc_);
    if (back_) XFreePixmap(d_, back_);
    if (bright_) XFreePixmap(d_, bright_);
    if (dim_) XFreePixmap(d_, dim_);
    if (window_) XDestroyWindow(d_, window_);
    XSync(d_, False);
  }

  bool Run(CaptureOutcome* outcome);

 private:
  void Open();
  void Grabs();
  void Paint();
  // Draws |text| centred in |r| on the back buffer.
  void DrawText(const char* text, const Rect& r, uint32_t colour);
  int ToolbarAt(int x, int y) const;
  Rect ToolbarRect(int i) const;
  Rect Selection() const {
    return mode_ == kModeFree ? BoundsOf(lasso_) : RectFromCorners(a_, b_);
  }
  // A lasso needs at least three points to enclose an area.
  bool HasSelection() const {
    return mode_ == kModeFree ? lasso_.size() >= 3 && !BoundsOf(lasso_).empty()
                              : !RectFromCorners(a_, b_).empty();
  }
  int EdgesAt(int x, int y) const;
  void SwitchMode(int mode);
  bool Confirm(CaptureOutcome* outcome);
  void Press(int x, int y, Time time);
  void Motion(int x, int y);
  void Release(int x, int y);
  void Key(XKeyEvent* e);
  const TopWindow* WindowAt(int x, int y) const;
  bool LongCapture(CaptureOutcome* outcome);

  Display* d_;
  int mode_;
  // The single full-screen grab. Every mode except the long capture crops its picture from it.
  Image frozen_;
  Window root_ = 0;
  Window window_ = 0;
  // bright_ holds the frozen picture and dim_ a half-brightness copy. back_ is the buffer Paint
  // composes into before a single copy to the window.
  Pixmap bright_ = 0, dim_ = 0, back_ = 0;
  GC gc_ = nullptr;
  cairo_surface_t* surface_ = nullptr;  // over back_
  cairo_t* cairo_ = nullptr;
  PangoLayout* layout_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<TopWindow> windows_;
  // The two corners of the rectangle in root coordinates. During a new drag, b_ follows the
  // pointer.
  Point a_, b_;
  std::vector<Point> lasso_;
  Drag drag_ = kNone;
  // Corners combine bits; the bottom-right corner is 4 | 8 = 12.
  int edges_ = 0;  // 1 left, 2 top, 4 right, 8 bottom
  // The position at the previous motion of a move, so each Motion applies only the step since
  // then.
  Point drag_from_;
  // Last known pointer position in root coordinates. Window mode, the keyboard and the space-bar
  // press all work from it.
  Point pointer_;
  // Time and place of the previous press, used to detect a double click.
  Time last_press_ = 0;
  Point last_press_at_;
  // done_ ends Run's loop. confirmed_ asks Run to call Confirm once the current event has been
  // handled.
  bool done_ = false;
  bool confirmed_ = false;
};

Rect Overlay::ToolbarRect(int i) const {
  const int count = static_cast<int>(std::size(kToolbar));
  // The buttons are centred horizontally, 8 pixels from the top. With 8 buttons on a 1024-wide
  // screen, x0 = (1024 - 608) / 2 = 208, so button 2 starts at 360 and is 74 wide.
  const int x0 = (width_ - count * kButtonWidth) / 2;
  return Rect{x0 + i * kButtonWidth, 8, kButtonWidth - 2, kButtonHeight};
}

int Overlay::ToolbarAt(int x, int y) const {
  for (int i = 0; i < static_cast<int>(std::size(kToolbar)); ++i)
    if (Contains(ToolbarRect(i), x, y)) return i;
  return -1;
}

void Overlay::Open() {
  const int screen = DefaultScreen(d_);
  root_ = RootWindow(d_, screen);
  width_ = frozen_.width;
  height_ = frozen_.height;
  // The windows are listed before the overlay exists, so the overlay never appears among them.
  windows_ = TopLevelWindows(d_, root_);
  XSetWindowAttributes attrs{};
  // override_redirect keeps the window manager from framing or moving the overlay. With no
  // background pixmap, the server does not clear the window; all of its content comes from Paint.
  attrs.override_redirect = True;
  attrs.background_pixmap = None;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     KeyPressMask | StructureNotifyMask;
  window_ = XCreateWindow(d_, root_, 0, 0, width_, height_, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask,
                          &attrs);
  XStoreName(d_, window_, "ScrivoOverlay");
  const int depth = DefaultDepth(d_, screen);
  // The pixmaps use the window's depth, which XCopyArea between them and the window requires.
  gc_ = XCreateGC(d_, window_, 0, nullptr);
  bright_ = XCreatePixmap(d_, window_, width_, height_, depth);
  dim_ = XCreatePixmap(d_, window_, width_, height_, depth);
  back_ = XCreatePixmap(d_, window_, width_, height_, depth);
  // The frozen picture, and a darker copy shown outside the selection.
  Visual* visual = DefaultVisual(d_, screen);
  // Passing 0 for bytes_per_line lets Xlib compute the row length. The pixel buffer is allocated
  // by hand right after, at that length.
  XImage* x = XCreateImage(d_, visual, depth, ZPixmap, 0, nullptr, width_, height_, 32, 0);
  x->data = static_cast<char*>(malloc(static_cast<size_t>(x->bytes_per_line) * height_));
  const bool fast = x->bits_per_pixel == 32 && x->byte_order == LSBFirst &&
                    visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                    visual->blue_mask == 0xFF;
  // Pass 0 fills bright_, and pass 1 fills dim_ with every channel halved. The mask drops the bit
  // that the shift moves from one channel into the next: 0xFF8040 >> 1 is 0x7FC020, and the mask
  // turns it into 0x7F4020.
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < height_ && fast; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(x->data + y * x->bytes_per_line);
      const uint32_t* src = &frozen_.pixels[static_cast<size_t>(y) * width_];
      for (int i = 0; i < width_; ++i) row[i] = pass == 0 ? src[i] & 0xFFFFFF : (src[i] >> 1) & 0x7F7F7F;
    }
    for (int y = 0; y < height_ && !fast; ++y) {
      for (int i = 0; i < width_; ++i) {
        uint32_t p = frozen_.at(i, y);
        if (pass == 1) p = (p >> 1) & 0x7F7F7F;
        // Slow path: each 8-bit channel is scaled onto the visual's mask. With a red mask of
        // 0xF800, red 255 gives 0xF800 and red 0 gives 0.
        const unsigned long pixel = ((p >> 16 & 0xFF) * visual->red_mask / 255 & visual->red_mask) |
                                    ((p >> 8 & 0xFF) * visual->green_mask / 255 & visual->green_mask) |
                                    ((p & 0xFF) * visual->blue_mask / 255 & visual->blue_mask);
        XPutPixel(x, i, y, pixel);
      }
    }
    XPutImage(d_, pass == 0 ? bright_ : dim_, gc_, x, 0, 0, 0, 0, width_, height_);
  }
  XDestroyImage(x);
  // cairo draws onto back_, so the text lands in the same buffer as the Xlib drawing.
  surface_ = cairo_xlib_surface_create(d_, back_, visual, width_, height_);
  cairo_ = cairo_create(surface_);
  layout_ = pango_cairo_create_layout(cairo_);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  pango_layout_set_font_description(layout_, font);
  pango_font_description_free(font);
  XMapRaised(d_, window_);
  // Wait until the overlay is on the screen before grabbing input.
  for (;;) {
    XEvent e;
    // Blocks until a structure event for the overlay arrives. Other events stay queued for Run.
    XWindowEvent(d_, window_, StructureNotifyMask, &e);
    if (e.type == MapNotify) break;
  }
  // Moves the grab that RunCapture took on the root over to the overlay.
  Grabs();
  Window r, c;
  int rx, ry, wx, wy;
  unsigned int m;
  // Starts from the real pointer position, so window mode highlights a window before the first
  // motion.
  if (XQueryPointer(d_, root_, &r, &c, &rx, &ry, &wx, &wy, &m)) pointer_ = {rx, ry};
}

void Overlay::Grabs() { GrabInput(d_, window_); }

// A press within kHandle of an edge returns that edge's bit. For a selection narrower than 2 *
// kHandle, both side edges can match at once: with width 10, x = s.x + 5 sets bits 1 and 4. The
// result is 0 outside the selection grown by kHandle, and always 0 in free and window modes.
int Overlay::EdgesAt(int x, int y) const {
  if (!HasSelection() || mode_ == kModeFree || mode_ == kModeWindow) return 0;
  const Rect s = Selection();
  if (x < s.x - kHandle || y < s.y - kHandle || x > s.x + s.width + kHandle ||
      y > s.y + s.height + kHandle)
    return 0;
  int edges = 0;
  if (std::abs(x - s.x) <= kHandle) edges |= 1;
  if (std::abs(y - s.y) <= kHandle) edges |= 2;
  if (std::abs(x - (s.x + s.width)) <= kHandle) edges |= 4;
  if (std::abs(y - (s.y + s.height)) <= kHandle) edges |= 8;
  return edges;
}

const TopWindow* Overlay::WindowAt(int x, int y) const {
  // windows_ is topmost first, so the first hit is the visible window.
  for (const TopWindow& w : windows_)
    if (Contains(w.rect, x, y)) return &w;
  return nullptr;
}

void Overlay::Paint() {
  // Starts from the dimmed screen. The selected part is then restored from bright_, so only the
  // selection shows at full brightness.
  XCopyArea(d_, dim_, back_, gc_, 0, 0, width_, height_, 0, 0);
  XSetForeground(d_, gc_, 0x2F8FFF);
  Rect s{};
  if (mode_ == kModeWindow) {
    // Windows can reach past the screen's edges, so the highlight is clipped to the frozen
    // picture.
    if (const TopWindow* w = WindowAt(pointer_.x, pointer_.y)) s = ClipTo(w->rect, width_, height_);
  } else if (HasSelection() || drag_ == kLasso) {
    s = mode_ == kModeFree ? BoundsOf(lasso_) : Selection();
  }
  if (!s.empty()) {
    XCopyArea(d_, bright_, back_, gc_, s.x, s.y, s.width, s.height, s.x, s.y);
    if (mode_ == kModeFree) {
      std::vector<XPoint> points;
      for (const Point& p : lasso_)
        points.push_back({static_cast<short>(p.x), static_cast<short>(p.y)});
      // Repeats the first point so the outline closes.
      if (!points.empty()) points.push_back(points.front());
      XDrawLines(d_, back_, gc_, points.data(), static_cast<int>(points.size()),
                 CoordModeOrigin);
    } else if (mode_ == kModeEllipse) {
      // XDrawArc measures angles in 64ths of a degree, so 360 * 64 draws the whole ellipse.
      XDrawArc(d_, back_, gc_, s.x, s.y, s.width, s.height, 0, 360 * 64);
      XDrawRectangle(d_, back_, gc_, s.x, s.y, s.width, s.height);
    } else {
      // XDrawRectangle covers width + 1 pixels, so starting one pixel outside keeps the frame off
      // the selected pixels.
      XDrawRectangle(d_, back_, gc_, s.x - 1, s.y - 1, s.width + 1, s.height + 1);
    }
    if (mode_ == kModeRect || mode_ == kModeEllipse || mode_ == kModeLong) {
      // Eight handles: the corners and the edge midpoints, with the centre skipped.
      for (int hx : {s.x, s.x + s.width / 2, s.x + s.width})
        for (int hy : {s.y, s.y + s.height / 2, s.y + s.height})
          if (hx != s.x + s.width / 2 || hy != s.y + s.height / 2)
            XFillRectangle(d_, back_, gc_, hx - 3, hy - 3, 6, 6);
    }
    char size[32];
    std::snprintf(size, sizeof(size), "%d × %d", s.width, s.height);
    // The size label goes above the selection when it starts more than 40 pixels down, and below
    // it otherwise.
    const Rect label{s.x, s.y > 40 ? s.y - 26 : s.y + s.height + 4, 96, 22};
    XSetForeground(d_, gc_, kText);
    XFillRectangle(d_, back_, gc_, label.x, label.y, label.width, label.height);
    DrawText(size, label, kPanel);
  }
  for (int i = 0; i < static_cast<int>(std::size(kToolbar)); ++i) {
    const Rect r = ToolbarRect(i);
    const bool current = kToolbar[i].mode == mode_;
    XSetForeground(d_, gc_, current ? kAccent : kPanel);
    XFillRectangle(d_, back_, gc_, r.x, r.y, r.width, r.height);
    XSetForeground(d_, gc_, current ? kAccent : kLine);
    XDrawRectangle(d_, back_, gc_, r.x, r.y, r.width - 1, r.height - 1);
    DrawText(kToolbar[i].label, r, current ? kPanel : kText);
  }
  // A single copy to the window, so each intermediate drawing step never reaches the screen.
  XCopyArea(d_, back_, window_, gc_, 0, 0, width_, height_, 0, 0);
}

void Overlay::DrawText(const char* text, const Rect& r, uint32_t colour) {
  if (!layout_) return;
  // Xlib drew the boxes; cairo must see them before it draws over them.
  XFlush(d_);
  // mark_dirty tells cairo that Xlib changed the surface. The flush at the end pushes cairo's
  // drawing out before Xlib copies back_.
  cairo_surface_mark_dirty(surface_);
  pango_layout_set_text(layout_, text, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  cairo_set_source_rgb(cairo_, (colour >> 16 & 0xFF) / 255.0, (colour >> 8 & 0xFF) / 255.0,
                       (colour & 0xFF) / 255.0);
  // Centres the layout: a 40-pixel-wide text in a 74-pixel button starts at r.x + 17.
  cairo_move_to(cairo_, r.x + (r.width - w) / 2, r.y + (r.height - h) / 2);
  pango_cairo_show_layout(cairo_, layout_);
  cairo_surface_flush(surface_);
}

void Overlay::SwitchMode(int mode) {
  if (mode == mode_) return;
  // A rectangle carries over between the rectangle-like modes.
  if (mode_ == kModeFree && mode != kModeFree && lasso_.size() >= 3) {
    const Rect r = BoundsOf(lasso_);
    a_ = {r.x, r.y};
    b_ = {r.x + r.width, r.y + r.height};
  }
  if (mode == kModeFree) lasso_.clear();
  mode_ = mode;
}

// Returns false without touching done_ when there is nothing to take (no window under the pointer,
// an empty selection, or a long capture that could not start), so the overlay stays open.
bool Overlay::Confirm(CaptureOutcome* outcome) {
  if (mode_ == kModeWindow) {
    const TopWindow* w = WindowAt(pointer_.x, pointer_.y);
    if (!w) return false;
    outcome->image = Crop(frozen_, w->rect);
  } else if (!HasSelection()) {
    return false;
  } else if (mode_ == kModeFree) {
    const Rect r = BoundsOf(lasso_);
    std::vector<Point> relative;
    // The lasso points are shifted to the crop's origin so the mask lines up with the cropped
    // picture.
    for (const Point& p : lasso_) relative.push_back({p.x - r.x, p.y - r.y});
    outcome->image = MaskPolygon(Crop(frozen_, r), relative);
  } else if (mode_ == kModeEllipse) {
    outcome->image = MaskEllipse(Crop(frozen_, Selection()));
  } else if (mode_ == kModeLong) {
    if (!LongCapture(outcome)) return false;
  } else {
    outcome->image = Crop(frozen_, Selection());
  }
  outcome->confirmed = !outcome->image.empty();
  done_ = true;
  return true;
}

void Overlay::Press(int x, int y, Time time) {
  pointer_ = {x, y};
  // Two presses less than 400 ms apart and under 4 pixels apart count as a double click.
  const bool double_click = time - last_press_ < 400 && std::abs(x - last_press_at_.x) < 4 &&
                            std::abs(y - last_press_at_.y) < 4;
  last_press_ = time;
  last_press_at_ = {x, y};
  const int tool = ToolbarAt(x, y);
  // A press on the toolbar is handled there and never starts a drag.
  if (tool >= 0) {
    const int mode = kToolbar[tool].mode;
    if (mode == -1) done_ = true;
    else if (mode == 0) confirmed_ = true;
    else SwitchMode(mode);
    return;
  }
  if (mode_ == kModeWindow) {
    confirmed_ = true;  // a click takes the window under the pointer
    return;
  }
  if (double_click && HasSelection() && Contains(Selection(), x, y)) {
    confirmed_ = true;
    return;
  }
  if (mode_ == kModeFree) {
    // A new press replaces any earlier lasso with a single starting point.
    lasso_.assign(1, {x, y});
    drag_ = kLasso;
    return;
  }
  // Near an edge the press resizes, inside the selection it moves it, and anywhere else it starts
  // a new rectangle from a single point.
  edges_ = EdgesAt(x, y);
  drag_from_ = {x, y};
  if (edges_) {
    drag_ = kResize;
  } else if (HasSelection() && Contains(Selection(), x, y)) {
    drag_ = kMove;
  } else {
    a_ = b_ = {x, y};
    drag_ = kNew;
  }
}

void Overlay::Motion(int x, int y) {
  pointer_ = {x, y};
  switch (drag_) {
    case kNew:
      b_ = {x, y};
      break;
    case kLasso:
      // Consecutive duplicate points are skipped, so a still pointer adds nothing to the lasso.
      if (lasso_.empty() || lasso_.back().x != x || lasso_.back().y != y) lasso_.push_back({x, y});
      break;
    case kMove: {
      const int dx = x - drag_from_.x, dy = y - drag_from_.y;
      a_ = {a_.x + dx, a_.y + dy};
      b_ = {b_.x + dx, b_.y + dy};
      drag_from_ = {x, y};
      break;
    }
    case kResize: {
      // Rebuilds the corners from the current selection, with the grabbed edges set to the
      // pointer, so a_ and b_ become top-left and bottom-right.
      Rect s = Selection();
      int x0 = s.x, y0 = s.y, x1 = s.x + s.width, y1 = s.y + s.height;
      if (edges_ & 1) x0 = x;
      if (edges_ & 2) y0 = y;
      if (edges_ & 4) x1 = x;
      if (edges_ & 8) y1 = y;
      a_ = {x0, y0};
      b_ = {x1, y1};
      break;
    }
    case kNone:
      break;
  }
}

void Overlay::Release(int x, int y) {
  // Applies the release position as a last motion for the rectangle drags. The lasso instead gets
  // the position as a closing point.
  if (drag_ != kNone && drag_ != kLasso) Motion(x, y);
  if (drag_ == kLasso && (lasso_.empty() || lasso_.back().x != x || lasso_.back().y != y))
    lasso_.push_back({x, y});
  drag_ = kNone;
}

void Overlay::Key(XKeyEvent* e) {
  // Index 0 gives the unshifted keysym, so Shift+1 still reads as XK_1.
  const KeySym key = XLookupKeysym(e, 0);
  const bool shift = e->state & ShiftMask;
  const int step = (e->state & ControlMask) ? 10 : 1;
  int dx = 0, dy = 0;
  switch (key) {
    case XK_Escape:
      done_ = true;
      return;
    case XK_Return:
    case XK_KP_Enter:
      confirmed_ = true;
      return;
    case XK_1: case XK_2: case XK_3: case XK_4: case XK_5: case XK_6:
      // The keysyms XK_1 to XK_6 are consecutive, so key 3 gives kFirstMode + 2. This matches the
      // digits on the toolbar labels.
      SwitchMode(kFirstMode + static_cast<int>(key - XK_1));
      return;
    case XK_space:
      // The keyboard's press and release at the pointer.
      if (drag_ == kNone) Press(pointer_.x, pointer_.y, 0);
      else Release(pointer_.x, pointer_.y);
      return;
    case XK_Left: dx = -step; break;
    case XK_Right: dx = step; break;
    case XK_Up: dy = -step; break;
    case XK_Down: dy = step; break;
    default:
      return;
  }
  // Once a selection exists, the arrows move it and Shift+arrows move its far corner. Otherwise
  // they move the pointer.
  if (drag_ == kNone && HasSelection() && mode_ != kModeFree && mode_ != kModeWindow) {
    if (shift) {
      b_ = {b_.x + dx, b_.y + dy};  // resize by the far corner
    } else {
      a_ = {a_.x + dx, a_.y + dy};
      b_ = {b_.x + dx, b_.y + dy};
    }
    return;
  }
  // Clamped so the pointer stays on the screen.
  pointer_ = {std::clamp(pointer_.x + dx, 0, width_ - 1), std::clamp(pointer_.y + dy, 0, height_ - 1)};
  XWarpPointer(d_, None, root_, 0, 0, 0, 0, pointer_.x, pointer_.y);
  // The warp's own motion events arrive after keys already queued and would
  // take the pointer back to an older place: the keyboard's position counts.
  XSync(d_, False);
  XEvent stale;
  while (XCheckTypedWindowEvent(d_, window_, MotionNotify, &stale)) {
  }
  // Treats the warp as a pointer motion, so a drag started with the space bar follows the keys.
  Motion(pointer_.x, pointer_.y);
}

// Scrolls the selected region with wheel events and stitches the frames.
bool Overlay::LongCapture(CaptureOutcome* outcome) {
  // Clipped so every grab stays inside the root window.
  const Rect region = ClipTo(Selection(), width_, height_);
  if (region.empty()) return false;
  // The pointer is released and the overlay unmapped so the fake wheel events reach the window
  // beneath. XSync makes sure the unmap has taken effect before the first grab.
  XUngrabPointer(d_, CurrentTime);
  XUnmapWindow(d_, window_);
  XSync(d_, False);
  // The keyboard stays with this client so Escape or Enter can stop the scrolling.
  XGrabKeyboard(d_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  int shm_major, shm_minor;
  Bool pixmaps;
  const bool shm = XShmQueryVersion(d_, &shm_major, &shm_minor, &pixmaps);
  // A frame once the screen has settled: two grabs in a row alike.
  auto settled = [&](const Image* differ_from, int budget_ms) {
    Image last = Grab(d_, region, shm);
    const auto end = Clock::now() + std::chrono::milliseconds(budget_ms);
    bool changed = !differ_from || last.pixels != differ_from->pixels;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(changed ? 30 : 15));
      Image next = Grab(d_, region, shm);
      if (next.pixels == last.pixels && changed) return next;
      if (differ_from && next.pixels != differ_from->pixels) changed = true;
      last = std::move(next);
    }
    return last;
  };
  Image previous = settled(nullptr, 300);
  Image result = previous;
  const Point centre{region.x + region.width / 2, region.y + region.height / 2};
  // Puts the pointer at the region's centre, so the wheel scrolls whatever lies under it.
  XTestFakeMotionEvent(d_, DefaultScreen(d_), centre.x, centre.y, CurrentTime);
  bool stop = false;
  for (int step = 0; step < 500 && !stop; ++step) {
    // Button 5 is the wheel's downward step, sent as a press followed by a release.
    XTestFakeButtonEvent(d_, 5, True, CurrentTime);
    XTestFakeButtonEvent(d_, 5, False, CurrentTime);
    XFlush(d_);
    Image next = settled(&previous, 700);
    const int offset = FindScrollOffset(previous, next);
    if (offset <= 0) break;  // the end of the content, or a change that is no scroll
    AppendRows(&result, next, offset);
    previous = std::move(next);
    // Drains the queue between steps. Only key presses matter; all other events are dropped.
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != KeyPress) continue;
      const KeySym key = XLookupKeysym(&e.xkey, 0);
      if (key == XK_Escape || key == XK_Return || key == XK_KP_Enter) stop = true;
    }
  }
  XUngrabKeyboard(d_, CurrentTime);
  // Even when nothing scrolled, the result holds the first settled frame.
  outcome->image = std::move(result);
  return true;
}

bool Overlay::Run(CaptureOutcome* outcome) {
  Open();
  Paint();
  // Each handled event may set confirmed_ or done_. Repainting waits until the queue is empty, so
  // a burst of events causes only one redraw.
  while (!done_) {
    XEvent e;
    XNextEvent(d_, &e);
    switch (e.type) {
      case Expose:
        break;
      case ButtonPress:
        if (e.xbutton.button == Button1) Press(e.xbutton.x_root, e.xbutton.y_root, e.xbutton.time);
        else if (e.xbutton.button == Button3) done_ = true;
        break;
      case MotionNotify: {
        // Only the newest position counts, except for the lasso's outline.
        while (mode_ != kModeFree && XCheckTypedWindowEvent(d_, window_, MotionNotify, &e)) {
        }
        Motion(e.xmotion.x_root, e.xmotion.y_root);
        break;
      }
      case ButtonRelease:
        if (e.xbutton.button == Button1) Release(e.xbutton.x_root, e.xbutton.y_root);
        break;
      case KeyPress:
        Key(&e.xkey);
        break;
      default:
        // Unhandled event types skip the checks and the repaint below.
        continue;
    }
    // Full-screen mode, chosen from the toolbar or with key 5, takes the frozen screen at once.
    if (mode_ == kModeFull) {
      outcome->image = frozen_;
      outcome->confirmed = true;
      done_ = true;
    }
    if (confirmed_) {
      confirmed_ = false;
      // If Confirm fails, the loop simply continues and the user can adjust the selection.
      Confirm(outcome);
    }
    if (!done_ && XPending(d_) == 0) Paint();
  }
  // Reports the mode in use when the loop ended, also after a cancel.
  outcome->mode = mode_;
  return true;
}

}  // namespace

bool RunCapture(int mode, CaptureOutcome* outcome) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const int screen = DefaultScreen(d);
  // The grab covers the whole root window.
  const Rect all{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  int major, minor;
  Bool pixmaps;
  const bool shm = XShmQueryVersion(d, &major, &minor, &pixmaps);
  // Input is ours before anything slow happens: presses and keys made while
  // the overlay is still being built wait in our queue (they carry root
  // coordinates, as the overlay's own do) instead of reaching the window
  // beneath.
  if (mode != kModeFull) GrabInput(d, RootWindow(d, screen));
  // The one grab every mode works from.
  Image frozen = Grab(d, all, shm);
  // When the screen grab fails, it returns false with outcome untouched, as the header promises.
  if (frozen.empty()) {
    XCloseDisplay(d);
    return false;
  }
  // Full-screen mode needs no overlay, so it returns right after the grab.
  if (mode == kModeFull) {
    outcome->mode = mode;
    outcome->confirmed = true;
    outcome->image = std::move(frozen);
    XCloseDisplay(d);
    return true;
  }
  PauseBeforeOverlay();
  {
    // The inner scope makes the overlay free its X resources before the display is closed.
    Overlay overlay(d, mode, std::move(frozen));
    overlay.Run(outcome);
  }
  XCloseDisplay(d);
  return true;
}

}  // namespace tovu::capture
