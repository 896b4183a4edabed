#include "capture/capture_rules.h"

#include <cstdlib>

#include "common/crypto.h"
#include "common/local_time.h"
#include "common/text.h"
#include "platform/paths.h"

namespace tovu::capture {

std::string PictureName(int year, int month, int day, int hour, int minute, int second) {
  return "TOVU_" + std::to_string(year) + std::to_string(month) + std::to_string(day) +
         std::to_string(hour) + std::to_string(minute) + std::to_string(second) + ".png";
}

bool IsSafePictureName(std::string_view name) {
  if (name.empty() || name == "." || name.size() > 200) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string PictureFolder() {
  // The user's own runtime folder: a shared temporary folder would let
  // another user take the name first and block every capture.
  std::optional<std::string> runtime = platform::RuntimeFolder();
  return runtime ? platform::JoinPath(*runtime, kPictureFolderName) : std::string();
}

std::string BuildEngineArgument(int mode, std::u16string_view name, std::string_view key) {
  bool complete = false;
  const std::string plain =
      Utf16ToGbk(Utf8ToUtf16(std::to_string(mode) + ";") + std::u16string(name),
                 GbkMode::kStopAtFirstFailure, &complete);
  if (!complete) return {};
  return Base64Encode(XxteaEncryptBytes(plain, XxteaKeyFromText(key)));
}

std::optional<EngineRequest> ParseEngineArgument(std::string_view text, std::string_view key) {
  std::optional<std::string> cipher = Base64Decode(text);
  if (!cipher || cipher->empty()) return std::nullopt;
  std::optional<std::string> plain = XxteaDecryptBytes(*cipher, XxteaKeyFromText(key));
  if (!plain) return std::nullopt;
  const size_t semicolon = plain->find(';');
  if (semicolon == std::string::npos || semicolon == 0 || semicolon > 3) return std::nullopt;
  int mode = 0;
  for (size_t i = 0; i < semicolon; ++i) {
    const char c = (*plain)[i];
    if (c < '0' || c > '9') return std::nullopt;
    mode = mode * 10 + (c - '0');
  }
  if (!IsCaptureMode(mode)) return std::nullopt;
  bool complete = false;
  const std::u16string name16 =
      GbkToUtf16(std::string_view(*plain).substr(semicolon + 1), GbkMode::kStopAtFirstFailure,
                 &complete);
  if (!complete) return std::nullopt;
  EngineRequest request{mode, Utf16ToUtf8(name16)};
  if (!IsSafePictureName(request.name)) return std::nullopt;
  return request;
}

std::string ParentFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const size_t slash = p.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  if (slash == 0) return p.substr(0, 1);
  return p.substr(0, slash);
}

std::string ChooseEngineFolder(const std::string& host_program_folder, platform::Hwnd hub_window,
                               platform::Hwnd host_window) {
  if (hub_window != 0 && hub_window == host_window) return host_program_folder;
  return ParentFolder(host_program_folder);
}

}  // namespace tovu::capture

namespace tovu::capture {

std::string PictureNameNow() {
  std::tm tm{};
  if (!LocalTimeOf(std::time(nullptr), &tm)) return PictureName(1970, 1, 1, 0, 0, 0);
  return PictureName(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

}  // namespace tovu::capture
