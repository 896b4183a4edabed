// The web service's worker pool (guarded_server.h hands it the connections
// whose request head has arrived): each connection is served
// on its own worker thread, up to |max_workers| at once; up to |max_waiting|
// more wait, and beyond that the accepting thread blocks in enqueue (the
// kernel's backlog then holds or refuses new clients). Idle and slow clients
// thus occupy one worker each instead of starving a small fixed pool.
//
// Thread: Enqueue is called by the server's accepting thread; Shutdown once
// by the same thread when the server stops. Workers are owned and joined
// here.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovu::service {

class ConnectionQueue : public httplib::TaskQueue {
 public:
  // |max_workers| connections are served at once; |max_waiting| more wait.
  ConnectionQueue(size_t max_workers, size_t max_waiting);
  ~ConnectionQueue() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void Work();

  const size_t max_workers_, max_waiting_;
  std::mutex mu_;
  std::condition_variable work_cv_, space_cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;  // workers waiting for a job
  size_t busy_ = 0;  // jobs being served
  bool shutdown_ = false;
};

}  // namespace tovu::service
