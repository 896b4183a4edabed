// Cut-out, ID photos and watermark removal with OpenCV: GrabCut started
// from a centred rectangle and refined by painted strokes, the
// frontal-face cascade for centring an ID photo, and inpainting of a
// painted area.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/photo.hpp>

#include "tools/frame/safe_output.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/opencv_support.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

namespace {

// Three picture modules built on OpenCV matrices. Cutout keeps the subject of a picture as a
// transparent PNG. IdPhoto lays the subject on a chosen colour and frames it to a fixed ID-photo
// pixel size. RemoveMask fills a painted or rectangular area by inpainting. Cutout and IdPhoto
// share SubjectMask, and each run loads through LoadMat, does its work inside Guarded, and saves
// through SaveOutput with an OutputStem naming the action.
constexpr int kCutSide = 480;  // GrabCut runs on a picture this size at most
// The subject's mask (255 inside, soft edges) by GrabCut from a rectangle
// inset from the edges. Strokes the user painted over the subject (|keep|)
// or the background (|drop|) are certain there, and outside the rectangle
// is then only probably background, so a stroke can pull a part in.
cv::Mat SubjectMask(const cv::Mat& bgr, const std::vector<PaintStroke>& keep = {},
                    const std::vector<PaintStroke>& drop = {}) {
  // The scale only ever shrinks: a 1920×1080 picture gives 480/1920 = 0.25 and a 480×270 copy. A
  // picture no larger than 480 on either side keeps scale 1.
  const double scale = std::min(1.0, static_cast<double>(kCutSide) / std::max(bgr.cols, bgr.rows));
  cv::Mat small;
  cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
  // The margin is one twentieth of each side and at least 1 pixel: a 480×270 copy gets mx 24 and
  // my 13, which leaves a 432×244 rectangle.
  const int mx = std::max(1, small.cols / 20), my = std::max(1, small.rows / 20);
  cv::Rect rect(mx, my, small.cols - 2 * mx, small.rows - 2 * my);
  cv::Mat labels, bgd, fgd;
  // Without strokes, GrabCut initialises itself from the rectangle alone.
  if (keep.empty() && drop.empty()) {
    cv::grabCut(small, labels, rect, bgd, fgd, 5, cv::GC_INIT_WITH_RECT);
  } else {
    // With strokes, the label mask is built by hand: probable background everywhere, probable
    // foreground inside the rectangle, then the strokes as certain labels. The drop strokes are
    // painted last, so they win where the two overlap.
    labels = cv::Mat(small.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    labels(rect).setTo(cv::GC_PR_FGD);
    PaintStrokes(keep, scale, cv::GC_FGD, &labels);
    PaintStrokes(drop, scale, cv::GC_BGD, &labels);
    cv::grabCut(small, labels, rect, bgd, fgd, 5, cv::GC_INIT_WITH_MASK);
  }
  // Certain and probable foreground count alike. The comparisons give 255 or 0 for each pixel; the
  // result is scaled back to full size and lightly blurred to soften the edge.
  cv::Mat fg = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
  cv::Mat mask;
  cv::resize(fg, mask, bgr.size(), 0, 0, cv::INTER_LINEAR);
  cv::GaussianBlur(mask, mask, cv::Size(3, 3), 0);
  // Where the user painted, the picture's own pixels say it, not the
  // smaller copy's.
  PaintStrokes(keep, 1.0, 255, &mask);
  PaintStrokes(drop, 1.0, 0, &mask);
  return mask;
}

ItemResult Cutout(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guarded(input, [&] {
    cv::Mat bgr;
    ItemResult loaded = LoadMat(input, job, &bgr);
    if (!loaded.ok()) return loaded;
    std::vector<PaintStroke> keep, drop;
    std::string error;  // the frame checked the options' form
    ParseStrokes(job.option("fg"), &keep, &error);
    ParseStrokes(job.option("bg"), &drop, &error);
    cv::Mat mask = SubjectMask(bgr, keep, drop);
    // Cancellation is checked only after the mask, which is the slow step. Progress then jumps to
    // 0.7.
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    job.Progress(0.7);
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // The mask becomes the alpha channel, so background pixels end fully transparent and the
    // blurred edge partly transparent.
    cv::insertChannel(mask, bgra, 3);
    Image out = FromMat(bgra);
    if (!out) return VipsFailure(input, job);
    SaveOptions o;
    o.format = "png";
    ItemResult failure;
    if (!SaveOutput(out.get(), o, job, OutputStem(input, "抠图"), &failure)) return failure;
    return ItemResult::Done();
  });
}

// The largest frontal face, or an empty rectangle.
cv::Rect LargestFace(const cv::Mat& bgr) {
  // Starts empty with area 0, so when no face is detected the caller sees area 0 and falls back to
  // the subject's outline. Of faces with equal area, the first one found is kept.
  cv::Rect best;
  for (const cv::Rect& f : DetectFaces(bgr))
    if (f.area() > best.area()) best = f;
  return best;
}

struct PhotoSize {
  const char* name;   // the option's value
  const char* label;  // what the window shows
  int width;
  int height;
};
// The pixel sizes the photo is resized to. The label and size appear in the size choice, and the
// name is appended to the output stem.
constexpr PhotoSize kSizes[] = {{"1inch", "一寸", 295, 413},      {"2inch", "二寸", 413, 579},
                                {"small1inch", "小一寸", 260, 378}, {"large1inch", "大一寸", 390, 567},
                                {"small2inch", "小二寸", 413, 531}};

ItemResult IdPhoto(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  // A size value that matches no entry leaves the first entry.
  PhotoSize size = kSizes[0];
  for (const PhotoSize& s : kSizes)
    if (job.option("size") == s.name) size = s;
  double bg[3];
  // The colour is checked before loading, so a bad value fails without reading the picture.
  if (!ParseColour(job.option("background"), bg))
    return ItemResult::Fail(ErrorKind::kBadInput, "背景色写法不对：" + job.option("background"));
  return Guarded(input, [&] {
    cv::Mat bgr;
    ItemResult loaded = LoadMat(input, job, &bgr);
    if (!loaded.ok()) return loaded;
    cv::Mat mask = SubjectMask(bgr);
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    job.Progress(0.6);
    // The subject on the chosen colour.
    const cv::Scalar colour(bg[2], bg[1], bg[0]);
    cv::Mat alpha, fg, back(bgr.size(), CV_32FC3, colour), composed;
    // Alpha runs from 0 to 1 in each channel, and each pixel becomes fg·alpha + colour·(1−alpha).
    // A mask value of 128 therefore mixes about half and half.
    mask.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::cvtColor(alpha, alpha, cv::COLOR_GRAY2BGR);
    bgr.convertTo(fg, CV_32FC3);
    composed = fg.mul(alpha) + back.mul(cv::Scalar::all(1.0) - alpha);
    composed.convertTo(composed, CV_8UC3);
    // The frame: around the face when one is found, else around the subject.
    const double aspect = static_cast<double>(size.width) / size.height;
    cv::Rect face = LargestFace(bgr);
    double cx, top, frame_h;
    if (face.area() > 0) {
      // The frame is 2.3 face heights tall and starts 0.55 face heights above the face: a face 200
      // pixels tall at y 300 gives a frame 460 high starting at y 190.
      frame_h = face.height * 2.3;
      cx = face.x + face.width / 2.0;
      top = face.y - face.height * 0.55;
    } else {
      // Without a face, the frame covers the mask's bounding box with 10% to spare in whichever
      // direction the aspect ratio needs more, and starts 8% of the frame height above it. An
      // empty mask frames the whole picture.
      cv::Rect subject = cv::boundingRect(mask > 127);
      if (subject.area() == 0) subject = cv::Rect(0, 0, bgr.cols, bgr.rows);
      frame_h = std::max(subject.height * 1.1, subject.width * 1.1 / aspect);
      cx = subject.x + subject.width / 2.0;
      top = subject.y - frame_h * 0.08;
    }
    const double frame_w = frame_h * aspect;
    const int left = static_cast<int>(cx - frame_w / 2), y0 = static_cast<int>(top);
    // Where the frame leaves the picture, the background colour fills it.
    const int pad = static_cast<int>(std::max(frame_w, frame_h)) + 1;
    cv::Mat padded;
    cv::copyMakeBorder(composed, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, colour);
    cv::Rect frame(left + pad, y0 + pad, static_cast<int>(frame_w), static_cast<int>(frame_h));
    frame &= cv::Rect(0, 0, padded.cols, padded.rows);
    cv::Mat photo;
    // Shrinking uses area averaging and enlarging uses cubic interpolation, chosen by comparing
    // the frame's width with the photo's width.
    cv::resize(padded(frame), photo, cv::Size(size.width, size.height), 0, 0,
               frame.width > size.width ? cv::INTER_AREA : cv::INTER_CUBIC);
    Image out = FromMat(photo);
    if (!out) return VipsFailure(input, job);
    VipsImage* stamped = nullptr;
    // 300 dots per inch expressed as pixels per millimetre (about 11.81), which is the resolution
    // unit vips_copy takes.
    const double per_mm = 300 / 25.4;
    if (vips_copy(out.get(), &stamped, "xres", per_mm, "yres", per_mm, nullptr))
      return VipsFailure(input, job);
    // The stamped copy replaces the image, and the Image holder then owns it.
    out.reset(stamped);
    SaveOptions o;
    o.format = "jpg";
    o.quality = 95;
    ItemResult failure;
    if (!SaveOutput(out.get(), o, job, OutputStem(input, "证件照", std::string("_") + size.name), &failure))
      return failure;
    // A missing face still counts as success, with a note that the photo was centred on the
    // outline.
    return ItemResult::Done(face.area() > 0 ? std::string() : "没有找到正脸，按人物轮廓居中");
  });
}

// The area to fill: the painted strokes and the rectangle, when given.
ItemResult RemoveMask(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  // The file name after the last '/', or the whole path when there is none, used in the messages
  // below.
  const std::string name = input.substr(input.find_last_of('/') + 1);
  cv::Rect rect;
  const bool has_rect = !job.option("rect").empty();
  if (has_rect && !ParseRect(job.option("rect"), &rect))
    return ItemResult::Fail(ErrorKind::kBadInput, "区域写法不对：rect=x,y,宽,高（像素）");
  if (!has_rect && job.option("strokes").empty())
    return ItemResult::Fail(ErrorKind::kBadInput, name + " 没有涂抹要去除的区域（在图片上涂抹水印）");
  return Guarded(input, [&] {
    cv::Mat bgr;
    ItemResult loaded = LoadMat(input, job, &bgr);
    if (!loaded.ok()) return loaded;
    // The rectangle must lie wholly inside the picture; intersecting it with the picture's bounds
    // changes it otherwise.
    if (has_rect && (rect & cv::Rect(0, 0, bgr.cols, bgr.rows)) != rect)
      return ItemResult::Fail(ErrorKind::kBadInput, "区域超出图片（图片为 " + std::to_string(bgr.cols) +
                                                         "×" + std::to_string(bgr.rows) + "）");
    cv::Mat mask = StrokeMask(job, "strokes", bgr.size());
    if (has_rect) mask(rect).setTo(255);
    // Strokes that all fall outside the picture leave the mask empty. That case is reported rather
    // than saving an unchanged copy.
    if (cv::countNonZero(mask) == 0)
      return ItemResult::Fail(ErrorKind::kBadInput, name + " 涂抹的区域不在图片内");
    cv::Mat filled;
    // Telea inpainting with a 5-pixel radius fills the masked pixels from their surroundings.
    cv::inpaint(bgr, mask, filled, 5, cv::INPAINT_TELEA);
    Image out = FromMat(filled);
    if (!out) return VipsFailure(input, job);
    SaveOptions o;
    // The output keeps the input's format.
    o.format = SameFormatAs(input);
    o.quality = 92;
    ItemResult failure;
    if (!SaveOutput(out.get(), o, job, OutputStem(input, "去水印"), &failure)) return failure;
    return ItemResult::Done();
  });
}

std::string MissingVips() { return StartVips() ? std::string() : std::string("libvips42"); }

}  // namespace

ModuleSpec CutoutModule() {
  ModuleSpec m;
  m.id = "pic_koutu";
  m.action = "抠图";
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  m.options = {{"fg", "涂抹要保留的部分", OptionType::kStrokes, "", 0, 0, {}},
               {"bg", "涂抹要去掉的部分", OptionType::kStrokes, "", 0, 0, {}}};
  m.run = Cutout;
  m.preview = PicturePreview;
  m.missing_runtime = MissingVips;
  m.notice = "主体放在画面中间效果最好；不准的地方可在图上涂抹要保留或去掉的部分；结果为透明背景的 PNG";
  return m;
}

ModuleSpec IdPhotoModule() {
  ModuleSpec m;
  m.id = "id_photo_make";
  m.action = "证件照";
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  std::vector<std::string> sizes, size_labels;
  for (const PhotoSize& s : kSizes) {
    sizes.push_back(s.name);
    size_labels.push_back(std::string(s.label) + " " + std::to_string(s.width) + "×" + std::to_string(s.height));
  }
  m.options = {
      {"size", "尺寸（300 DPI）", OptionType::kChoice, "1inch", 0, 0, sizes, size_labels},
      {"background", "背景色", OptionType::kChoice, "white", 0, 0, {"white", "blue", "red"}, {"白色", "蓝色", "红色"}},
  };
  m.run = IdPhoto;
  // This module needs the face cascade file as well as libvips.
  m.missing_runtime = [] {
    if (!StartVips()) return std::string("libvips42");
    return FileExists(kFaceCascade) ? std::string() : std::string("opencv-data");
  };
  m.notice = "300 DPI；以正脸为中心，找不到正脸时以人物轮廓为中心";
  return m;
}

ModuleSpec RemoveMaskModule() {
  ModuleSpec m;
  m.id = "pic_removemask";
  m.action = "去水印";
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  m.options = {{"strokes", "涂抹要去除的水印", OptionType::kStrokes, "", 0, 0, {}},
               {"rect", "或矩形区域（x,y,宽,高 像素）", OptionType::kText, "", 0, 0, {}}};
  m.run = RemoveMask;
  m.preview = PicturePreview;
  m.missing_runtime = MissingVips;
  return m;
}

}  // namespace tovu::tools::picture
