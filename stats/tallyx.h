// Tallyx.dll: usage events. Loaded by path or name; callers look the exports
// up by name and ignore their results.
//
// TjFunc returns at once: the report is queued and assembled and sent on the
// library's own workers, in any order. Strings are zero-terminated UTF-16;
// the library keeps its own copies.
#pragma once

#include "common/export.h"

TOVU_C_EXPORT int TjFunc(const char16_t* action_type, const char16_t* source_id,
                         const char16_t* event_id, int click_type);

// Stores setupname and pos as the install attributes and writes them to
// "main.ini" beside the library (section "inst").
TOVU_C_EXPORT int SetTjData(const char16_t* setupname, const char16_t* pos);
