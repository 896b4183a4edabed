// The converting programs driven headless: pages to pictures, pictures to
// a PDF, and the office conversions (a stand-in soffice for time-out,
// cancel and a missing suite; the real one for two small files).
#include <gtest/gtest.h>
#include <signal.h>
#include <zip.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/hermetic.h"
#include "tools/frame/child_process.h"
#include "tools/frame/engine.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"
#include "tools/pdf/convert_modules.h"
#include "tools/pdf/pdf_tables.h"
#include "tools/pdf/testing/pdf_fixtures.h"

namespace tovu::tools::pdf {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Result = HeadlessOutcome;

// Runs |program| as if from a command line with |args| and captures its exit code, per-file lines
// and outputs. These tests read code 0 as success, 1 as a failed file and 2 as an option value
// that was refused.
Result Headless(const ToolProgram& program, std::vector<std::string> args) {
  return RunHeadlessCaptured(program, args);
}

// PATH set for one test, put back after.
class ScopedPath {
 public:
  // The old value is kept first, so the destructor can restore it whatever the test does to PATH.
  explicit ScopedPath(const std::string& path) : old_(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A .docx with one paragraph.
void MakeDocx(const std::string& path, const std::string& text) {
  int error = 0;
  // ZIP_TRUNCATE makes a second write to the same path start from an empty archive rather than add
  // to an old one.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  // With a free flag of 0, zip_source_buffer neither copies nor frees the buffer, and libzip reads
  // it only when zip_close writes the archive. Each body is therefore copied to the heap and
  // returned so that |keep| owns it until after the close.
  auto add = [&](const char* name, const std::string& body) {
    auto* copy = new std::string(body);
    zip_source_t* src = zip_source_buffer(z, copy->data(), copy->size(), 0);
    zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
    return copy;
  };
  std::vector<std::unique_ptr<std::string>> keep;
  keep.emplace_back(add("[Content_Types].xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"));
  keep.emplace_back(add("_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"));
  // Only three parts are written: the content types, the package relationship pointing at
  // word/document.xml, and one paragraph. |text| is inserted unescaped, so it must not hold XML
  // markup.
  keep.emplace_back(add("word/document.xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>)" +
          text + "</w:t></w:r></w:p></w:body></w:document>"));
  // The archive is only written here, and a nonzero result fails the test.
  ASSERT_EQ(zip_close(z), 0);
}

// The text of entry |name| in the zip file |path|.
std::string ZipEntry(const std::string& path, const std::string& name) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // An unreadable archive and, below, a missing entry both give an empty string, which the
  // callers' find() checks then report as not found.
  if (!z) return {};
  std::string out;
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    // zip_stat gives the uncompressed size, so one zip_fread reads the whole entry.
    out.resize(st.size);
    zip_fread(f, out.data(), st.size);
    zip_fclose(f);
  }
  // zip_discard closes without writing, since nothing was changed.
  zip_discard(z);
  return out;
}

class ConvertTest : public ::testing::Test {
 protected:
  // All of a test's inputs and outputs live in |dir_|, made in SetUp before each test.
  void SetUp() override { dir_ = MakeScratchDir("convert"); }
  std::string dir_;
};

TEST_F(ConvertTest, PagesBecomePicturesAtTheChosenResolution) {
  std::string in = dir_ + "/doc.pdf";
  MakeTextPdf(in, 3);
  // At 72 dpi one pixel is one point, so the 595 by 842 point page gives a 595 by 842 picture.
  Result r = Headless(PaginexProgram(), {"--module", "pdf2pic", "--option", "dpi=72", in});
  ASSERT_EQ(r.code, 0) << r.err;
  auto pages = r.Outputs(0);
  ASSERT_EQ(pages.size(), 3u);
  // Outputs sit beside the input and are named after it with the page number counted from 1, so
  // the third page ends in _3.
  EXPECT_EQ(pages[2], dir_ + "/doc_图片_3.png");
  int w = 0, h = 0;
  PictureSize(pages[0], &w, &h);
  EXPECT_EQ(w, 595);
  EXPECT_EQ(h, 842);
  // The page drawn, not an empty picture: "Page1" sits near (72, 100).
  bool ink = false;
  // Scans a box to the left of and just above (72, 100) for a pixel whose packed RGB value is
  // below 0x404040, that is, dark ink.
  for (int x = 72; x < 140 && !ink; ++x)
    for (int y = 80; y < 102 && !ink; ++y) ink = PicturePixel(pages[0], x, y) < 0x404040;
  EXPECT_TRUE(ink);

  // A path relative to the current folder, as a shell gives it.
  const std::string relative = fs::relative(in, fs::current_path()).string();
  r = Headless(PaginexProgram(), {"--module", "pdf2pic", "--option", "format=jpg", "--option",
                                  "dpi=144", "--option", "ranges=2", relative});
  ASSERT_EQ(r.code, 0) << r.err;
  pages = r.Outputs(0);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(fs::canonical(pages[0]), fs::canonical(dir_ + "/doc_图片_2.jpg"));
  // Every JPEG starts with the bytes FF D8 FF, so format=jpg changed the encoder and not just the
  // extension.
  EXPECT_EQ(ReadFile(pages[0]).substr(0, 3), "\xff\xd8\xff");
  PictureSize(pages[0], &w, &h);
  // 144 dpi is twice 72, so the 595-point width doubles to 1190 pixels.
  EXPECT_EQ(w, 1190);

  // Pages past the end fail the file and leave nothing.
  r = Headless(PaginexProgram(), {"--module", "pdf2pic", "--option", "ranges=2-9", in});
  EXPECT_EQ(r.code, 1);
  // doc_图片_2.png exists from the first run, so a new page 2 would need another name such as _2(1).
  // Its absence shows that no page was written before the range failed.
  EXPECT_FALSE(fs::exists(dir_ + "/doc_图片_2(1).png"));
  // gif is not among the format choices, so the run ends with code 2 rather than a per-file
  // failure.
  EXPECT_EQ(Headless(PaginexProgram(), {"--module", "pdf2pic", "--option", "format=gif", in}).code, 2);
}

TEST_F(ConvertTest, PicturesJoinInOrderOnFittedOrA4Pages) {
  std::string wide = dir_ + "/wide.png", tall = dir_ + "/tall.png";
  MakeSolidPng(wide, 400, 200, 0xff0000);
  MakeSolidPng(tall, 100, 300, 0x0000ff);
  // The tall picture comes first on the command line, so it becomes page 1 and gives the output
  // its name.
  Result r = Headless(DocsmeltProgram(), {"--module", "pic2pdf", tall, wide});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.Outputs(0).at(0);
  EXPECT_EQ(out, dir_ + "/tall_转PDF.pdf");
  ASSERT_EQ(PopplerPages(out), 2);
  Pixels first = PopplerRender(out, 0);
  // On fitted pages one picture pixel becomes one point, so the 100 by 300 picture renders as a
  // 100 by 300 page; (50, 150) is its centre.
  EXPECT_EQ(first.width, 100);
  EXPECT_EQ(first.height, 300);
  EXPECT_EQ(first.at(50, 150), 0x0000ffu);
  // Page 2 holds the 400 by 200 picture, and (200, 100) is its centre.
  EXPECT_EQ(PopplerRender(out, 1).at(200, 100), 0xff0000u);

  r = Headless(DocsmeltProgram(), {"--module", "pic2pdf", "--option", "page=a4", wide});
  ASSERT_EQ(r.code, 0) << r.err;
  Pixels a4 = PopplerRender(r.Outputs(0).at(0), 0);
  EXPECT_EQ(a4.width, 842);  // landscape A4 for a wide picture
  EXPECT_EQ(a4.height, 596);
  EXPECT_EQ(a4.at(421, 298), 0xff0000u);  // centred
  // A corner pixel stays white, so the picture does not cover the whole A4 page.
  EXPECT_EQ(a4.at(10, 10), 0xffffffu);

  // A PDF given a .png name: the module judges the content, not the extension, and the run fails
  // with code 1 and a message in the first line.
  std::string pdf = dir_ + "/not-a-picture.png";
  MakeTextPdf(pdf, 1);
  r = Headless(DocsmeltProgram(), {"--module", "pic2pdf", wide, pdf});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("不是图片"), std::string::npos) << r.lines[0];
}

