// The machine number: 32 lower-case hexadecimal digits kept per user as
// "mn" under HKCU\Software\TOVUCC. Plexinfo.dll creates it once and never
// changes it; the statistics library and the account service only read it.
//
// Threads: any; the registry store serialises writers between processes.
#pragma once

#include <optional>
#include <string>

namespace tovu::account {

inline constexpr char kMachineNumberKey[] = "Software\\TOVUCC";
inline constexpr char kMachineNumberValue[] = "mn";

// The stored value, or nullopt when missing (an empty value reads as "").
std::optional<std::string> ReadMachineNumber();

// A new number: MD5 of a random identifier in the registry GUID form, the
// processor identifier and the local time with milliseconds.
std::string GenerateMachineNumber(const std::string& processor_id);

// The stored number; when it is missing or empty a new one is generated and
// written. Any existing non-empty value is returned unchanged, whatever its
// length. Empty only when nothing could be read or written.
std::string EnsureMachineNumber(const std::string& processor_id);

}  // namespace tovu::account
