// Work on another framework thread with its answer delivered back.
//
// PostTaskAndReply(id, work, reply) runs |work| on thread |id| and then
// |reply| on the thread that made the call. The owner-bound forms bind the
// reply weakly (weak_ptr.h): when the owner is gone by the time the reply
// would run, the reply is dropped; the work itself always runs.
//
// Threads: call from a framework thread (the reply goes back there); the
// owner of a bound reply lives and dies on that thread. When either thread
// stops before its part runs, that part is destroyed unrun (thread.h).
//
// Errors: false (nothing posted, nothing run) when the calling thread is not
// a framework thread or thread |id| is not registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "taskkit/thread.h"
#include "taskkit/weak_ptr.h"

namespace tovu::taskkit {

bool PostTaskAndReply(int id, Task work, Task reply, int64_t delay_ms = 0);

// |reply| (a member of T, or a callable taking T*) gets the object and
// |args| when the object still exists.
template <typename T, typename F, typename... Args>
bool PostTaskAndReply(int id, Task work, WeakPtr<T> owner, F reply, Args... args) {
  return PostTaskAndReply(id, std::move(work),
                          Bind(std::move(owner), std::move(reply), std::move(args)...));
}

// |work| returns a value that is handed to |reply| (called with the object
// first) when the object still exists.
template <typename R, typename T, typename F>
bool PostTaskAndReplyWithResult(int id, std::function<R()> work, WeakPtr<T> owner, F reply,
                                int64_t delay_ms = 0) {
  auto result = std::make_shared<std::optional<R>>();
  return PostTaskAndReply(
      id, [work = std::move(work), result] { result->emplace(work()); },
      [owner = std::move(owner), reply = std::move(reply), result]() mutable {
        T* object = owner.get();
        if (object && result->has_value()) std::invoke(reply, object, std::move(**result));
      },
      delay_ms);
}

}  // namespace tovu::taskkit