// A stand-in soffice: records its pid and its child's, then waits for the
// child as the real one waits for its office process.
std::string StandInOffice(const std::string& dir) {
  // The script goes in a bin folder of its own so that PATH can put it ahead of any real soffice.
  std::string bin = dir + "/bin";
  fs::create_directories(bin);
  // $$ is the shell's own pid and $! that of the background sleep; wait keeps the shell alive as
  // long as the sleep runs, up to 60 seconds.
  WriteFile(bin + "/soffice",
            "#!/bin/sh\necho $$ > " + dir + "/office.pid\nsleep 60 &\necho $! > " + dir +
                "/child.pid\nwait\n");
  // owner_all includes execute permission, which the script needs in order to be run through PATH.
  fs::permissions(bin + "/soffice", fs::perms::owner_all);
  return bin;
}

// Whether the process in |pid_file| still runs (an unreaped zombie whose
// parent is gone does not count).
bool Alive(const std::string& pid_file) {
  std::string pid = ReadFile(pid_file);
  // A pid file with nothing written in it yet counts as not running.
  if (pid.empty()) return false;
  std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
  // The state letter follows ") " after the command name. rfind is used because the name in
  // parentheses may itself contain ')'. A stat text without ')' counts as not running.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST_F(ConvertTest, OfficeTimeOutAndCancelEndTheSuiteAndLeaveNoOutput) {
  std::string docx = dir_ + "/letter.docx";
  MakeDocx(docx, "Hello");
  std::string bin = StandInOffice(dir_);
  ScopedPath path(bin + ":/usr/bin:/bin");

  Result r = Headless(DocsmeltProgram(), {"--module", "word2pdf", "--option", "timeout=1", docx});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("超时"), std::string::npos) << r.lines[0];
  // The whole group was sent SIGKILL; the child's end follows shortly.
  EXPECT_FALSE(Alive(dir_ + "/office.pid"));
  // Checking the sleep as well tells a group kill apart from one that ends only the shell, which
  // would leave the sleep running for up to 60 seconds. Up to 10 seconds is allowed for it to go.
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return !Alive(dir_ + "/child.pid"); }, 10000));

  ToolProgram program = DocsmeltProgram();
  const ModuleSpec* module = FindModule(program, "word2pdf");
  Options options;
  std::string error;
  ASSERT_TRUE(ValidateOptions(*module, {}, &options, &error));
  fs::remove(dir_ + "/office.pid");
  fs::remove(dir_ + "/child.pid");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    tovu::testing::WaitFor([&] { return !ReadFile(dir_ + "/child.pid").empty(); });
    cancel = true;
  });
  // RunItem is called directly, without the headless front end, so that the cancel flag can be
  // shared with the canceller thread.
  ItemResult result = RunItem(*module, {docx}, options, "", &cancel, nullptr);
  canceller.join();
  EXPECT_EQ(result.error, ErrorKind::kCancelled);
  EXPECT_FALSE(Alive(dir_ + "/office.pid"));
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return !Alive(dir_ + "/child.pid"); }, 10000));
  // After the cancel, neither a finished PDF nor a .part file may remain in the folder.
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_NE(e.path().extension(), ".pdf") << e.path();
    EXPECT_NE(e.path().extension(), ".part") << e.path();
  }
}

