// Tallyx.dll's entry point for the programs that load the library by name at
// run time (the account service, the uninstaller, report_and_exit): the one
// place its type and name are written.
//
// Threads: the lookups are as thread-safe as the loader; TjFunc itself may be
// called from any thread (stats/tallyx.h).
#pragma once

#include <type_traits>

#include "platform/dynlib.h"
#include "stats/tallyx.h"

namespace tovu::stats {

using TjFuncPtr = int (*)(const char16_t* action_type, const char16_t* source_id,
                          const char16_t* event_id, int click_type);
static_assert(std::is_same_v<TjFuncPtr, decltype(&::TjFunc)>, "TjFunc changed its type");

inline constexpr char kTjFuncName[] = "TjFunc";

// TjFunc of a library loaded by path; null when |library| is null or does
// not export it.
inline TjFuncPtr LookupTjFunc(void* library) {
  return library ? reinterpret_cast<TjFuncPtr>(platform::LookupFunction(library, kTjFuncName))
                 : nullptr;
}

// TjFunc of |library| (loaded on first use); null when it is missing.
inline TjFuncPtr LookupTjFunc(platform::SDKInstance* library) {
  return library->GetFunctionAs<TjFuncPtr>(kTjFuncName);
}

}  // namespace tovu::stats
