#include "service/connection_queue.h"

#include <system_error>

namespace tovu::service {

ConnectionQueue::ConnectionQueue(size_t max_workers, size_t max_waiting)
    : max_workers_(max_workers ? max_workers : 1), max_waiting_(max_waiting) {}

ConnectionQueue::~ConnectionQueue() { shutdown(); }

void ConnectionQueue::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mu_);
  // Served and waiting connections together stay within the cap.
  space_cv_.wait(lock, [&] { return shutdown_ || busy_ + jobs_.size() < max_workers_ + max_waiting_; });
  jobs_.push_back(std::move(fn));
  // Threads are started on demand so a quiet service keeps few of them.
  if (jobs_.size() > idle_ && threads_.size() < max_workers_) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Out of threads: the job waits for a running worker.
    }
  }
  work_cv_.notify_one();
}

void ConnectionQueue::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shutdown_ = true;
    threads.swap(threads_);
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
  for (std::thread& t : threads) t.join();
}

void ConnectionQueue::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // shut down with nothing left to serve
    std::function<void()> fn = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    fn();
    lock.lock();
    --busy_;
    space_cv_.notify_one();
  }
}

}  // namespace tovu::service