TEST_F(ConvertTest, MissingOfficeSuiteNamesThePackage) {
  std::string docx = dir_ + "/letter.docx";
  MakeDocx(docx, "Hello");
  // PATH holds only the scratch folder, so no soffice can be found.
  ScopedPath path(dir_);  // no soffice here
  ToolProgram program = DocsmeltProgram();
  // For office modules, missing_runtime is a function that names the package for their part of the
  // suite; the picture module has no such function.
  EXPECT_EQ(FindModule(program, "excel2pdf")->missing_runtime(), "libreoffice-calc-nogui");
  EXPECT_EQ(FindModule(program, "pic2pdf")->missing_runtime, nullptr);
  Result r = Headless(program, {"--module", "word2pdf", docx});
  EXPECT_EQ(r.code, 1);
  // The word module names the writer package, not the calc one, in its failure line.
  EXPECT_NE(r.lines.at(0).find("libreoffice-writer-nogui"), std::string::npos) << r.lines[0];
}

TEST_F(ConvertTest, OfficeSuiteConvertsWordToPdfAndBack) {
  // These tests need the real suite; without soffice on PATH they are skipped rather than failed.
  if (FindOnPath("soffice").empty()) GTEST_SKIP() << "soffice not installed (scripts/install-deps.sh)";
  // A name with a space and parentheses checks that such names pass through the suite's run and
  // into the output name.
  std::string docx = dir_ + "/letter (1).docx";
  MakeDocx(docx, "Hello office");
  Result r = Headless(DocsmeltProgram(), {"--module", "word2pdf", docx});
  ASSERT_EQ(r.code, 0) << (r.lines.empty() ? r.err : r.lines[0]);
  std::string pdf = r.Outputs(0).at(0);
  EXPECT_EQ(pdf, dir_ + "/letter (1)_转PDF.pdf");
  EXPECT_EQ(PopplerText(pdf, 0), "Hello office");

  r = Headless(PaginexProgram(), {"--module", "pdf2word", pdf});
  ASSERT_EQ(r.code, 0) << (r.lines.empty() ? r.err : r.lines[0]);
  std::string back = r.Outputs(0).at(0);
  // The second output's name builds on the first output's stem, so the suffixes stack.
  EXPECT_EQ(back, dir_ + "/letter (1)_转PDF_转Word.docx");
  EXPECT_NE(ZipEntry(back, "word/document.xml").find("Hello office"), std::string::npos);

  // Not what the suite can read: an error for the file, no output.
  std::string fake = dir_ + "/fake.docx";
  // The zip local-header signature PK 03 04 makes the file look like a zip, but the rest of it is
  // not one.
  ASSERT_TRUE(WriteFile(fake, std::string("PK\x03\x04", 4) + "not really a zip"));
  r = Headless(DocsmeltProgram(), {"--module", "word2pdf", fake});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(dir_ + "/fake_转PDF.pdf"));
}

