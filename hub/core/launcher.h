// Starting programs for the hub: tools with their event id, the hub itself,
// and the usage report of a tool start through Tallyx.dll.
//
// Parameters are built so that outside text (a module id, a file list) ends
// up inside one argument of the started program and never adds switches.
//
// Contract: thread-safe; failures are results and never reach the user.
#pragma once

#include <string>

namespace tovu::hub {

// InstallPath of HKCU\Software\TOVUINFO; empty when missing.
std::string InstallPathFromRegistry();

// InstallPath + "Velmora.exe". Without InstallPath the bare name, which the
// platform looks up beside the running program first.
std::string HubProgramPath();

// Starts the hub with |parameters|; false when it could not be started.
bool StartHub(const std::string& parameters);

// " -f=<event id>", then " -l=<file list>" as one argument when the list is
// not empty (quoted when it holds a blank, as " -l=\"a b?\"" is).
std::string ToolParameters(const std::u16string& event_id, const std::u16string& file_list);

// "-d=<module>  -f=<origin>": the hub that installs and opens a module.
std::string HubOpenParameters(const std::u16string& module_id, int origin);

// Starts |program| (full path) with ToolParameters(); false on failure.
bool StartToolProgram(const std::string& program, const std::u16string& event_id,
                      const std::u16string& file_list);

// Loads "<install folder>/Tallyx.dll" (kept loaded) and calls
// TjFunc("ads", "tovu", event_id, 1) when it is exported. False when the
// library or the export is missing.
bool ReportToolStart(const std::string& install_folder, const std::u16string& event_id);

// Starts "<install folder>/menuvine.exe refresh" and leaves it running: the
// file managers' menus are written anew when the menu description changed.
// False when the program is missing or did not start.
bool RefreshMenuBridges(const std::string& install_folder);

}  // namespace tovu::hub
