// The recently used modules and the favourite modules of the page, kept by
// the main window and stored in the installation folder:
//
//   recently.ini  [RecentlyMoudle] <module id>=1 ...   most recent first,
//                                                     at most 11 keys
//   favorite.ini  [FavMoudle] 101|145|189=1            codes ascending
//
// Both files are UTF-16LE text, deleted and written anew on every save; an
// empty list leaves no file. Only modules whose package belongs to one of
// the nine tool categories enter either list.
//
// Threads: thread 0 (the main window) only. Errors: missing or unreadable
// files give empty lists; Save returns false when a write failed.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::hub {

inline constexpr char kRecentFile[] = "recently.ini";
inline constexpr char kFavoriteFile[] = "favorite.ini";
inline constexpr std::u16string_view kRecentSection = u"RecentlyMoudle";
inline constexpr std::u16string_view kFavoriteSection = u"FavMoudle";
inline constexpr size_t kRecentSaved = 11;
inline constexpr size_t kRecentShown = 7;

// True for a module whose package lies in one of the nine tool categories.
bool IsToolModule(std::u16string_view module_id);

class RecentList {
 public:
  // Replaces the list with the file's keys in file order (the most recent
  // first, as Save writes them). As the key-name buffer of 260 characters
  // holds them: names that do not fit are lost, names are cut to 29
  // characters; unknown modules are dropped.
  void Load(const std::string& install_folder);
  bool Save(const std::string& install_folder) const;

  // Removes every entry equal to |module_id| and appends it (the end is the
  // most recent). Ignored for modules that are no tool modules.
  void Record(std::u16string_view module_id);

  // At most 7 ids, the most recent first.
  std::vector<std::u16string> ForPage() const;
  const std::vector<std::u16string>& ids() const { return ids_; }

 private:
  std::vector<std::u16string> ids_;  // oldest first
};

class Favourites {
 public:
  // The first key of "FavMoudle" split at "|"; codes of tool modules only.
  void Load(const std::string& install_folder);
  bool Save(const std::string& install_folder) const;

  // Both ignore codes that are no tool module's; adding twice or removing
  // an absent code changes nothing.
  void Add(int code);
  void Remove(int code);

  // Module ids in ascending code order.
  std::vector<std::u16string> ForPage() const;
  const std::set<int>& codes() const { return codes_; }

 private:
  std::set<int> codes_;
};

// "101|145|189"; empty for an empty set.
std::u16string FavouritesKey(const std::set<int>& codes);

}  // namespace tovu::hub
