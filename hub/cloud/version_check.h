// The version check: what is installed, which update items are newer, what
// the page is offered ("chupdate"), which package an update fetches, and
// what a finished update of the hub itself leads to.
//
// Contract: pure functions over copies of the tables, except
// ReadInstalledState, which reads the installation folder. Thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hub/cloud/cloud_document.h"
#include "hub/core/page_value.h"

namespace tovu::hub {

inline constexpr char kNotInstalled[] = "-1";

struct InstalledState {
  // One version per program of the category ("-1" when the file is
  // missing), in ProgramsOfCategory order; empty for unknown keys.
  std::vector<std::string> program_versions;
  // "<category>/libtvver.dll", or "webfront/style/js/ver.js" for "tovu",
  // trimmed; empty when missing.
  std::string version_file;
};

InstalledState ReadInstalledState(const std::string& install_folder, std::string_view key);

struct EntryCheck {
  std::vector<bool> marks;      // needs-update per item position
  std::string current_version;  // the older installed version, or "-1"
};

// Global items compare their "ver" with every installed program version
// (the last older one becomes the current version); the others with the
// version file when both texts are present. A category none of whose
// programs exists is not installed: nothing is marked.
EntryCheck CheckEntry(const ModInfo& info, const InstalledState& installed);

// Marked and forced: installed silently by the forced-update check.
bool HasForcedUpdate(const ModInfo& info);
// Offered in "chupdate": something is marked and nothing marked is forced.
bool IsOffered(const ModInfo& info);

// The package an update fetches: the whole package (dl_url) when global and
// non-global items are both marked, else the url of the last marked item;
// empty when nothing is marked.
std::string ChooseUpdatePackage(const ModInfo& info);

// "20YY-MM-DD发布" from version a.b.c.d: b is the year, c the month, d
// without its last digit (when it has more than one) the day.
std::string UpTimeText(std::string_view version);

// For "tovu": true when the last marked item (in position order) is not a
// global one, i.e. only the page changed.
bool OnlyPageChanged(const ModInfo& info);

// The rows of "chupdate" in table order.
std::vector<PageObject> BuildUpdateOffers(const ModInfoTable& table,
                                          const std::map<std::string, std::string>& current);

}  // namespace tovu::hub
