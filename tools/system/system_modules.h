// The modules of the system program (Keelwork.exe). Options (headless
// names, stable):
//   c_clearup            clean=no|yes (no: only the list with sizes),
//                        items=<names from the list, comma-separated;
//                        empty: all>. Works on the user's home folder (the
//                        default input): the caches under ~/.cache one per
//                        program, thumbnails, the trash of the home and of
//                        every mounted volume, the suite's old logs.
//   largefile_move       min_mb=N (100), count=N (20, the largest listed),
//                        to=<folder> (empty: list only), link=no|yes (leave
//                        a link at the old place). Input: the folder to
//                        search.
//   drive_manage         none: the mounted volumes with used and free space,
//                        and the size of each entry of the given folder
//                        (default "/").
//   game_module_install  none: says it is not needed on this desktop.
#pragma once

#include <string>

#include "tools/frame/module.h"

namespace tovu::tools::system {

// |install_folder| (may be empty) holds the suite's logs.
ModuleSpec CleanupModule(const std::string& install_folder);
ModuleSpec LargeFileMoveModule();
ModuleSpec DriveModule();
ModuleSpec GameModuleInstallModule();

ToolProgram KeelworkProgram();
ToolProgram KeelworkProgramFor(const std::string& install_folder);

}  // namespace tovu::tools::system
