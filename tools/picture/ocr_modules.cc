// Text from pictures and PDF pages with Tesseract: each input gives
// "<name>.txt". Pages of a PDF are drawn by libvips (poppler) first.
#include <tesseract/baseapi.h>

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "tools/frame/safe_output.h"
#include "tools/picture/office_export.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"

namespace tovu::tools::picture {

namespace {

constexpr double kPdfDpi = 300;

bool ValidLanguage(const std::string& lang) {
  if (lang.empty()) return false;
  for (char c : lang)
    if (!std::islower(static_cast<unsigned char>(c)) && c != '_' && c != '+') return false;
  return true;
}

std::string BaseStem(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

// The text of one upright picture.
bool Recognise(tesseract::TessBaseAPI& api, VipsImage* image, std::string* text) {
  const double white[3] = {255, 255, 255};
  Image rgb = ToSrgb8(image, false, white);
  if (!rgb) return false;
  VipsImage* grey = nullptr;
  if (vips_colourspace(rgb.get(), &grey, VIPS_INTERPRETATION_B_W, nullptr)) return false;
  Image grey_owned(grey);
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(grey, &size);
  if (!pixels) return false;
  const int w = vips_image_get_width(grey), h = vips_image_get_height(grey);
  api.SetImage(static_cast<const unsigned char*>(pixels), w, h, 1, w);
  const double dpi = vips_image_get_xres(grey) * 25.4;
  api.SetSourceResolution(dpi >= 70 && dpi <= 1200 ? static_cast<int>(dpi) : 300);
  char* found = api.GetUTF8Text();
  api.Clear();  // the engine stays for the next page; this page's results go
  g_free(pixels);
  if (!found) return false;
  *text = found;
  delete[] found;
  while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back()))) text->pop_back();
  return true;
}

// Starts |api| for |lang|; false with |error| naming the packages to
// install when a language's data is missing.
bool StartTesseract(tesseract::TessBaseAPI& api, const std::string& lang, std::string* error) {
  if (api.Init(nullptr, lang.c_str(), tesseract::OEM_LSTM_ONLY) == 0) return true;
  std::string packages;
  for (size_t start = 0; start <= lang.size();) {
    size_t plus = lang.find('+', start);
    std::string one = lang.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    std::string dashed = one;
    for (char& c : dashed) c = c == '_' ? '-' : c;
    packages += (packages.empty() ? "" : " ") + std::string("tesseract-ocr-") + dashed;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  *error = "没有 " + lang + " 的识别数据，请安装 " + packages;
  return false;
}

// Started engines kept between items: starting one reads the language's
// data (about a quarter of a second for English, more with Chinese), so a
// batch starts one per worker and language and reuses them.
struct EnginePool {
  std::mutex lock;
  std::multimap<std::string, std::unique_ptr<tesseract::TessBaseAPI>> idle;  // by language
};

std::atomic<bool> g_pool_made{false};

// First called when an engine comes back, so after Tesseract made its own
// caches: statics end in the reverse order, and the engines must be gone
// before those caches check that nothing holds their data.
EnginePool& Pool() {
  static EnginePool pool;
  g_pool_made = true;
  return pool;
}

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

// An idle engine for |lang|, or a newly started one; null with |error|
// naming the packages when the language's data is missing.
Engine TakeEngine(const std::string& lang, std::string* error) {
  if (g_pool_made) {
    EnginePool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    auto it = pool.idle.find(lang);
    if (it != pool.idle.end()) {
      Engine engine = std::move(it->second);
      pool.idle.erase(it);
      return engine;
    }
  }
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  if (!StartTesseract(*engine, lang, error)) return nullptr;
  return engine;
}

// Enough for every worker of a batch; more (languages changing in the
// window, say) are let go.
constexpr size_t kMaxIdleEngines = 4;

void GiveBack(const std::string& lang, Engine engine) {
  EnginePool& pool = Pool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.idle.size() < kMaxIdleEngines) pool.idle.emplace(lang, std::move(engine));
}

bool IsPdf(const std::string& path) {
  const char* loader = vips_foreign_find_load(path.c_str());
  vips_error_clear();
  return loader && std::string(loader).find("Pdf") != std::string::npos;
}

// The text of every page of |input| written as the job's output.
ItemResult RecogniseInto(const std::string& input, tesseract::TessBaseAPI& api, Job& job) {
  std::string all;
  ItemResult failure;
  if (IsPdf(input)) {
    VipsImage* first = nullptr;
    if (vips_pdfload(input.c_str(), &first, "dpi", kPdfDpi, nullptr)) return VipsFailure(input, job);
    const int pages = PictureCount(first);
    g_object_unref(first);
    for (int i = 0; i < pages; ++i) {
      if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
      VipsImage* page = nullptr;
      if (vips_pdfload(input.c_str(), &page, "page", i, "dpi", kPdfDpi, nullptr))
        return VipsFailure(input, job);
      Image owned(page);
      std::string text;
      if (!Recognise(api, page, &text)) return VipsFailure(input, job);
      all += (i ? "\n\f\n" : "") + text;
      job.Progress(0.9 * (i + 1) / pages);
    }
  } else {
    Image picture = LoadPicture(input, &failure);
    if (!picture) return failure;
    if (!Recognise(api, picture.get(), &all)) return VipsFailure(input, job);
  }
  if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  all += "\n";
  if (job.option("format") == "docx") {
    ItemResult written = WriteDocx(all, job, BaseStem(input));
    if (!written.ok()) return written;
  } else if (!WriteOutput(job, BaseStem(input), ".txt", all, &failure)) {
    return failure;
  }
  return ItemResult::Done(all.size() > 1 ? std::string() : "没有识别到文字");
}

ItemResult Ocr(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string lang = job.option("lang");
  if (!ValidLanguage(lang))
    return ItemResult::Fail(ErrorKind::kBadInput, "识别语言写法不对：" + lang + "（如 chi_sim+eng）");
  if (!StartVips()) return ItemResult::Fail(ErrorKind::kMissingRuntime, "图片库无法启动");
  std::string missing;
  Engine engine = TakeEngine(lang, &missing);
  if (!engine) return ItemResult::Fail(ErrorKind::kMissingRuntime, missing);
  ItemResult result = RecogniseInto(input, *engine, job);
  GiveBack(lang, std::move(engine));
  return result;
}

ModuleSpec OcrSpec(const char* id) {
  ModuleSpec m;
  m.id = id;
  m.action = "识别";
  m.inputs = {InputKind::kImage, InputKind::kHeif, InputKind::kPdf};
  m.options = {{"lang", "识别语言（如 chi_sim+eng）", OptionType::kText, "chi_sim+eng", 0, 0, {}},
               {"format", "保存为", OptionType::kChoice, "txt", 0, 0, {"txt", "docx"}, {"TXT 文本", "Word 文档"}}};
  m.run = Ocr;
  m.shows_text = true;
  m.missing_runtime = [] { return StartVips() ? std::string() : std::string("libvips42"); };
  m.notice = "每个文件的文字存为同名的 TXT 文件或 Word 文档（Word 需要办公套件）";
  return m;
}

}  // namespace

ModuleSpec OcrTextModule() { return OcrSpec("ocr_text"); }
ModuleSpec BatchIdentifyModule() { return OcrSpec("pic_batch_identify"); }

}  // namespace tovu::tools::picture
