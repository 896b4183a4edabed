#include "hub/core/catalogue.h"

#include <cstdio>
#include <filesystem>

#include "common/text.h"
#include "hub/core/settings_file.h"
#include "platform/file_version.h"
#include "platform/paths.h"

namespace tovu::hub {

const std::vector<CategoryRow>& CategoryTable() {
  static const std::vector<CategoryRow> rows = {
      {u"pdf_tools", 10, 702, u"pdf2word"},
      {u"video_tools", 11, 703, u"video_convert"},
      {u"cad_tools", 12, 710, u"cad_versionconvert"},
      {u"audio_tools", 13, 704, u"audio_cut"},
      {u"wx_tools", 14, 709, u"wx_multiple"},
      {u"pic_tools", 15, 706, u"ocr_text"},
      {u"record_tools", 16, 707, u"record_audio"},
      {u"file_tools", 17, 705, u"ppt_compress"},
      {u"system_tools", 18, 708, u"c_clearup"},
      {u"recommand", 19, 0, u""},
      {u"tovu", 100, 701, u""},
  };
  return rows;
}

const std::vector<PackageRow>& PackageTable() {
  static const std::vector<PackageRow> rows = {
      {u"pdfconvert", 201, u"pdf_tools", u"Paginex.exe"},
      {u"other2pdf", 202, u"pdf_tools", u"Docsmelt.exe"},
      {u"pdfedit", 203, u"pdf_tools", u"Quillary.exe"},
      {u"picmanage", 204, u"pic_tools", u"Lumicraft.exe"},
      {u"picconvert", 205, u"pic_tools", u"Pixmorph.exe"},
      {u"reelform", 206, u"video_tools", u"Reelform.exe"},
      {u"clipwright", 207, u"video_tools", u"Clipwright.exe"},
      {u"videoadjust", 208, u"video_tools", u"Tintora.exe"},
      {u"audioconvert", 209, u"audio_tools", u"Tunesmith.exe"},
      {u"audioedit", 210, u"audio_tools", u"Sonaric.exe"},
      {u"recordaudio", 211, u"record_tools", u"Voxtap.exe"},
      {u"recordvideo", 212, u"record_tools", u"Capturn.exe"},
      {u"filemanage", 213, u"file_tools", u"Sortaro.exe"},
      {u"systemtool", 214, u"system_tools", u"Keelwork.exe"},
      {u"cadconvert", 215, u"cad_tools", u"Draftlon.exe"},
      {u"wxtool", 216, u"wx_tools", u"Duplexa.exe"},
  };
  return rows;
}

const std::vector<ModuleRow>& ModuleTable() {
  static const std::vector<ModuleRow> rows = {
      {u"pdf2word", 101, 100, u"pdfconvert", u"PDF转Word"},
      {u"pdf2excel", 102, 101, u"pdfconvert", u"PDF转Excel"},
      {u"pdf2ppt", 103, 102, u"pdfconvert", u"PDF转PPT"},
      {u"pdf2pic", 104, 103, u"pdfconvert", u"PDF转图片"},
      {u"word2pdf", 105, 104, u"other2pdf", u"Word转PDF"},
      {u"excel2pdf", 106, 105, u"other2pdf", u"Excel转PDF"},
      {u"ppt2pdf", 107, 106, u"other2pdf", u"PPT转PDF"},
      {u"pic2pdf", 108, 107, u"other2pdf", u"图片转PDF"},
      {u"pdfencode", 109, 110, u"pdfedit", u"PDF加密"},
      {u"pdfcompress", 110, 115, u"pdfedit", u"PDF压缩"},
      {u"pdfsplit", 111, 108, u"pdfedit", u"PDF拆分"},
      {u"pdfextract", 112, 111, u"pdfedit", u"PDF提取页面"},
      {u"pdfmerge", 113, 109, u"pdfedit", u"PDF合并"},
      {u"pdfdelete", 114, 112, u"pdfedit", u"PDF删除页面"},
      {u"pdfpicextract", 115, 113, u"pdfedit", u"PDF提取图片"},
      {u"pdfwatermark", 116, 114, u"pdfedit", u"PDF加水印"},
      {u"pdfrotate", 117, 116, u"pdfedit", u"PDF旋转"},
      {u"qlv2mp4", 118, 0, u"reelform", u"QLV转MP4"},
      {u"qsv2mp4", 119, 0, u"reelform", u"QSV转MP4"},
      {u"kux2mp4", 120, 0, u"reelform", u"KUX转MP4"},
      {u"video_convert", 121, 117, u"reelform", u"视频格式转换"},
      {u"video2gif", 122, 118, u"reelform", u"视频转GIF"},
      {u"video_cut", 123, 119, u"clipwright", u"视频剪切"},
      {u"video_fenge", 124, 120, u"clipwright", u"视频分割"},
      {u"video_merge", 125, 121, u"clipwright", u"视频合并"},
      {u"video_screenshot", 126, 122, u"clipwright", u"视频截图"},
      {u"video_compress", 127, 123, u"videoadjust", u"视频压缩"},
      {u"video_removemask", 128, 125, u"videoadjust", u"视频去水印"},
      {u"video_addmask", 129, 124, u"videoadjust", u"视频加水印"},
      {u"video_changespeed", 130, 126, u"videoadjust", u"视频变速"},
      {u"video_rotate", 131, 127, u"videoadjust", u"视频旋转"},
      {u"video_backrun", 132, 128, u"videoadjust", u"视频倒放"},
      {u"video_addbkmusic", 133, 129, u"videoadjust", u"视频配乐"},
      {u"video_addcover", 134, 130, u"videoadjust", u"视频加封面"},
      {u"cad_edit", 135, 0, u"", u"CAD编辑"},
      {u"cad_view", 136, 0, u"", u"CAD看图"},
      {u"cad_versionconvert", 137, 159, u"cadconvert", u"CAD版本转换"},
      {u"cad2pdf", 138, 160, u"cadconvert", u"CAD转PDF"},
      {u"cad2pic", 139, 161, u"cadconvert", u"CAD转图片"},
      {u"pdf2cad", 140, 163, u"cadconvert", u"PDF转CAD"},
      {u"dwg2dxf_dxf2dwg", 141, 162, u"cadconvert", u"DWG/DXF互转"},
      {u"cad2dwf", 142, 164, u"cadconvert", u"CAD转DWF"},
      {u"m4a2mp3", 143, 131, u"audioconvert", u"M4A转MP3"},
      {u"flac2mp3", 144, 132, u"audioconvert", u"FLAC转MP3"},
      {u"audio_convert", 145, 133, u"audioconvert", u"音频格式转换"},
      {u"audio_cut", 146, 134, u"audioedit", u"音频剪切"},
      {u"audio2text", 147, 135, u"audioconvert", u"音频转文字"},
      {u"audio_merge", 148, 136, u"audioedit", u"音频合并"},
      {u"audio_extract", 149, 137, u"audioedit", u"音频提取"},
      {u"audio_changespeed", 150, 138, u"audioedit", u"音频变速"},
      {u"audio_adjust", 151, 139, u"audioedit", u"音量调节"},
      {u"audio_denoise", 152, 140, u"audioedit", u"音频降噪"},
      {u"audio_addbkmusic", 153, 141, u"audioedit", u"音频加背景音"},
      {u"wx_multiple", 154, 165, u"wxtool", u"微信多开"},
      {u"ocr_text", 155, 142, u"picmanage", u"图片转文字"},
      {u"pic_batch_identify", 156, 143, u"picmanage", u"批量文字识别"},
      {u"pic_compress", 157, 144, u"picmanage", u"图片压缩"},
      {u"pic_removemask", 158, 146, u"picmanage", u"图片去水印"},
      {u"pic_addmask", 159, 145, u"picmanage", u"图片加水印"},
      {u"heic2pic", 160, 147, u"picconvert", u"HEIC转图片"},
      {u"pic_formatconvert", 161, 148, u"picconvert", u"图片格式转换"},
      {u"pic_koutu", 162, 167, u"picmanage", u"智能抠图"},
      {u"id_photo_make", 163, 166, u"picmanage", u"证件照制作"},
      {u"gif_make", 164, 0, u"", u"GIF制作"},
      {u"record_audio", 165, 149, u"recordaudio", u"录音"},
      {u"record_screen", 166, 150, u"recordvideo", u"录屏"},
      {u"text2voice", 167, 151, u"audioconvert", u"文字转语音"},
      {u"ppt_compress", 168, 152, u"filemanage", u"PPT压缩"},
      {u"word_compress", 169, 153, u"filemanage", u"Word压缩"},
      {u"translate_assistant", 170, 154, u"filemanage", u"翻译助手"},
      {u"data_recover", 171, 0, u"", u"数据恢复"},
      {u"c_clearup", 172, 155, u"systemtool", u"C盘清理"},
      {u"largefile_move", 173, 156, u"systemtool", u"大文件搬家"},
      {u"drive_manage", 174, 157, u"systemtool", u"驱动管理"},
      {u"game_module_install", 175, 158, u"systemtool", u"游戏组件安装"},
      {u"file_encryption", 176, 168, u"filemanage", u"文件加密"},
      {u"time_shutdown", 177, 0, u"", u"定时关机"},
      {u"file_decryption", 179, 169, u"filemanage", u"文件解密"},
      {u"pdfblackwhite", 180, 170, u"pdfedit", u"PDF转黑白"},
      {u"pdfreplace", 181, 171, u"pdfedit", u"PDF替换页面"},
      {u"video_changeresolution", 182, 172, u"clipwright", u"修改分辨率"},
      {u"pic_zoom", 183, 173, u"picmanage", u"图片放大"},
      {u"pic_fix", 184, 174, u"picmanage", u"老照片修复"},
      {u"pic_mosaic", 185, 175, u"picmanage", u"图片马赛克"},
      {u"pic_cut", 186, 176, u"picmanage", u"图片裁剪"},
      {u"pic_merge", 187, 177, u"picmanage", u"图片拼接"},
      {u"scr_free", 188, 178, u"picmanage", u"自由截图"},
      {u"scr_rect", 189, 179, u"picmanage", u"矩形截图"},
      {u"scr_ellipse", 190, 180, u"picmanage", u"椭圆截图"},
      {u"scr_window", 191, 181, u"picmanage", u"窗口截图"},
      {u"scr_full", 192, 182, u"picmanage", u"全屏截图"},
      {u"scr_long", 193, 183, u"picmanage", u"长截图"},
      {u"pic_drawcolor", 194, 184, u"picmanage", u"屏幕取色"},
  };
  return rows;
}

const std::vector<std::u16string_view>& ToolCategories() {
  static const std::vector<std::u16string_view> keys = {
      u"pdf_tools", u"video_tools", u"cad_tools",    u"audio_tools", u"wx_tools",
      u"pic_tools", u"record_tools", u"file_tools", u"system_tools"};
  return keys;
}

namespace {

const CategoryRow* FindCategory(std::u16string_view key) {
  for (const CategoryRow& row : CategoryTable())
    if (row.key == key) return &row;
  return nullptr;
}

const PackageRow* FindPackage(std::u16string_view key) {
  for (const PackageRow& row : PackageTable())
    if (row.key == key) return &row;
  return nullptr;
}

const ModuleRow* FindModule(std::u16string_view id) {
  for (const ModuleRow& row : ModuleTable())
    if (row.id == id) return &row;
  return nullptr;
}

// A stored relative path that stays below the installation folder.
bool IsPlainRelativePath(const std::string& native) {
  if (native.empty() || native.front() == '/') return false;
  for (const auto& part : std::filesystem::path(native))
    if (part == "..") return false;
  return true;
}

}  // namespace

int CodeOfKey(std::u16string_view key) {
  if (const CategoryRow* row = FindCategory(key)) return row->code;
  if (const ModuleRow* row = FindModule(key)) return row->code;
  return kUnknownCode;
}

std::u16string KeyOfCode(int code) {
  for (const CategoryRow& row : CategoryTable())
    if (row.code == code) return std::u16string(row.key);
  for (const ModuleRow& row : ModuleTable())
    if (row.code == code) return std::u16string(row.id);
  return {};
}

bool IsToolCategory(std::u16string_view key) {
  for (std::u16string_view category : ToolCategories())
    if (category == key) return true;
  return false;
}

bool IsCategoryKey(std::u16string_view key) { return FindCategory(key) != nullptr; }

std::u16string PackageOfModule(std::u16string_view module_id) {
  const ModuleRow* row = FindModule(module_id);
  return row ? std::u16string(row->package) : std::u16string();
}

std::u16string CategoryOfPackage(std::u16string_view package_key) {
  const PackageRow* row = FindPackage(package_key);
  return row ? std::u16string(row->category) : std::u16string();
}

std::u16string DefaultModuleOfCategory(std::u16string_view category_key) {
  const CategoryRow* row = FindCategory(category_key);
  return row ? std::u16string(row->default_module) : std::u16string();
}

uint8_t PackageCode(std::u16string_view package_key) {
  const PackageRow* row = FindPackage(package_key);
  return row ? static_cast<uint8_t>(row->code) : 0;
}

uint8_t StatsNumberOfModule(std::u16string_view module_id) {
  const ModuleRow* row = FindModule(module_id);
  return row ? static_cast<uint8_t>(row->stats_number) : 0;
}

uint16_t CategoryStatsNumber(std::u16string_view category_key) {
  const CategoryRow* row = FindCategory(category_key);
  return row ? static_cast<uint16_t>(row->stats_number) : 0;
}

namespace {

Module MakeModule(const ModuleRow& row) {
  Module module;
  module.key = std::u16string(row.id);
  module.code = row.code;
  module.package = std::u16string(row.package);
  module.stats_number = row.stats_number;
  module.label = std::u16string(row.label);
  if (const PackageRow* package = FindPackage(row.package)) {
    module.package_code = package->code;
    module.category = std::u16string(package->category);
    module.program = StoredProgramPath(package->key);
  }
  return module;
}

}  // namespace

std::optional<Module> ResolveModule(std::u16string_view key) {
  const ModuleRow* row = FindModule(key);
  if (!row) return std::nullopt;
  return MakeModule(*row);
}

std::optional<Module> ResolveModule(int code) {
  for (const ModuleRow& row : ModuleTable())
    if (row.code == code) return MakeModule(row);
  return std::nullopt;
}

Module ModuleOrBareKey(std::u16string_view key) {
  if (std::optional<Module> module = ResolveModule(key)) return *module;
  Module bare;
  bare.key = std::u16string(key);
  bare.code = CodeOfKey(key);
  return bare;
}

std::u16string EventId(std::initializer_list<int> numbers) {
  std::u16string id;
  for (int number : numbers) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d", number);
    id += Utf8ToUtf16(text);
  }
  return id;
}

