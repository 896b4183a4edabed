/*
 * Implements the registry store on GLib key files: each hive is one INI-style file in which every
 * key path is a group and every value is an entry whose name carries a "v" prefix and whose text
 * is "REG_TYPE:payload". Readers load the whole file with LoadHive and search it by case-folded
 * comparison, without locking. Every change goes through Modify, which takes an exclusive flock on
 * the hive's .lock file, re-reads the hive, runs the change on that copy and, only when the change
 * succeeds, hands it to WriteHive. WriteHive replaces the file through a temporary file, fsync and
 * rename. Group and entry names are %XX-escaped when written and unescaped when read, so all
 * matching compares unescaped, folded text.
 */
#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/paths.h"

namespace tovu::platform {
namespace {

// Lets unique_ptr free a loaded hive, so every early return in the lookups and in Modify releases
// it.
struct KeyFileDeleter {
  void operator()(GKeyFile* kf) const { g_key_file_free(kf); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// For single strings GLib allocates (serialized data, case-folded text, URI-escaped items).
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// For the NULL-terminated name arrays returned by g_key_file_get_groups and g_key_file_get_keys.
struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;

// |error| is optional everywhere; a null pointer just drops the message.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string RegistryFolder() { return ConfigFolder() + "/registry"; }

// Group and key names of the file may not hold brackets, '=', control
// characters or outer spaces, so those bytes (and '%') are written as %XX.
std::string Escape(std::string_view raw, bool for_key) {
  // High nibble then low nibble: with for_key true, "a b=c" becomes "a%20b%3Dc"; with for_key
  // false the space and '=' stay. '%' itself is always escaped, so Unescape can reverse every
  // output exactly.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    bool escape = c < 0x20 || c == 0x7f || c == '%' || c == '[' || c == ']' ||
                  (for_key && (c == '=' || c == ' ' || c == '#'));
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A '%' followed by two hex digits becomes that byte, e.g. "a%20b%3Dc" gives "a b=c"; any other
// '%' is copied unchanged.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = g_ascii_xdigit_value(text[i + 1]);
      int lo = g_ascii_xdigit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Value names are stored with a "v" prefix so that the default value ""
// has a key name too.
std::string ValueKey(std::string_view name) { return "v" + Escape(name, true); }
// Drops the one-character "v" prefix that ValueKey adds, so "v" gives the default value "" and
// "vName%20X" gives "Name X".
std::string ValueNameOf(std::string_view key) { return Unescape(key.substr(1)); }

// The comparison form behind every case-insensitive match: the GLib Unicode case fold for valid
// UTF-8, or byte-wise ASCII lowercasing otherwise, so invalid text can still be compared.
std::string Fold(std::string_view text) {
  std::string s(text);
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    for (char& c : s) c = g_ascii_tolower(c);
    return s;
  }
  std::unique_ptr<gchar, GFreeDeleter> folded(
      g_utf8_casefold(s.data(), static_cast<gssize>(s.size())));
  return folded.get();
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins only the first |count| parts, which EnsureKey uses to name each ancestor: count 2 of
// {"Software", "X", "Y"} gives Software\X.
std::string JoinKey(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

std::string HiveBase(RegHive hive) { return RegistryFolder() + "/" + RegHiveName(hive); }

// Any load error is cleared and leaves an empty key file, so a missing hive reads as having no
// keys.
KeyFilePtr LoadHive(RegHive hive) {
  KeyFilePtr kf(g_key_file_new());
  GError* gerror = nullptr;
  std::string file = HiveBase(hive) + ".ini";
  // A missing file is an empty hive.
  if (!g_key_file_load_from_file(kf.get(), file.c_str(), G_KEY_FILE_NONE, &gerror)) {
    g_clear_error(&gerror);
  }
  return kf;
}

// Stored (unescaped) key paths in file order.
std::vector<std::string> AllKeys(GKeyFile* kf) {
  // File order is creation order, which RegEnumSubkeys passes through unchanged.
  std::vector<std::string> keys;
  StrvPtr groups(g_key_file_get_groups(kf, nullptr));
  for (gchar** g = groups.get(); g && *g; ++g) keys.push_back(Unescape(*g));
  return keys;
}

// The stored name of |path| (case-insensitive match), or nullopt.
std::optional<std::string> FindKey(GKeyFile* kf, std::string_view path) {
  // The path is normalized through SplitPath and JoinKey before folding, so "software\\tovuinfo\"
  // matches a stored Software\TOVUINFO. An empty path matches nothing, so the hive root is never
  // taken for a key. The lookup is a linear scan over all groups.
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty()) return std::nullopt;
  std::string want = Fold(JoinKey(parts, parts.size()));
  for (const std::string& key : AllKeys(kf)) {
    if (Fold(key) == want) return key;
  }
  return std::nullopt;
}

bool IsBelow(const std::string& folded_key, const std::string& folded_parent) {
  // Both arguments must already be folded. True only for strict descendants: the parent must be
  // followed by a backslash, so "a\bc" is below "a" but "ab" is not, and no key is below itself.
  return folded_key.size() > folded_parent.size() + 1 &&
         folded_key.compare(0, folded_parent.size(), folded_parent) == 0 &&
         folded_key[folded_parent.size()] == '\\';
}

// Stored key name of |name| inside |group|, matched case-insensitively.
std::optional<std::string> FindValueKey(GKeyFile* kf, const std::string& group,
                                        std::string_view name) {
  // The group is looked up by its escaped form because that is how the file names it. Only entries
  // starting with "v" are values; the stored entry name is returned so that set and delete touch
  // that exact entry.
  StrvPtr keys(g_key_file_get_keys(kf, Escape(group, false).c_str(), nullptr, nullptr));
  std::string want = Fold(name);
  for (gchar** k = keys.get(); k && *k; ++k) {
    if ((*k)[0] == 'v' && Fold(ValueNameOf(*k)) == want) return std::string(*k);
  }
  return std::nullopt;
}

// Creates the key and missing parents, reusing the stored case of existing
// ones; returns the stored name.
std::string EnsureKey(GKeyFile* kf, const std::vector<std::string>& parts) {
  std::string stored;
  // Walks prefixes from the shortest. For {"Software", "New"} with SOFTWARE stored, i=1 finds
  // SOFTWARE, and i=2 finds nothing and creates SOFTWARE\New, so new keys inherit their ancestors'
  // stored case.
  for (size_t i = 1; i <= parts.size(); ++i) {
    std::optional<std::string> existing = FindKey(kf, JoinKey(parts, i));
    if (existing) {
      stored = *existing;
      continue;
    }
    stored = stored.empty() ? parts[i - 1] : stored + "\\" + parts[i - 1];
    // GKeyFile has no call that adds an empty group; add and drop a key.
    std::string group = Escape(stored, false);
    g_key_file_set_value(kf, group.c_str(), "x", "");
    g_key_file_remove_key(kf, group.c_str(), "x", nullptr);
  }
  // The deepest key's stored name; callers reject empty |parts| beforehand.
  return stored;
}

std::string EncodeValue(const RegValue& value) {
  // One line per value: Dword(7) gives "REG_DWORD:7", and MultiSz {"a,b", "c"} gives
  // "REG_MULTI_SZ:2:a%2Cb,c". Each item is URI-escaped so a comma inside an item is never taken
  // for a separator.
  std::string out = RegTypeName(value.type);
  out += ':';
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      out += value.text;
      break;
    case RegType::kDword:
      out += std::to_string(value.dword);
      break;
    case RegType::kMultiSz:
      out += std::to_string(value.multi.size());
      out += ':';
      for (size_t i = 0; i < value.multi.size(); ++i) {
        if (i) out += ',';
        std::unique_ptr<gchar, GFreeDeleter> escaped(
            g_uri_escape_string(value.multi[i].c_str(), nullptr, TRUE));
        out += escaped.get();
      }
      break;
  }
  return out;
}

std::optional<RegValue> DecodeValue(std::string_view raw) {
  // Splits at the first colon only, so a REG_SZ text containing colons comes back whole. An
  // unknown type name, or a multi-string without its count, gives nullopt.
  size_t colon = raw.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<RegType> type = RegTypeFromName(raw.substr(0, colon));
  if (!type) return std::nullopt;
  std::string_view payload = raw.substr(colon + 1);
  RegValue value;
  value.type = *type;
  switch (*type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      value.text = std::string(payload);
      break;
    case RegType::kDword:
      // Decimal digits as written by EncodeValue, cast back to 32 bits.
      value.dword = static_cast<uint32_t>(g_ascii_strtoull(std::string(payload).c_str(), nullptr, 10));
      break;
    case RegType::kMultiSz: {
      size_t sep = payload.find(':');
      if (sep == std::string_view::npos) return std::nullopt;
      size_t count = static_cast<size_t>(g_ascii_strtoull(std::string(payload.substr(0, sep)).c_str(), nullptr, 10));
      std::string_view rest = payload.substr(sep + 1);
      // Reads exactly |count| items. Tracing "2:a%2Cb,c": the first item "a%2Cb" gives "a,b", rest
      // becomes "c", then the second item gives "c". MultiSz({}) round-trips as "0:", and {""} as
      // "1:".
      for (size_t i = 0; i < count; ++i) {
        size_t comma = rest.find(',');
        std::string part(rest.substr(0, comma));
        std::unique_ptr<gchar, GFreeDeleter> unescaped(g_uri_unescape_string(part.c_str(), nullptr));
        value.multi.emplace_back(unescaped ? unescaped.get() : "");
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      break;
    }
  }
  return value;
}

// Closes the lock descriptor on every return from Modify, which also releases its flock.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// The whole serialized hive goes to a fresh temporary file beside the hive (mkostemp fills in
// XXXXXX). It is synced to disk and only then renamed over the .ini, so the old file stays whole
// until a complete new one exists.
bool WriteHive(RegHive hive, GKeyFile* kf, std::string* error) {
  gsize length = 0;
  std::unique_ptr<gchar, GFreeDeleter> data(g_key_file_to_data(kf, &length, nullptr));
  std::string temp = HiveBase(hive) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "cannot create " + temp + ": " + strerror(errno));
    return false;
  }
  // Sets mode 0600 explicitly; the rename carries this mode over to the hive file.
  bool ok = fchmod(fd, 0600) == 0;
  const char* p = data.get();
  size_t left = length;
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is also treated as failure so the loop cannot spin forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  close(fd);
  std::string file = HiveBase(hive) + ".ini";
  // On any failure the temporary file is unlinked and the existing hive is left as it was.
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
    SetError(error, "cannot write " + file + ": " + strerror(errno));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Runs |change| on a freshly read hive under the hive's exclusive lock and
// writes the result when |change| reports success.
bool Modify(RegHive hive, std::string* error,
            const std::function<bool(GKeyFile*, std::string*)>& change) {
  if (!MakeFolders(RegistryFolder(), 0700)) {
    SetError(error, "cannot create " + RegistryFolder());
    return false;
  }
  // The lock is held on a separate file because the .ini is replaced by rename on each write. A
  // lock on the old .ini would not exclude a writer that opened the new one.
  std::string lock_path = HiveBase(hive) + ".lock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    SetError(error, "cannot open " + lock_path + ": " + strerror(errno));
    return false;
  }
  FdCloser closer(lock_fd);
  int rc;
  // Blocks until other writers release the lock, retrying when a signal interrupts the wait.
  do {
    rc = flock(lock_fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(error, "cannot lock " + lock_path + ": " + strerror(errno));
    return false;
  }
  // Re-reading under the lock makes each change apply to the latest file, not to a copy read
  // before waiting, so concurrent changes are not lost.
  KeyFilePtr kf = LoadHive(hive);
  // A change that reports failure (such as deleting a missing value) skips the write, leaving the
  // file untouched.
  if (!change(kf.get(), error)) return false;
  return WriteHive(hive, kf.get(), error);
}

}  // namespace

const char* RegTypeName(RegType type) {
  switch (type) {
    case RegType::kSz: return "REG_SZ";
    case RegType::kExpandSz: return "REG_EXPAND_SZ";
    case RegType::kDword: return "REG_DWORD";
    case RegType::kMultiSz: return "REG_MULTI_SZ";
  }
  // Reached only for a RegType value outside the four enumerators.
  return "REG_SZ";
}

std::optional<RegType> RegTypeFromName(std::string_view name) {
  // ASCII case-insensitive, so "reg_dword" is accepted as well.
  std::string upper(name);
  for (char& c : upper) c = g_ascii_toupper(c);
  if (upper == "REG_SZ") return RegType::kSz;
  if (upper == "REG_EXPAND_SZ") return RegType::kExpandSz;
  if (upper == "REG_DWORD") return RegType::kDword;
  if (upper == "REG_MULTI_SZ") return RegType::kMultiSz;
  return std::nullopt;
}

const char* RegHiveName(RegHive hive) {
  return hive == RegHive::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_CLASSES_ROOT";
}

bool ParseRegKey(std::string_view full, RegHive* hive, std::string* path) {
  // With no backslash, substr(0, npos) takes the whole text as the root and the path comes out
  // empty, so "HKCU" names the hive root. "hkcr\.pdf\" gives kClassesRoot and ".pdf".
  size_t slash = full.find('\\');
  std::string root(full.substr(0, slash));
  for (char& c : root) c = g_ascii_toupper(c);
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
    *hive = RegHive::kCurrentUser;
  } else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") {
    *hive = RegHive::kClassesRoot;
  } else {
    return false;
  }
  std::vector<std::string> parts;
  if (slash != std::string_view::npos) parts = SplitPath(full.substr(slash + 1));
  *path = JoinKey(parts, parts.size());
  return true;
}

std::string RegHiveFile(RegHive hive) { return HiveBase(hive) + ".ini"; }

namespace {

// Key paths, value names and texts are stored as UTF-8 and could not be read
// back otherwise.
bool IsUtf8(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// An empty name passes. For a value, the text and every multi-string item are checked, while dword
// needs no check.
bool AllUtf8(std::string_view path, std::string_view name, const RegValue* value, std::string* error) {
  bool ok = IsUtf8(path) && IsUtf8(name);
  if (ok && value) {
    ok = IsUtf8(value->text);
    for (const std::string& item : value->multi) ok = ok && IsUtf8(item);
  }
  if (!ok) SetError(error, "text is not UTF-8");
  return ok;
}

}  // namespace

bool RegCreateKey(RegHive hive, std::string_view path, std::string* error) {
  if (!AllUtf8(path, {}, nullptr, error)) return false;
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty()) {
    SetError(error, "empty key name");
    return false;
  }
  {
    KeyFilePtr kf = LoadHive(hive);
    // A lock-free existence check means an existing key costs neither a lock nor a rewrite. A key
    // created by another process in between is found by EnsureKey under the lock.
    if (FindKey(kf.get(), path)) return true;
  }
  return Modify(hive, error, [&](GKeyFile* kf, std::string*) {
    EnsureKey(kf, parts);
    return true;
  });
}

bool RegKeyExists(RegHive hive, std::string_view path) {
  KeyFilePtr kf = LoadHive(hive);
  return FindKey(kf.get(), path).has_value();
}

// Both the key path and the value name match case-insensitively. An entry whose text does not
// decode also gives nullopt.
std::optional<RegValue> RegQueryValue(RegHive hive, std::string_view path,
                                      std::string_view name) {
  KeyFilePtr kf = LoadHive(hive);
  std::optional<std::string> key = FindKey(kf.get(), path);
  if (!key) return std::nullopt;
  std::optional<std::string> value_key = FindValueKey(kf.get(), *key, name);
  if (!value_key) return std::nullopt;
  std::unique_ptr<gchar, GFreeDeleter> raw(
      g_key_file_get_string(kf.get(), Escape(*key, false).c_str(), value_key->c_str(), nullptr));
  if (!raw) return std::nullopt;
  return DecodeValue(raw.get());
}

std::optional<std::string> RegQueryString(RegHive hive, std::string_view path,
                                          std::string_view name) {
  std::optional<RegValue> value = RegQueryValue(hive, path, name);
  if (!value) return std::nullopt;
  switch (value->type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return value->text;
    case RegType::kMultiSz:
      // An empty multi-string gives "" rather than nullopt, while a DWORD falls through to
      // nullopt.
      return value->multi.empty() ? std::string() : value->multi.front();
    case RegType::kDword:
      break;
  }
  return std::nullopt;
}

bool RegSetValue(RegHive hive, std::string_view path, std::string_view name,
                 const RegValue& value, std::string* error) {
  if (!AllUtf8(path, name, &value, error)) return false;
  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty()) {
    SetError(error, "empty key name");
    return false;
  }
  // Missing keys are created inside the same locked change, so key and value land in one write.
  return Modify(hive, error, [&](GKeyFile* kf, std::string*) {
    std::string key = EnsureKey(kf, parts);
    std::string group = Escape(key, false);
    // Setting an existing value keeps its stored name.
    std::string value_key = FindValueKey(kf, key, name).value_or(ValueKey(name));
    // An existing value is overwritten under its stored entry name. A new one gets "v" plus the
    // escaped name, so the default value "" is stored as "v".
    g_key_file_set_string(kf, group.c_str(), value_key.c_str(), EncodeValue(value).c_str());
    return true;
  });
}

