#include "hub/core/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "common/text.h"
#include "hub/core/settings_file.h"
#include "platform/paths.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

std::vector<std::vector<std::string>> Rows(const char* text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w == "-" ? "" : w);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The published catalogue, written out independently of the code's tables.
// category code stats default-module
constexpr char kCategories[] = R"(
pdf_tools 10 702 pdf2word
video_tools 11 703 video_convert
cad_tools 12 710 cad_versionconvert
audio_tools 13 704 audio_cut
wx_tools 14 709 wx_multiple
pic_tools 15 706 ocr_text
record_tools 16 707 record_audio
file_tools 17 705 ppt_compress
system_tools 18 708 c_clearup
recommand 19 0 -
tovu 100 701 -
)";

// package code category program
constexpr char kPackages[] = R"(
pdfconvert 201 pdf_tools Paginex.exe
other2pdf 202 pdf_tools Docsmelt.exe
pdfedit 203 pdf_tools Quillary.exe
picmanage 204 pic_tools Lumicraft.exe
picconvert 205 pic_tools Pixmorph.exe
reelform 206 video_tools Reelform.exe
clipwright 207 video_tools Clipwright.exe
videoadjust 208 video_tools Tintora.exe
audioconvert 209 audio_tools Tunesmith.exe
audioedit 210 audio_tools Sonaric.exe
recordaudio 211 record_tools Voxtap.exe
recordvideo 212 record_tools Capturn.exe
filemanage 213 file_tools Sortaro.exe
systemtool 214 system_tools Keelwork.exe
cadconvert 215 cad_tools Draftlon.exe
wxtool 216 wx_tools Duplexa.exe
)";

// module code stats package (0 / - : none)
constexpr char kModules[] = R"(
pdf2word 101 100 pdfconvert
pdf2excel 102 101 pdfconvert
pdf2ppt 103 102 pdfconvert
pdf2pic 104 103 pdfconvert
word2pdf 105 104 other2pdf
excel2pdf 106 105 other2pdf
ppt2pdf 107 106 other2pdf
pic2pdf 108 107 other2pdf
pdfencode 109 110 pdfedit
pdfcompress 110 115 pdfedit
pdfsplit 111 108 pdfedit
pdfextract 112 111 pdfedit
pdfmerge 113 109 pdfedit
pdfdelete 114 112 pdfedit
pdfpicextract 115 113 pdfedit
pdfwatermark 116 114 pdfedit
pdfrotate 117 116 pdfedit
qlv2mp4 118 0 reelform
qsv2mp4 119 0 reelform
kux2mp4 120 0 reelform
video_convert 121 117 reelform
video2gif 122 118 reelform
video_cut 123 119 clipwright
video_fenge 124 120 clipwright
video_merge 125 121 clipwright
video_screenshot 126 122 clipwright
video_compress 127 123 videoadjust
video_removemask 128 125 videoadjust
video_addmask 129 124 videoadjust
video_changespeed 130 126 videoadjust
video_rotate 131 127 videoadjust
video_backrun 132 128 videoadjust
video_addbkmusic 133 129 videoadjust
video_addcover 134 130 videoadjust
cad_edit 135 0 -
cad_view 136 0 -
cad_versionconvert 137 159 cadconvert
cad2pdf 138 160 cadconvert
cad2pic 139 161 cadconvert
pdf2cad 140 163 cadconvert
dwg2dxf_dxf2dwg 141 162 cadconvert
cad2dwf 142 164 cadconvert
m4a2mp3 143 131 audioconvert
flac2mp3 144 132 audioconvert
audio_convert 145 133 audioconvert
audio_cut 146 134 audioedit
audio2text 147 135 audioconvert
audio_merge 148 136 audioedit
audio_extract 149 137 audioedit
audio_changespeed 150 138 audioedit
audio_adjust 151 139 audioedit
audio_denoise 152 140 audioedit
audio_addbkmusic 153 141 audioedit
wx_multiple 154 165 wxtool
ocr_text 155 142 picmanage
pic_batch_identify 156 143 picmanage
pic_compress 157 144 picmanage
pic_removemask 158 146 picmanage
pic_addmask 159 145 picmanage
heic2pic 160 147 picconvert
pic_formatconvert 161 148 picconvert
pic_koutu 162 167 picmanage
id_photo_make 163 166 picmanage
gif_make 164 0 -
record_audio 165 149 recordaudio
record_screen 166 150 recordvideo
text2voice 167 151 audioconvert
ppt_compress 168 152 filemanage
word_compress 169 153 filemanage
translate_assistant 170 154 filemanage
data_recover 171 0 -
c_clearup 172 155 systemtool
largefile_move 173 156 systemtool
drive_manage 174 157 systemtool
game_module_install 175 158 systemtool
file_encryption 176 168 filemanage
time_shutdown 177 0 -
file_decryption 179 169 filemanage
pdfblackwhite 180 170 pdfedit
pdfreplace 181 171 pdfedit
video_changeresolution 182 172 clipwright
pic_zoom 183 173 picmanage
pic_fix 184 174 picmanage
pic_mosaic 185 175 picmanage
pic_cut 186 176 picmanage
pic_merge 187 177 picmanage
scr_free 188 178 picmanage
scr_rect 189 179 picmanage
scr_ellipse 190 180 picmanage
scr_window 191 181 picmanage
scr_full 192 182 picmanage
scr_long 193 183 picmanage
pic_drawcolor 194 184 picmanage
)";

