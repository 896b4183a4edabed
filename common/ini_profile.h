// INI settings files with the semantics of the Windows private-profile
// functions the suite was designed around.
//
// Names and values are UTF-16; |path| is a UTF-8 native path.
//
// File format and encodings:
// - A file starting with a UTF-16LE byte-order mark is read as UTF-16LE and
//   stays UTF-16LE with the mark after every write. A file starting with a
//   UTF-8 mark stays UTF-8. Any other file is narrow text in GBK (the ANSI
//   code page of the target systems); a write of text GBK cannot hold into
//   such a file is refused. A write to a missing file creates it as GBK
//   text; call CreateUtf16File first to get a UTF-16 file instead.
// - "[name]" starts a section; "key=value" is split at the first "=";
//   blanks around names and values are trimmed; lines starting with ";",
//   blank lines and other lines are kept unchanged on rewrite, as are the
//   bytes and line ends of every line a write does not touch.
// - Section and key names compare case-insensitively (ASCII). The first
//   section and the first key of a name win.
// - A value enclosed in matching double or single quotes is read without
//   them.
//
// Concurrency: every write is a read-modify-write under an exclusive flock on
// "<path>.lock" and replaces the file by renaming a complete temporary copy
// over it, so concurrent writers from any process never lose each other's
// keys and readers (which take no lock) see either the old or the new file.
// A new file is created with mode 0600; a rewritten file keeps its mode.
//
// Errors: reads of missing or unreadable files behave as if the file were
// empty; writes return false and fill |error| (when given) on failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovu {

inline constexpr size_t kProfileBufferChars = 1024;

// Value of |key| in |section|, or |default_value| (trailing blanks removed)
// when the key is absent. As with a buffer of |max_chars| characters, the
// result is cut to max_chars - 1 characters; its size is the length the
// Windows function returns.
std::u16string GetProfileString(std::u16string_view section,
                                 std::u16string_view key,
                                 std::u16string_view default_value,
                                 const std::string& path,
                                 size_t max_chars = kProfileBufferChars);

// Decimal (or "0x" hexadecimal) number at the start of the value, with an
// optional sign; 0 when the value does not start with a number;
// |default_value| when the key is absent.
int GetProfileInt(std::u16string_view section, std::u16string_view key,
                  int default_value, const std::string& path);

// Sets |key| in |section|: an existing key keeps its place and gets the new
// value; a new key goes at the end of its section; a new section at the end
// of the file.
// Promise: whatever it writes, GetProfileString(section, key) reads back
// exactly (up to its buffer size). So it refuses (false, file unchanged)
// names or values holding a line break, section or key names with blanks at
// either end, a key holding "=" or starting with "[" or ";", a section name
// holding "]", and, in a GBK file, any character GBK cannot hold. A value
// with blanks at either end, or enclosed in matching quotes itself, is
// written inside double quotes, which reading removes.
bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, const std::string& path,
                        std::string* error = nullptr);

// Several keys of one section set as WriteProfileString would, in one
// replacement of the file: either every key is written or the file stays
// as it was. Refuses (false, nothing written) when any entry would be.
bool WriteProfileStrings(std::u16string_view section,
                         const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                         const std::string& path, std::string* error = nullptr);

// The Windows call with a null value: removes the key. Removing a key that
// is not there succeeds without touching the file.
bool DeleteProfileKey(std::u16string_view section, std::u16string_view key,
                      const std::string& path, std::string* error = nullptr);

// The Windows call with a null key: removes the section header and every
// line up to the next section.
bool DeleteProfileSection(std::u16string_view section, const std::string& path,
                          std::string* error = nullptr);

// Section names in file order (as spelled in the file).
std::vector<std::u16string> GetProfileSectionNames(const std::string& path);

// Key names of the first section named |section|, in file order.
std::vector<std::u16string> GetProfileKeyNames(std::u16string_view section,
                                               const std::string& path);

// key=value pairs of the first section named |section|, in file order
// (values as stored, quotes included).
std::vector<std::pair<std::u16string, std::u16string>> GetProfileSection(
    std::u16string_view section, const std::string& path);

// Creates |path| as an empty UTF-16LE file with byte-order mark unless it
// already exists. True when the file exists afterwards.
bool CreateUtf16File(const std::string& path, std::string* error = nullptr);

// The suite's settings-file read: creates a missing file as UTF-16LE, then
// reads with a 1024-character buffer. A returned length of 1022 or 1023
// means the value did not fit: false, and |out| is left untouched.
// Otherwise |out| receives the value (or the default) and the result is
// true.
bool ReadSettingString(std::u16string_view section, std::u16string_view key,
                       std::u16string_view default_value, std::u16string* out,
                       const std::string& path);

}  // namespace tovu
