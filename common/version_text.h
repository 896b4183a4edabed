// Version texts "a.b.c.d" as the suite reads, compares and prints them.
//
// Contract: pure functions, thread-safe, no exceptions.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tovu {

using VersionParts = std::array<int, 4>;

// Reads up to four numbers as "%d.%d.%d.%d" does: reading stops at the first
// part that is missing or not a number, and every part not read is 0.
// Values beyond the int range are clamped.
VersionParts ParseVersion(std::string_view text);

// Compares part by part from the first; the first difference decides:
// 1 when |second| is greater there, -1 when it is smaller, 0 when equal.
int CompareVersion(std::string_view first, std::string_view second);

// "%d.%d.%d.%d".
std::string FormatVersion(const VersionParts& parts);

}  // namespace tovu