TEST(CatalogueTest, EveryRowAnswersEveryLookup) {
  const auto categories = Rows(kCategories);
  const auto packages = Rows(kPackages);
  const auto modules = Rows(kModules);
  ASSERT_EQ(categories.size(), 11u);
  ASSERT_EQ(packages.size(), 16u);
  ASSERT_EQ(modules.size(), 93u);
  EXPECT_EQ(CategoryTable().size(), categories.size());
  EXPECT_EQ(PackageTable().size(), packages.size());
  EXPECT_EQ(ModuleTable().size(), modules.size());

  std::set<std::string> tool_categories;
  for (size_t i = 0; i < 9; ++i) tool_categories.insert(categories[i][0]);
  for (const auto& row : categories) {
    SCOPED_TRACE("category " + row[0]);
    const std::u16string key = U(row[0]);
    EXPECT_EQ(CodeOfKey(key), std::stoi(row[1]));
    EXPECT_EQ(KeyOfCode(std::stoi(row[1])), key);
    EXPECT_EQ(CategoryStatsNumber(key), std::stoi(row[2]));
    EXPECT_EQ(DefaultModuleOfCategory(key), U(row[3]));
    EXPECT_EQ(IsToolCategory(key), tool_categories.count(row[0]) == 1);
    EXPECT_TRUE(IsCategoryKey(key));
    EXPECT_EQ(PackageOfModule(key), u"");
  }
  for (const auto& row : packages) {
    SCOPED_TRACE("package " + row[0]);
    const std::u16string key = U(row[0]);
    EXPECT_EQ(PackageCode(key), std::stoi(row[1]));
    EXPECT_EQ(CategoryOfPackage(key), U(row[2]));
    EXPECT_EQ(StoredProgramPath(key), U(row[2] + "\\" + row[3]));
    EXPECT_EQ(CodeOfKey(key), kUnknownCode);  // packages have no catalogue code
  }
  for (const auto& row : modules) {
    SCOPED_TRACE("module " + row[0]);
    const std::u16string id = U(row[0]);
    EXPECT_EQ(CodeOfKey(id), std::stoi(row[1]));
    EXPECT_EQ(KeyOfCode(std::stoi(row[1])), id);
    EXPECT_EQ(StatsNumberOfModule(id), std::stoi(row[2]));
    EXPECT_EQ(PackageOfModule(id), U(row[3]));
    EXPECT_FALSE(IsToolCategory(id));
    EXPECT_FALSE(IsCategoryKey(id));
    EXPECT_EQ(DefaultModuleOfCategory(id), u"");
  }
}

TEST(CatalogueTest, UnknownInputGivesNoEntry) {
  for (int code : {-1, 0, 9, 20, 99, 178, 195, 1000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(KeyOfCode(code), u"");
  }
  for (std::u16string key : {u"", u"PDF_TOOLS", u"Pdf2word", u"scr_long ", u"pdfconvert"}) {
    SCOPED_TRACE(Utf16ToUtf8(key));
    EXPECT_EQ(CodeOfKey(key), kUnknownCode);
    EXPECT_EQ(PackageOfModule(key), u"");
    EXPECT_EQ(StatsNumberOfModule(key), 0);
    EXPECT_EQ(CategoryStatsNumber(key), 0);
    EXPECT_FALSE(IsToolCategory(key));
  }
  EXPECT_EQ(CategoryOfPackage(u"pdf2word"), u"");
  EXPECT_EQ(PackageCode(u"pdf_tools"), 0);
}

TEST(CatalogueTest, EventIdsAreThreeCharacterFields) {
  EXPECT_EQ(EventId({101, PackageCode(PackageOfModule(u"scr_rect")),
                     StatsNumberOfModule(u"scr_rect")}),
            u"101204179");
  EXPECT_EQ(EventId({102, 201, 100}), u"102201100");
  EXPECT_EQ(EventId({5, 206, 0}), u"  5206  0");
  EXPECT_EQ(EventId({7}), u"  7");
  EXPECT_EQ(EventId({1234, 5}), u"1234  5") << "wider numbers keep their digits";
  EXPECT_EQ(EventId({}), u"");
}

TEST(CatalogueTest, ResolveModuleGathersEveryTableOnce) {
  const std::optional<Module> merge = ResolveModule(u"pdfmerge");
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->key, u"pdfmerge");
  EXPECT_EQ(merge->code, 113);
  EXPECT_EQ(merge->package, u"pdfedit");
  EXPECT_EQ(merge->package_code, 203);
  EXPECT_EQ(merge->category, u"pdf_tools");
  EXPECT_EQ(merge->stats_number, 109);
  EXPECT_EQ(merge->program, u"pdf_tools\\Quillary.exe");
  EXPECT_EQ(merge->label, u"PDF合并");
  const std::optional<Module> by_code = ResolveModule(113);
  ASSERT_TRUE(by_code);
  EXPECT_EQ(by_code->key, u"pdfmerge");

  const std::optional<Module> view = ResolveModule(u"cad_view");  // no package
  ASSERT_TRUE(view);
  EXPECT_EQ(view->package_code, 0);
  EXPECT_EQ(view->category, u"");
  EXPECT_EQ(view->program, u"");

  EXPECT_FALSE(ResolveModule(u"pdf_tools")) << "a category is no module";
  EXPECT_FALSE(ResolveModule(10));
  EXPECT_FALSE(ResolveModule(u"PDFMERGE"));
  const Module bare = ModuleOrBareKey(u"pdf_tools");
  EXPECT_EQ(bare.key, u"pdf_tools");
  EXPECT_EQ(bare.code, 10);
  EXPECT_EQ(bare.package, u"");
  EXPECT_EQ(ModuleOrBareKey(u"nothing").code, kUnknownCode);
}

