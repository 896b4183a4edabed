#include "hub/core/library_bindings.h"

#include <map>
#include <memory>
#include <mutex>

#include "hub/core/hub_log.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "libraries";

template <typename Api>
struct Bound {
  Api api;
  LibraryBindResult result;
  std::unique_ptr<platform::SDKInstance> library;
};

// Binds |Api| for one path once; |lookup| fills the pointers from the
// loaded library and names the missing ones.
template <typename Api, typename Lookup>
const Bound<Api>& BindOnce(const std::string& path, Lookup lookup) {
  static std::mutex mutex;
  static auto* bound = new std::map<std::string, std::unique_ptr<Bound<Api>>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*bound)[path];
  if (slot) return *slot;
  slot = std::make_unique<Bound<Api>>();
  // Kept for the life of the process; a failed load prints the loader's
  // code as the suite's libraries report it.
  slot->library = std::make_unique<platform::SDKInstance>(path);
  platform::SDKInstance* library = slot->library.get();
  if (!library->Load()) {
    HUB_LOG(kTag) << "not loaded, its features are off: " << path;
    return *slot;
  }
  slot->result.loaded = true;
  lookup(library, &slot->api, &slot->result.missing);
  for (const std::string& name : slot->result.missing)
    HUB_LOG(kTag) << "missing export " << name << " in " << path << ", its feature is off";
  return *slot;
}

#define TOVU_LIBRARY_LOOKUP(ret, name, params)                                            \
  api->name = reinterpret_cast<ret(*) params>(library->GetFunction(#name)); \
  if (!api->name) missing->push_back(#name);

template <typename Api>
const Api& Finish(const Bound<Api>& bound, LibraryBindResult* result) {
  if (result) *result = bound.result;
  return bound.api;
}

// The libraries' own bindings as lookups for BindOnce.
struct TallyxApi {
  stats::TjFuncPtr tj_func = nullptr;
};

}  // namespace

stats::TjFuncPtr BindTallyx(const std::string& install_folder, LibraryBindResult* result) {
  return Finish(BindOnce<TallyxApi>(platform::JoinPath(install_folder, "Tallyx.dll"),
                                    [](platform::SDKInstance* library, TallyxApi* api,
                                       std::vector<std::string>* missing) {
                                      api->tj_func = stats::LookupTjFunc(library);
                                      if (!api->tj_func) missing->push_back(stats::kTjFuncName);
                                    }),
                result)
      .tj_func;
}

const ScrivoApi& BindScrivo(const std::string& install_folder, LibraryBindResult* result) {
  return Finish(BindOnce<ScrivoApi>(platform::JoinPath(install_folder, "Scrivo.dll"),
                                    [](platform::SDKInstance* library, ScrivoApi* api,
                                       std::vector<std::string>* missing) {
                                      TOVU_SCRIVO_FUNCTIONS(TOVU_LIBRARY_LOOKUP)
                                    }),
                result);
}

const account::PlexinfoHubBinding& BindPlexinfo(const std::string& install_folder,
                                                LibraryBindResult* result) {
  return Finish(BindOnce<account::PlexinfoHubBinding>(
                    platform::JoinPath(install_folder, "Plexinfo.dll"),
                    [](platform::SDKInstance* library, account::PlexinfoHubBinding* api,
                       std::vector<std::string>* missing) { *missing = api->Bind(library); }),
                result);
}

#undef TOVU_LIBRARY_LOOKUP

}  // namespace tovu::hub
