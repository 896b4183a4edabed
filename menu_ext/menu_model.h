// The menu description file ("icon/Mission.json") and the small menu model
// that the extension object fills instead of a native menu.
//
// Pure functions plus one plain table struct; no global state. Thread-safe
// as far as each MenuTables is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::menu_ext {

// One entry of the description file; strings empty when absent.
struct MenuEntry {
  std::string format;
  std::string title;
  std::string command;
  std::string father;
  std::string bkico;
  std::string upline;
  std::string downline;
  int32_t order = 0;
  std::map<int32_t, MenuEntry> children;
};

// One item of a built menu.
struct MenuItem {
  enum class Kind { kSeparator, kCommand, kPopup };
  Kind kind = Kind::kCommand;
  std::string title;
  uint32_t id = 0;        // kCommand only
  std::string icon;       // full path of the icon file, empty: none
  std::vector<MenuItem> children;  // kPopup only
};

struct MenuModel {
  std::vector<MenuItem> items;
  // Inserts at |position| (appends when beyond the end).
  void Insert(size_t position, MenuItem item);
};

// The three tables one menu build uses: every entry that passed the format
// test (file order), the top-level tree by order, and the commands of the
// inserted items in insertion order.
struct MenuTables {
  std::vector<MenuEntry> entries;
  std::map<int32_t, MenuEntry> tree;
  std::vector<std::string> commands;
  void Clear();
};

// Loads |json_text| (the lines of the file, already joined) into |tables|
// for a first selected file with extension |extension| (with its dot).
// False when the text is not valid JSON (a leading byte-order mark makes it
// invalid); a root that is not an array gives true and no entries.
bool LoadModelText(std::string_view json_text, std::string_view extension, MenuTables* tables);

// Reads |path| line by line, joins the lines without separators and loads
// them as above. False when the file cannot be read or parsed.
bool LoadModelFile(const std::string& path, std::string_view extension, MenuTables* tables);

// How the items are decorated.
struct IconContext {
  std::string icon_folder;    // folder of the entries' icon files
  std::string fallback_icon;  // used when an entry's icon file is missing
  bool show_icons = true;
  std::string* last_icon = nullptr;  // receives the path of the last decorated item
};

// Inserts the tree of |tables| into |menu| at |index| with identifiers from
// |first_id|, appending the commands to |tables->commands|. Returns the
// number of identifiers taken.
uint32_t BuildMenu(MenuTables* tables, MenuModel* menu, uint32_t index, uint32_t first_id,
                   const IconContext& icons);

// Lower-case as the format test compares (per character).
std::string LowerText(std::string_view text);

}  // namespace tovu::menu_ext
