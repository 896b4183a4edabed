// The picture programs' bridge to OpenCV: libvips images to and from BGR
// matrices, OpenCV's exceptions as results, and the frontal-face detector.
//
// Thread: any worker thread. Nothing throws out of Guarded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tools/frame/job.h"
#include "tools/frame/paint_strokes.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

// The frontal-face cascade Debian's opencv-data installs.
extern const char kFaceCascade[];

// |image| as an 8-bit BGR matrix (transparency flattened on white).
bool ToMat(VipsImage* image, cv::Mat* out);
// A BGR (or BGRA) matrix as a libvips image.
Image FromMat(const cv::Mat& mat);
// The upright picture of |input| as BGR; a failed result when unreadable.
ItemResult LoadMat(const std::string& input, const Job& job, cv::Mat* bgr);
// |body|'s result, or a failure naming |input| when OpenCV throws.
ItemResult Guarded(const std::string& input, const std::function<ItemResult()>& body);

bool FileExists(const char* path);
// Frontal faces in |bgr| (none when the cascade is missing), at least
// |min_fraction| of the shorter side.
std::vector<cv::Rect> DetectFaces(const cv::Mat& bgr, int min_fraction = 10);
// "x,y,w,h" in pixels, w and h positive.
bool ParseRect(const std::string& text, cv::Rect* rect);

// Paints |strokes| (picture pixels, times |scale|) with |value| into the
// 8-bit one-channel |mask|: round brushes, clipped to the mask.
void PaintStrokes(const std::vector<PaintStroke>& strokes, double scale, int value, cv::Mat* mask);
// The option |name|'s strokes as a mask the size of |size| (255 where
// painted); empty text gives an all-zero mask.
cv::Mat StrokeMask(const Job& job, const std::string& name, cv::Size size);

}  // namespace tovu::tools::picture
