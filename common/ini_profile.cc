/*
 * Reads and edits INI files by parsing the whole file into lines that keep their original bytes,
 * classifying each line as a section header, a key line or other text, and serializing the lines
 * back. Readers call Load and search with FindSection and FindKey; writers go through Modify,
 * which holds the lock file, reparses the current contents, runs an edit callback and replaces the
 * file only when the callback reports a change. Lines built by a write are marked fresh and
 * encoded anew with CRLF, while untouched lines go back byte for byte. CheckEntry and StoredValue
 * make sure that written entries read back as given.
 */
#include "common/ini_profile.h"

#include <cstdint>
#include <optional>

#include "common/file_io.h"
#include "common/text.h"

namespace tovu {
namespace {

// Chosen in Parse from the byte-order mark; kGbk is the default, also for an empty or missing
// file.
enum class Encoding { kGbk, kUtf16Le, kUtf8 };

// The literals carry an implicit terminating NUL, so every use gives their lengths (2 and 3)
// explicitly.
constexpr char kUtf16Bom[] = "\xFF\xFE";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

enum class Kind { kOther, kSection, kKey };

struct Line {
  // Bytes of the line as read (without "\n"), emitted unchanged unless the
  // line is rewritten; empty |raw| with |fresh| set means "encode |text|".
  std::string raw;
  // Set only by MakeLine; Serialize uses it to choose between encoding |text| with CRLF and
  // copying |raw| with LF.
  bool fresh = false;
  std::u16string text;  // decoded, without a trailing "\r"
  Kind kind = Kind::kOther;
  std::u16string name;   // section or key name, trimmed
  std::u16string value;  // key value, trimmed
};

struct Document {
  Encoding encoding = Encoding::kGbk;
  std::vector<Line> lines;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A "[" line is a section even without "]", and text after the first "]" is ignored: "[a]x" is
// named "a". A key is split at the first "=", so "a=b=c" gives name "a" and value "b=c". Blank
// lines, ";" lines and lines without "=" stay kOther.
void Classify(Line* line) {
  const std::u16string_view t = Trim(line->text);
  line->kind = Kind::kOther;
  if (t.empty() || t.front() == u';') return;
  if (t.front() == u'[') {
    std::u16string_view inner = t.substr(1);
    const size_t close = inner.find(u']');
    if (close != std::u16string_view::npos) inner = inner.substr(0, close);
    line->kind = Kind::kSection;
    line->name = std::u16string(Trim(inner));
    return;
  }
  const size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) return;
  line->kind = Kind::kKey;
  line->name = std::u16string(Trim(t.substr(0, eq)));
  line->value = std::u16string(Trim(t.substr(eq + 1)));
}

std::u16string Decode(std::string_view raw, Encoding enc) {
  switch (enc) {
    case Encoding::kUtf16Le: {
      std::u16string out;
      // Bytes are paired little-endian, so 41 00 becomes u'A'; an odd final byte is dropped.
      for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        out.push_back(static_cast<char16_t>(
            static_cast<unsigned char>(raw[i]) |
            (static_cast<unsigned char>(raw[i + 1]) << 8)));
      }
      return out;
    }
    case Encoding::kUtf8:
      return Utf8ToUtf16(raw);
    case Encoding::kGbk:
      break;
  }
  // Byte sequences that GBK cannot decode are replaced rather than failing the read.
  return GbkToUtf16(raw, GbkMode::kReplace);
}

std::string Encode(std::u16string_view text, Encoding enc) {
  switch (enc) {
    case Encoding::kUtf16Le: {
      std::string out;
      for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      return out;
    }
    case Encoding::kUtf8:
      return Utf16ToUtf8(text);
    case Encoding::kGbk:
      break;
  }
  return Utf16ToGbk(text, GbkMode::kReplace);
}

Document Parse(std::string_view bytes) {
  Document doc;
  if (bytes.substr(0, 2) == std::string_view(kUtf16Bom, 2)) {
    doc.encoding = Encoding::kUtf16Le;
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 3) == std::string_view(kUtf8Bom, 3)) {
    doc.encoding = Encoding::kUtf8;
    bytes.remove_prefix(3);
  }
  const size_t unit = doc.encoding == Encoding::kUtf16Le ? 2 : 1;
  // The newline in the file's own encoding: 0A, or 0A 00 in UTF-16LE, where the scan steps two
  // bytes at a time and so never splits a line on a 0x0A that is the high byte of a character.
  const std::string newline = Encode(u"\n", doc.encoding);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end + unit <= bytes.size() &&
           bytes.substr(end, unit) != newline) {
      end += unit;
    }
    // With no newline left, the line runs to the end of the data, including any odd trailing byte;
    // start then passes the size and the loop ends, so "a\n" yields the single line "a".
    if (end + unit > bytes.size()) end = bytes.size();
    Line line;
    line.raw = std::string(bytes.substr(start, end - start));
    line.text = Decode(line.raw, doc.encoding);
    // The "\r" of a CRLF ending stays in |raw|, so an untouched line keeps its CRLF when written
    // back, but it is kept out of the names and values.
    if (!line.text.empty() && line.text.back() == u'\r') line.text.pop_back();
    Classify(&line);
    doc.lines.push_back(std::move(line));
    start = end + unit;
  }
  return doc;
}