std::vector<std::u16string> ProgramsOfCategory(std::u16string_view category_key) {
  if (category_key == kHubCategory) return {std::u16string(kHubProgram)};
  // Version-check order, which is not the package table's order.
  static const std::vector<std::pair<std::u16string_view, std::vector<std::u16string_view>>>
      order = {
          {u"pdf_tools", {u"Quillary.exe", u"Paginex.exe", u"Docsmelt.exe"}},
          {u"video_tools", {u"Tintora.exe", u"Reelform.exe", u"Clipwright.exe"}},
          {u"audio_tools", {u"Tunesmith.exe", u"Sonaric.exe"}},
          {u"record_tools", {u"Capturn.exe", u"Voxtap.exe"}},
          {u"pic_tools", {u"Pixmorph.exe", u"Lumicraft.exe"}},
          {u"file_tools", {u"Sortaro.exe"}},
          {u"system_tools", {u"Keelwork.exe"}},
          {u"cad_tools", {u"Draftlon.exe"}},
          {u"wx_tools", {u"Duplexa.exe"}},
      };
  for (const auto& [category, programs] : order) {
    if (category != category_key) continue;
    std::vector<std::u16string> paths;
    for (std::u16string_view program : programs)
      paths.push_back(std::u16string(category) + u"\\" + std::u16string(program));
    return paths;
  }
  return {};
}