TEST(CatalogueTest, ProgramsOfCategoryInVersionCheckOrder) {
  EXPECT_EQ(ProgramsOfCategory(u"pdf_tools"),
            (std::vector<std::u16string>{u"pdf_tools\\Quillary.exe", u"pdf_tools\\Paginex.exe",
                                         u"pdf_tools\\Docsmelt.exe"}));
  EXPECT_EQ(ProgramsOfCategory(u"tovu"), (std::vector<std::u16string>{u"Velmora.exe"}));
  EXPECT_TRUE(ProgramsOfCategory(u"recommand").empty());
  // Every package's program belongs to exactly its category's list.
  size_t total = 0;
  for (std::u16string_view category : ToolCategories()) {
    for (const std::u16string& path : ProgramsOfCategory(category)) {
      SCOPED_TRACE(Utf16ToUtf8(path));
      ++total;
      bool found = false;
      for (const PackageRow& row : PackageTable())
        found = found || (row.category == category && StoredProgramPath(row.key) == path);
      EXPECT_TRUE(found);
    }
  }
  EXPECT_EQ(total, PackageTable().size());
}

class InstalledProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = testing::MakeScratchDir("install"); }
  void Program(const std::string& rel) {
    std::filesystem::create_directories(platform::JoinPath(folder_, rel.substr(0, rel.find('/'))));
    ASSERT_TRUE(testing::WriteFile(platform::JoinPath(folder_, rel), "x"));
  }
  std::string folder_;
};

TEST_F(InstalledProgramTest, NeedsTheRecordAndTheFile) {
  // No registration list yet: it is created (UTF-16) and nothing is found.
  EXPECT_EQ(InstalledProgramOfModule(folder_, u"pdf2word"), "");
  EXPECT_EQ(testing::ReadFile(platform::JoinPath(folder_, "installplugin.ini")),
            std::string("\xFF\xFE", 2));

  ASSERT_TRUE(WriteInstallRecord(folder_, u"pdf_tools"));
  EXPECT_EQ(InstalledProgramOfModule(folder_, u"pdf2word"), "") << "recorded, file missing";
  Program("pdf_tools/Paginex.exe");
  EXPECT_EQ(InstalledProgramOfModule(folder_, u"pdf2word"),
            platform::JoinPath(folder_, "pdf_tools/Paginex.exe"));
  EXPECT_EQ(InstalledProgramOfModule(folder_, u"pdfsplit"), "") << "other package of the category";
  EXPECT_EQ(InstalledProgramOfModule(folder_, u"cad_edit"), "") << "module without a package";
  std::filesystem::remove(platform::JoinPath(folder_, "pdf_tools/Paginex.exe"));
  EXPECT_EQ(InstalledProgramOfModule(folder_, u"pdf2word"), "") << "file deleted";
}

TEST_F(InstalledProgramTest, RecordsThatLeaveTheFolderCountAsNotInstalled) {
  Program("pdf_tools/Paginex.exe");
  const std::string outside = testing::MakeScratchDir("outside");
  ASSERT_TRUE(testing::WriteFile(platform::JoinPath(outside, "x.exe"), "x"));
  const std::string sibling = std::filesystem::path(outside).filename().string();
  for (std::u16string value : {U("..\\" + sibling + "\\x.exe"), U(platform::JoinPath(outside, "x.exe"))}) {
    SCOPED_TRACE(Utf16ToUtf8(value));
    ASSERT_TRUE(WriteSetting(folder_, kInstallPluginFile, kInstallSection, u"pdfconvert", value));
    EXPECT_EQ(InstalledProgramOfModule(folder_, u"pdf2word"), "");
  }
}

TEST_F(InstalledProgramTest, ProgramVersion) {
  EXPECT_EQ(ProgramVersion(folder_, u"pdf_tools\\Paginex.exe"), "-1");
  Program("pdf_tools/Paginex.exe");
  EXPECT_EQ(ProgramVersion(folder_, u"pdf_tools\\Paginex.exe"), "0.0.0.0") << "no version note";
}

}  // namespace
}  // namespace tovu::hub
