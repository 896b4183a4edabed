// Sortaro's office compression and translation modules, headless.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <vips/vips.h>
#include <zip.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/hermetic.h"
#include "tools/files/file_modules.h"
#include "tools/frame/child_process.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"

namespace tovu::tools::files {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Outcome = HeadlessOutcome;

// Runs |program| headless with |args| and hands back what it captured, so each test reads the exit
// code, the printed lines and the output paths from one value.
Outcome Sortaro(const ToolProgram& program, std::vector<std::string> args) {
  return RunHeadlessCaptured(program, args);
}

// A noisy photo-like picture of |w| x |h| as a high-quality JPEG or a PNG.
std::string Picture(int w, int h, const char* format) {
  VipsImage *noise = nullptr, *colour = nullptr;
  // Gaussian noise compresses poorly. The JPEG saved at Q 95 therefore stays large, and the
  // compression test can expect a clear size drop.
  EXPECT_EQ(vips_gaussnoise(&noise, w, h, "sigma", 40.0, "mean", 128.0, nullptr), 0);
  // One band repeated three times gives a three-band (grey) image, so the savers write a colour
  // picture.
  VipsImage* bands[3] = {noise, noise, noise};
  EXPECT_EQ(vips_bandjoin(bands, &colour, 3, nullptr), 0);
  VipsImage* u8 = nullptr;
  // Converts the noise to 8-bit unsigned samples, which the JPEG and PNG savers take.
  EXPECT_EQ(vips_cast_uchar(colour, &u8, nullptr), 0);
  void* buf = nullptr;
  size_t len = 0;
  // Any format other than "jpg" produces a PNG.
  if (std::string(format) == "jpg")
    EXPECT_EQ(vips_jpegsave_buffer(u8, &buf, &len, "Q", 95, nullptr), 0);
  else
    EXPECT_EQ(vips_pngsave_buffer(u8, &buf, &len, nullptr), 0);
  // The encoded bytes are copied into the string before the buffer from the saver is released with
  // g_free.
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  for (VipsImage* im : {noise, colour, u8}) g_object_unref(im);
  return out;
}

void PictureSize(const std::string& bytes, int* w, int* h) {
  // The loader picks the format from the bytes themselves, so JPEG and PNG entries both work here.
  VipsImage* im = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  ASSERT_NE(im, nullptr);
  *w = vips_image_get_width(im);
  *h = vips_image_get_height(im);
  g_object_unref(im);
}

void Add(zip_t* zip, const std::string& name, const std::string& bytes) {
  // libzip reads source data only when the archive is closed, and |bytes| is often a temporary
  // that is gone by then. A heap copy is therefore handed over with freep set to 1, so libzip
  // frees it.
  void* copy = malloc(bytes.size());
  memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* src = zip_source_buffer(zip, copy, bytes.size(), 1);
  // The ASSERT here only leaves Add; the caller keeps running after a failed add.
  ASSERT_GE(zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
}

// A small DOCX: one paragraph of text, a used 2400x1800 JPEG and a PNG no
// part refers to.
void MakeDocx(const std::string& path) {
  int error = 0;
  // ZIP_TRUNCATE replaces any archive left at |path|.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  Add(zip, "[Content_Types].xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="jpeg" ContentType="image/jpeg"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
  Add(zip, "_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
  Add(zip, "word/document.xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Compressed report</w:t></w:r></w:p></w:body></w:document>)");
  Add(zip, "word/_rels/document.xml.rels",
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.jpeg"/></Relationships>)");
  // Only this picture is named by a relationship (rId5); unused.png appears in no rels part, so
  // the compressor is expected to drop it.
  Add(zip, "word/media/image1.jpeg", Picture(2400, 1800, "jpg"));
  Add(zip, "word/media/unused.png", Picture(300, 200, "png"));
  // zip_close is where the entries are actually written.
  ASSERT_EQ(zip_close(zip), 0);
}

std::vector<std::string> EntryNames(const std::string& path) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  std::vector<std::string> names;
  // An archive that cannot be opened yields no names rather than a failure.
  if (!zip) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.push_back(zip_get_name(zip, i, 0));
  zip_discard(zip);
  return names;
}

// Assumes the archive opens and holds |name|; the stat, open and read results are not checked.
std::string Entry(const std::string& path, const std::string& name) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  zip_stat_t st;
  zip_stat(zip, name.c_str(), 0, &st);
  std::string bytes(st.size, '\0');
  zip_file_t* f = zip_fopen(zip, name.c_str(), 0);
  zip_fread(f, bytes.data(), st.size);
  zip_fclose(f);
  zip_discard(zip);
  return bytes;
}

class SortaroOfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // vips is initialised for every test, and each test gets its own scratch folder.
    ASSERT_EQ(VIPS_INIT("sortaro-test"), 0);
    dir_ = MakeScratchDir("office");
  }
  std::string dir_;
};

