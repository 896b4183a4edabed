// Reads the main window's page in tests: the bridge function "tovuprobe",
// bound before any page exists, hands values back to the test.
//
// Thread: the UI thread of a test that runs the main window in-process.
#pragma once

#include <string>

namespace tovu::hub::testing {

// Starts the window and web kits once for the test program, with
// |node_dll| copied into a scratch installation folder, and binds
// "tovuprobe" before any page exists. False when a kit does not start.
bool StartPageKit(const std::string& node_dll);

// The value of a script |expression| in the main window's page (a promise
// is awaited), as a string; "(no window)" or "(no answer)" when there is
// none.
std::string AskPage(const std::string& expression);
// Waits until |expression| gives |expected|; returns the last value.
std::string AskPageUntil(const std::string& expression, const std::string& expected);
// Runs |statement| in the page and waits until it ran.
void DoInPage(const std::string& statement);
// Forgets values that arrived outside AskPage.
void ClearPageProbe();

}  // namespace tovu::hub::testing
