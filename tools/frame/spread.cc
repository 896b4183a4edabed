/*
 * Runs |count| independent steps on the calling thread and on helpers posted to ToolWorkers(). All
 * takers share one lock-guarded counter: each claims the next index under the lock and runs the
 * step outside it. The caller takes steps like any helper and then waits until every step has
 * finished or the work has stopped. Progress is reported about every 100 ms and once more at the
 * end.
 */
#include "tools/frame/spread.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/frame/engine.h"

namespace tovu::tools {

namespace {

// Owned through shared_ptr so a helper that runs after Spread has returned still finds a live
// object; every field is read and written under |mu|.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;
  size_t finished = 0;
  int active = 0;       // helpers inside their loop
  bool stop = false;    // a step failed or the job was cancelled
  bool closed = false;  // the caller returned: late helpers do nothing
  std::string error;
};

// Takes steps until none is left or the work stops.
void TakeSteps(Shared& s, size_t count, const Job& job, const SpreadStep& step) {
  for (;;) {
    size_t index;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.stop || s.next >= count) return;
      // Checked before each claim, so a job that is cancelled before the start takes no step, and
      // one cancelled later takes no new step.
      if (job.cancelled()) {
        s.stop = true;
        s.cv.notify_all();
        return;
      }
      // The index is claimed under the lock, so each index is handed to exactly one thread.
      index = s.next++;
    }
    std::string error;
    bool ok = step(index, &error);
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.finished;
    // Only the first failure's error is kept; steps already running still finish and are counted.
    if (!ok && !s.stop) {
      s.stop = true;
      s.error = error;
    }
    s.cv.notify_all();
  }
}

}  // namespace

bool Spread(size_t count, const Job& job, const std::function<SpreadStep()>& make_step,
            const std::function<void(size_t finished)>& progress, std::string* error) {
  auto shared = std::make_shared<Shared>();
  // One helper fewer than the cores, and never more helpers than steps beyond the caller's own: 8
  // cores and 40 steps give 7 helpers; 1 step or 0 steps give none.
  const size_t helpers =
      std::min<size_t>(count > 0 ? count - 1 : 0, std::max(1u, std::thread::hardware_concurrency()) - 1);
  for (size_t i = 0; i < helpers; ++i) {
    ToolWorkers().Post([shared, count, &job, &make_step] {
      {
        std::lock_guard<std::mutex> lock(shared->mu);
        // A helper that starts after Spread returned, or after the work stopped or ran out, does
        // nothing and never touches the caller's |make_step| or |job|.
        if (shared->closed || shared->stop || shared->next >= count) return;
        ++shared->active;
      }
      {
        // The scope destroys the helper's step function, and its own copies, before |active|
        // drops, so Spread cannot return while it still exists.
        SpreadStep step = make_step();
        TakeSteps(*shared, count, job, step);
      }
      std::lock_guard<std::mutex> lock(shared->mu);
      --shared->active;
      shared->cv.notify_all();
    });
  }
  {
    SpreadStep step = make_step();
    TakeSteps(*shared, count, job, step);
  }
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    const bool all_done = shared->finished == count || shared->stop;
    if (all_done && shared->active == 0) break;
    // The timeout makes progress arrive at least every 100 ms, even when no step finishes.
    shared->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (progress) {
      size_t finished = shared->finished;
      // The lock is released around the progress callback, so helpers are not blocked while it
      // runs.
      lock.unlock();
      progress(finished);
      lock.lock();
    }
  }
  shared->closed = true;
  if (progress) progress(shared->finished);
  // A cancel seen only after all steps finished still gives false, with the empty error.
  const bool ok = !shared->stop && shared->finished == count && !job.cancelled();
  if (!ok) *error = shared->error;
  return ok;
}

}  // namespace tovu::tools
