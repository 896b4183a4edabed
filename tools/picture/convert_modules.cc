// Format conversion: HEIC/HEIF pictures (every picture of a file) and
// pictures between the formats libvips writes here.
#include "tools/frame/safe_output.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

namespace {

// Builds two picture-conversion modules that share one run function. Convert reads the job's
// format, quality, background and metadata options through OptionsFor, loads the first picture,
// and saves one output for each picture it handles. A HEIF input gives one output for every
// picture it contains, numbered _1, _2 and so on when there is more than one. Any other input
// gives one output from its first picture. Each module's missing_runtime check returns the name of
// a runtime the conversion still needs, or an empty string when nothing is missing.
constexpr char kAction[] = "转换";

// Fills |o| from the job. When ParseColour rejects the background value, it writes a bad-input
// result to |failure| and returns false, so Convert stops before loading anything. Metadata is
// kept only for the exact value "yes".
bool OptionsFor(const Job& job, SaveOptions* o, ItemResult* failure) {
  o->format = job.option("format");
  o->quality = job.int_option("quality");
  if (!ParseColour(job.option("background"), o->background)) {
    *failure = ItemResult::Fail(ErrorKind::kBadInput, "背景色写法不对：" + job.option("background"));
    return false;
  }
  o->keep_metadata = job.option("metadata") == "yes";
  return true;
}

ItemResult Convert(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  SaveOptions options;
  ItemResult failure;
  if (!OptionsFor(job, &options, &failure)) return failure;
  Image first = LoadPicture(input, &failure);
  if (!first) return failure;
  // Every picture of a HEIF file; the first frame of the others (GIF).
  const bool heif = vips_foreign_find_load(input.c_str()) &&
                    std::string(vips_foreign_find_load(input.c_str())).find("Heif") != std::string::npos;
  // A HEIF file with three pictures gives count 3. Every other loader gives 1, so only the first
  // picture, already loaded, is saved.
  const int count = heif ? PictureCount(first.get()) : 1;
  for (int i = 0; i < count; ++i) {
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    // Picture 0 reuses the image loaded above; it is moved, so |first| is empty afterwards. Later
    // pictures are loaded by index, and a failed load ends the item with what LoadPicture wrote to
    // |failure|.
    Image picture = i == 0 ? std::move(first) : LoadPicture(input, &failure, i);
    if (!picture) return failure;
    // The suffix appears only when there are several pictures: picture 2 of 3 gets "_2", and a
    // single picture gets none.
    const std::string stem =
        OutputStem(input, kAction, count > 1 ? "_" + std::to_string(i + 1) : std::string());
    if (!SaveOutput(picture.get(), options, job, stem, &failure)) return failure;
    // Progress is reported after each saved picture: with 4 pictures it reports 0.25, 0.5, 0.75
    // and 1.
    job.Progress(static_cast<double>(i + 1) / count);
  }
  return ItemResult::Done();
}

// AVIF is offered only when |all| is true, which is the general converter's list. The HEIC module
// lists the other seven formats.
std::vector<std::string> FormatChoices(bool all) {
  std::vector<std::string> out = all ? std::vector<std::string>{"jpg", "png", "webp", "bmp", "tiff",
                                                                 "gif", "avif", "ico"}
                                     : std::vector<std::string>{"jpg", "png", "webp", "bmp", "tiff",
                                                                 "gif", "ico"};
  return out;
}

std::string MissingVips() { return StartVips() ? std::string() : "libvips42"; }

}  // namespace

ModuleSpec Heic2PicModule() {
  ModuleSpec m;
  m.id = "heic2pic";
  m.action = kAction;
  m.inputs = {InputKind::kHeif};
  m.options = {
      {"format", "输出格式", OptionType::kChoice, "jpg", 0, 0, FormatChoices(false)},
      {"quality", "质量（1-100）", OptionType::kInteger, "90", 1, 100, {}},
      {"metadata", "保留拍摄信息", OptionType::kChoice, "no", 0, 0, {"no", "yes"}, {"不保留", "保留"}},
      {"background", "透明处的背景色", OptionType::kText, "white", 0, 0, {}},
  };
  m.run = Convert;
  m.missing_runtime = [] {
    if (!StartVips()) return std::string("libvips42");
    return vips_type_find("VipsOperation", "heifload") ? std::string() : std::string("libheif1");
  };
  m.notice = "一个文件里有多张图片时，每张输出一个文件";
  return m;
}

ModuleSpec FormatConvertModule() {
  ModuleSpec m;
  m.id = "pic_formatconvert";
  m.action = kAction;
  m.inputs = {InputKind::kImage, InputKind::kHeif};
  m.options = {
      {"format", "输出格式", OptionType::kChoice, "png", 0, 0, FormatChoices(true)},
      {"quality", "质量（1-100）", OptionType::kInteger, "90", 1, 100, {}},
      {"background", "透明处的背景色（JPG、BMP）", OptionType::kText, "white", 0, 0, {}},
      {"metadata", "保留拍摄信息", OptionType::kChoice, "no", 0, 0, {"no", "yes"}, {"不保留", "保留"}},
  };
  m.run = Convert;
  m.missing_runtime = MissingVips;
  // For each of bmp, ico and avif that CanWrite refuses, the notice gains the reason it gives,
  // joined with the same separator.
  std::string notice = "GIF 只取第一帧；ICO 为一个不超过 256×256 的图标";
  for (const char* f : {"bmp", "ico", "avif"})
    if (std::string why; !CanWrite(f, &why)) notice += "；" + why;
  m.notice = notice;
  return m;
}

}  // namespace tovu::tools::picture
