// The desktop clipboard. UI thread only.
#pragma once

#include <optional>
#include <string>

namespace tovu::uikit {

// Puts UTF-8 |text| on the clipboard and hands it to the clipboard manager
// when one runs, so it outlives the program. False when no display is open.
bool SetClipboardText(const std::string& text);

// The clipboard's text, waiting for its owner; nullopt when there is none.
std::optional<std::string> GetClipboardText();

}  // namespace tovu::uikit
