/*
 * Turns the menu description JSON into tables and the tables into a menu model. LoadModelFile
 * reads and joins the file's lines and hands them to LoadModelText, which keeps each entry whose
 * "format" contains the lowered extension, files the "root" entries into tree by order, then files
 * each top entry's children by its title. BuildMenu walks tree in ascending order: a top entry
 * with children becomes a pop-up, any other becomes an item. Titled items are numbered
 * consecutively and their commands appended to tables->commands, so both must come from the same
 * build. Icon paths are checked against a cache that lives for one build.
 */
#include "menu_ext/menu_model.h"

#include <fstream>
#include <unordered_map>
#include <utility>

#include <glib.h>

#include "common/json_text.h"
#include "platform/paths.h"

namespace tovu::menu_ext {

void MenuModel::Insert(size_t position, MenuItem item) {
  // Any position beyond the end becomes an append.
  if (position > items.size()) position = items.size();
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
}

void MenuTables::Clear() {
  entries.clear();
  tree.clear();
  commands.clear();
}

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out.push_back(static_cast<char>(g_ascii_tolower(static_cast<char>(c))));
      ++p;
      continue;
    }
    const gunichar u = g_utf8_get_char_validated(p, end - p);
    // -1 marks bytes that are not UTF-8 and -2 a sequence cut off by |end|; either way one byte is
    // copied unchanged and scanning resumes at the next byte.
    if (u == static_cast<gunichar>(-1) || u == static_cast<gunichar>(-2)) {
      out.push_back(*p++);  // not UTF-8: compare the byte as it is
      continue;
    }
    // Six bytes are the most g_unichar_to_utf8 writes for one character.
    char buf[6];
    const int n = g_unichar_to_utf8(g_unichar_tolower(u), buf);
    out.append(buf, static_cast<size_t>(n));
    p = g_utf8_next_char(p);
  }
  return out;
}

