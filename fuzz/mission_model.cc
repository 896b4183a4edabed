// The menu description file ("Mission.json"), which sits in the suite's
// icon folder, loaded for a selected file's extension and built into menus.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "menu_ext/menu_model.h"

using namespace tovu::menu_ext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the selected file's extension.
  static const char* const kExtensions[] = {".pdf", ".docx", ".png", ".zip", "", ".PDF"};
  const std::string_view extension = kExtensions[data[0] % 6];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  MenuTables tables;
  if (!LoadModelText(text, extension, &tables)) return 0;
  MenuModel menu;
  menu.items.resize(data[0] % 3);
  std::string last_icon;
  IconContext icons{"/nonexistent/icon", "/nonexistent/logo.ico", true, &last_icon};
  BuildMenu(&tables, &menu, data[0] % 5, 1000, icons);
  return 0;
}
