#include "taskkit/task_and_reply.h"

namespace tovu::taskkit {

bool PostTaskAndReply(int id, Task work, Task reply, int64_t delay_ms) {
  std::optional<int> caller = CurrentThreadId();
  if (!caller || !IsThreadRegistered(id)) return false;
  return PostDelayedTask(
      id,
      [work = std::move(work), reply = std::move(reply), caller = *caller]() mutable {
        if (work) work();
        // A caller that has stopped meanwhile destroys the reply unrun.
        PostTask(caller, std::move(reply));
      },
      delay_ms);
}

}  // namespace tovu::taskkit
