// Named mutex shared by the processes of one user, used to find out whether
// another instance of a program runs ("Velmora_Center").
//
// A NamedMutex that acquired its name holds it until the object is destroyed
// or the process ends (also by a crash: the lock is released by the system).
// The lock is not inherited by started programs. Names may not contain "/".
// Not thread-safe per object; different objects may be used on any thread.
#pragma once

#include <string>

namespace tovu::platform {

class NamedMutex {
 public:
  enum class Result {
    kAcquired,       // this object now holds the name
    kAlreadyExists,  // another holder (any process, or another object here)
    kError,          // could not be checked; see |error|
  };

  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Tries to take |name| without waiting. An object that already holds a
  // name releases it first.
  Result TryAcquire(const std::string& name, std::string* error = nullptr);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tovu::platform
