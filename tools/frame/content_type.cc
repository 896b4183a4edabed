/*
 * Sorts a file's first bytes into a coarse container family by its leading magic bytes. It then
 * decides, for each requested kind, whether that family fits, using the lower-cased extension only
 * for office formats and site video. SniffInput stats the path, settles folders without reading
 * them, reads up to 4096 bytes and calls ContainerOf once before trying each kind. Plain text is
 * accepted only when no container was recognised and the bytes pass a UTF-8 check. FilePatterns
 * and KindName give the chooser filters and display words for the same kinds.
 */
#include "tools/frame/content_type.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tovu::tools {

namespace {

// kAudioBrand and kAudioOnly stay apart from kMedia, so only kAudio, not kVideo, accepts them.
enum class Container { kNone, kPdf, kImage, kHeif, kOle, kZip, kMedia, kAudioOnly, kAudioBrand, kDxf };

// memcmp compares exactly n bytes, so magics with embedded NUL bytes such as "II*\0" compare in
// full; a head shorter than at + n never matches.
bool StartsWith(const std::string& head, const char* magic, size_t n, size_t at = 0) {
  return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

// Containers that may carry video (and audio), and sound-only formats.
Container MediaContainerOf(const std::string& head) {
  // The box type sits at offset 4 and the major brand starts at offset 8.
  if (StartsWith(head, "ftyp", 4, 4)) {
    // ISO media: the major brand tells an audio-only file (M4A, M4B, M4P).
    if (StartsWith(head, "M4A", 3, 8) || StartsWith(head, "M4B", 3, 8) || StartsWith(head, "M4P", 3, 8))
      return Container::kAudioBrand;
    return Container::kMedia;
  }
  // The transport-stream test needs a head longer than 376 bytes, so shorter files never count as
  // one.
  if (StartsWith(head, "\x1a\x45\xdf\xa3", 4) ||                       // Matroska, WebM
      (StartsWith(head, "RIFF", 4) && StartsWith(head, "AVI ", 4, 8)) ||  // AVI
      StartsWith(head, "FLV\x01", 4) ||                                 // FLV
      StartsWith(head, "\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8) ||      // ASF (WMV, WMA)
      StartsWith(head, "\x00\x00\x01\xba", 4) ||                       // MPEG program stream
      StartsWith(head, ".RMF", 4) || StartsWith(head, "OggS", 4) ||
      (head.size() > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47))  // MPEG-TS
    return Container::kMedia;
  if (StartsWith(head, "fLaC", 4) || StartsWith(head, "ID3", 3) || StartsWith(head, "#!AMR", 5) ||
      (StartsWith(head, "RIFF", 4) && StartsWith(head, "WAVE", 4, 8)) ||
      (StartsWith(head, "FORM", 4) && StartsWith(head, "AIF", 3, 8)) || StartsWith(head, "caff", 4) ||
      // MPEG audio or ADTS frame sync.
      (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
       (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0))
    return Container::kAudioOnly;
  return Container::kNone;
}

// A DXF drawing in text form: group-code/value line pairs, comments (999)
// first, then "0" and "SECTION".
bool IsDxfText(const std::string& head) {
  std::vector<std::string> lines;
  // A UTF-8 byte order mark is skipped before the first line.
  size_t at = StartsWith(head, "\xef\xbb\xbf", 3) ? 3 : 0;
  while (lines.size() < 16 && at < head.size()) {
    size_t end = head.find('\n', at);
    // Only lines ended by a newline are kept, so a last line cut off by the 4096-byte read is
    // dropped.
    if (end == std::string::npos) break;
    std::string line = head.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    // Lines are trimmed at both ends, so "  0" counts as "0".
    lines.push_back(lead == std::string::npos ? std::string() : line.substr(lead));
    at = end + 1;
  }
  // Lines are paired from even positions, and the first pair whose code is not 999 decides.
  // Example: "999","made by hand","0","SECTION" skips the comment pair and accepts; "0","LINE"
  // rejects; only 999 pairs, or fewer than two lines, reject.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (lines[i] == "999") continue;
    return lines[i] == "0" && lines[i + 1] == "SECTION";
  }
  return false;
}

// PDF is tested first, anywhere in the first kilobyte, so a PDF header after other bytes wins over
// every later magic.
Container ContainerOf(const std::string& head) {
  // PDF readers accept the header anywhere in the first kilobyte.
  if (head.substr(0, 1024).find("%PDF-") != std::string::npos) return Container::kPdf;
  if (StartsWith(head, "\x89PNG\r\n\x1a\n", 8) || StartsWith(head, "\xff\xd8\xff", 3) ||
      StartsWith(head, "GIF87a", 6) || StartsWith(head, "GIF89a", 6) || StartsWith(head, "BM", 2) ||
      StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4) ||
      (StartsWith(head, "RIFF", 4) && StartsWith(head, "WEBP", 4, 8)))
    return Container::kImage;
  // HEIF and AVIF: an ISO media "ftyp" box whose major brand is a picture one.
  if (StartsWith(head, "ftyp", 4, 4)) {
    // Picture brands are tested here because MediaContainerOf would otherwise take any ftyp file
    // as kMedia.
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
      if (StartsWith(head, brand, 4, 8)) return Container::kHeif;
  }
  if (StartsWith(head, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8)) return Container::kOle;
  if (StartsWith(head, "PK\x03\x04", 4)) return Container::kZip;
  if (IsDxfText(head)) return Container::kDxf;
  return MediaContainerOf(head);
}

std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name: "a.d/file" gives "", "x/A.PDF" gives
  // "pdf" and ".bashrc" gives "bashrc".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

struct OfficeExt {
  InputKind kind;
  Container container;
  const char* ext;
};

// The extension picks among formats that share a container: a ZIP named .docx is a Word input and
// the same ZIP named .xlsx a sheet, while a ZIP named .xls matches no row.
constexpr OfficeExt kOffice[] = {
    {InputKind::kWord, Container::kOle, "doc"},    {InputKind::kWord, Container::kZip, "docx"},
    {InputKind::kWord, Container::kZip, "odt"},    {InputKind::kSheet, Container::kOle, "xls"},
    {InputKind::kSheet, Container::kZip, "xlsx"},  {InputKind::kSheet, Container::kZip, "ods"},
    {InputKind::kSlides, Container::kOle, "ppt"},  {InputKind::kSlides, Container::kZip, "pptx"},
    {InputKind::kSlides, Container::kZip, "odp"},
};

bool Matches(InputKind kind, Container container, const std::string& ext) {
  switch (kind) {
    case InputKind::kPdf:
      return container == Container::kPdf;
    case InputKind::kImage:
      return container == Container::kImage;
    case InputKind::kHeif:
      return container == Container::kHeif;
    case InputKind::kVideo:
      return container == Container::kMedia;
    case InputKind::kAudio:
      // A video's sound is audio too (extracting it, converting it).
      return container == Container::kMedia || container == Container::kAudioOnly ||
             container == Container::kAudioBrand;
    case InputKind::kSiteVideo:
      // Decided by extension alone; the content is not looked at.
      return ext == "qlv" || ext == "qsv" || ext == "kux";
    case InputKind::kAnyFile:
      return true;
    case InputKind::kFolder:
      return false;  // a folder is told by stat, before its content
    case InputKind::kDxf:
      return container == Container::kDxf;
    // kWord, kSheet and kSlides are matched through kOffice; kText also lands here and finds no
    // row, because SniffInput tests text separately.
    default:
      for (const OfficeExt& o : kOffice)
        if (o.kind == kind && o.container == container && ext == o.ext) return true;
      return false;
  }
}

// UTF-8 without NUL bytes; a sequence cut by the end of |head| is fine.
bool LooksLikeText(const std::string& head) {
  size_t i = head.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  while (i < head.size()) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    if (c == 0) return false;
    // n is the number of continuation bytes: 0xE4 gives 2 and 0xF0 gives 3, while a lone
    // continuation byte such as 0x80, or any byte from 0xF8 up, gives 9 and fails.
    size_t n = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 9;
    if (n == 9) return false;
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the head is accepted, since the read may stop in the
      // middle of a character.
      if (i + k >= head.size()) return true;
      if ((static_cast<unsigned char>(head[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n + 1;
  }
  // An empty head passes, so an empty file is accepted where text is asked for.
  return true;
}

}  // namespace

SniffResult SniffInput(const std::string& path, const std::vector<InputKind>& kinds, int* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *error = errno;
    return SniffResult::kUnreadable;
  }
  if (S_ISDIR(st.st_mode)) {
    // A folder is accepted only when kFolder is asked and it can be both listed and entered;
    // otherwise the result is kUnreadable with EISDIR, never kWrongType.
    if (std::find(kinds.begin(), kinds.end(), InputKind::kFolder) != kinds.end())
      return access(path.c_str(), R_OK | X_OK) == 0 ? SniffResult::kAccepted
                                                     : (*error = errno, SniffResult::kUnreadable);
    *error = EISDIR;
    return SniffResult::kUnreadable;
  }
  std::ifstream in(path, std::ios::binary);
  // When a failed open leaves errno at zero, EACCES is reported instead.
  if (!in) {
    *error = errno ? errno : EACCES;
    return SniffResult::kUnreadable;
  }
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad()) {
    *error = EIO;
    return SniffResult::kUnreadable;
  }
  // gcount trims the buffer to the bytes actually read, which is fewer than 4096 for short files.
  head.resize(static_cast<size_t>(in.gcount()));
  Container container = ContainerOf(head);
  std::string ext = Extension(path);
  // Any kind that fits accepts the file, so the order of |kinds| does not change the result.
  for (InputKind kind : kinds) {
    if (Matches(kind, container, ext)) return SniffResult::kAccepted;
    // Text is taken only when no container matched, so a PDF or PNG is never accepted as text even
    // if its bytes pass the UTF-8 check.
    if (kind == InputKind::kText && container == Container::kNone && LooksLikeText(head))
      return SniffResult::kAccepted;
  }
  return SniffResult::kWrongType;
}

std::vector<std::string> FilePatterns(const std::vector<InputKind>& kinds) {
  std::vector<std::string> out;
  // Patterns are not de-duplicated: kVideo together with kAudio lists "*.mp4" twice. kFolder adds
  // no pattern.
  for (InputKind kind : kinds) {
    if (kind == InputKind::kPdf) out.push_back("*.pdf");
    if (kind == InputKind::kImage)
      for (const char* e : {"png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "webp"})
        out.push_back(std::string("*.") + e);
    if (kind == InputKind::kHeif)
      for (const char* e : {"heic", "heif", "hif", "avif"}) out.push_back(std::string("*.") + e);
    if (kind == InputKind::kVideo)
      for (const char* e : {"mp4", "mkv", "webm", "mov", "avi", "flv", "wmv", "ts", "mpg", "m4v", "3gp"})
        out.push_back(std::string("*.") + e);
    if (kind == InputKind::kAudio)
      for (const char* e : {"mp3", "m4a", "aac", "flac", "wav", "ogg", "opus", "wma", "amr", "aiff",
                            "mp4", "mkv", "webm", "mov", "avi"})
        out.push_back(std::string("*.") + e);
    if (kind == InputKind::kText) out.push_back("*.txt");
    if (kind == InputKind::kSiteVideo)
      for (const char* e : {"qlv", "qsv", "kux"}) out.push_back(std::string("*.") + e);
    if (kind == InputKind::kAnyFile) out.push_back("*");
    if (kind == InputKind::kDxf) out.push_back("*.dxf");
    // Runs for every kind and adds only the office extensions whose row has that kind.
    for (const OfficeExt& o : kOffice)
      if (o.kind == kind) out.push_back(std::string("*.") + o.ext);
  }
  return out;
}

std::string KindName(InputKind kind) {
  switch (kind) {
    case InputKind::kPdf: return "PDF文件";
    case InputKind::kImage: return "图片";
    case InputKind::kHeif: return "HEIC/HEIF图片";
    case InputKind::kWord: return "Word文档";
    case InputKind::kSheet: return "Excel表格";
    case InputKind::kSlides: return "PPT演示文稿";
    case InputKind::kVideo: return "视频文件";
    case InputKind::kAudio: return "音频文件";
    case InputKind::kSiteVideo: return "QLV/QSV/KUX视频";
    case InputKind::kText: return "文本文件";
    case InputKind::kAnyFile: return "文件";
    case InputKind::kFolder: return "文件夹";
    case InputKind::kDxf: return "DXF图纸";
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

}  // namespace tovu::tools
