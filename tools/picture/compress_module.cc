// Smaller pictures: encoded again at a quality, or at the highest quality
// that fits a target size (found by halving the range), optionally made
// smaller first. The input is kept when the result is not smaller.
#include <algorithm>
#include <cmath>

#include "tools/frame/safe_output.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

namespace {

constexpr int kMaxAttempts = 6;

// The picture made to fit |max_side| on its longest side (never larger).
Image Shrunk(Image image, int max_side) {
  const int side = std::max(vips_image_get_width(image.get()), vips_image_get_height(image.get()));
  if (max_side <= 0 || side <= max_side) return image;
  VipsImage* small = nullptr;
  if (vips_resize(image.get(), &small, static_cast<double>(max_side) / side, "kernel",
                  VIPS_KERNEL_LANCZOS3, nullptr))
    return nullptr;
  return Image(small);
}

// A quality whose encoding fits |target| bytes and comes within 5% of it,
// in at most kMaxAttempts encodings: the qualities tried bracket the
// answer, and the next one is interpolated between the bracket's sizes
// (on a log scale, which is closer to how sizes grow with quality) rather
// than halved. The best fit found, or the smallest encoding when none fits.
bool EncodeToSize(VipsImage* image, SaveOptions o, long long target, const Job& job,
                  std::string* best, int* attempts, ItemResult* failure) {
  int fits = 0, too_big = 96;  // qualities known to fit / not to fit (0, 96: none yet)
  double fits_size = 0, too_big_size = 0;
  std::string smallest;
  *attempts = 0;
  int q = 75;
  while (*attempts < kMaxAttempts) {
    o.quality = q;
    std::string bytes;
    if (!Encode(image, o, job, &bytes, failure)) return false;
    ++*attempts;
    const double size = static_cast<double>(bytes.size());
    if (size <= target) {
      fits = q;
      fits_size = size;
      *best = std::move(bytes);
      if (size >= target * 0.95) break;
    } else {
      too_big = q;
      too_big_size = size;
      if (smallest.empty() || bytes.size() < smallest.size()) smallest = std::move(bytes);
    }
    if (too_big - fits <= 1) break;
    if (fits > 0 && too_big < 96) {
      const double f = (std::log(static_cast<double>(target)) - std::log(fits_size)) /
                       (std::log(too_big_size) - std::log(fits_size));
      q = fits + static_cast<int>(std::lround(f * (too_big - fits)));
    } else if (fits == 0) {
      q = std::max(1, static_cast<int>(too_big * std::min(0.9, target / too_big_size)));
    } else {
      q = (fits + too_big) / 2;
    }
    q = std::clamp(q, fits + 1, too_big - 1);
  }
  if (best->empty()) *best = std::move(smallest);
  return true;
}

ItemResult Compress(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  ItemResult failure;
  Image image = LoadPicture(input, &failure);
  if (!image) return failure;
  image = Shrunk(std::move(image), job.int_option("max_side"));
  if (!image) return VipsFailure(input, job);
  SaveOptions o;
  // Lossy formats stay as they are; anything else becomes JPEG, unless it
  // has transparency (then WebP keeps it).
  o.format = SameFormatAs(input);
  if (o.format != "jpg" && o.format != "webp")
    o.format = vips_image_hasalpha(image.get()) ? "webp" : "jpg";
  o.quality = job.int_option("quality");
  std::string bytes;
  const long long target_kb = job.int_option("target_kb");
  std::string note;
  if (target_kb > 0) {
    int attempts = 0;
    if (!EncodeToSize(image.get(), o, target_kb * 1024, job, &bytes, &attempts, &failure))
      return failure;
    if (static_cast<long long>(bytes.size()) > target_kb * 1024)
      note = "质量最低时仍大于目标大小；";
  } else if (!Encode(image.get(), o, job, &bytes, &failure)) {
    return failure;
  }
  job.Progress(0.9);
  const long long before = FileSize(input);
  const long long after = static_cast<long long>(bytes.size());
  if (before >= 0 && after >= before)
    return ItemResult::Done(note + "压缩后没有变小，保留原文件（" + Kilobytes(before) + "）");
  if (!WriteOutput(job, OutputStem(input, "压缩"), ExtensionOf(o.format), bytes, &failure))
    return failure;
  return ItemResult::Done(note + Kilobytes(before) + " → " + Kilobytes(after));
}

}  // namespace

ModuleSpec CompressModule() {
  ModuleSpec m;
  m.id = "pic_compress";
  m.action = "压缩";
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  m.options = {
      {"quality", "质量（1-100）", OptionType::kInteger, "75", 1, 100, {}},
      {"target_kb", "目标大小（KB，0 为按质量）", OptionType::kInteger, "0", 0, 1000000, {}},
      {"max_side", "最长边不超过（像素，0 为不变）", OptionType::kInteger, "0", 0, 100000, {}},
  };
  m.run = Compress;
  m.missing_runtime = [] { return StartVips() ? std::string() : std::string("libvips42"); };
  m.notice = "JPG、WebP 保持原格式，其他格式压缩为 JPG（有透明时为 WebP）";
  return m;
}

}  // namespace tovu::tools::picture