TEST_F(SortaroOfficeTest, PicturesShrinkUnusedOnesGoAndTheResultStillOpens) {
  const std::string docx = dir_ + "/report.docx";
  MakeDocx(docx);
  Outcome r = Sortaro(SortaroProgramFor(""), {"--module", "word_compress", "--option", "quality=60",
                                          "--option", "max_side=1000", docx});
  ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
  const std::string out = r.Outputs(0).at(0);
  EXPECT_EQ(out, dir_ + "/report_压缩.docx");
  // The compressed package must be under half the original's size.
  EXPECT_LT(fs::file_size(out), fs::file_size(docx) / 2);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[1].find(" KB → "), std::string::npos) << r.lines[1];  // before and after
  EXPECT_NE(r.lines[1].find("1 张未使用的图片已删除"), std::string::npos) << r.lines[1];

  const auto names = EntryNames(out);
  // The unreferenced picture is gone while the main document part is kept.
  EXPECT_EQ(std::count(names.begin(), names.end(), "word/media/unused.png"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "word/document.xml"), 1);
  int w = 0, h = 0;
  // 2400x1800 limited to a longest side of 1000 scales by 1000/2400, which gives 1000 x 750.
  PictureSize(Entry(out, "word/media/image1.jpeg"), &w, &h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 750);
  // Text parts must come through byte for byte; only pictures change.
  EXPECT_EQ(Entry(out, "word/document.xml"), Entry(docx, "word/document.xml"));

  // The office suite still reads it.
  const std::string soffice = FindOnPath("soffice");
  // The conversion check runs only when the suite is found on PATH.
  if (!soffice.empty()) {
    const std::string pdf_dir = MakeScratchDir("office-pdf");
    // A fresh profile folder keeps the conversion from using or changing any existing user
    // profile.
    ChildResult c = RunChild(soffice,
                             {"-env:UserInstallation=file://" + MakeScratchDir("office-profile"), "--headless",
                              "--norestore", "--convert-to", "pdf", "--outdir", pdf_dir, out},
                             240000, nullptr);
    ASSERT_EQ(c.end, ChildEnd::kExited);
    EXPECT_EQ(c.exit_code, 0);
    // rfind at position 0 returning 0 means the converted file starts with the PDF signature.
    EXPECT_EQ(ReadFile(pdf_dir + "/report_压缩.pdf").rfind("%PDF-", 0), 0u);
  }

  // Nothing left to gain: no output, the input kept with a note.
  r = Sortaro(SortaroProgramFor(""), {"--module", "word_compress", "--option", "quality=60", "--option",
                                  "max_side=1000", out});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_TRUE(r.Outputs(0).empty());
  EXPECT_NE(r.lines.at(1).find("保留原文件"), std::string::npos);
}

TEST_F(SortaroOfficeTest, OldFormatsAndWrongKindsAreRefused) {
  const std::string doc = dir_ + "/old.doc";
  // An eight-byte leading signature padded with zeros, named .doc, is expected to be refused as
  // the older format with exit code 1.
  ASSERT_TRUE(WriteFile(doc, std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(600, '\0')));
  const std::string docx = dir_ + "/slides.docx";
  // A real DOCX under a presentation-like name: the PPT module must refuse it by its content, not
  // its file name.
  MakeDocx(docx);
  Outcome r = Sortaro(SortaroProgramFor(""), {"--module", "word_compress", doc});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("旧格式请先另存为新格式"), std::string::npos) << r.lines[0];
  r = Sortaro(SortaroProgramFor(""), {"--module", "ppt_compress", docx});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("不是PPT演示文稿"), std::string::npos) << r.lines[0];
}

