// Sentrel2.exe: keeps "Brisvane2.exe" running while any program of the suite
// runs, and stops it when none does.
//
// Single-threaded; nothing throws. Processes are looked up by executable file
// name below the guard's own folder in a fresh snapshot each round: programs
// of another installation neither keep this service running nor stop it.
#pragma once
#include <string>
#include <vector>

namespace tovu::guard {

inline constexpr char kServiceProgram[] = "Brisvane2.exe";
inline constexpr int kRoundMs = 500;

// Every value of every section of "<folder>/installplugin.ini" in file order,
// reduced to the part after its first backslash, values of two characters or
// fewer dropped; then "Velmora.exe".
std::vector<std::string> BuildWatchList(const std::string& folder);

struct GuardConfig {
  std::string folder;                    // the guard's own folder
  std::vector<std::string> watch_list;
  std::string launch_key;                // deploy.ini [keys] launch
};

enum class RoundResult {
  kContinue,        // a watched program runs; the service runs or was started
  kStopped,         // nothing watched runs: the service was stopped
  kServiceMissing,  // the service had to start but its file is missing
};

// One round of the guard loop.
RoundResult GuardRound(const GuardConfig& config);

// Rounds every kRoundMs until one ends the guard; returns the exit code (0).
int RunGuard(const GuardConfig& config);

}  // namespace tovu::guard