bool RegDeleteValue(RegHive hive, std::string_view path, std::string_view name,
                    std::string* error) {
  return Modify(hive, error, [&](GKeyFile* kf, std::string* err) {
    std::optional<std::string> key = FindKey(kf, path);
    std::optional<std::string> value_key = key ? FindValueKey(kf, *key, name) : std::nullopt;
    // A missing key or value fails the change, so nothing is written and |error| gets the reason.
    if (!value_key) {
      SetError(err, "value not found");
      return false;
    }
    g_key_file_remove_key(kf, Escape(*key, false).c_str(), value_key->c_str(), nullptr);
    return true;
  });
}

bool RegDeleteKey(RegHive hive, std::string_view path, std::string* error) {
  return Modify(hive, error, [&](GKeyFile* kf, std::string* err) {
    std::optional<std::string> key = FindKey(kf, path);
    if (!key) {
      SetError(err, "key not found");
      return false;
    }
    std::string folded = Fold(*key);
    // Any strict descendant refuses the delete. Otherwise only the key's own group, with its
    // values, is removed.
    for (const std::string& other : AllKeys(kf)) {
      if (IsBelow(Fold(other), folded)) {
        SetError(err, "key has subkeys");
        return false;
      }
    }
    g_key_file_remove_group(kf, Escape(*key, false).c_str(), nullptr);
    return true;
  });
}

