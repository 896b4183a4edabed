// What a file is, judged by its first bytes (the name's extension only picks
// between office formats that share a container).
//
// Thread-safe; reads at most a few kilobytes.
#pragma once

#include <string>
#include <vector>

#include "tools/frame/module.h"

namespace tovu::tools {

enum class SniffResult { kAccepted, kUnreadable, kWrongType };

// Whether |path| is one of |kinds|. kUnreadable (with the system error in
// |error|) when the file cannot be opened or read, e.g. a folder.
SniffResult SniffInput(const std::string& path, const std::vector<InputKind>& kinds,
                       int* error);

// Name-pattern filters for the window's file chooser ("*.pdf", ...).
std::vector<std::string> FilePatterns(const std::vector<InputKind>& kinds);

// Plain words for a kind ("PDF文件").
std::string KindName(InputKind kind);

}  // namespace tovu::tools
