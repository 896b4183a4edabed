#include "hub/cloud/cloud_document.h"

#include "common/json_text.h"
#include <json/json.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/crypto.h"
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

std::string DigestMember(const Json::Value& object) {
  std::string text = StringMember(object, "sha256");
  if (!IsSha256Hex(text)) return {};
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const Json::Value& ArrayMember(const Json::Value& object, const char* key) {
  static const Json::Value kEmpty(Json::arrayValue);
  if (!object.isObject()) return kEmpty;
  const Json::Value& v = object[key];
  return v.isArray() ? v : kEmpty;
}

}  // namespace

std::string PackageDigest(const ModInfo& info, std::string_view url) {
  if (url.empty()) return {};
  if (url == info.dl_url && !info.sha256.empty()) return info.sha256;
  for (const UpdateItem& item : info.updata)
    if (item.url == url && !item.sha256.empty()) return item.sha256;
  return {};
}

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
    info.sha256 = DigestMember(element);
    int position = 0;
    for (const Json::Value& u : ArrayMember(element, "updata")) {
      UpdateItem item;
      item.id = StringMember(u, "id");
      item.ver = StringMember(u, "ver");
      item.url = StringMember(u, "url");
      item.updatesize = StringMember(u, "updatesize");
      item.sha256 = DigestMember(u);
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
