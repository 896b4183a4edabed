// Export marking of Plexinfo.dll's class and functions.
#pragma once

#if defined(_WIN32)
#if defined(PLEXINFO_BUILDING)
#define PLEXINFO_API __declspec(dllexport)
#else
#define PLEXINFO_API __declspec(dllimport)
#endif
#else
#define PLEXINFO_API __attribute__((visibility("default")))
#endif
