/*
 * Picks a plug-in's customer-service contact out of a JSON document and decides whether a contact
 * may be opened.
 */
#include "plugin_support/service_contact.h"

#include "common/json_text.h"
#include <json/json.h>

#include <memory>

#include "common/text.h"

namespace tovu::account {

// Unparsable text gives nullopt. A parsed document keeps |current| unless a "service_qq" entry has
// a string "id" equal to plugin_name and a string "qq"; when several entries match, the last one
// wins.
std::optional<std::string> ContactFromDocument(std::string_view json,
                                               std::string_view plugin_name,
                                               const std::string& current) {
  Json::Value root;
  if (!ParseJsonText(json, &root)) return std::nullopt;
  std::string link = current;
  if (!root.isObject()) return link;
  const Json::Value& list = root["service_qq"];
  if (!list.isArray()) return link;
  for (const Json::Value& item : list) {
    if (!item.isObject()) continue;
    const Json::Value& id = item["id"];
    const Json::Value& qq = item["qq"];
    if (id.isString() && id.asString() == plugin_name && qq.isString()) link = qq.asString();
  }
  return link;
}

bool IsOpenableLink(std::string_view link) {
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (link.size() > scheme.size() && EqualsIgnoreAsciiCase(link.substr(0, scheme.size()), scheme)) {
      return true;
    }
  }
  return false;
}

}  // namespace tovu::account