bool RegDeleteTree(RegHive hive, std::string_view path, std::string* error) {
  return Modify(hive, error, [&](GKeyFile* kf, std::string* err) {
    std::optional<std::string> key = FindKey(kf, path);
    if (!key) {
      SetError(err, "key not found");
      return false;
    }
    std::string folded = Fold(*key);
    // Descendants go first, then the key itself. Under A\B, the keys A\B\C and A\B\C\D are
    // removed, while the sibling A\BC stays because IsBelow requires the separator.
    for (const std::string& other : AllKeys(kf)) {
      if (IsBelow(Fold(other), folded)) {
        g_key_file_remove_group(kf, Escape(other, false).c_str(), nullptr);
      }
    }
    g_key_file_remove_group(kf, Escape(*key, false).c_str(), nullptr);
    return true;
  });
}

std::vector<std::string> RegEnumSubkeys(RegHive hive, std::string_view path) {
  KeyFilePtr kf = LoadHive(hive);
  std::vector<std::string> parts = SplitPath(path);
  std::string folded_parent;
  if (!parts.empty()) {
    std::optional<std::string> key = FindKey(kf.get(), path);
    if (!key) return {};
    folded_parent = Fold(*key);
  }
  std::vector<std::string> names;
  for (const std::string& key : AllKeys(kf.get())) {
    std::string folded = Fold(key);
    std::string rest;
    // For the hive root, every group without a backslash is a top-level key. EnsureKey always
    // creates parents, so each top-level key has its own group.
    if (folded_parent.empty()) {
      rest = key;
    } else if (IsBelow(folded, folded_parent)) {
      // Case folding keeps the path's separators where they were only for
      // ASCII; cut the stored name by components instead of by offset.
      std::vector<std::string> key_parts = SplitPath(key);
      // Only direct children: below Software (one component), Software\A has two components and is
      // listed as "A", while Software\A\B is skipped.
      if (key_parts.size() != parts.size() + 1) continue;
      names.push_back(key_parts.back());
      continue;
    } else {
      continue;
    }
    if (rest.find('\\') == std::string::npos) names.push_back(rest);
  }
  return names;
}

std::vector<std::string> RegEnumValues(RegHive hive, std::string_view path) {
  KeyFilePtr kf = LoadHive(hive);
  std::optional<std::string> key = FindKey(kf.get(), path);
  if (!key) return {};
  std::vector<std::string> names;
  StrvPtr keys(g_key_file_get_keys(kf.get(), Escape(*key, false).c_str(), nullptr, nullptr));
  // Entry names in file order; only "v"-prefixed entries are values, returned unescaped without
  // the prefix.
  for (gchar** k = keys.get(); k && *k; ++k) {
    if ((*k)[0] == 'v') names.push_back(ValueNameOf(*k));
  }
  return names;
}

}  // namespace tovu::platform