std::string Serialize(const Document& doc) {
  std::string out;
  // A GBK document gets no mark at all.
  if (doc.encoding == Encoding::kUtf16Le) out.append(kUtf16Bom, 2);
  if (doc.encoding == Encoding::kUtf8) out.append(kUtf8Bom, 3);
  const std::string lf = Encode(u"\n", doc.encoding);
  const std::string crlf = Encode(u"\r\n", doc.encoding);
  // Each line is followed by a newline, so a last line that had none gains one on the first
  // rewrite.
  for (const Line& line : doc.lines) {
    if (line.fresh) {
      out += Encode(line.text, doc.encoding);
      out += crlf;
    } else {
      out += line.raw;
      out += lf;
    }
  }
  return out;
}

Document Load(const std::string& path) {
  std::string bytes;
  // A missing or unreadable file reads as an empty GBK document.
  if (!ReadFileBytes(path, &bytes)) return Document();
  return Parse(bytes);
}

Line MakeLine(std::u16string text) {
  Line line;
  line.fresh = true;
  line.text = std::move(text);
  Classify(&line);
  return line;
}

// [begin, end) of the lines of the first section called |name|; begin is
// the header line. nullopt when there is no such section.
std::optional<std::pair<size_t, size_t>> FindSection(const Document& doc,
                                                     std::u16string_view name) {
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    if (doc.lines[i].kind != Kind::kSection ||
        !EqualsIgnoreAsciiCase(doc.lines[i].name, name)) {
      continue;
    }
    size_t end = i + 1;
    while (end < doc.lines.size() && doc.lines[end].kind != Kind::kSection) {
      ++end;
    }
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const Document& doc,
                              std::pair<size_t, size_t> range,
                              std::u16string_view key) {
  for (size_t i = range.first + 1; i < range.second; ++i) {
    if (doc.lines[i].kind == Kind::kKey &&
        EqualsIgnoreAsciiCase(doc.lines[i].name, key)) {
      return i;
    }
  }
  return std::nullopt;
}

// Read-modify-write under the file's lock. |edit| returns false when it left
// the document unchanged, in which case nothing is written.
template <typename Edit>
bool Modify(const std::string& path, std::string* error, Edit edit) {
  // The lock is held for the whole read, edit and replace, so no other writer can slip a change in
  // between this read and this write.
  auto lock = ExclusiveFileLock::Acquire(path + ".lock", error);
  if (!lock) return false;
  std::string bytes;
  Document doc;
  // A missing file starts as an empty GBK document, so the first write creates GBK text; a read
  // error is reported and nothing is written.
  if (PathExists(path)) {
    if (!ReadFileBytes(path, &bytes, error)) return false;
    doc = Parse(bytes);
  }
  // An unchanged document counts as success without writing anything.
  if (!edit(&doc)) return true;
  return ReplaceFileContents(path, Serialize(doc), 0600, error);
}

}  // namespace

std::u16string GetProfileString(std::u16string_view section,
                                std::u16string_view key,
                                std::u16string_view default_value,
                                const std::string& path, size_t max_chars) {
  // A zero-size buffer holds nothing, not even the terminator; returning here also keeps max_chars
  // - 1 from wrapping.
  if (max_chars == 0) return std::u16string();
  const Document doc = Load(path);
  std::u16string value;
  std::optional<size_t> at;
  // Only the first section of that name is searched; a key that appears only in a later section of
  // the same name is not found.
  if (auto range = FindSection(doc, section)) at = FindKey(doc, *range, key);
  if (at) {
    value = doc.lines[*at].value;
    // One pair of matching quotes is removed: 'a b' in single quotes reads as a b, while a value
    // opening with " and closing with ' is kept whole.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\'')) {
      value = value.substr(1, value.size() - 2);
    }
  } else {
    value = std::u16string(default_value);
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  // One character is left for the terminator: with 1024 the result holds at most 1023 characters.
  if (value.size() > max_chars - 1) value.resize(max_chars - 1);
  return value;
}

