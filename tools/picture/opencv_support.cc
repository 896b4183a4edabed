/*
 * Bridges libvips images and OpenCV matrices for the picture tools. ToMat flattens transparency
 * onto white and swaps RGB to BGR, FromMat goes back, and LoadMat joins loading with ToMat.
 * Guarded turns cv::Exception into a failed result. The file also runs the frontal-face Haar
 * cascade, parses "x,y,w,h" rectangles and draws painted brush strokes into 8-bit masks.
 */
#include "tools/picture/opencv_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace tovu::tools::picture {

const char kFaceCascade[] = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

bool ToMat(VipsImage* image, cv::Mat* out) {
  const double white[3] = {255, 255, 255};
  Image rgb = ToSrgb8(image, false, white);
  if (!rgb) return false;
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(rgb.get(), &size);
  if (!pixels) return false;
  // The matrix wraps the libvips buffer without copying. cvtColor writes a separate matrix into
  // *out, so freeing the buffer afterwards leaves *out intact.
  cv::Mat wrapped(vips_image_get_height(rgb.get()), vips_image_get_width(rgb.get()), CV_8UC3, pixels);
  cv::cvtColor(wrapped, *out, cv::COLOR_RGB2BGR);
  g_free(pixels);
  return true;
}

Image FromMat(const cv::Mat& mat) {
  cv::Mat rgb;
  // Four channels keep their alpha; any other count is converted as three-channel BGR.
  cv::cvtColor(mat, rgb, mat.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGB);
  // Copying makes the image independent of rgb, which is freed when this returns.
  VipsImage* image = vips_image_new_from_memory_copy(rgb.data, rgb.total() * rgb.elemSize(), rgb.cols,
                                                     rgb.rows, rgb.channels(), VIPS_FORMAT_UCHAR);
  if (!image) return nullptr;
  image->Type = VIPS_INTERPRETATION_sRGB;
  return Image(image);
}

ItemResult LoadMat(const std::string& input, const Job& job, cv::Mat* bgr) {
  ItemResult failure;
  Image picture = LoadPicture(input, &failure);
  if (!picture) return failure;
  if (!ToMat(picture.get(), bgr)) return VipsFailure(input, job);
  return ItemResult::Done();
}

ItemResult Guarded(const std::string& input, const std::function<ItemResult()>& body) {
  try {
    return body();
  } catch (const cv::Exception& e) {
    return ItemResult::Fail(ErrorKind::kFailed,
                            input.substr(input.find_last_of('/') + 1) + " 无法处理（" + e.msg + "）");
  }
}

bool FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

std::vector<cv::Rect> DetectFaces(const cv::Mat& bgr, int min_fraction) {
  std::vector<cv::Rect> faces;
  // A missing or unloadable cascade gives no faces rather than an error.
  if (!FileExists(kFaceCascade)) return faces;
  cv::CascadeClassifier cascade;
  if (!cascade.load(kFaceCascade)) return faces;
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, grey);
  // Worked example: for a 1000×600 picture with min_fraction 10, the minimum side is 600/10 = 60.
  // For 200×150 it would be 15, which is raised to 24. The max(1, …) keeps a zero fraction from
  // dividing by zero.
  const int min_side = std::max(24, std::min(grey.cols, grey.rows) / std::max(1, min_fraction));
  cascade.detectMultiScale(grey, faces, 1.1, 4, 0, cv::Size(min_side, min_side));
  return faces;
}

bool ParseRect(const std::string& text, cv::Rect* rect) {
  int x, y, w, h;
  char end;
  // The trailing %c rejects anything after the fourth number: "10,20,30,40" scans 4 fields, while
  // "10,20,30,40x" scans 5 and fails.
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &end) != 4) return false;
  if (x < 0 || y < 0 || w <= 0 || h <= 0) return false;
  *rect = cv::Rect(x, y, w, h);
  return true;
}

void PaintStrokes(const std::vector<PaintStroke>& strokes, double scale, int value, cv::Mat* mask) {
  for (const PaintStroke& s : strokes) {
    // Width is scaled and rounded, but never below one pixel: width 10 at scale 0.5 gives 5.
    const int thickness = std::max(1, static_cast<int>(std::lround(s.width * scale)));
    auto at = [scale](const PaintPoint& p) {
      return cv::Point(static_cast<int>(std::lround(p.x * scale)), static_cast<int>(std::lround(p.y * scale)));
    };
    // A dot, or the brush dragged from point to point (thick lines have
    // round ends, so the joins are round too).
    if (s.points.size() == 1)
      cv::circle(*mask, at(s.points[0]), std::max(1, thickness / 2), cv::Scalar(value), cv::FILLED, cv::LINE_8);
    // A stroke with no points draws nothing; one point draws a filled dot, and more points draw a
    // line between each neighbouring pair.
    for (size_t i = 1; i < s.points.size(); ++i)
      cv::line(*mask, at(s.points[i - 1]), at(s.points[i]), cv::Scalar(value), thickness, cv::LINE_8);
  }
}

cv::Mat StrokeMask(const Job& job, const std::string& name, cv::Size size) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  std::vector<PaintStroke> strokes;
  std::string error;
  // The frame checked the option's form before the run.
  if (ParseStrokes(job.option(name), &strokes, &error)) PaintStrokes(strokes, 1.0, 255, &mask);
  return mask;
}

}  // namespace tovu::tools::picture
