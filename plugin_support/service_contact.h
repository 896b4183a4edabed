// The customer-service contact of a plug-in, taken from the cloud document's
// "service_qq" array: the "qq" of the last element whose "id" is the
// plug-in name.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::account {

// The contact for |plugin_name| in the document |json| (UTF-8). Nullopt when
// the text does not parse (the caller keeps what it had); |current| when it
// parses but names no contact for the plug-in.
std::optional<std::string> ContactFromDocument(std::string_view json,
                                               std::string_view plugin_name,
                                               const std::string& current);

// Whether the shell may open |link|: only http, https and mailto links.
bool IsOpenableLink(std::string_view link);

}  // namespace tovu::account
