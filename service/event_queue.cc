/*
 * Each request thread puts a Pending record on its own stack, queues its address and sleeps on
 * done_. The single writer takes up to batch records, copies their events, commits them with one
 * AddEvents call outside the lock, and gives every record that call's result.
 */
#include "service/event_queue.h"

#include <algorithm>
#include <vector>

namespace tovu::service {

EventQueue::EventQueue(Store* store, EventQueueOptions options)
    : store_(store), options_(options), writer_([this] { Run(); }) {}

EventQueue::~EventQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  writer_.join();
}

EventQueue::Outcome EventQueue::Submit(const StoredEvent& event) {
  // The record lives in this stack frame and stays valid, because Submit returns only after the
  // writer sets done.
  Pending pending{&event};
  std::unique_lock<std::mutex> lock(mu_);
  // writing_ counts the batch being committed, so the capacity check includes events already taken
  // off the queue.
  if (stopping_ || queued_.size() + writing_ >= options_.capacity) return Outcome::kFull;
  const Clock::time_point now = Clock::now();
  if (queued_.empty()) first_queued_ = now;
  last_queued_ = now;
  queued_.push_back(&pending);
  wake_writer_.notify_one();
  done_.wait(lock, [&] { return pending.done; });
  return pending.stored ? Outcome::kStored : Outcome::kFailed;
}

bool EventQueue::ReadyToWrite(Clock::time_point now) const {
  return stopping_ || queued_.size() >= options_.batch ||
         now >= first_queued_ + std::chrono::milliseconds(options_.flush_ms) ||
         now >= last_queued_ + std::chrono::milliseconds(options_.quiet_ms);
}

void EventQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_writer_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping with nothing left
    // Sleeps until the earlier of the flush and quiet deadlines, and rechecks after each wake-up.
    while (!ReadyToWrite(Clock::now())) {
      const Clock::time_point until =
          std::min(first_queued_ + std::chrono::milliseconds(options_.flush_ms),
                   last_queued_ + std::chrono::milliseconds(options_.quiet_ms));
      wake_writer_.wait_until(lock, until);
    }
    const size_t n = std::min(queued_.size(), options_.batch);
    std::vector<Pending*> batch(queued_.begin(), queued_.begin() + static_cast<long>(n));
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<long>(n));
    writing_ = n;
    lock.unlock();
    std::vector<StoredEvent> events;
    events.reserve(n);
    for (Pending* p : batch) events.push_back(*p->event);
    const bool stored = store_->AddEvents(events);
    lock.lock();
    writing_ = 0;
    for (Pending* p : batch) {
      p->stored = stored;
      p->done = true;
    }
    done_.notify_all();
  }
}

}  // namespace tovu::service
