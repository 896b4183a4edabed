#include "hub/cloud/version_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/text.h"
#include "common/version_text.h"
#include "hub/core/catalogue.h"
#include "platform/paths.h"

namespace tovu::hub {
namespace {

std::string ReadTrimmed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

bool Older(const std::string& installed, const std::string& offered) {
  return CompareVersion(installed, offered) == 1;
}

}  // namespace

InstalledState ReadInstalledState(const std::string& install_folder, std::string_view key) {
  InstalledState state;
  std::u16string key16 = Utf8ToUtf16(key);
  for (const std::u16string& program : ProgramsOfCategory(key16))
    state.program_versions.push_back(ProgramVersion(install_folder, program));
  std::string version_file = key == "tovu" ? "webfront/style/js/ver.js"
                                           : std::string(key) + "/libtvver.dll";
  // Keys come from the cloud document: only catalogue keys name a file here.
  if (key == "tovu" || IsToolCategory(key16))
    state.version_file = ReadTrimmed(platform::JoinPath(install_folder, version_file));
  return state;
}

EntryCheck CheckEntry(const ModInfo& info, const InstalledState& installed) {
  EntryCheck check;
  check.marks.assign(info.updata.size(), false);
  check.current_version = kNotInstalled;
  std::vector<std::string> present;
  for (const std::string& v : installed.program_versions)
    if (v != kNotInstalled) present.push_back(v);
  if (present.empty()) return check;  // not installed

  std::string current;
  auto mark = [&](const UpdateItem& item, const std::string& older) {
    if (item.position >= 0 && static_cast<size_t>(item.position) < check.marks.size())
      check.marks[static_cast<size_t>(item.position)] = true;
    current = older;
  };
  for (const UpdateItem& item : info.updata) {
    if (item.is_g) {
      for (const std::string& v : present)
        if (Older(v, item.ver)) mark(item, v);
    } else if (!installed.version_file.empty() && !item.ver.empty() &&
               Older(installed.version_file, item.ver)) {
      mark(item, installed.version_file);
    }
  }
  if (!current.empty()) check.current_version = current;
  return check;
}

bool HasForcedUpdate(const ModInfo& info) {
  for (const UpdateItem& item : info.updata)
    if (item.needs_update && item.is_q) return true;
  return false;
}

bool IsOffered(const ModInfo& info) {
  bool marked = false;
  for (const UpdateItem& item : info.updata) {
    if (!item.needs_update) continue;
    if (item.is_q) return false;
    marked = true;
  }
  return marked;
}

std::string ChooseUpdatePackage(const ModInfo& info) {
  bool global = false, local = false;
  std::string last;
  for (const UpdateItem& item : info.updata) {
    if (!item.needs_update) continue;
    (item.is_g ? global : local) = true;
    last = item.url;
  }
  return global && local ? info.dl_url : last;
}

std::string UpTimeText(std::string_view version) {
  VersionParts p = ParseVersion(version);
  std::string day = std::to_string(p[3]);
  if (day.size() > 1) day.pop_back();
  char text[64];
  std::snprintf(text, sizeof text, "20%.2d-%.2d-%.2d", p[1], p[2], std::atoi(day.c_str()));
  return std::string(text) + "发布";
}

bool OnlyPageChanged(const ModInfo& info) {
  bool page_only = false;
  for (const UpdateItem& item : info.updata)
    if (item.needs_update) page_only = !item.is_g;
  return page_only;
}

std::vector<PageObject> BuildUpdateOffers(const ModInfoTable& table,
                                          const std::map<std::string, std::string>& current) {
  std::vector<PageObject> rows;
  for (const auto& [key, info] : table) {
    if (!IsOffered(info)) continue;
    bool global = false, local = false;
    std::string size;
    for (const UpdateItem& item : info.updata) {
      if (!item.needs_update) continue;
      (item.is_g ? global : local) = true;
      size = item.updatesize;
    }
    if (global && local) size = info.updatesize;
    auto cur = current.find(key);
    PageObject row;
    row.emplace_back("moudle_id", Utf8ToUtf16(key));
    if (key == "tovu") row.emplace_back("name", u"Tovu");
    row.emplace_back("up_content", Utf8ToUtf16(info.updatamsg));
    row.emplace_back("up_size", Utf8ToUtf16(size));
    row.emplace_back("up_time", Utf8ToUtf16(UpTimeText(info.version)));
    row.emplace_back("cur_version",
                     Utf8ToUtf16(cur == current.end() ? std::string(kNotInstalled) : cur->second));
    row.emplace_back("up_version", Utf8ToUtf16(info.version));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tovu::hub
