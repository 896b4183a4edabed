// A fixed set of worker threads draining one queue of tasks.
//
// For libraries that live until the process ends: the workers are detached
// and use the pool for ever, so a pool is made with new and never destroyed.
// A burst of Post() calls grows the queue, not the number of threads. With
// one worker, tasks run in the order they were posted.
//
// Thread: Post() from any thread; tasks run on the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tovu {

class WorkerPool {
 public:
  explicit WorkerPool(int workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> task);

 private:
  ~WorkerPool() = default;  // never destroyed: workers keep using it
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tovu
