#include "hub/cloud/cloud_document.h"

#include "common/json_text.h"
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/paths.h"

namespace tovu::hub {
namespace {

// Members are read only from objects: indexing any other value would throw.
std::string StringMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return {};
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : std::string();
}

bool BoolMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return false;
  const Json::Value& v = object[key];
  if (v.isBool()) return v.asBool();
  if (v.isIntegral()) return v.asLargestInt() != 0;
  return false;
}

const Json::Value& ArrayMember(const Json::Value& object, const char* key) {
  static const Json::Value kEmpty(Json::arrayValue);
  if (!object.isObject()) return kEmpty;
  const Json::Value& v = object[key];
  return v.isArray() ? v : kEmpty;
}

}  // namespace

std::optional<CloudConfig> ParseCloudDocument(std::string_view text) {
  Json::Value root;
  if (!ParseJsonText(text, &root, /*allow_comments=*/true) || !root.isObject()) return std::nullopt;

  CloudConfig doc;
  for (const Json::Value& v : ArrayMember(root, "init_show_mod"))
    if (v.isString()) doc.show_list.push_back(v.asString());

  for (const Json::Value& element : ArrayMember(root, "mod_info")) {
    if (!element.isObject()) continue;
    ModInfo info;
    info.id = StringMember(element, "id");
    if (doc.mod_info.count(info.id)) continue;  // the first of an id wins
    info.name = StringMember(element, "name");
    info.version = StringMember(element, "version");
    info.dl_url = StringMember(element, "dl_url");
    info.updatamsg = StringMember(element, "updatamsg");
    info.updatesize = StringMember(element, "updatesize");
    int position = 0;
    for (const Json::Value& u : ArrayMember(element, "updata")) {
      UpdateItem item;
      item.id = StringMember(u, "id");
      item.ver = StringMember(u, "ver");
      item.url = StringMember(u, "url");
      item.updatesize = StringMember(u, "updatesize");
      item.is_q = BoolMember(u, "is_q");
      item.is_g = BoolMember(u, "is_g");
      item.position = position++;
      info.updata.push_back(std::move(item));
    }
    doc.mod_info.emplace(info.id, std::move(info));
  }

  for (const Json::Value& element : ArrayMember(root, "service_qq")) {
    if (!element.isObject()) continue;
    doc.service_contacts.emplace(StringMember(element, "id"), StringMember(element, "qq"));
  }
  return doc;
}

std::string ReadLocalCloudDocument(const std::string& install_folder) {
  std::ifstream in(platform::JoinPath(install_folder, kCloudDocumentFile), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CloudDocumentUrl(std::string_view web_host, std::string_view channel) {
  std::string url(web_host);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += channel == kTestChannel ? kCloudTestDocumentPath : kCloudDocumentPath;
  return url;
}

}  // namespace tovu::hub
