// Rules the capture library and the capture engine share: the modes, the
// picture folder and names, the engine's one argument, and where the engine
// lives.
//
// Contract: pure functions unless stated; thread-safe; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/msgwin/msgwin.h"

namespace tovu::capture {

// Capture modes: passed to the engine and returned as its exit code.
inline constexpr int kModeFree = 178;     // lasso, outside transparent
inline constexpr int kModeRect = 179;     // rectangle (the default)
inline constexpr int kModeEllipse = 180;  // ellipse, outside transparent
inline constexpr int kModeWindow = 181;   // the top-level window under the pointer
inline constexpr int kModeFull = 182;     // the whole screen at once
inline constexpr int kModeLong = 183;     // scrolling capture of a region
inline constexpr int kFirstMode = kModeFree;
inline constexpr int kLastMode = kModeLong;
inline bool IsCaptureMode(int mode) { return mode >= kFirstMode && mode <= kLastMode; }

// Sent to the host window when the engine has ended: wParam = exit code
// (0 when the engine could not start), lParam = 1 when the picture exists.
inline constexpr platform::UINT kWmCaptureDone = 91133;

inline constexpr char kEngineWindowClass[] = "ScrivoWnd";
inline constexpr char kHubWindowClass[] = "7370143E-E6D1-4330-A37A-B3F973AF7757";
inline constexpr char kEngineFileName[] = "Scrivo.exe";
inline constexpr char kPictureFolderName[] = "TOVUSCR";

// "TOVU_%d%d%d%d%d%d.png" of year, month, day, hour, minute, second.
std::string PictureName(int year, int month, int day, int hour, int minute, int second);
// The same for the local time now.
std::string PictureNameNow();

// A picture name the engine may write: not empty, no "/" or "\\", not "."
// or "..", no ".." anywhere, no control characters.
bool IsSafePictureName(std::string_view name);

// <the user's runtime folder>/TOVUSCR (no trailing separator), where the
// runtime folder is platform::RuntimeFolder(): $XDG_RUNTIME_DIR/TovuSoft, or
// <temporary folder>/TovuSoft-<uid>, made 0700 and checked to be the user's.
// Empty when there is no such folder (then nothing can be captured).
std::string PictureFolder();

// The engine's argument: Base64 of XXTEA (byte form) over
// "<mode>;<name>" in GBK, under |key| (up to its first zero byte, padded to
// 16 bytes). Empty when the name cannot be written in GBK.
std::string BuildEngineArgument(int mode, std::u16string_view name, std::string_view key);

struct EngineRequest {
  int mode = 0;
  std::string name;  // UTF-8
};
// Inverse of BuildEngineArgument; nullopt unless the text decrypts under
// |key| to a capture mode, ";" and a safe picture name.
std::optional<EngineRequest> ParseEngineArgument(std::string_view text, std::string_view key);

// Where the engine lives: the host program's folder when the hub's main
// window exists and is the host; else its parent (a tool program that loads
// the library lives one folder below the hub).
std::string ChooseEngineFolder(const std::string& host_program_folder, platform::Hwnd hub_window,
                               platform::Hwnd host_window);

// Parent folder of |path| ("" for a bare name).
std::string ParentFolder(const std::string& path);

// Creates the picture folder (mode 0700) when missing. True only when it is
// then a real folder (not a link) owned by this user that no one else may
// write into; a folder that fails this is neither cleaned nor written.
bool PreparePictureFolder(const std::string& folder, std::string* error = nullptr);

// Deletes every file directly inside |folder|: regular files and links (a
// link is removed, never followed); sub-folders and their contents stay.
// Refuses a folder that PreparePictureFolder refuses. Returns how many
// entries were removed, or -1.
int CleanPictureFolder(const std::string& folder);

// Whether |path| names an existing regular file (links not followed).
bool IsRegularFile(const std::string& path);

}  // namespace tovu::capture
