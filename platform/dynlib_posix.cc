#include "platform/dynlib.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace tovu::platform {
namespace {

constexpr int kModNotFound = 126;   // ERROR_MOD_NOT_FOUND
constexpr int kBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT

std::atomic<LoadFailureSink> g_load_failure_sink{nullptr};

}  // namespace

void SetLoadFailureSink(LoadFailureSink sink) { g_load_failure_sink.store(sink); }

namespace {

void* Load(const std::string& path, int binding, int* error_code, std::string* error) {
  // A name without a folder would make the loader search system folders.
  std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(load_path.c_str(), binding | RTLD_LOCAL);
  if (library) return library;
  const char* text = dlerror();
  if (error) *error = text ? text : "cannot load " + path;
  if (error_code) {
    int fd = open(load_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      *error_code = kBadExeFormat;
    } else {
      *error_code = errno == ENOENT || errno == ENOTDIR ? kModNotFound : errno;
    }
  }
  return nullptr;
}

}  // namespace

void* LoadLibraryByPath(const std::string& path, int* error_code, std::string* error) {
  return Load(path, RTLD_NOW, error_code, error);
}

void* LoadLibraryBindingLazily(const std::string& path, int* error_code, std::string* error) {
  return Load(path, RTLD_LAZY, error_code, error);
}

void* LookupFunction(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

bool SDKInstance::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  return LoadLocked();
}

bool SDKInstance::loaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return library_ != nullptr;
}

bool SDKInstance::LoadLocked() {
  if (tried_) return library_ != nullptr;
  tried_ = true;
  int code = 0;
  library_ = LoadLibraryByPath(path_, &code);
  if (!library_) {
    if (LoadFailureSink sink = g_load_failure_sink.load())
      sink("LoadLibraryA error: " + std::to_string(code) + " " + path_);
  }
  return library_ != nullptr;
}

void* SDKInstance::GetFunction(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LoadLocked()) return nullptr;
  auto it = cache_.find(name);
  if (it != cache_.end()) return it->second;
  void* address = Resolve(library_, name);
  if (address) cache_.emplace(name, address);
  return address;
}

void* SDKInstance::Resolve(void* library, const std::string& name) {
  return LookupFunction(library, name.c_str());
}

}  // namespace tovu::platform