int GetProfileInt(std::u16string_view section, std::u16string_view key,
                  int default_value, const std::string& path) {
  const Document doc = Load(path);
  auto range = FindSection(doc, section);
  if (!range) return default_value;
  auto at = FindKey(doc, *range, key);
  if (!at) return default_value;
  std::u16string_view v = doc.lines[*at].value;
  bool negative = false;
  if (!v.empty() && (v.front() == u'-' || v.front() == u'+')) {
    negative = v.front() == u'-';
    v.remove_prefix(1);
  }
  unsigned base = 10;
  // "0x" must be followed by something: "0x" alone stays base 10, parses the "0" and stops at "x",
  // giving 0.
  if (v.size() > 2 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  uint32_t result = 0;  // wraps like the 32-bit original
  for (char16_t c : v) {
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      // Parsing stops at the first character that is not a digit of the base: "12ab" gives 12 and
      // "abc" gives 0.
      break;
    }
    result = result * base + digit;
  }
  // Negated in unsigned arithmetic: for "-5" the result 5 becomes 4294967291, which converts back
  // to -5.
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

namespace {

// Refuses names and values that would not read back as written.
bool CheckEntry(std::u16string_view section, std::u16string_view key,
                std::u16string_view value, std::string* error) {
  const std::u16string trimmed_key(Trim(key));
  if (Trim(section).empty() || trimmed_key.empty()) {
    if (error) *error = "empty section or key name";
    return false;
  }
  // A line break would let a value from outside plant further keys or
  // sections; "=" in a key or "]" in a section name would not read back, nor
  // would a key line starting with "[" (a section header) or ";" (a comment).
  const auto breaks = [](std::u16string_view s) {
    return s.find_first_of(u"\r\n") != std::u16string_view::npos;
  };
  // Names are compared as read, which drops blanks around them.
  if (Trim(section).size() != section.size() || trimmed_key.size() != key.size()) {
    if (error) *error = "blanks around a section or key name";
    return false;
  }
  if (breaks(section) || breaks(key) || breaks(value) ||
      section.find(u']') != std::u16string_view::npos ||
      key.find(u'=') != std::u16string_view::npos || trimmed_key.front() == u'[' ||
      trimmed_key.front() == u';') {
    if (error)
      *error = "line break, \"=\" in a key, a key starting with \"[\" or \";\", or \"]\" in a "
               "section name";
    return false;
  }
  return true;
}

// The value as it goes into the line: reading trims blanks around a value
// and removes one pair of enclosing quotes, so a value with blanks at either
// end, or one that is itself enclosed in matching quotes, is written inside
// double quotes and reads back unchanged.
std::u16string StoredValue(std::u16string_view value) {
  // " x" is stored as "\" x\"" and 'y' in its own quotes as "\"'y'\""; reading trims outside the
  // quotes, then removes the outer pair. A lone quote character is not enclosed and is stored as
  // it is.
  const bool blank_ends = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  const bool enclosed = value.size() >= 2 && value.front() == value.back() &&
                        (value.front() == u'"' || value.front() == u'\'');
  if (!blank_ends && !enclosed) return std::u16string(value);
  return u"\"" + std::u16string(value) + u"\"";
}

// Whether a narrow (GBK) file can hold the text; UTF-16 and UTF-8 files
// hold any.
bool Encodable(const Document& doc, std::u16string_view text) {
  if (doc.encoding != Encoding::kGbk) return true;
  bool complete = true;
  // Only the completeness flag is used; the converted text is discarded.
  Utf16ToGbk(text, GbkMode::kReplace, &complete);
  return complete;
}

bool EntryEncodable(const Document& doc, std::u16string_view section, std::u16string_view key,
                    std::u16string_view value) {
  return Encodable(doc, section) && Encodable(doc, key) && Encodable(doc, value);
}

constexpr char kNotGbk[] = "a character the file's GBK text cannot hold";

void SetEntry(Document* doc, std::u16string_view section, std::u16string_view key,
              std::u16string_view raw_value) {
  const std::u16string trimmed_key(Trim(key));
  const std::u16string value = StoredValue(raw_value);
  auto range = FindSection(*doc, section);
  if (!range) {
    // A new section and its key are appended as two fresh lines at the end of the file.
    doc->lines.push_back(MakeLine(u"[" + std::u16string(section) + u"]"));
    doc->lines.push_back(MakeLine(trimmed_key + u"=" + std::u16string(value)));
    return;
  }
  if (auto at = FindKey(*doc, *range, key)) {
    // Keep the key as spelled in the file; only the value changes.
    const std::u16string name = doc->lines[*at].name;
    doc->lines[*at] = MakeLine(name + u"=" + std::u16string(value));
    return;
  }
  // After the last key of the section, so trailing blank lines and
  // comments stay in front of the next section.
  size_t insert_at = range->first + 1;
  for (size_t i = range->first + 1; i < range->second; ++i) {
    if (doc->lines[i].kind == Kind::kKey) insert_at = i + 1;
  }
  doc->lines.insert(doc->lines.begin() + insert_at,
                    MakeLine(trimmed_key + u"=" + std::u16string(value)));
}

}  // namespace

bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, const std::string& path,
                        std::string* error) {
  if (!CheckEntry(section, key, value, error)) return false;
  bool refused = false;
  const bool written = Modify(path, error, [&](Document* doc) {
    // Encodability is checked inside the edit because the file's encoding is only known once it
    // has been read under the lock; returning false leaves the file unwritten and |refused|
    // records why.
    if (!EntryEncodable(*doc, section, key, value)) return !(refused = true);
    SetEntry(doc, section, key, value);
    return true;
  });
  // Modify reports success for an unchanged document, so a refusal is told apart from a successful
  // write here.
  if (refused && error) *error = kNotGbk;
  return written && !refused;
}

