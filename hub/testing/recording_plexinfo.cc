// Test stand-in for Plexinfo.dll: appends the calls the hub makes at
// start-up to "plexinfo-calls.log" beside the library.
#include "common/export.h"
#include <cstdint>
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/paths.h"

namespace {

void Record(const std::string& line) {
  const std::string folder = tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&Record));
  std::ofstream log(tovu::platform::JoinPath(folder, "plexinfo-calls.log"), std::ios::app);
  log << line << '\n';
}

}  // namespace

TOVU_C_EXPORT void SetCurPluginName(const char16_t* name,
                                                                         int admin) {
  Record("SetCurPluginName " + (name ? tovu::Utf16ToUtf8(name) : std::string("(null)")) + " " +
         std::to_string(admin));
}

TOVU_C_EXPORT void SetMainHwnd(std::uint32_t hwnd) {
  Record("SetMainHwnd " + std::to_string(hwnd));
}

// Sign-in state for the main window's tests: a file "signed-in" beside the
// library holding the user id means a user is signed in.
namespace {

std::string SignedInUser() {
  const std::string folder = tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&Record));
  std::ifstream in(tovu::platform::JoinPath(folder, "signed-in"));
  std::string id;
  if (in && !std::getline(in, id)) id.clear();
  return in ? (id.empty() ? std::string(" ") : id) : std::string();
}

struct ShowInfo {
  std::int32_t zero;
  char user_id[20];
  char details[4096];
};

}  // namespace

TOVU_C_EXPORT bool QueryIsLogin() {
  Record("QueryIsLogin");
  return !SignedInUser().empty();
}

TOVU_C_EXPORT void QueryLogin(
    void (*done)(std::uint32_t, std::int32_t, const char*), const char* text) {
  Record(std::string("QueryLogin ") + (text ? text : "(null)"));
}

// Built a second time without this export, as an older account library
// would be, to show the hub switching only sign-out off.
#ifndef TOVU_PLEXINFO_WITHOUT_LOGIN_OUT
TOVU_C_EXPORT bool QueryLoginOut() {
  Record("QueryLoginOut");
  return true;
}
#endif

// Answers at once with the summary of the signed-in user.
TOVU_C_EXPORT void QueryShowPluginInfo(void (*cb)(ShowInfo)) {
  Record("QueryShowPluginInfo");
  if (!cb) return;
  ShowInfo info{};
  const std::string user = SignedInUser();
  if (user != " ") user.copy(info.user_id, sizeof info.user_id - 1);
  cb(info);
}
