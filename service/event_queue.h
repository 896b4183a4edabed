// Statistics events on their way to the store, written in batches.
//
// A request thread hands its event to Submit() and waits: a writer thread
// commits queued events together, at most |batch| at a time, once |batch|
// are queued, once the oldest has waited |flush_ms|, or once no new event
// has come for |quiet_ms| (so a lone event is not held for the whole
// interval). Submit() returns only when its event is committed or has
// failed; with |capacity| events outstanding (queued or being written) it
// refuses at once rather than let the queue grow without bound.
//
// Thread: Submit() from any thread; the destructor (from the owner) writes
// what is queued and stops the writer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "service/store.h"

namespace tovu::service {

struct EventQueueOptions {
  size_t capacity = 10000;
  size_t batch = 500;
  int flush_ms = 100;
  int quiet_ms = 2;
};

class EventQueue {
 public:
  enum class Outcome { kStored, kFull, kFailed };

  // |store| must outlive the queue.
  EventQueue(Store* store, EventQueueOptions options);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  Outcome Submit(const StoredEvent& event);

 private:
  struct Pending {
    const StoredEvent* event;
    bool done = false;
    bool stored = false;
  };
  using Clock = std::chrono::steady_clock;

  void Run();
  bool ReadyToWrite(Clock::time_point now) const;

  Store* const store_;
  const EventQueueOptions options_;
  std::mutex mu_;
  std::condition_variable wake_writer_;
  std::condition_variable done_;
  std::deque<Pending*> queued_;
  size_t writing_ = 0;
  Clock::time_point first_queued_, last_queued_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tovu::service