TEST(PdfTablesTest, RowsAndColumnsFromWordPlaces) {
  auto word = [](const char* text, double x, double y) {
    // Each character is 7 points wide and each word 12 points high, so 'Green' at 72 ends at 107
    // and 'pear' at 110 leaves a 3-point gap.
    const double w = 7.0 * static_cast<double>(std::string(text).size());
    return PlacedWord{text, x, y, x + w, y + 12};
  };
  using Table = std::vector<std::vector<std::string>>;
  // In the first case, 'Green' and 'pear' join with a space while '12' at 250 starts a column; y
  // 140 and 141 fall in one row, and the row at y 100 comes first. In the second case, 'Title'
  // spans 60 to 95 and overlaps the column starting at 72 the most. In the third case, '7' at 300
  // and '1234' at 279 both end at 307.
  struct Case {
    const char* name;
    std::vector<PlacedWord> words;
    Table want;
  } cases[] = {
      {"a space joins, a wide gap separates; rows by height",
       {word("Green", 72, 140), word("pear", 72 + 35 + 3, 141), word("12", 250, 140),
        word("Item", 72, 100), word("Qty", 250, 100)},
       {{"Item", "Qty"}, {"Green pear", "12"}}},
      {"a heading across the page goes to the column it overlaps most; gaps stay empty",
       {word("Title", 60, 40), word("a", 72, 100), word("b", 250, 100), word("c", 400, 100),
        word("d", 72, 120), word("f", 400, 120)},
       {{"Title", "", ""}, {"a", "b", "c"}, {"d", "", "f"}}},
      {"right-aligned numbers of different widths share their column",
       {word("x", 72, 100), word("7", 300, 100), word("y", 72, 120), word("1234", 279, 120)},
       {{"x", "7"}, {"y", "1234"}}},
      {"no words: no rows", {}, {}},
  };
  // FindTable returns rows from top to bottom, each padded with empty strings to the full column
  // count, as the second case shows.
  for (const Case& c : cases) EXPECT_EQ(FindTable(c.words), c.want) << c.name;

  // Characters and their boxes (poppler's layout) make words.
  std::vector<PlacedWord> boxes;
  // "Ab 价格\nC" then "QtyPrice" run together with a wide gap between.
  const std::string text = "Ab 价格\nCQtyPrice";
  // There is one box per character of |text|, counting 价 and 格 as one character each although each
  // is several UTF-8 bytes. Boxes 0 to 6 cover 'Ab 价格\nC', boxes 7 to 9 cover 'Qty' at x 100 to
  // 130, and boxes 10 to 14 cover 'Price' from x 200.
  for (int i = 0; i < 7; ++i) boxes.push_back({"", 10.0 * i, 0, 10.0 * i + 10, 12});
  for (int i = 0; i < 3; ++i) boxes.push_back({"", 100.0 + 10 * i, 0, 110.0 + 10 * i, 12});
  for (int i = 0; i < 5; ++i) boxes.push_back({"", 200.0 + 10 * i, 0, 210.0 + 10 * i, 12});
  std::vector<std::string> texts;
  // The space and the newline split words. The empty x gaps of 30 and 70 points split 'C', 'Qty'
  // and 'Price', which the text runs together.
  for (const PlacedWord& w : WordsOf(text, boxes)) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Ab", "价格", "C", "Qty", "Price"}));
  // 价格 takes boxes 3 and 4, so its word box runs from 30 to 50.
  EXPECT_DOUBLE_EQ(WordsOf(text, boxes)[1].x1, 30);
  EXPECT_DOUBLE_EQ(WordsOf(text, boxes)[1].x2, 50);

  double v = 0;
  // CellNumber drops thousands separators and reads a trailing % as hundredths, so 95% becomes
  // 0.95.
  EXPECT_TRUE(CellNumber("1,234.50", &v));
  EXPECT_DOUBLE_EQ(v, 1234.5);
  EXPECT_TRUE(CellNumber("95%", &v));
  EXPECT_DOUBLE_EQ(v, 0.95);
  // Text with letters, misplaced commas, a lone sign or percent, a date, or nothing at all is not
  // a number.
  for (const char* text : {"12a", "1,2,", "-", "2024-01-02", "", "%"}) EXPECT_FALSE(CellNumber(text, &v)) << text;
}

