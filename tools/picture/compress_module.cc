// Smaller pictures: encoded again at a quality, or at the highest quality
// that fits a target size (found by halving the range), optionally made
// smaller first. The input is kept when the result is not smaller.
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

// The highest quality whose encoding fits |target| bytes, in at most
// kMaxAttempts encodings; the lowest one tried when none fits.
bool EncodeToSize(VipsImage* image, SaveOptions o, long long target, const Job& job,
                  std::string* best, int* attempts, ItemResult* failure) {
  int lo = 1, hi = 95;
  std::string smallest;
  *attempts = 0;
  while (lo <= hi && *attempts < kMaxAttempts) {
    o.quality = (lo + hi + 1) / 2;
    std::string bytes;
    if (!Encode(image, o, job, &bytes, failure)) return false;
    ++*attempts;
    if (static_cast<long long>(bytes.size()) <= target) {
      *best = std::move(bytes);
      lo = o.quality + 1;
    } else {
      if (smallest.empty() || bytes.size() < smallest.size()) smallest = std::move(bytes);
      hi = o.quality - 1;
    }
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
