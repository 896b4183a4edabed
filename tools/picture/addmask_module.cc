// Watermarks on pictures: a text (drawn by libvips through Pango) and/or a
// picture, turned, at a corner, the centre or tiled over the whole picture,
// with an opacity.
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "tools/frame/safe_output.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

namespace {

// Settings shared by both overlays. Place matches position by substring, opacity is the percent
// option over 100 (40 gives 0.4), and angle goes to Turned in degrees.
struct Mark {
  std::string position;
  double opacity = 0.4;  // 0..1
  double angle = 0;      // degrees, counter-clockwise
};

// RGBA overlay of |text| in |rgb| at |size| pixels, alpha scaled by opacity.
Image TextOverlay(const std::string& text, int size, const double rgb[3], double opacity) {
  // vips_text reads its text as Pango markup, so characters such as "<" and "&" are escaped to be
  // drawn as themselves. The escaped copy is freed as soon as vips_text has used it.
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string font = "sans bold " + std::to_string(size);
  VipsImage* mask = nullptr;
  // 72 dots per inch: the font's points are pixels.
  int rc = vips_text(&mask, escaped, "font", font.c_str(), "dpi", 72, nullptr);
  g_free(escaped);
  if (rc) return nullptr;
  Image text_mask(mask);
  // A three-band image the size of the mask, every pixel holding |rgb|; the letters' shape comes
  // only from the alpha band below.
  VipsImage* colour = vips_image_new_from_image(text_mask.get(), rgb, 3);
  if (!colour) return nullptr;
  Image colour_owned(colour);
  VipsImage* alpha = nullptr;
  // Alpha is the mask's ink scaled by opacity: a fully inked pixel at opacity 0.4 gets 255 × 0.4 =
  // 102, and antialiased edges fade in proportion.
  if (vips_linear1(text_mask.get(), &alpha, opacity, 0, "uchar", TRUE, nullptr)) return nullptr;
  Image alpha_owned(alpha);
  VipsImage* joined = nullptr;
  if (vips_bandjoin2(colour_owned.get(), alpha_owned.get(), &joined, nullptr)) return nullptr;
  Image overlay(joined);
  VipsImage* copy = nullptr;
  // The interpretation is set to sRGB so that the later rotate and composite read the four bands
  // as colour plus alpha.
  if (vips_copy(overlay.get(), &copy, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
  return Image(copy);
}

// RGBA overlay of the picture in |path|, |width| pixels wide.
Image PictureOverlay(const std::string& path, int width, double opacity, ItemResult* failure) {
  Image picture = LoadPicture(path, failure);
  if (!picture) return nullptr;
  const double white[3] = {255, 255, 255};
  Image rgb = ToSrgb8(picture.get(), true, white);
  if (!rgb) return nullptr;
  // A picture without alpha gets an opaque band of 255, so the opacity step below always has a
  // fourth band to scale.
  if (!vips_image_hasalpha(rgb.get())) {
    VipsImage* with_alpha = nullptr;
    if (vips_bandjoin_const1(rgb.get(), &with_alpha, 255, nullptr)) return nullptr;
    rgb.reset(with_alpha);
  }
  VipsImage* sized = nullptr;
  // The scale is the wanted width over the picture's own, used for both axes: a 400-pixel-wide
  // logo asked for at 250 pixels is resized by 0.625 and keeps its shape.
  if (vips_resize(rgb.get(), &sized, static_cast<double>(width) / vips_image_get_width(rgb.get()),
                  nullptr))
    return nullptr;
  Image resized(sized);
  // Per band out = a × in + b, so the colour bands pass unchanged and only alpha is multiplied by
  // opacity; parts that were already transparent stay so.
  const double a[4] = {1, 1, 1, opacity}, b[4] = {0, 0, 0, 0};
  VipsImage* faded = nullptr;
  if (vips_linear(resized.get(), &faded, a, b, 4, "uchar", TRUE, nullptr)) return nullptr;
  return Image(faded);
}

Image Turned(Image overlay, double angle) {
  // Angles under a hundredth of a degree skip the rotate, which would otherwise resample the
  // overlay and enlarge its canvas.
  if (std::fabs(angle) < 0.01) return overlay;
  // The corners a rotate adds are filled with fully transparent RGBA, so the turned mark has no
  // box around it.
  const double clear[4] = {0, 0, 0, 0};
  VipsArrayDouble* background = vips_array_double_new(clear, 4);
  VipsImage* turned = nullptr;
  // libvips turns clockwise.
  int rc = vips_rotate(overlay.get(), &turned, -angle, "background", background, nullptr);
  vips_area_unref(VIPS_AREA(background));
  if (rc) return nullptr;
  return Image(turned);
}

// |overlay| placed on |base| (RGBA) as |mark| says.
Image Place(VipsImage* base, VipsImage* overlay, const Mark& mark) {
  const int bw = vips_image_get_width(base), bh = vips_image_get_height(base);
  const int ow = vips_image_get_width(overlay), oh = vips_image_get_height(overlay);
  // The distance from the picture's edge is 3% of its shorter side, at least 4 pixels: 2000×1000
  // gives 30, 100×80 gives 4.
  const int margin = std::max(4, std::min(bw, bh) * 3 / 100);
  VipsImage* out = nullptr;
  if (mark.position == "tile") {
    // One cell: the mark with a gap around it, repeated over the picture.
    const int gap = std::max(margin, std::min(ow, oh) / 2);
    VipsImage* cell = nullptr;
    const double clear[4] = {0, 0, 0, 0};
    VipsArrayDouble* background = vips_array_double_new(clear, 4);
    // The overlay sits at (gap/2, gap/2) inside a transparent cell gap pixels wider and taller
    // than itself, so neighbouring copies are gap apart.
    int rc = vips_embed(overlay, &cell, gap / 2, gap / 2, ow + gap, oh + gap, "extend",
                        VIPS_EXTEND_BACKGROUND, "background", background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    if (rc) return nullptr;
    Image cell_owned(cell);
    VipsImage *tiled = nullptr, *cropped = nullptr;
    // One extra cell each way covers the remainder of the division: a 1000-pixel-wide base with
    // 300-pixel cells gets 4 across, 1200 pixels, cropped back to 1000.
    if (vips_replicate(cell, &tiled, bw / (ow + gap) + 1, bh / (oh + gap) + 1, nullptr)) return nullptr;
    Image tiled_owned(tiled);
    if (vips_crop(tiled, &cropped, 0, 0, bw, bh, nullptr)) return nullptr;
    Image cropped_owned(cropped);
    if (vips_composite2(base, cropped, &out, VIPS_BLEND_MODE_OVER, nullptr)) return nullptr;
    return Image(out);
  }
  // Centred by default; each keyword found moves one axis, so "bottom-right" sets both, while
  // "center" or any other string leaves the mark in the middle.
  int x = (bw - ow) / 2, y = (bh - oh) / 2;
  const std::string& p = mark.position;
  if (p.find("left") != std::string::npos) x = margin;
  if (p.find("right") != std::string::npos) x = bw - ow - margin;
  if (p.find("top") != std::string::npos) y = margin;
  if (p.find("bottom") != std::string::npos) y = bh - oh - margin;
  if (vips_composite2(base, overlay, &out, VIPS_BLEND_MODE_OVER, "x", x, "y", y, nullptr)) return nullptr;
  return Image(out);
}

ItemResult AddMask(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string text = job.option("text"), image_path = job.option("image");
  if (text.empty() && image_path.empty())
    return ItemResult::Fail(ErrorKind::kBadInput, "请填写水印文字或选择水印图片");
  double rgb[3];
  if (!ParseColour(job.option("colour"), rgb))
    return ItemResult::Fail(ErrorKind::kBadInput, "文字颜色写法不对：" + job.option("colour"));
  Mark mark{job.option("position"), job.int_option("opacity") / 100.0, double(job.int_option("angle"))};
  ItemResult failure;
  Image picture = LoadPicture(input, &failure);
  if (!picture) return failure;
  // Recorded before conversion, so the end can tell whether the alpha band added here belongs in
  // the output.
  const bool had_alpha = vips_image_hasalpha(picture.get());
  const double white[3] = {255, 255, 255};
  Image base = ToSrgb8(picture.get(), true, white);
  // Place takes an RGBA base, so a picture without alpha gets an opaque band; a failed join
  // empties base and is reported just below.
  if (base && !had_alpha) {
    VipsImage* with_alpha = nullptr;
    if (vips_bandjoin_const1(base.get(), &with_alpha, 255, nullptr) == 0) base.reset(with_alpha);
    else base.reset();
  }
  if (!base) return VipsFailure(input, job);
  const int width = vips_image_get_width(base.get());
  if (!image_path.empty()) {
    // The picture mark's width is the scale option's percent of the base width, at least 1 pixel:
    // a 2000-pixel base at 25 gives 500.
    const int mark_width = std::max(1, width * job.int_option("scale") / 100);
    Image overlay = PictureOverlay(image_path, mark_width, mark.opacity, &failure);
    if (!overlay) {
      // A non-ok failure means the mark picture itself could not be loaded, reported with its own
      // message; otherwise the failure came from libvips.
      if (!failure.ok()) return ItemResult::Fail(ErrorKind::kBadInput, "水印图片：" + failure.message);
      return VipsFailure(image_path, job);
    }
    overlay = Turned(std::move(overlay), mark.angle);
    // Place gets the current base and its result replaces it, so when both marks are asked for the
    // text is composited over the picture mark.
    if (!overlay || !(base = Place(base.get(), overlay.get(), mark))) return VipsFailure(input, job);
  }
  if (!text.empty()) {
    int size = job.int_option("size");
    // Size 0 means automatic: a sixteenth of the base width, at least 12 pixels, so a
    // 1600-pixel-wide picture gets 100-pixel text.
    if (size == 0) size = std::max(12, width / 16);
    Image overlay = Turned(TextOverlay(text, size, rgb, mark.opacity), mark.angle);
    if (!overlay || !(base = Place(base.get(), overlay.get(), mark))) return VipsFailure(input, job);
  }
  SaveOptions o;
  o.format = SameFormatAs(input);
  o.quality = 92;
  // Only an input that had no alpha band of its own goes through ToSrgb8 again with false before
  // saving; one with alpha is saved as composited.
  if (!had_alpha) {
    Image flat = ToSrgb8(base.get(), false, white);
    if (!flat) return VipsFailure(input, job);
    base = std::move(flat);
  }
  if (!SaveOutput(base.get(), o, job, OutputStem(input, "水印"), &failure)) return failure;
  return ItemResult::Done();
}

}  // namespace

ModuleSpec AddMaskModule() {
  ModuleSpec m;
  m.id = "pic_addmask";
  m.action = "水印";
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  m.options = {
      {"text", "水印文字", OptionType::kText, "", 0, 0, {}},
      {"image", "水印图片", OptionType::kFile, "", 0, 0, {}},
      {"position", "位置", OptionType::kChoice, "bottom-right", 0, 0,
       {"center", "top-left", "top-right", "bottom-left", "bottom-right", "tile"},
       {"居中", "左上", "右上", "左下", "右下", "平铺"}},
      {"opacity", "不透明度（%）", OptionType::kInteger, "40", 1, 100, {}},
      {"angle", "角度（逆时针）", OptionType::kInteger, "0", -180, 180, {}},
      {"size", "文字大小（像素，0 为自动）", OptionType::kInteger, "0", 0, 2000, {}},
      {"colour", "文字颜色", OptionType::kText, "white", 0, 0, {}},
      {"scale", "图片宽度（原图宽的%）", OptionType::kInteger, "25", 1, 100, {}},
  };
  m.run = AddMask;
  // An empty string means the runtime is ready; otherwise it names the package to install.
  m.missing_runtime = [] { return StartVips() ? std::string() : std::string("libvips42"); };
  return m;
}

}  // namespace tovu::tools::picture
