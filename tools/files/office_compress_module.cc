// Smaller office files: the pictures inside a DOCX/PPTX/XLSX (or the ODF
// forms) re-encoded at a quality and a longest side, pictures no part
// refers to dropped, everything else copied as it is.
#include <vips/vips.h>
#include <zip.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "tools/files/file_modules.h"
#include "tools/frame/job.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools::files {

namespace {

bool StartVips() {
  // vips starts once per process; a failed start is remembered, and every later call fails without
  // retrying.
  static bool started = [] {
    if (vips_init("tovu-files") != 0) return false;
    vips_concurrency_set(1);  // one picture per worker
    vips_cache_set_max(0);
    return true;
  }();
  return started;
}

// Rounds up: 1 byte is 1 KB, 1024 bytes is 1 KB, and 1025 bytes is 2 KB.
std::string Kilobytes(long long bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

bool IsMediaName(const std::string& name) {
  // The picture folders of DOCX, PPTX and XLSX, and the ODF Pictures folder.
  for (const char* folder : {"word/media/", "ppt/media/", "xl/media/", "Pictures/"})
    if (name.rfind(folder, 0) == 0) return true;
  return false;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string BaseName(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string NameOf(zip_t* zip, zip_uint64_t index) {
  const char* name = zip_get_name(zip, index, 0);
  return name ? name : "";
}

bool ReadEntry(zip_t* zip, zip_uint64_t index, std::string* out) {
  zip_stat_t st;
  if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
  // Entries over 1 GiB, or with no size recorded in the archive, are not read.
  if (st.size > (1ull << 30)) return false;  // not a picture in an office file
  zip_file_t* f = zip_fopen_index(zip, index, 0);
  if (!f) return false;
  out->resize(static_cast<size_t>(st.size));
  zip_int64_t got = zip_fread(f, out->data(), st.size);
  zip_fclose(f);
  // A short read counts as failure, so a truncated entry is never used.
  return got == static_cast<zip_int64_t>(st.size);
}

enum class Picture { kNone, kJpeg, kPng };

// Only JPEG and PNG are recognised, by their signatures; any other picture is copied unchanged.
Picture PictureOf(const std::string& bytes) {
  if (bytes.size() > 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0) return Picture::kJpeg;
  if (bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return Picture::kPng;
  return Picture::kNone;
}

// The picture again in its own format, scaled down to |max_side| (0: kept)
// and, for JPEG, at |quality|; empty when that fails or saves less than a
// tenth.
std::string Reencode(const std::string& bytes, Picture kind, int quality, int max_side) {
  VipsImage* image = nullptr;
  // With max_side set, the picture fits in a max_side square and is only ever shrunk, e.g.
  // 4000×3000 at 1920 becomes 1920×1440 while 800×600 stays; with 0 it is only decoded and keeps
  // its size.
  int rc = max_side > 0
               ? vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &image, max_side,
                                       "height", max_side, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE,
                                       nullptr)
               : (image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr)) ? 0 : -1;
  if (rc != 0 || !image) {
    vips_error_clear();
    return {};
  }
  void* buffer = nullptr;
  size_t length = 0;
  // JPEG is re-saved at |quality| with metadata stripped; PNG is saved lossless at the highest
  // compression, so |quality| does not apply to it.
  rc = kind == Picture::kJpeg
           ? vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, "optimize_coding", TRUE,
                                  "strip", TRUE, nullptr)
           : vips_pngsave_buffer(image, &buffer, &length, "compression", 9, nullptr);
  g_object_unref(image);
  if (rc != 0) {
    vips_error_clear();
    return {};
  }
  // The result is kept only when it is more than a tenth smaller: from 1000 bytes, only a result
  // under 900 bytes is kept.
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  // Another pass over an already compressed JPEG only adds loss.
  return out.size() < bytes.size() - bytes.size() / 10 ? out : std::string();
}

struct ZipCloser {
  // zip_discard closes without writing, so an early return leaves nothing written by libzip.
  void operator()(zip_t* z) const { zip_discard(z); }
};

ItemResult Compress(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  if (!StartVips()) return ItemResult::Fail(ErrorKind::kMissingRuntime, "图片组件无法启动");
  int error = 0;
  // Anything libzip cannot open, the old binary office formats included, gets the advice to save
  // in a newer format.
  std::unique_ptr<zip_t, ZipCloser> in(zip_open(input.c_str(), ZIP_RDONLY, &error));
  if (!in)
    return ItemResult::Fail(ErrorKind::kWrongType,
                            "只能压缩 DOCX、PPTX、XLSX 及 ODT/ODP/ODS 文件（旧格式请先另存为新格式）");
  const zip_int64_t count = zip_get_num_entries(in.get(), 0);

  // Which pictures some part refers to: relationship files (and the ODF
  // parts) name them.
  std::string references;
  // The first pass gathers the text of every .rels part and the ODF content, styles and manifest
  // parts; a media entry survives only if its base name occurs in that text.
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = NameOf(in.get(), static_cast<zip_uint64_t>(i));
    if (EndsWith(name, ".rels") || name == "content.xml" || name == "styles.xml" ||
        name == "META-INF/manifest.xml") {
      std::string text;
      if (!ReadEntry(in.get(), static_cast<zip_uint64_t>(i), &text))
        return ItemResult::Fail(ErrorKind::kDamaged, input + " 已损坏：无法读取 " + name);
      references += text;
    }
  }

  ItemResult failure;
  // The result keeps the input's extension, e.g. ".pptx".
  const std::string ext = input.substr(input.find_last_of('.'));
  std::string temp = job.NewOutput(OutputStem(input, "压缩"), ext, &failure);
  if (temp.empty()) return failure;
  std::unique_ptr<zip_t, ZipCloser> out(zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!out) return WriteFailure(EIO, job.out_folder());

  const int quality = job.int_option("quality");
  const int max_side = job.int_option("max_side");
  int pictures = 0, dropped = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    // Cancel is checked before each entry, and progress is the share of entries already begun.
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    job.Progress(static_cast<double>(i) / static_cast<double>(count));
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const std::string name = NameOf(in.get(), index);
    zip_source_t* source = nullptr;
    // Entries are added in input order, so an ODF mimetype that came first stays first, and it is
    // stored without compression.
    bool store = name == "mimetype";  // ODF: first and uncompressed
    if (IsMediaName(name)) {
      // A picture whose base name no part mentions is left out of the result and counted as
      // dropped.
      if (references.find(BaseName(name)) == std::string::npos) {
        ++dropped;
        continue;
      }
      std::string bytes;
      if (!ReadEntry(in.get(), index, &bytes))
        return ItemResult::Fail(ErrorKind::kDamaged, input + " 已损坏：无法读取 " + name);
      Picture kind = PictureOf(bytes);
      std::string smaller = kind == Picture::kNone ? std::string() : Reencode(bytes, kind, quality, max_side);
      if (!smaller.empty()) {
        ++pictures;
        // libzip takes ownership of this malloc'd copy (last argument 1) and frees it, since
        // |smaller| ends with the iteration.
        void* copy = malloc(smaller.size());
        std::memcpy(copy, smaller.data(), smaller.size());
        source = zip_source_buffer(out.get(), copy, smaller.size(), 1);
        store = true;  // pictures do not deflate
      }
    }
    // Everything not re-encoded, including pictures that did not shrink enough, is copied from the
    // input entry.
    if (!source) source = zip_source_zip(out.get(), in.get(), index, 0, 0, -1);
    zip_int64_t added = source ? zip_file_add(out.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (added < 0) {
      if (source) zip_source_free(source);
      return ItemResult::Fail(ErrorKind::kDamaged, input + " 已损坏：无法复制 " + name);
    }
    // Stored for mimetype and re-encoded pictures; every other entry is deflated at level 9.
    zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(added),
                             store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  // zip_close does the actual writing, and any failure there is reported as a full disk.
  if (zip_close(out.get()) != 0) return WriteFailure(ENOSPC, job.out_folder());
  // After a successful zip_close libzip has already freed the archive, so the deleter must not
  // run.
  out.release();

  struct stat before_st, after_st;
  if (stat(input.c_str(), &before_st) != 0 || stat(temp.c_str(), &after_st) != 0)
    return WriteFailure(errno, job.out_folder());
  const long long before = before_st.st_size, after = after_st.st_size;
  const std::string counts = "（" + std::to_string(pictures) + " 张图片重新压缩，" +
                             std::to_string(dropped) + " 张未使用的图片已删除）";
  // The output is dropped when it is not smaller or nothing changed, e.g. 2 MB in and 2 MB out
  // keeps the original.
  if (after >= before || (pictures == 0 && dropped == 0)) {
    job.DropOutputs();
    return ItemResult::Done("压缩后没有变小，保留原文件（" + Kilobytes(before) + "）");
  }
  return ItemResult::Done(Kilobytes(before) + " → " + Kilobytes(after) + counts);
}

// Both compress modules share this spec and differ only in id and accepted kinds.
ModuleSpec CompressModule(const char* id, std::vector<InputKind> kinds) {
  ModuleSpec m;
  m.id = id;
  m.action = "压缩";
  m.inputs = std::move(kinds);
  m.options = {{"quality", "图片质量", OptionType::kInteger, "75", 1, 100, {}},
               {"max_side", "图片最长边（像素，0 不缩小）", OptionType::kInteger, "1920", 0, 20000, {}}};
  m.run = Compress;
  m.notice = "压缩文档中的图片并删除未使用的图片；结果没有变小时保留原文件。";
  return m;
}

}  // namespace

ModuleSpec PptCompressModule() { return CompressModule("ppt_compress", {InputKind::kSlides}); }

ModuleSpec WordCompressModule() {
  return CompressModule("word_compress", {InputKind::kWord, InputKind::kSheet});
}

}  // namespace tovu::tools::files