bool WriteProfileStrings(std::u16string_view section,
                         const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                         const std::string& path, std::string* error) {
  // All entries are checked before the lock is taken; the first bad one decides the error and
  // nothing is written.
  for (const auto& [key, value] : entries)
    if (!CheckEntry(section, key, value, error)) return false;
  bool refused = false;
  const bool written = Modify(path, error, [&](Document* doc) {
    for (const auto& [key, value] : entries)
      if (!EntryEncodable(*doc, section, key, value)) return !(refused = true);
    for (const auto& [key, value] : entries) SetEntry(doc, section, key, value);
    // An empty list changes nothing and writes nothing, yet the call still succeeds.
    return !entries.empty();
  });
  if (refused && error) *error = kNotGbk;
  return written && !refused;
}

bool DeleteProfileKey(std::u16string_view section, std::u16string_view key,
                      const std::string& path, std::string* error) {
  // A missing file has no key to remove, so the call succeeds at once without taking the lock.
  if (!PathExists(path)) return true;
  return Modify(path, error, [&](Document* doc) {
    auto range = FindSection(*doc, section);
    if (!range) return false;
    auto at = FindKey(*doc, *range, key);
    if (!at) return false;
    // Only the first matching key of the first matching section is removed; later duplicates
    // remain.
    doc->lines.erase(doc->lines.begin() + *at);
    return true;
  });
}

bool DeleteProfileSection(std::u16string_view section, const std::string& path,
                          std::string* error) {
  if (!PathExists(path)) return true;
  return Modify(path, error, [&](Document* doc) {
    auto range = FindSection(*doc, section);
    if (!range) return false;
    // Erases the header through the last line before the next header, including any comments and
    // blank lines in between; a later section with the same name stays.
    doc->lines.erase(doc->lines.begin() + range->first,
                     doc->lines.begin() + range->second);
    return true;
  });
}

std::vector<std::u16string> GetProfileSectionNames(const std::string& path) {
  std::vector<std::u16string> names;
  for (const Line& line : Load(path).lines) {
    // Every header is listed, duplicates included, in file order.
    if (line.kind == Kind::kSection) names.push_back(line.name);
  }
  return names;
}

std::vector<std::u16string> GetProfileKeyNames(std::u16string_view section,
                                               const std::string& path) {
  std::vector<std::u16string> names;
  // Goes through GetProfileSection, so only the first matching section's keys are listed,
  // duplicates included.
  for (auto& [key, value] : GetProfileSection(section, path)) {
    names.push_back(key);
  }
  return names;
}

std::vector<std::pair<std::u16string, std::u16string>> GetProfileSection(
    std::u16string_view section, const std::string& path) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  const Document doc = Load(path);
  auto range = FindSection(doc, section);
  if (!range) return pairs;
  for (size_t i = range->first + 1; i < range->second; ++i) {
    const Line& line = doc.lines[i];
    // Values are as stored: trimmed but still in quotes, unlike GetProfileString.
    if (line.kind == Kind::kKey) pairs.emplace_back(line.name, line.value);
  }
  return pairs;
}

bool CreateUtf16File(const std::string& path, std::string* error) {
  if (PathExists(path)) return true;
  // Writes only the two-byte mark, so from then on the file is read as UTF-16LE.
  if (CreateNewFile(path, std::string_view(kUtf16Bom, 2), 0600, error)) {
    return true;
  }
  return PathExists(path);  // another process may have won the race
}

bool ReadSettingString(std::u16string_view section, std::u16string_view key,
                       std::u16string_view default_value, std::u16string* out,
                       const std::string& path) {
  // The result is ignored: if creation fails, the read goes on and an unreadable file yields the
  // default.
  CreateUtf16File(path);
  std::u16string value =
      GetProfileString(section, key, default_value, path, kProfileBufferChars);
  // A value of exactly 1022 or 1023 characters counts as too long even when it fit, since the size
  // alone cannot tell the two cases apart.
  if (value.size() == kProfileBufferChars - 2 ||
      value.size() == kProfileBufferChars - 1) {
    return false;
  }
  *out = std::move(value);
  return true;
}

}  // namespace tovu
