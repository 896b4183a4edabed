// The cloud configuration document the hub fetches at start-up, generated
// from the packages this service serves, and the test overrides applied to
// it and to package downloads.
//
// Thread: called from the HTTP server's request threads, several at once;
// the functions keep no state (the override file is read anew each time).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tovu::service {

// The nine tool categories and their labels, in catalogue order.
struct Category {
  const char* key;
  const char* label;
};
extern const Category kCategories[9];

struct CloudDocOptions {
  std::string packages_dir;  // holds <category>.zip and <category>.version
  std::string public_base;   // e.g. "https://127.0.0.1:8443", no trailing slash
  // Where the packages are fetched from when another server (any static web
  // server or content network holding the same files) serves them; empty:
  // "<public_base>/packages". No trailing slash.
  std::string package_base;
  std::string service_contact = "https://127.0.0.1/support";
};

// One mod_info per package present (the nine categories and "tovu"), with
// its version (from <key>.version, default "1.0.0.1"), dl_url on this
// service, the package's SHA-256 and one update item of the whole package.
// Digests are computed once per file size and time and kept in memory.
Json::Value BuildCloudDocument(const CloudDocOptions& options);

// What a test asked for through the override file (re-read per request so a
// running service can be steered).
struct ResponsePlan {
  int status = 200;
  int delay_ms = 0;
  std::optional<std::string> raw_body;  // sent as is (malformed documents)
  // Packages only. The connection ends after this many bytes of the body,
  // though the whole length was announced.
  std::optional<uint64_t> cut_at;
  // The cut applies only to requests for the whole file, so a client that
  // continues with a Range request gets the rest.
  bool cut_unless_range = false;
  // The body pauses for |stall_ms| once |stall_at| bytes are sent.
  uint64_t stall_at = 0;
  int stall_ms = 0;
  std::string redirect;  // non-empty: a 302 answer sending the client there
};

// Reads the override file (empty path or missing file: no overrides).
Json::Value LoadOverrides(const std::string& path);

// Applies the "init" overrides: "status", "delay_ms", "body", "document"
// (replaces the generated one) and "mod_info" (id -> members merged into that
// element, a new id is appended). Fills |plan| and returns the document.
Json::Value ApplyInitOverrides(const Json::Value& overrides, Json::Value document,
                               ResponsePlan* plan);

// "packages": { "<file name>": {"status": N, "delay_ms": N, "cut_at": N,
// "cut_unless_range": true, "stall_at": N, "stall_ms": N, "redirect": "<url>"} }.
ResponsePlan PackagePlan(const Json::Value& overrides, const std::string& file_name);

}  // namespace tovu::service
