// Loading libraries by path and looking up their entry points by name.
//
// Libraries are never unloaded: the suite keeps what it loads until the
// process ends, so function pointers stay valid.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace tovu::platform {

// Loads |path| (symbols bound now, kept local to the library). Null on
// failure; |error_code| gets a Windows-style code (126 when the file is
// missing, 193 when it is not a loadable library, else errno) and |error|
// the loader's text.
void* LoadLibraryByPath(const std::string& path, int* error_code = nullptr,
                        std::string* error = nullptr);
// The same, except that the library's calls (and those of the libraries it
// brings in) are bound at their first use instead of all at load: for a
// large library on the way to a first window (the browser kit, with the
// engine's hundred libraries), where binding everything costs tens of
// milliseconds. A function missing from a dependency then ends the program
// at its first call instead of failing the load.
void* LoadLibraryBindingLazily(const std::string& path, int* error_code = nullptr,
                               std::string* error = nullptr);
// Entry point |name| of a loaded library, or null.
void* LookupFunction(void* library, const char* name);

// Where a failed load of an SDKInstance is reported: one line
// "LoadLibraryA error: <code> <path>" (no line feed). A program points this
// at its own log at start; without a sink nothing is written, never to the
// console (optional libraries are looked for routinely, and the programs'
// output reaches terminals, test logs and file managers). The sink may be
// called from any thread; set it before libraries are loaded.
using LoadFailureSink = void (*)(const std::string& line);
void SetLoadFailureSink(LoadFailureSink sink);

// Binds one library path: loads it once (on Load() or the first lookup) and
// caches entry points by name. A missing entry point yields null and is not
// cached, so a later lookup asks the library again. A failed load is
// reported once to the load-failure sink; later lookups then give null.
// Thread-safe.
class SDKInstance {
 public:
  explicit SDKInstance(std::string path) : path_(std::move(path)) {}
  virtual ~SDKInstance() = default;
  SDKInstance(const SDKInstance&) = delete;
  SDKInstance& operator=(const SDKInstance&) = delete;

  // True when the library is loaded (tried once only).
  bool Load();
  bool loaded();
  void* GetFunction(const std::string& name);
  template <typename F>
  F GetFunctionAs(const std::string& name) {
    return reinterpret_cast<F>(GetFunction(name));
  }
  const std::string& path() const { return path_; }

 protected:
  // The lookup behind the cache; a seam for tests.
  virtual void* Resolve(void* library, const std::string& name);

 private:
  bool LoadLocked();

  const std::string path_;
  std::mutex mutex_;
  bool tried_ = false;
  void* library_ = nullptr;
  std::unordered_map<std::string, void*> cache_;
};

}  // namespace tovu::platform
