// The window kit: process set-up, the main loop and the folders it serves.
//
// Threads: the kit lives on the process's main thread, which it registers as
// framework thread 0 ("MainThread") so that message windows and posted
// tasks reach it. Every call of uikit happens on that thread.
//
// Skins: each program compiles its GtkBuilder files into a resource bundle
// with tovu_add_skins() (uikit/TovuSkins.cmake); a skin named "main.xml" is
// found at /tovu/skin/main.xml, then among the kit's own skins
// (/tovu/uikit/...), so a program may replace the kit's "msg.xml" and
// "menu.xml".
#pragma once

#include <string>

namespace tovu::uikit {

// Starts the toolkit on the calling thread (the main thread). False when
// there is no display. Safe to call twice.
bool InitUiKit(int* argc = nullptr, char*** argv = nullptr);
bool IsUiKitReady();
// True while any top-level window of this process is shown (a dialog, a
// menu, a capture): what a user could still be looking at or typing into.
bool AnyWindowShown();

// Runs the main loop until QuitMessageLoop(); returns its exit code. A quit
// requested before (e.g. inside a modal run with no loop outside) is
// forgotten when the run starts.
int RunMessageLoop();
// Ends the main loop and every modal loop on the way (as a posted quit
// would); the modal windows return 0.
void QuitMessageLoop(int exit_code = 0);
bool IsQuitRequested();

// The folder the kit takes node.dll, the local hook's files and the error
// page from. Defaults to the folder of the running program; tests and tools
// point it elsewhere before creating windows.
void SetInstallFolder(const std::string& folder);
std::string InstallFolder();

// Bytes of a skin or skin image ("msg.xml", "countdown/1.png"); false when
// neither the program's nor the kit's bundle has it.
bool LoadSkinResource(const std::string& name, std::string* bytes);

}  // namespace tovu::uikit
