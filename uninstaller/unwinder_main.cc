// Unwinder.exe: removes the suite. "--silent" runs the removal without the
// window and prints each progress value on its own line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/pending_delete.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "stats/tallyx_binding.h"
#include "uninstaller/uninstall_core.h"
#include "uninstaller/uninstall_wnd.h"

namespace {

using namespace tovu;

// The confirmation's side effects: the usage event and the marker file.
void Confirm(const std::string& install_path_value, const std::string& folder) {
  if (!install_path_value.empty()) {
    void* lib = platform::LoadLibraryByPath(install_path_value + "Tallyx.dll");
    if (auto tj = stats::LookupTjFunc(lib)) tj(u"uninst", u"", u"", 1);
  }
  std::ofstream(platform::JoinPath(folder, uninstaller::kMarkerFile),
                std::ios::binary | std::ios::trunc) << "1";
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  for (int i = 1; i < argc; ++i) silent |= std::strcmp(argv[i], "--silent") == 0;

  std::string install_path =
      platform::RegQueryString(platform::RegHive::kCurrentUser, uninstaller::kInfoKey,
                               "InstallPath").value_or("");
  const uninstaller::RemovalTarget target =
      uninstaller::ChooseTarget(platform::InstallFolder(), install_path);
  // Files an earlier run could not delete at once.
  platform::ProcessPendingDeletes();

  // A refused target reaches the window too, which says why (never a
  // silent end).
  const std::string folder = target.folder.empty() ? platform::InstallFolder() : target.folder;
  uninstaller::RemovalOptions options;
  options.install_folder = folder;
  options.registered = target.registered;

  if (silent) {
    std::string why = target.refusal;
    if (!why.empty() || !uninstaller::CheckSuiteFolder(folder, &why)) {
      std::fprintf(stderr, "Unwinder: refused: %s\n", why.c_str());
      return 2;
    }
    Confirm(install_path, folder);
    bool ok = uninstaller::RunRemoval(
        options, [](double p) { std::printf("%g\n", uninstaller::ClampProgress(p)); std::fflush(stdout); },
        &why);
    if (!ok) std::fprintf(stderr, "Unwinder: refused: %s\n", why.c_str());
    return ok ? 0 : 2;
  }
  return uninstaller::RunWindow(options, target.refusal,
                                [install_path, folder] { Confirm(install_path, folder); });
}
