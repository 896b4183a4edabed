// The cloud configuration document "init.json": what it holds, how it is
// parsed, and where it comes from.
//
// Texts stay UTF-8 from the wire to the tables (the document is UTF-8 JSON);
// callers convert to UTF-16 where a catalogue key is needed.
//
// Parse rules: the root must be an object; every key is optional; a missing
// or non-array "init_show_mod", "mod_info", "service_qq" or "updata" counts
// as empty; a member missing inside an element (or of another type) reads
// as "" or false; elements that are not objects are skipped; when two
// "mod_info" (or "service_qq") elements share an id the first one is kept;
// "updata" items keep the order of the array. A "sha256" that is not 64
// hexadecimal characters counts as not sent.
//
// Contract: pure functions, thread-safe, nothing throws.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::hub {

inline constexpr char kCloudDocumentFile[] = "init.json";
inline constexpr char kCloudDocumentPath[] = "/paypage/tovu/init.json";
inline constexpr char kCloudTestDocumentPath[] = "/paypage/tovu/init_test.json";
inline constexpr char kTestChannel[] = "tovutest";

// One element of a "mod_info" element's "updata" array.
struct UpdateItem {
  std::string id;          // "id"
  std::string ver;         // "ver": newest version of the component
  std::string url;         // "url": its package
  std::string updatesize;  // "updatesize"
  std::string sha256;      // "sha256" of the package, lower case; "" when not sent
  bool is_q = false;       // "is_q": forced, installed without asking
  bool is_g = false;       // "is_g": compared with the category's programs
  bool needs_update = false;  // set by the version check
  int position = 0;           // index in the array
};

// One element of "mod_info"; the id is a category key or "tovu".
struct ModInfo {
  std::string id;
  std::string name;
  std::string version;     // newest package version
  std::string dl_url;      // whole category package
  std::string updatamsg;
  std::string updatesize;
  std::string sha256;              // "sha256" of dl_url's package; "" when not sent
  std::vector<UpdateItem> updata;  // in array order
};

using ModInfoTable = std::map<std::string, ModInfo>;

struct CloudConfig {
  std::vector<std::string> show_list;  // "init_show_mod"; carried, no effect
  ModInfoTable mod_info;
  std::map<std::string, std::string> service_contacts;  // "service_qq": id -> qq
};

// The SHA-256 the document gives for the package at |url| (the category's
// "dl_url" or one of its "updata" items); "" when it gives none, which
// older documents never do.
std::string PackageDigest(const ModInfo& info, std::string_view url);

// Parses UTF-8 text (comments allowed). std::nullopt when it is not JSON or
// its root is not an object.
std::optional<CloudConfig> ParseCloudDocument(std::string_view text);

// The bytes of "<install folder>/init.json"; empty when it cannot be read
// (whose parse then fails).
std::string ReadLocalCloudDocument(const std::string& install_folder);

// <web host> + "/paypage/tovu/init.json", or "init_test.json" for the channel
// "tovutest" (any other channel, or none, gets the production document).
std::string CloudDocumentUrl(std::string_view web_host, std::string_view channel);

}  // namespace tovu::hub