// A stand-in translation service on a free loopback port.
class Translator {
 public:
  Translator() {
    // Each request body is parsed and recorded. A text containing "refuse" gets HTTP 429 with a
    // JSON error; any other text comes back as "[<to>] <text>".
    server_.Post("/translate", [this](const httplib::Request& req, httplib::Response& res) {
      Json::Value in;
      std::istringstream(req.body) >> in;
      requests_.push_back(in);
      if (in["text"].asString().find("refuse") != std::string::npos) {
        res.status = 429;
        res.set_content(R"({"error":"too many requests"})", "application/json");
        return;
      }
      Json::Value out;
      out["text"] = "[" + in["to"].asString() + "] " + in["text"].asString();
      res.set_content(Json::writeString(Json::StreamWriterBuilder(), out), "application/json");
    });
    // Port 0 semantics: the OS picks a free loopback port, and port() reports it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Translator() {
    // stop makes listen_after_bind return, and only then can the thread be joined.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Filled on the server thread and read by the test only after the run has returned.
  std::vector<Json::Value> requests_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(SortaroTranslateTest, WithoutAServiceTheModuleSaysSo) {
  const std::string install = MakeScratchDir("no-service");
  // The translate host is present but empty.
  ASSERT_TRUE(WriteFile(install + "/deploy.ini", "[hosts]\nweb=https://127.0.0.1:8443\ntranslate=\n"));
  const std::string text = install + "/hello.txt";
  ASSERT_TRUE(WriteFile(text, "hello"));
  // Both no install folder and a folder whose config leaves the host empty must count as no
  // service configured.
  for (const std::string& folder : {std::string(), install}) {
    ToolProgram program = SortaroProgramFor(folder);
    const ModuleSpec* m = FindModule(program, "translate_assistant");
    ASSERT_NE(m, nullptr);
    // The module's notice already warns before it is run, and running it fails with the same
    // message.
    EXPECT_NE(m->notice.find("没有配置翻译服务"), std::string::npos);
    Outcome r = Sortaro(program, {"--module", "translate_assistant", text});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.lines.at(0).find("没有配置翻译服务"), std::string::npos) << r.lines[0];
  }
}

TEST(SortaroTranslateTest, TextGoesToTheConfiguredServiceAndBack) {
  Translator service;
  const std::string install = MakeScratchDir("service");
  // The trailing slash and the "; ..." comment must be stripped, as the TranslateHost check below
  // expects.
  ASSERT_TRUE(WriteFile(install + "/deploy.ini", "[hosts]\ntranslate = http://127.0.0.1:" +
                                                     std::to_string(service.port()) + "/ ; stand-in\n"));
  EXPECT_EQ(TranslateHost(install), "http://127.0.0.1:" + std::to_string(service.port()));
  const std::string good = install + "/你好.txt", refused = install + "/refuse.txt",
                    binary = install + "/picture.txt";
  // The three leading bytes do not appear in the expected translation, so they are expected to be
  // dropped before sending.
  ASSERT_TRUE(WriteFile(good, "\xef\xbb\xbf你好，世界"));
  ASSERT_TRUE(WriteFile(refused, "please refuse this"));
  ASSERT_TRUE(WriteFile(binary, std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10)));
  Outcome r = Sortaro(SortaroProgramFor(install),
                  {"--module", "translate_assistant", "--option", "to=en", good, refused, binary});
  // Exit code 1 because at least one of the three files failed, even though one succeeded.
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 3u);
  // One line per input, in input order; a success line starts with "ok" and a tab.
  ASSERT_EQ(r.lines[0].rfind("ok\t", 0), 0u) << r.lines[0];
  EXPECT_EQ(ReadFile(r.Outputs(0).at(0)), "[en] 你好，世界");
  // The translation is written next to its input, named with a suffix after the base name.
  EXPECT_EQ(r.Outputs(0).at(0), install + "/你好_翻译.txt");
  EXPECT_NE(r.lines[1].find("HTTP 429"), std::string::npos) << r.lines[1];
  EXPECT_NE(r.lines[1].find("too many requests"), std::string::npos) << r.lines[1];
  EXPECT_NE(r.lines[2].find("不是UTF-8文本文件"), std::string::npos) << r.lines[2];
  ASSERT_EQ(service.requests_.size(), 2u);  // the binary file never left
  // With no from= option the request asks the service to detect the source language.
  EXPECT_EQ(service.requests_[0]["from"].asString(), "auto");
  // A refused file leaves no output behind.
  EXPECT_FALSE(fs::exists(install + "/refuse_翻译.txt"));
}

}  // namespace
}  // namespace tovu::tools::files
