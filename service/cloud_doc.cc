/*
 * Builds the cloud document from the package directory, and adjusts it and package downloads
 * through a test override file. BuildCloudDocument calls ModInfo once per category and once for
 * "tovu". ModInfo hashes through CachedDigest, whose static map all request threads share under a
 * mutex. LoadOverrides gives an object that ApplyInitOverrides and PackagePlan read, and both fill
 * a ResponsePlan through FillPlan.
 */
#include "service/cloud_doc.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <fstream>
#include <sstream>

#include "common/crypto.h"

namespace tovu::service {

const Category kCategories[9] = {
    {"pdf_tools", "PDF工具"},     {"video_tools", "视频工具"}, {"cad_tools", "CAD工具"},
    {"audio_tools", "音频工具"},  {"wx_tools", "微信工具"},    {"pic_tools", "图片工具"},
    {"record_tools", "录屏工具"}, {"file_tools", "文件工具"},  {"system_tools", "系统工具"},
};

namespace {

// A missing file gives an empty string. Trailing newlines, carriage returns and spaces are
// stripped, so a version file ending in a newline yields the bare version.
std::string ReadTrimmed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string SizeText(uintmax_t bytes) {
  std::ostringstream s;
  s.precision(1);
  // Mebibytes with one decimal: 1572864 bytes prints as "1.5MB".
  s << std::fixed << (static_cast<double>(bytes) / (1024.0 * 1024.0)) << "MB";
  return s.str();
}

// Hashing a package on every document request would cost a read of every
// package each time; the digest is kept while the file's size and time stay.
std::string CachedDigest(const std::filesystem::path& zip, uintmax_t size) {
  struct Entry {
    uintmax_t size = 0;
    std::filesystem::file_time_type time;
    std::string digest;
  };
  static std::mutex lock;
  static std::map<std::string, Entry> cache;
  std::error_code ec;
  // When the file's time cannot be read there is no digest, and the caller then leaves out sha256.
  const auto time = std::filesystem::last_write_time(zip, ec);
  if (ec) return {};
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(zip.string());
    if (it != cache.end() && it->second.size == size && it->second.time == time)
      return it->second.digest;
  }
  // Hashing runs outside the lock so a long read blocks no other thread. Two threads may hash the
  // same file at once, and the later store stays.
  std::optional<std::string> digest = Sha256FileHex(zip.string());
  if (!digest) return {};
  std::lock_guard<std::mutex> guard(lock);
  cache[zip.string()] = {size, time, *digest};
  return *digest;
}

Json::Value ModInfo(const CloudDocOptions& o, const std::string& key, const std::string& label) {
  namespace fs = std::filesystem;
  fs::path zip = fs::path(o.packages_dir) / (key + ".zip");
  std::error_code ec;
  uintmax_t size = fs::file_size(zip, ec);
  // No zip gives null, and BuildCloudDocument leaves this key out of mod_info, though the key
  // stays in init_show_mod.
  if (ec) return Json::Value::null;
  std::string version = ReadTrimmed(fs::path(o.packages_dir) / (key + ".version"));
  if (version.empty()) version = "1.0.0.1";
  std::string url =
      (o.package_base.empty() ? o.public_base + "/packages" : o.package_base) + "/" + key + ".zip";

  Json::Value m(Json::objectValue);
  m["id"] = key;
  m["name"] = label;
  m["version"] = version;
  m["dl_url"] = url;
  m["updatamsg"] = label + std::string("有新版本") + version;
  m["updatesize"] = SizeText(size);
  const std::string digest = CachedDigest(zip, size);
  if (!digest.empty()) m["sha256"] = digest;
  Json::Value item(Json::objectValue);
  item["id"] = key;
  item["ver"] = version;
  item["url"] = url;
  item["updatesize"] = m["updatesize"];
  if (!digest.empty()) item["sha256"] = digest;
  item["is_q"] = false;
  // The hub's own package is compared with its page version file, the tool
  // packages with their programs.
  item["is_g"] = key != "tovu";
  m["updata"] = Json::Value(Json::arrayValue);
  m["updata"].append(item);
  return m;
}

}  // namespace

