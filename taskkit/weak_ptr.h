// Weak references for tasks bound to an object that may go away first.
//
// An object that hands out weak references holds a WeakPtrFactory as its last
// member, so the references are invalidated before any other member is torn
// down. A task made with Bind(weak, fn) checks the reference when it runs and
// is silently dropped when the object is gone.
//
// Threads: weak references may be copied and passed to any thread, but they
// are dereferenced (and Bind tasks run) only on the thread that owns and
// destroys the object; that is what makes the check race-free. The factory is
// used and destroyed on that same thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace tovu::taskkit {

namespace internal {
struct WeakFlag {
  std::atomic<bool> valid{true};
};
}  // namespace internal

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;

  // The object, or nullptr once it is gone.
  T* get() const {
    return flag_ && flag_->valid.load(std::memory_order_acquire) ? ptr_ : nullptr;
  }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }

 private:
  template <typename U>
  friend class WeakPtrFactory;
  WeakPtr(T* ptr, std::shared_ptr<internal::WeakFlag> flag)
      : ptr_(ptr), flag_(std::move(flag)) {}

  T* ptr_ = nullptr;
  std::shared_ptr<internal::WeakFlag> flag_;
};

template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : owner_(owner) {}
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }

  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() {
    if (!flag_) flag_ = std::make_shared<internal::WeakFlag>();
    return WeakPtr<T>(owner_, flag_);
  }

  // Turns every reference handed out so far into a null one; later
  // GetWeakPtr() calls hand out fresh, valid references.
  void InvalidateWeakPtrs() {
    if (flag_) {
      flag_->valid.store(false, std::memory_order_release);
      flag_.reset();
    }
  }

  bool HasWeakPtrs() const { return flag_ && flag_.use_count() > 1; }

 private:
  T* const owner_;
  std::shared_ptr<internal::WeakFlag> flag_;
};

// A task that calls |fn| with the object (as T*) and |args| if the object
// still exists when the task runs, and does nothing otherwise. |fn| may be a
// member function pointer of T or any callable taking T* first.
template <typename T, typename F, typename... Args>
std::function<void()> Bind(WeakPtr<T> weak, F fn, Args... args) {
  return [weak = std::move(weak), fn = std::move(fn),
          ... args = std::move(args)]() mutable {
    if (T* object = weak.get()) std::invoke(fn, object, args...);
  };
}

}  // namespace tovu::taskkit