TEST_F(ConvertTest, PdfToExcelMakesASheetPerPageFromTheTextLayout) {
  if (FindOnPath("soffice").empty()) GTEST_SKIP() << "soffice not installed (scripts/install-deps.sh)";
  std::string in = dir_ + "/stock.pdf";
  MakeTablePdf(in);
  Result r = Headless(PaginexProgram(), {"--module", "pdf2excel", in});
  ASSERT_EQ(r.code, 0) << (r.lines.empty() ? r.err : r.lines[0]);
  std::string xlsx = r.Outputs(0).at(0);
  EXPECT_EQ(xlsx, dir_ + "/stock_转Excel.xlsx");
  const std::string workbook = ZipEntry(xlsx, "xl/workbook.xml");
  // FlatSpreadsheet names each sheet after its page number, counted from 1.
  EXPECT_NE(workbook.find("第1页"), std::string::npos);
  EXPECT_NE(workbook.find("第2页"), std::string::npos);
  const std::string strings = ZipEntry(xlsx, "xl/sharedStrings.xml");
  for (const char* cell : {"Stock list", "Item", "Green pear", "Lee"})
    EXPECT_NE(strings.find(cell), std::string::npos) << cell;
  // Numbers are numbers, in their own column: Apple's price is C3.
  const std::string sheet1 = ZipEntry(xlsx, "xl/worksheets/sheet1.xml");
  // The cell is stored with type n, so the number read by CellNumber survives the suite's
  // conversion to XLSX.
  EXPECT_NE(sheet1.find("<c r=\"C3\" s=\"0\" t=\"n\"><v>1234.5</v>"), std::string::npos) << sheet1;
  EXPECT_NE(ZipEntry(xlsx, "xl/worksheets/sheet2.xml").find("<v>0.95</v>"), std::string::npos);

  // A PDF without text (a scan) is said so, and nothing is written.
  std::string scan = dir_ + "/scan.pdf";
  MakePicturePdf(scan);
  r = Headless(PaginexProgram(), {"--module", "pdf2excel", scan});
  EXPECT_EQ(r.code, 1);
  // A PDF holding only a picture has no words on any page, so the module fails before the suite is
  // started and writes nothing.
  EXPECT_NE(r.lines.at(0).find("没有可提取的文字"), std::string::npos) << r.lines[0];
  EXPECT_FALSE(fs::exists(dir_ + "/scan_转Excel.xlsx"));
}

}  // namespace
}  // namespace tovu::tools::pdf
