// Binding to the browser kit "node.dll" for programs that load it at run
// time (the hub, the account service, uikit's web-view control). Only this
// header and wke.h are needed; nothing here pulls in the toolkit or WebKit.
//
// Bind() loads the library by path once and looks up every entry point of
// TOVU_WKE_FUNCTIONS by name in one pass. A missing entry point leaves its
// pointer null and is reported by name; the look-ups go on, so a caller can
// still use what is there (and must check a pointer it is not sure of).
//
// Threads: bind and use on the user-interface thread. Ownership: the
// library stays loaded until the process ends, so the pointers stay valid.
#pragma once

#include <string>
#include <vector>

#include "browserkit/wke.h"

namespace tovu::browserkit {

// One pointer per export, named as the export.
struct NodeApi {
#define TOVU_WKE_POINTER(ret, name, params) ret(*name) params = nullptr;
  TOVU_WKE_FUNCTIONS(TOVU_WKE_POINTER)
#undef TOVU_WKE_POINTER
};

// Names of every entry point in TOVU_WKE_FUNCTIONS, in list order.
const std::vector<std::string>& NodeFunctionNames();

struct NodeBindResult {
  bool file_found = false;            // the library file exists
  bool loaded = false;                // it could be loaded
  std::string error;                  // loader text when not loaded
  std::vector<std::string> missing;   // entry points not found, in list order
};

class NodeBinding {
 public:
  NodeBinding() = default;
  NodeBinding(const NodeBinding&) = delete;
  NodeBinding& operator=(const NodeBinding&) = delete;

  // Loads |path| and binds every entry point. Only the first call loads;
  // later calls return the first result.
  const NodeBindResult& Bind(const std::string& path);

  bool bound() const { return bound_; }
  // Loaded and every entry point present.
  bool complete() const { return bound_ && result_.loaded && result_.missing.empty(); }
  const NodeApi& api() const { return api_; }
  const NodeBindResult& result() const { return result_; }

 private:
  bool bound_ = false;
  NodeBindResult result_;
  NodeApi api_;
};

}  // namespace tovu::browserkit
