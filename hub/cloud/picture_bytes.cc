/*
 * Classifies bytes by comparing their start with fixed signatures. substr clamps to the input, so
 * a head shorter than a signature simply does not match.
 */
#include "hub/cloud/picture_bytes.h"

namespace tovu::hub {

PictureKind PictureKindOf(std::string_view head) {
  auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return PictureKind::kPng;
  if (starts("\xFF\xD8\xFF")) return PictureKind::kJpeg;
  if (starts("GIF87a") || starts("GIF89a")) return PictureKind::kGif;
  // The size check runs first because substr(8, 4) throws on a head shorter than 8 bytes.
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return PictureKind::kWebp;
  return PictureKind::kNone;
}

const char* PictureMimeType(PictureKind kind) {
  switch (kind) {
    case PictureKind::kPng: return "image/png";
    case PictureKind::kJpeg: return "image/jpeg";
    case PictureKind::kGif: return "image/gif";
    case PictureKind::kWebp: return "image/webp";
    case PictureKind::kNone: break;
  }
  return nullptr;
}

}  // namespace tovu::hub