Json::Value BuildCloudDocument(const CloudDocOptions& o) {
  Json::Value doc(Json::objectValue);
  doc["init_show_mod"] = Json::Value(Json::arrayValue);
  doc["mod_info"] = Json::Value(Json::arrayValue);
  for (const Category& c : kCategories) {
    doc["init_show_mod"].append(c.key);
    Json::Value m = ModInfo(o, c.key, c.label);
    if (!m.isNull()) doc["mod_info"].append(m);
  }
  Json::Value hub = ModInfo(o, "tovu", "Tovu中心");
  if (!hub.isNull()) doc["mod_info"].append(hub);
  Json::Value qq(Json::objectValue);
  qq["id"] = "tovu";
  qq["qq"] = o.service_contact;
  doc["service_qq"] = Json::Value(Json::arrayValue);
  doc["service_qq"].append(qq);
  return doc;
}

Json::Value LoadOverrides(const std::string& path) {
  if (path.empty()) return Json::Value(Json::objectValue);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::Value(Json::objectValue);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return Json::Value(Json::objectValue);
  return root;
}

namespace {

void FillPlan(const Json::Value& o, ResponsePlan* plan) {
  if (!o.isObject()) return;
  // Only members of the expected JSON type are taken; a "status" given as the string "500" leaves
  // the default 200.
  if (o["status"].isInt()) plan->status = o["status"].asInt();
  if (o["delay_ms"].isInt()) plan->delay_ms = o["delay_ms"].asInt();
  if (o["body"].isString()) plan->raw_body = o["body"].asString();
}

}  // namespace

Json::Value ApplyInitOverrides(const Json::Value& overrides, Json::Value document,
                               ResponsePlan* plan) {
  const Json::Value& init = overrides["init"];
  FillPlan(init, plan);
  if (!init.isObject()) return document;
  // A replacement document still gets the mod_info patches below if it has a mod_info array.
  if (init.isMember("document")) document = init["document"];
  const Json::Value& patches = init["mod_info"];
  if (patches.isObject() && document["mod_info"].isArray()) {
    for (const std::string& id : patches.getMemberNames()) {
      Json::Value* target = nullptr;
      for (Json::Value& m : document["mod_info"])
        if (m["id"].asString() == id) target = &m;
      if (!target) {
        Json::Value fresh(Json::objectValue);
        fresh["id"] = id;
        // append returns a reference to the stored element, so the member merge below writes into
        // the array itself.
        target = &document["mod_info"].append(fresh);
      }
      for (const std::string& member : patches[id].getMemberNames())
        (*target)[member] = patches[id][member];
    }
  }
  return document;
}

ResponsePlan PackagePlan(const Json::Value& overrides, const std::string& file_name) {
  ResponsePlan plan;
  const Json::Value& packages = overrides["packages"];
  if (!packages.isObject()) return plan;
  // A file name that is not listed yields a null value, which FillPlan and the check below ignore,
  // so the plan keeps its defaults.
  const Json::Value& o = packages[file_name];
  FillPlan(o, &plan);
  if (!o.isObject()) return plan;
  // isUInt64 accepts any non-negative integer that fits, so a negative cut_at is ignored.
  if (o["cut_at"].isUInt64()) plan.cut_at = o["cut_at"].asUInt64();
  if (o["cut_unless_range"].isBool()) plan.cut_unless_range = o["cut_unless_range"].asBool();
  if (o["stall_at"].isUInt64()) plan.stall_at = o["stall_at"].asUInt64();
  if (o["stall_ms"].isInt()) plan.stall_ms = o["stall_ms"].asInt();
  if (o["redirect"].isString()) plan.redirect = o["redirect"].asString();
  return plan;
}

}  // namespace tovu::service
