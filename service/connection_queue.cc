#include "service/connection_queue.h"

namespace tovu::service {

ConnectionQueue::ConnectionQueue(size_t max_workers, size_t max_waiting)
    : max_workers_(max_workers ? max_workers : 1), max_waiting_(max_waiting) {}

ConnectionQueue::~ConnectionQueue() { shutdown(); }

void ConnectionQueue::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mu_);
  // Threads are started on demand so a quiet service keeps few of them.
  if (idle_ == 0 && threads_.size() < max_workers_)
    threads_.emplace_back([this] { Work(); });
  space_cv_.wait(lock, [&] { return shutdown_ || jobs_.size() <= max_waiting_ + idle_; });
  jobs_.push_back(std::move(fn));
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
    space_cv_.notify_one();
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace tovu::service