std::u16string StoredProgramPath(std::u16string_view package_key) {
  const PackageRow* row = FindPackage(package_key);
  if (!row) return {};
  return std::u16string(row->category) + u"\\" + std::u16string(row->program);
}

std::string InstalledProgramOfModule(const std::string& install_folder,
                                     std::u16string_view module_id) {
  std::optional<Module> module = ResolveModule(module_id);
  return module ? InstalledProgramOfModule(install_folder, *module) : std::string();
}

std::string InstalledProgramOfModule(const std::string& install_folder, const Module& module) {
  if (module.package.empty()) return {};
  std::u16string stored = InstalledProgramValue(install_folder, module.package);
  if (stored.empty()) return {};
  std::string native = platform::StoredPathToNative(Utf16ToUtf8(stored));
  if (!IsPlainRelativePath(native)) return {};
  std::string full = platform::JoinPath(install_folder, native);
  std::error_code error;
  return std::filesystem::exists(full, error) ? full : std::string();
}

std::string ProgramVersion(const std::string& install_folder, std::u16string_view stored_path) {
  std::string full = platform::JoinPath(
      install_folder, platform::StoredPathToNative(Utf16ToUtf8(stored_path)));
  std::error_code error;
  if (!std::filesystem::exists(full, error)) return "-1";
  std::optional<platform::FileVersion> version = platform::ReadFileVersion(full);
  return version ? version->ToString() : "0.0.0.0";
}

}  // namespace tovu::hub