namespace {

// The description file is a flat list: anything nested deeper is not one.
constexpr int kMaxDepth = 16;
// Far above any real description file; a bigger one is refused unread.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

std::string StringMember(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

}  // namespace

bool LoadModelText(std::string_view json_text, std::string_view extension, MenuTables* tables) {
  // A byte-order mark is not JSON text: such a file gives no menu.
  if (json_text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  Json::Value doc;
  if (!ParseJsonText(json_text, &doc, false, kMaxDepth, /*strict_end=*/true)) return false;
  // Valid JSON with any other root gives an empty menu rather than a failure.
  if (!doc.isArray()) return true;
  const std::string ext = LowerText(extension);
  for (const Json::Value& element : doc) {
    if (!element.isObject() || !element["format"].isString()) continue;
    MenuEntry entry;
    entry.format = StringMember(element, "format");
    // A substring test: ".doc" matches the format ".pdf .docx". An empty extension matches every
    // format.
    if (LowerText(entry.format).find(ext) == std::string::npos) continue;
    entry.title = StringMember(element, "title");
    entry.command = StringMember(element, "command");
    entry.father = StringMember(element, "father");
    entry.bkico = StringMember(element, "bkico");
    entry.upline = StringMember(element, "upline");
    entry.downline = StringMember(element, "downline");
    // Without a number "order" is 0: such entries share one place and the
    // later one wins, like any equal orders.
    if (element["order"].isInt()) entry.order = element["order"].asInt();
    tables->entries.push_back(std::move(entry));
  }
  // Only the exact, case-sensitive "root" makes a top entry; std::map keeps ascending order, and a
  // later entry with an equal order replaces the earlier one.
  for (const MenuEntry& entry : tables->entries)
    if (entry.father == "root") tables->tree[entry.order] = entry;
  // One level only: a child is a copy without children of its own, so an entry whose father is a
  // child's title, or a title no top entry has, is never placed.
  for (auto& [order, top] : tables->tree) {
    for (const MenuEntry& entry : tables->entries)
      if (entry.father == top.title) top.children[entry.order] = entry;
  }
  return true;
}

bool LoadModelFile(const std::string& path, std::string_view extension, MenuTables* tables) {
  // Opened at the end so tellg gives the size; a file over 1 MiB is refused before anything is
  // read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > kMaxFileBytes) return false;
  in.seekg(0);
  std::string joined;
  std::string line;
  // getline drops each '\n' and the '\r' is stripped, so a string broken across lines is joined
  // with nothing between.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    joined += line;
  }
  return LoadModelText(joined, extension, tables);
}

namespace {

MenuItem Separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::kSeparator;
  return item;
}

// Whether icon files exist, asked once per file and menu.
using IconCache = std::unordered_map<std::string, bool>;

bool IconExists(const std::string& path, IconCache* cache) {
  // try_emplace inserts only for a new path, so the filesystem is asked once per path and repeats
  // return the cached answer.
  auto [it, added] = cache->try_emplace(path, false);
  if (added) it->second = g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
  return it->second;
}

void Decorate(MenuItem* item, const std::string& bkico, const IconContext& icons,
              IconCache* cache) {
  const std::string path = platform::JoinPath(icons.icon_folder, bkico);
  // The joined path is recorded before the show and existence checks, so it names the icon even
  // when it is hidden or missing.
  if (icons.last_icon) *icons.last_icon = path;
  if (!icons.show_icons) return;
  if (IconExists(path, cache)) {
    item->icon = path;
  } else if (!icons.fallback_icon.empty() && IconExists(icons.fallback_icon, cache)) {
    item->icon = icons.fallback_icon;
  }
}

// Places one entry into |items| at |*position|.
void PlaceItem(const MenuEntry& entry, std::vector<MenuItem>* items, size_t* position,
               uint32_t* id, std::vector<std::string>* commands, const IconContext& icons,
               IconCache* cache) {
  auto insert = [&](MenuItem item) {
    // Clamped as in MenuModel::Insert; the position advances after each insert so that an entry's
    // separator, item and separator stay in order.
    const size_t at = std::min(*position, items->size());
    items->insert(items->begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    ++*position;
  };
  if (entry.upline == "true") insert(Separator());
  // An untitled entry takes no identifier, yet its command is still pushed below, so from then on
  // a command's index no longer equals an item's identifier.
  if (!entry.title.empty()) {
    MenuItem item;
    item.title = entry.title;
    item.id = (*id)++;
    if (!entry.bkico.empty()) Decorate(&item, entry.bkico, icons, cache);
    insert(std::move(item));
  }
  if (!entry.command.empty()) commands->push_back(entry.command);
  if (entry.downline == "true") insert(Separator());
}

}  // namespace

uint32_t BuildMenu(MenuTables* tables, MenuModel* menu, uint32_t index, uint32_t first_id,
                   const IconContext& icons) {
  size_t position = index;
  uint32_t id = first_id;
  IconCache cache;
  for (const auto& [order, top] : tables->tree) {
    // Without children the top entry is a plain item with its own command; with children its
    // command is not pushed.
    if (top.children.empty()) {
      PlaceItem(top, &menu->items, &position, &id, &tables->commands, icons, &cache);
      continue;
    }
    MenuItem popup;
    popup.kind = MenuItem::Kind::kPopup;
    // Children go into the pop-up's own list from 0 and take identifiers before the pop-up is
    // inserted, e.g. "PDF{ToWord#0 - Merge#1} Lock#2".
    size_t sub_position = 0;
    for (const auto& [child_order, child] : top.children)
      PlaceItem(child, &popup.children, &sub_position, &id, &tables->commands, icons, &cache);
    if (top.upline == "true") menu->Insert(position++, Separator());
    // Without a title the pop-up is dropped, though its children have already taken identifiers
    // and pushed commands.
    if (!top.title.empty()) {
      popup.title = top.title;
      if (!top.bkico.empty()) Decorate(&popup, top.bkico, icons, &cache);
      menu->Insert(position++, std::move(popup));
    }
    if (top.downline == "true") menu->Insert(position++, Separator());
  }
  // The count of titled items placed, pop-up children included: first_id 100 with three items
  // gives 3.
  return id - first_id;
}

}  // namespace tovu::menu_ext
