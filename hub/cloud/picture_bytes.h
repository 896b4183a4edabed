// Whether bytes are a picture, by the magic numbers at their start only:
// nothing is decoded here, so a hostile file costs no more than its head.
//
// Contract: pure functions, any thread.
#pragma once

#include <string_view>

namespace tovu::hub {

enum class PictureKind { kNone, kPng, kJpeg, kGif, kWebp };

// The kind whose signature |head| starts with (PNG, JPEG, GIF87a/89a,
// RIFF....WEBP); kNone otherwise.
PictureKind PictureKindOf(std::string_view head);
// "image/png", ...; null for kNone.
const char* PictureMimeType(PictureKind kind);

}  // namespace tovu::hub
