// Resizing, repair, mosaic, crop, joining and colour picking: pic_zoom,
// pic_fix, pic_mosaic, pic_cut, pic_merge and pic_drawcolor. Geometry goes
// through libvips (transparency kept); pixel work through OpenCV.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "tools/frame/safe_output.h"
#include "tools/picture/opencv_support.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

namespace {

// Results larger than this are refused rather than left to run out of memory.
constexpr double kMaxSide = 30000;
// Both limits apply to the result: 25000×20000 stays under 30000 per side but is 500 million
// pixels and is refused.
constexpr double kMaxPixels = 400e6;

// Empty when libvips started; otherwise the package name the modules report as missing.
std::string MissingVips() { return StartVips() ? std::string() : std::string("libvips42"); }

ItemResult Cancelled() { return ItemResult::Fail(ErrorKind::kCancelled, "已取消"); }

std::string SizeText(int w, int h) { return std::to_string(w) + "×" + std::to_string(h); }

// Saves |image| in the input's own format where it can be written back.
ItemResult SaveLike(VipsImage* image, const std::string& input, Job& job, const std::string& action) {
  SaveOptions o;
  o.format = SameFormatAs(input);
  o.quality = 92;
  ItemResult failure;
  if (!SaveOutput(image, o, job, OutputStem(input, action), &failure)) return failure;
  return ItemResult::Done();
}

// --- pic_zoom ---------------------------------------------------------------

ItemResult Zoom(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  ItemResult failure;
  Image image = LoadPicture(input, &failure);
  if (!image) return failure;
  const double w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
  const int want_w = job.int_option("width"), want_h = job.int_option("height");
  // Neither width nor height given: the percent applies to both axes, so 200 doubles the picture.
  double sx = job.int_option("percent") / 100.0, sy = sx;
  // With both sizes the axes scale independently and the aspect may change; with one, the other
  // axis follows in proportion, so 800×600 asked for 400 wide becomes 400×300.
  if (want_w > 0 && want_h > 0) {
    sx = want_w / w;
    sy = want_h / h;
  } else if (want_w > 0) {
    sx = sy = want_w / w;
  } else if (want_h > 0) {
    sx = sy = want_h / h;
  }
  // Sizes are rounded before checking, so a 3-pixel picture at 10% gives 0.3, rounds to 0 and is
  // refused.
  const double out_w = std::round(w * sx), out_h = std::round(h * sy);
  if (out_w < 1 || out_h < 1)
    return ItemResult::Fail(ErrorKind::kBadInput, "缩放后不到 1 个像素");
  if (out_w > kMaxSide || out_h > kMaxSide || out_w * out_h > kMaxPixels)
    return ItemResult::Fail(ErrorKind::kBadInput,
                            "放大后 " + SizeText(static_cast<int>(out_w), static_cast<int>(out_h)) +
                                " 太大（每边最多 30000 像素）");
  VipsImage* resized = nullptr;
  // vscale gives the vertical factor separately, which the both-sizes case needs; Lanczos3 is the
  // kernel the zoom notice promises.
  if (vips_resize(image.get(), &resized, sx, "vscale", sy, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
    return VipsFailure(input, job);
  Image owned(resized);
  // resized is still owned by |owned| until this function returns, so it stays valid for the size
  // message below.
  ItemResult result = SaveLike(resized, input, job, "放大");
  if (result.ok())
    result.message = SizeText(static_cast<int>(w), static_cast<int>(h)) + " → " +
                     SizeText(vips_image_get_width(resized), vips_image_get_height(resized));
  return result;
}

// --- pic_fix ----------------------------------------------------------------

// Each channel stretched so its darkest and brightest 0.5% reach 0 and 255.
void AutoLevels(cv::Mat& bgr) {
  std::vector<cv::Mat> channels;
  cv::split(bgr, channels);
  for (cv::Mat& c : channels) {
    int histogram[256] = {};
    for (int y = 0; y < c.rows; ++y) {
      const uint8_t* row = c.ptr<uint8_t>(y);
      for (int x = 0; x < c.cols; ++x) ++histogram[row[x]];
    }
    const long long clip = static_cast<long long>(c.total()) / 200;
    int lo = 0, hi = 255;
    for (long long seen = 0; lo < 255 && (seen += histogram[lo]) <= clip;) ++lo;
    for (long long seen = 0; hi > 0 && (seen += histogram[hi]) <= clip;) --hi;
    // A channel whose kept range is under 8 levels is left as it is rather than stretched into
    // banding.
    if (hi - lo < 8) continue;  // a flat channel has nothing to stretch
    // Scale 255/(hi-lo) and offset -lo·255/(hi-lo): with lo 20 and hi 220 the scale is 1.275, so
    // 20 becomes 0 and 220 becomes 255.
    c.convertTo(c, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
  }
  cv::merge(channels, bgr);
}

// The steps run in a fixed order: denoise, auto levels, contrast, sharpen; progress is reported
// halfway after denoising, with a chance to cancel there.
ItemResult Fix(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guarded(input, [&] {
    cv::Mat bgr;
    ItemResult loaded = LoadMat(input, job, &bgr);
    if (!loaded.ok()) return loaded;
    const int denoise = job.int_option("denoise");
    if (denoise > 0) {
      // The option's 0..100 becomes a filter strength of 0..15; the default 30 gives 4.5, used for
      // both the brightness and the colour parts.
      const float strength = denoise * 0.15f;
      cv::fastNlMeansDenoisingColored(bgr, bgr, strength, strength, 7, 21);
    }
    if (job.cancelled()) return Cancelled();
    job.Progress(0.5);
    if (job.option("levels") == "yes") AutoLevels(bgr);
    if (const int contrast = job.int_option("contrast"); contrast > 0) {
      // Contrast pivots on mid-grey: gain 1 + c/100 and offset 128·(1 − gain) keep 128 fixed, so
      // at 20 the gain is 1.2, the offset −25.6, and 200 becomes 214.4.
      const double gain = 1 + contrast / 100.0;
      bgr.convertTo(bgr, CV_8U, gain, 128 * (1 - gain));
    }
    if (const int sharpen = job.int_option("sharpen"); sharpen > 0) {
      cv::Mat blurred;
      cv::GaussianBlur(bgr, blurred, cv::Size(), 1.5);
      // Unsharp masking: out = (1 + a)·picture − a·blurred with a = sharpen/50, so the default 30
      // adds 0.6 of the detail a 1.5-sigma blur removes.
      const double amount = sharpen / 50.0;
      cv::addWeighted(bgr, 1 + amount, blurred, -amount, 0, bgr);
    }
    Image out = FromMat(bgr);
    if (!out) return VipsFailure(input, job);
    return SaveLike(out.get(), input, job, "修复");
  });
}

// --- pic_mosaic -------------------------------------------------------------

// "x,y,w,h;x,y,w,h..." (empty: none).
bool ParseRects(const std::string& text, std::vector<cv::Rect>* rects) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    cv::Rect r;
    if (!ParseRect(text.substr(start, end - start), &r)) return false;
    rects->push_back(r);
    start = end + 1;
  }
  return true;
}

// Walks the area in block-sized cells and fills each with its mean colour; cells at the right and
// bottom edges are cut to the area, so a 50-pixel width with block 16 gives cells 16, 16, 16 and 2
// wide.
void Pixelate(cv::Mat& bgr, const cv::Rect& area, int block) {
  for (int y = area.y; y < area.y + area.height; y += block)
    for (int x = area.x; x < area.x + area.width; x += block) {
      cv::Rect cell(x, y, std::min(block, area.x + area.width - x), std::min(block, area.y + area.height - y));
      bgr(cell).setTo(cv::mean(bgr(cell)));
    }
}

// Blocks averaged over |bgr|'s cells, written only where |mask| is set.
void PixelateMasked(cv::Mat& bgr, const cv::Mat& mask, int block) {
  // Only the bounding box of the painted pixels is worked on; an empty mask gives an empty box and
  // nothing changes.
  const cv::Rect area = cv::boundingRect(mask);
  if (area.area() == 0) return;
  cv::Mat blocks = bgr(area).clone();
  Pixelate(blocks, cv::Rect(0, 0, area.width, area.height), block);
  // The averages are taken over whole cells of the box, unpainted pixels included, but only pixels
  // set in the mask are written back.
  blocks.copyTo(bgr(area), mask(area));
}

ItemResult Mosaic(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  // find_last_of gives npos when there is no '/', and npos + 1 wraps to 0, so a bare file name is
  // used whole.
  const std::string name = input.substr(input.find_last_of('/') + 1);
  std::vector<cv::Rect> rects;
  if (!ParseRects(job.option("rect"), &rects))
    return ItemResult::Fail(ErrorKind::kBadInput, "区域写法不对：rect=x,y,宽,高（多个用 ; 分隔）");
  const bool faces = job.option("faces") == "yes";
  const bool painted = !job.option("strokes").empty();
  // Checked before loading so a job with nothing to hide fails without reading the picture.
  if (rects.empty() && !faces && !painted)
    return ItemResult::Fail(ErrorKind::kBadInput, name + " 没有涂抹要打码的区域（或选择自动打码人脸）");
  return Guarded(input, [&] {
    cv::Mat bgr;
    ItemResult loaded = LoadMat(input, job, &bgr);
    if (!loaded.ok()) return loaded;
    const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
    // A rectangle equals its intersection with the picture only when it lies wholly inside, so one
    // sticking out is refused rather than clipped.
    for (const cv::Rect& r : rects)
      if ((r & whole) != r)
        return ItemResult::Fail(ErrorKind::kBadInput, "区域超出图片（图片为 " + SizeText(bgr.cols, bgr.rows) + "）");
    cv::Mat strokes = StrokeMask(job, "strokes", bgr.size());
    // Strokes were given but none landed on the picture, and nothing else was asked for.
    if (painted && !faces && rects.empty() && cv::countNonZero(strokes) == 0)
      return ItemResult::Fail(ErrorKind::kBadInput, name + " 涂抹的区域不在图片内");
    size_t found = 0;
    if (faces) {
      std::vector<cv::Rect> detected = DetectFaces(bgr, 20);
      found = detected.size();
      rects.insert(rects.end(), detected.begin(), detected.end());
    }
    // Only face detection was asked for and it found none: the item ends as done with a message
    // and no output file.
    if (rects.empty() && cv::countNonZero(strokes) == 0) return ItemResult::Done("没有找到人脸，没有生成文件");
    int block = job.int_option("block");
    // Automatic block size is a fortieth of the shorter side, at least 8 pixels: 1920×1080 gives
    // 27.
    if (block <= 0) block = std::max(8, std::min(bgr.cols, bgr.rows) / 40);
    for (const cv::Rect& r : rects) Pixelate(bgr, r, block);
    PixelateMasked(bgr, strokes, block);
    Image out = FromMat(bgr);
    if (!out) return VipsFailure(input, job);
    ItemResult result = SaveLike(out.get(), input, job, "马赛克");
    if (result.ok() && faces) result.message = "找到 " + std::to_string(found) + " 张人脸";
    return result;
  });
}

// --- pic_cut ----------------------------------------------------------------

// The largest rectangle of |ratio| ("4:3") centred in |area|; |area| itself
// for "free".
bool FitRatio(const std::string& ratio, cv::Rect area, cv::Rect* out) {
  if (ratio == "free") {
    *out = area;
    return true;
  }
  int a = 0, b = 0;
  if (std::sscanf(ratio.c_str(), "%d:%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  int w = area.width, h = static_cast<int>(std::lround(static_cast<double>(w) * b / a));
  if (h > area.height) {
    h = area.height;
    w = static_cast<int>(std::lround(static_cast<double>(h) * a / b));
  }
  if (w < 1 || h < 1) return false;
  *out = cv::Rect(area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h);
  return true;
}

ItemResult Cut(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string ratio = job.option("ratio");
  cv::Rect area;
  const bool has_rect = !job.option("rect").empty();
  if (has_rect && !ParseRect(job.option("rect"), &area))
    return ItemResult::Fail(ErrorKind::kBadInput, "区域写法不对：rect=x,y,宽,高（像素）");
  // Free cropping needs a rectangle; refused before the picture is loaded.
  if (!has_rect && ratio == "free")
    return ItemResult::Fail(ErrorKind::kBadInput, "请给出裁剪区域 rect=x,y,宽,高，或选择一个比例");
  ItemResult failure;
  Image image = LoadPicture(input, &failure);
  if (!image) return failure;
  const cv::Rect whole(0, 0, vips_image_get_width(image.get()), vips_image_get_height(image.get()));
  // With a ratio but no rectangle, the ratio is fitted to the whole picture.
  if (!has_rect) area = whole;
  if ((area & whole) != area)
    return ItemResult::Fail(ErrorKind::kBadInput, "区域超出图片（图片为 " + SizeText(whole.width, whole.height) + "）");
  cv::Rect crop;
  if (!FitRatio(ratio, area, &crop)) return ItemResult::Fail(ErrorKind::kBadInput, "区域太小");
  VipsImage* part = nullptr;
  if (vips_extract_area(image.get(), &part, crop.x, crop.y, crop.width, crop.height, nullptr))
    return VipsFailure(input, job);
  Image owned(part);
  ItemResult result = SaveLike(part, input, job, "裁剪");
  if (result.ok()) result.message = SizeText(crop.width, crop.height);
  return result;
}

// --- pic_merge --------------------------------------------------------------

ItemResult Merge(const std::vector<std::string>& inputs, Job& job) {
  const std::string& first = inputs.front();
  if (inputs.size() < 2) return ItemResult::Fail(ErrorKind::kBadInput, "至少需要两张图片");
  double bg[3];
  if (!ParseColour(job.option("background"), bg))
    return ItemResult::Fail(ErrorKind::kBadInput, "背景色写法不对：" + job.option("background"));
  const bool across = job.option("direction") == "horizontal";
  std::vector<Image> pictures;
  // Every later picture is scaled to this side by side/own, so a 400-pixel-tall picture after an
  // 800-pixel first one is doubled when joining across.
  int side = 0;  // the first picture's height (across) or width (down)
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (job.cancelled()) return Cancelled();
    ItemResult failure;
    Image image = LoadPicture(inputs[i], &failure);
    if (!image) return failure;
    // Pictures are converted to 8-bit sRGB with the background colour before joining, so all share
    // one band layout.
    image = ToSrgb8(image.get(), false, bg);
    if (!image) return VipsFailure(inputs[i], job);
    const int own = across ? vips_image_get_height(image.get()) : vips_image_get_width(image.get());
    if (i == 0) side = own;
    if (own != side) {
      VipsImage* scaled = nullptr;
      if (vips_resize(image.get(), &scaled, static_cast<double>(side) / own, "kernel", VIPS_KERNEL_LANCZOS3,
                      nullptr))
        return VipsFailure(inputs[i], job);
      image.reset(scaled);
    }
    pictures.push_back(std::move(image));
  }
  // Joined one by one: a grid join would give every picture the widest
  // one's cell.
  VipsArrayDouble* background = vips_array_double_new(bg, 3);
  // The first picture becomes the growing result; each join replaces it with one more picture
  // added, each keeping its own size instead of a common cell.
  Image joined = std::move(pictures.front());
  for (size_t i = 1; i < pictures.size(); ++i) {
    VipsImage* next = nullptr;
    // expand lets the result take the larger size across the join, and shim puts spacing pixels
    // between pictures; both gaps are filled with the background colour.
    if (vips_join(joined.get(), pictures[i].get(), &next,
                  across ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL, "expand", TRUE, "shim",
                  job.int_option("spacing"), "background", background, nullptr)) {
      // The background array is released on this failure path as well as after the loop.
      vips_area_unref(VIPS_AREA(background));
      return VipsFailure(first, job);
    }
    joined.reset(next);
  }
  vips_area_unref(VIPS_AREA(background));
  const int w = vips_image_get_width(joined.get()), h = vips_image_get_height(joined.get());
  if (w > kMaxSide || h > kMaxSide)
    return ItemResult::Fail(ErrorKind::kBadInput, "拼接后 " + SizeText(w, h) + " 太大（每边最多 30000 像素）");
  SaveOptions o;
  // A first picture in JPG gives JPG output; anything else is written as PNG.
  o.format = SameFormatAs(first) == "jpg" ? "jpg" : "png";
  o.quality = 92;
  ItemResult failure;
  if (!SaveOutput(joined.get(), o, job, OutputStem(first, "拼接"), &failure)) return failure;
  return ItemResult::Done(SizeText(w, h));
}

// --- pic_drawcolor ----------------------------------------------------------

ItemResult PickColour(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  ItemResult failure;
  Image image = LoadPicture(input, &failure);
  if (!image) return failure;
  const double white[3] = {255, 255, 255};
  image = ToSrgb8(image.get(), false, white);
  if (!image) return VipsFailure(input, job);
  const int w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
  int x = w / 2, y = h / 2;
  const std::string& point = job.option("point");
  char end;
  // The %c conversion only succeeds when characters follow the second number, so "3,4x" returns 3
  // and is refused, while "3,4" returns 2.
  if (!point.empty() && std::sscanf(point.c_str(), "%d,%d%c", &x, &y, &end) != 2)
    return ItemResult::Fail(ErrorKind::kBadInput, "取色点写法不对：point=x,y（像素）");
  if (x < 0 || y < 0 || x >= w || y >= h)
    return ItemResult::Fail(ErrorKind::kBadInput, "取色点超出图片（图片为 " + SizeText(w, h) + "）");
  double* values = nullptr;
  int n = 0;
  // Fewer than three values means no colour can be read at that point.
  if (vips_getpoint(image.get(), &values, &n, x, y, nullptr) || n < 3) return VipsFailure(input, job);
  const int r = static_cast<int>(values[0]), g = static_cast<int>(values[1]), b = static_cast<int>(values[2]);
  // vips_getpoint hands back an array the caller must free, done once the three channels are
  // copied out.
  g_free(values);
  return ItemResult::Done(ColourText(r, g, b));
}

// Fields every picture module here shares: image and HEIF inputs and the libvips runtime check.
ModuleSpec Base(const char* id, const char* action) {
  ModuleSpec m;
  m.id = id;
  m.action = action;
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  m.missing_runtime = MissingVips;
  return m;
}

}  // namespace

// Formats a colour as hex, RGB and HSL. Lightness is the middle of the largest and smallest
// channel; pure red (255, 0, 0) gives hi 1, lo 0, l 0.5, s 1 and hue 0, so "#FF0000 RGB(255, 0, 0)
// HSL(0, 100%, 50%)".
std::string ColourText(int r, int g, int b) {
  const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  const double hi = std::max({rf, gf, bf}), lo = std::min({rf, gf, bf});
  const double l = (hi + lo) / 2;
  double h = 0, s = 0;
  if (hi > lo) {
    const double d = hi - lo;
    // Saturation divides the spread by the room on the nearer side of mid-lightness, so it reaches
    // 1 for any fully saturated colour, light or dark.
    s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    // Hue is read from the sector of the largest channel: red is 0..6 (fmod folds negatives),
    // green starts at 2 and blue at 4, each unit later ×60 degrees.
    if (hi == rf)
      h = std::fmod((gf - bf) / d + 6, 6);
    else if (hi == gf)
      h = (bf - rf) / d + 2;
    else
      h = (rf - gf) / d + 4;
    h *= 60;
  }
  char text[96];
  // Rounding can give 360 for a hue just under it, folded back to 0 by % 360.
  std::snprintf(text, sizeof(text), "#%02X%02X%02X RGB(%d, %d, %d) HSL(%d, %d%%, %d%%)", r, g, b, r, g, b,
                static_cast<int>(std::lround(h)) % 360, static_cast<int>(std::lround(s * 100)),
                static_cast<int>(std::lround(l * 100)));
  return text;
}

ModuleSpec ZoomModule() {
  ModuleSpec m = Base("pic_zoom", "放大");
  m.options = {
      {"percent", "缩放比例（%）", OptionType::kInteger, "200", 1, 1000, {}},
      {"width", "宽度（像素，0 为按比例）", OptionType::kInteger, "0", 0, 30000, {}},
      {"height", "高度（像素，0 为按比例）", OptionType::kInteger, "0", 0, 30000, {}},
  };
  m.run = Zoom;
  m.notice = "放大为高质量插值（Lanczos），不会补出原图没有的细节；给出宽度或高度时按尺寸缩放";
  return m;
}

ModuleSpec FixModule() {
  ModuleSpec m = Base("pic_fix", "修复");
  m.options = {
      {"levels", "自动色阶", OptionType::kChoice, "yes", 0, 0, {"yes", "no"}, {"是", "否"}},
      {"contrast", "对比度（0-100）", OptionType::kInteger, "20", 0, 100, {}},
      {"sharpen", "锐化（0-100）", OptionType::kInteger, "30", 0, 100, {}},
      {"denoise", "降噪（0-100）", OptionType::kInteger, "30", 0, 100, {}},
  };
  m.run = Fix;
  m.notice = "自动色阶、对比度、锐化和降噪；划痕和缺损请用图片去水印涂抹修补";
  return m;
}

ModuleSpec MosaicModule() {
  ModuleSpec m = Base("pic_mosaic", "马赛克");
  m.options = {
      {"strokes", "涂抹要打码的区域", OptionType::kStrokes, "", 0, 0, {}},
      {"rect", "或矩形区域（x,y,宽,高 像素，多个用 ; 分隔）", OptionType::kText, "", 0, 0, {}},
      {"faces", "自动打码人脸", OptionType::kChoice, "no", 0, 0, {"no", "yes"}, {"否", "是"}},
      {"block", "马赛克块大小（像素，0 为自动）", OptionType::kInteger, "0", 0, 500, {}},
  };
  m.run = Mosaic;
  m.preview = PicturePreview;
  // libvips is checked first; the face cascade file is needed even when face detection is not
  // chosen.
  m.missing_runtime = [] {
    if (!StartVips()) return std::string("libvips42");
    return FileExists(kFaceCascade) ? std::string() : std::string("opencv-data");
  };
  return m;
}

ModuleSpec CutModule() {
  ModuleSpec m = Base("pic_cut", "裁剪");
  m.options = {
      {"ratio", "比例", OptionType::kChoice, "free", 0, 0,
       {"free", "1:1", "4:3", "3:4", "16:9", "9:16", "3:2", "2:3"},
       {"自由", "1:1", "4:3", "3:4", "16:9", "9:16", "3:2", "2:3"}},
      {"rect", "区域（x,y,宽,高 像素，空为整张）", OptionType::kText, "", 0, 0, {}},
  };
  m.run = Cut;
  m.notice = "给出比例时，在区域（或整张图）中间取该比例最大的部分";
  return m;
}

ModuleSpec MergeModule() {
  ModuleSpec m = Base("pic_merge", "拼接");
  m.joins_files = true;
  m.options = {
      {"direction", "方向", OptionType::kChoice, "horizontal", 0, 0, {"horizontal", "vertical"}, {"横向", "纵向"}},
      {"spacing", "间距（像素）", OptionType::kInteger, "0", 0, 1000, {}},
      {"background", "背景色", OptionType::kText, "white", 0, 0, {}},
  };
  m.run = Merge;
  m.notice = "按列表顺序拼接；横向时都缩放到第一张的高度，纵向时缩放到第一张的宽度";
  return m;
}

ModuleSpec DrawColourModule() {
  ModuleSpec m = Base("pic_drawcolor", "取色");
  m.options = {{"point", "取色点（x,y 像素，空为中心）", OptionType::kText, "", 0, 0, {}}};
  m.run = PickColour;
  m.notice = "结果显示 HEX、RGB 和 HSL，不生成文件";
  return m;
}

}  // namespace tovu::tools::picture
