#include "hub/core/recent_lists.h"

#include <algorithm>

#include "common/file_ops.h"
#include "common/ini_profile.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "platform/paths.h"
#include "platform/pending_delete.h"

namespace tovu::hub {
namespace {

constexpr size_t kKeyBufferChars = 260;
constexpr size_t kRecentNameChars = 29;
constexpr size_t kFavouriteNameChars = 259;

// Key names as a buffer of 260 characters returns them: each name and its
// terminating zero, with one more zero at the end, must fit.
std::vector<std::u16string> KeyNamesThatFit(std::u16string_view section, const std::string& path,
                                            size_t max_name_chars) {
  std::vector<std::u16string> names;
  size_t used = 1;  // the list's closing zero
  for (std::u16string name : GetProfileKeyNames(section, path)) {
    if (used + name.size() + 1 > kKeyBufferChars) break;
    used += name.size() + 1;
    if (name.size() > max_name_chars) name.resize(max_name_chars);
    names.push_back(std::move(name));
  }
  return names;
}

// Leading decimal digits (with an optional sign); 0 when there are none.
int ParseCode(std::u16string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > 0x7fffffff) return 0;
  }
  return static_cast<int>(negative ? -value : value);
}

bool IsToolModuleCode(int code) { return code != kUnknownCode && IsToolModule(KeyOfCode(code)); }

// Deletes the file; one that cannot be deleted goes aside and is removed at
// the next start.
void DeleteListFile(const std::string& path) {
  RemoveOrSchedule(path, [](const std::string& p) { return platform::ScheduleDeleteAtRestart(p); });
}

}  // namespace

bool IsToolModule(std::u16string_view module_id) {
  if (module_id.empty()) return false;
  const std::u16string package = PackageOfModule(module_id);
  return !package.empty() && IsToolCategory(CategoryOfPackage(package));
}

void RecentList::Load(const std::string& install_folder) {
  ids_.clear();
  const std::string path = platform::JoinPath(install_folder, kRecentFile);
  for (std::u16string& name : KeyNamesThatFit(kRecentSection, path, kRecentNameChars))
    if (IsToolModule(name)) ids_.push_back(std::move(name));
}

bool RecentList::Save(const std::string& install_folder) const {
  const std::string path = platform::JoinPath(install_folder, kRecentFile);
  DeleteListFile(path);
  if (ids_.empty()) return true;
  if (!CreateUtf16File(path)) return false;
  bool ok = true;
  size_t written = 0;
  for (auto it = ids_.rbegin(); it != ids_.rend() && written < kRecentSaved; ++it, ++written)
    ok = WriteProfileString(kRecentSection, *it, u"1", path) && ok;
  return ok;
}

void RecentList::Record(std::u16string_view module_id) {
  if (!IsToolModule(module_id)) return;
  std::erase(ids_, module_id);
  ids_.emplace_back(module_id);
}

std::vector<std::u16string> RecentList::ForPage() const {
  std::vector<std::u16string> out;
  for (auto it = ids_.rbegin(); it != ids_.rend() && out.size() < kRecentShown; ++it)
    out.push_back(*it);
  return out;
}

void Favourites::Load(const std::string& install_folder) {
  codes_.clear();
  const std::string path = platform::JoinPath(install_folder, kFavoriteFile);
  const auto names = KeyNamesThatFit(kFavoriteSection, path, kFavouriteNameChars);
  if (names.empty()) return;
  std::u16string_view rest = names.front();
  while (true) {
    const size_t bar = rest.find(u'|');
    const int code = ParseCode(rest.substr(0, bar));
    if (IsToolModuleCode(code)) codes_.insert(code);
    if (bar == std::u16string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
}

bool Favourites::Save(const std::string& install_folder) const {
  const std::string path = platform::JoinPath(install_folder, kFavoriteFile);
  DeleteListFile(path);
  if (codes_.empty()) return true;
  return CreateUtf16File(path) &&
         WriteProfileString(kFavoriteSection, FavouritesKey(codes_), u"1", path);
}

void Favourites::Add(int code) {
  if (IsToolModuleCode(code)) codes_.insert(code);
}

void Favourites::Remove(int code) { codes_.erase(code); }

std::vector<std::u16string> Favourites::ForPage() const {
  std::vector<std::u16string> out;
  for (int code : codes_) out.push_back(KeyOfCode(code));
  return out;
}

std::u16string FavouritesKey(const std::set<int>& codes) {
  std::u16string key;
  for (int code : codes) {
    if (!key.empty()) key += u'|';
    key += Utf8ToUtf16(std::to_string(code));
  }
  return key;
}

}  // namespace tovu::hub
