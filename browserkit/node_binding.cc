#include "browserkit/node_binding.h"

#include <sys/stat.h>

#include "platform/dynlib.h"

namespace tovu::browserkit {

const std::vector<std::string>& NodeFunctionNames() {
  static const std::vector<std::string> names = {
#define TOVU_WKE_NAME(ret, name, params) #name,
      TOVU_WKE_FUNCTIONS(TOVU_WKE_NAME)
#undef TOVU_WKE_NAME
  };
  return names;
}

const NodeBindResult& NodeBinding::Bind(const std::string& path) {
  if (bound_) return result_;
  bound_ = true;
  struct stat st;
  result_.file_found = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!result_.file_found) return result_;
  int code = 0;
  void* library = platform::LoadLibraryBindingLazily(path, &code, &result_.error);
  if (!library) return result_;
  result_.loaded = true;
#define TOVU_WKE_LOOKUP(ret, name, params)                                   \
  api_.name = reinterpret_cast<ret(*) params>(                               \
      platform::LookupFunction(library, #name));                             \
  if (!api_.name) result_.missing.push_back(#name);
  TOVU_WKE_FUNCTIONS(TOVU_WKE_LOOKUP)
#undef TOVU_WKE_LOOKUP
  return result_;
}

}  // namespace tovu::browserkit
