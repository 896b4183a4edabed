#include "taskkit/thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "taskkit/weak_ptr.h"

namespace tovu::taskkit {
namespace {

constexpr int kWorkerId = 7;

// Collects strings from any thread.
class Log {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(s);
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

// Blocks until every task posted to |id| so far has run.
void Drain(int id) {
  std::promise<void> done;
  ASSERT_TRUE(PostTask(id, [&] { done.set_value(); }));
  done.get_future().wait();
}

TEST(FrameworkThreadTest, PostedTasksRunInOrderOnTheThread) {
  FrameworkThread worker(kWorkerId, "worker");
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(IsThreadRegistered(kWorkerId));
  EXPECT_EQ(ThreadName(kWorkerId), "worker");

  std::vector<int> seen;  // touched only on the worker
  std::thread::id task_thread;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(PostTask(kWorkerId, [&, i] {
      seen.push_back(i);
      task_thread = std::this_thread::get_id();
      EXPECT_EQ(CurrentThreadId(), kWorkerId);
    }));
  }
  Drain(kWorkerId);
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_NE(task_thread, std::this_thread::get_id());
  worker.Stop();
  EXPECT_FALSE(IsThreadRegistered(kWorkerId));
}

TEST(FrameworkThreadTest, DelayedTasksRunAfterShorterDelaysAndImmediateTasks) {
  FrameworkThread worker(kWorkerId, "worker");
  ASSERT_TRUE(worker.Start());
  Log log;
  std::promise<void> done;
  // Delays far apart, so that a loaded machine stalling a thread for tens
  // of milliseconds between two posts cannot swap their order.
  ASSERT_TRUE(PostDelayedTask(kWorkerId, [&] { log.Add("long"); done.set_value(); }, 400));
  ASSERT_TRUE(PostDelayedTask(kWorkerId, [&] { log.Add("middle"); }, 200));
  ASSERT_TRUE(PostDelayedTask(kWorkerId, [&] { log.Add("0ms"); }, 0));
  ASSERT_TRUE(PostDelayedTask(kWorkerId, [&] { log.Add("negative"); }, -5));
  ASSERT_TRUE(PostTask(kWorkerId, [&] {
    log.Add("now");
    // A delayed task posted from the thread itself, shorter than the others.
    PostDelayedTaskToCurrentThread([&] { log.Add("self short"); }, 5);
  }));
  done.get_future().wait();
  EXPECT_EQ(log.Items(),
            (std::vector<std::string>{"0ms", "negative", "now", "self short", "middle", "long"}));
}

TEST(FrameworkThreadTest, PostingToAnUnknownThreadFails) {
  bool ran = false;
  EXPECT_FALSE(PostTask(4242, [&] { ran = true; }));
  EXPECT_FALSE(PostDelayedTask(4242, [&] { ran = true; }, 1));
  // The test's own thread is no framework thread.
  EXPECT_FALSE(CurrentThreadId().has_value());
  EXPECT_FALSE(PostTaskToCurrentThread([&] { ran = true; }));
  EXPECT_FALSE(PostDelayedTaskToCurrentThread([&] { ran = true; }, 1));

  FrameworkThread worker(kWorkerId, "worker");
  ASSERT_TRUE(worker.Start());
  worker.Stop();
  EXPECT_FALSE(PostTask(kWorkerId, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(FrameworkThreadTest, IdentifierIsUniqueAndReusableAfterStop) {
  FrameworkThread first(kWorkerId, "first");
  FrameworkThread second(kWorkerId, "second");
  ASSERT_TRUE(first.Start());
  EXPECT_FALSE(first.Start());
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(ThreadName(kWorkerId), "first");
  first.Stop();
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(ThreadName(kWorkerId), "second");
}

TEST(FrameworkThreadTest, PendingTasksAreDestroyedUnrunWhenTheThreadStops) {
  FrameworkThread worker(kWorkerId, "worker");
  ASSERT_TRUE(worker.Start());
  auto token = std::make_shared<int>(0);
  bool ran = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The first task quits the loop while later ones are still queued.
  ASSERT_TRUE(PostTask(kWorkerId, [&, released] {
    released.wait();
    worker.Quit();
  }));
  ASSERT_TRUE(PostTask(kWorkerId, [&, token] { ran = true; }));
  ASSERT_TRUE(PostDelayedTask(kWorkerId, [&, token] { ran = true; }, 10000));
  EXPECT_EQ(token.use_count(), 3);
  release.set_value();
  worker.Stop();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

class HookedThread : public FrameworkThread {
 public:
  HookedThread(int id, Log* log) : FrameworkThread(id, "hooked"), log_(log) {}
  ~HookedThread() override { Stop(); }

  std::thread::id init_thread, cleanup_thread;

 protected:
  void Init() override {
    init_thread = std::this_thread::get_id();
    log_->Add(CurrentThreadId() == id() ? "init registered" : "init unregistered");
    // Tasks posted from the hook run once the loop starts.
    PostTaskToCurrentThread([this] { log_->Add("posted by init"); });
  }
  void Cleanup() override {
    cleanup_thread = std::this_thread::get_id();
    log_->Add("cleanup");
  }

 private:
  Log* log_;
};

TEST(FrameworkThreadTest, InitAndCleanupHooksRunOnTheThreadAroundItsTasks) {
  Log log;
  HookedThread worker(kWorkerId, &log);
  ASSERT_TRUE(worker.Start());
  // Start() returns only after Init().
  EXPECT_EQ(log.Items().front(), "init registered");
  std::thread::id task_thread;
  ASSERT_TRUE(PostTask(kWorkerId, [&] {
    task_thread = std::this_thread::get_id();
    log.Add("task");
  }));
  Drain(kWorkerId);
  worker.Stop();
  EXPECT_EQ(log.Items(), (std::vector<std::string>{"init registered", "posted by init",
                                                   "task", "cleanup"}));
  EXPECT_EQ(worker.init_thread, task_thread);
  EXPECT_EQ(worker.cleanup_thread, task_thread);
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST(FrameworkThreadTest, RunOnCurrentThreadUntilQuit) {
  Log log;
  std::thread runner([&] {
    // A thread of our own with its own context, as the main thread has.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    HookedThread here(kWorkerId, &log);
    PostDelayedTask(kWorkerId, [] {}, 0);  // not registered yet: dropped
    here.Quit();                            // not running yet: no effect
    std::thread poster([&] {
      // Quit only after the hook's own task has run.
      auto hook_task_ran = [&] {
        auto items = log.Items();
        return std::find(items.begin(), items.end(), "posted by init") != items.end();
      };
      while (!hook_task_ran()) std::this_thread::yield();
      while (!PostTask(kWorkerId, [&] {
        log.Add("quit");
        here.Quit();
      })) {
        std::this_thread::yield();
      }
    });
    EXPECT_TRUE(here.RunOnCurrentThread());
    poster.join();
    EXPECT_FALSE(IsThreadRegistered(kWorkerId));
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  runner.join();
  std::vector<std::string> items = log.Items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items.front(), "init registered");
  EXPECT_EQ(items.back(), "cleanup");
}

TEST(FrameworkThreadTest, RegisterCurrentThreadRunsTasksOnItsDefaultContext) {
  // The test's main thread stands for the window kit's main thread.
  ASSERT_TRUE(RegisterCurrentThread(0, "MainThread"));
  EXPECT_FALSE(RegisterCurrentThread(1, "again"));  // one identifier per thread
  EXPECT_EQ(CurrentThreadId(), 0);
  int ran = 0;
  std::thread poster([&] { EXPECT_TRUE(PostTask(0, [&] { ++ran; })); });
  poster.join();
  EXPECT_TRUE(PostTaskToCurrentThread([&] { ++ran; }));
  while (ran < 2) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran, 2);
  UnregisterCurrentThread();
  EXPECT_FALSE(PostTask(0, [] {}));
  EXPECT_FALSE(CurrentThreadId().has_value());
}

class Counter {
 public:
  void Add(int n) { total += n; }
  int total = 0;
  WeakPtrFactory<Counter> weak_factory{this};
};

TEST(WeakBindTest, TaskBoundToADestroyedObjectIsDropped) {
  FrameworkThread worker(kWorkerId, "worker");
  ASSERT_TRUE(worker.Start());
  auto* counter = new Counter;
  int observed = -1;
  WeakPtr<Counter> weak = counter->weak_factory.GetWeakPtr();
  ASSERT_TRUE(PostTask(kWorkerId, Bind(weak, &Counter::Add, 5)));
  ASSERT_TRUE(PostTask(kWorkerId, Bind(weak, [&](Counter* c) { observed = c->total; })));
  // Destroyed on the thread that runs its tasks, between two bound tasks.
  ASSERT_TRUE(PostTask(kWorkerId, [counter] { delete counter; }));
  bool ran_after = false;
  ASSERT_TRUE(PostTask(kWorkerId, Bind(weak, [&](Counter*) { ran_after = true; })));
  ASSERT_TRUE(PostTask(kWorkerId, Bind(weak, &Counter::Add, 1)));
  Drain(kWorkerId);
  EXPECT_EQ(observed, 5);
  EXPECT_FALSE(ran_after);
  EXPECT_FALSE(weak);
}

TEST(WeakBindTest, InvalidateDropsOldReferencesOnly) {
  Counter counter;
  WeakPtr<Counter> old_ref = counter.weak_factory.GetWeakPtr();
  EXPECT_TRUE(counter.weak_factory.HasWeakPtrs());
  counter.weak_factory.InvalidateWeakPtrs();
  EXPECT_FALSE(old_ref);
  WeakPtr<Counter> new_ref = counter.weak_factory.GetWeakPtr();
  Bind(old_ref, &Counter::Add, 10)();
  Bind(new_ref, &Counter::Add, 3)();
  EXPECT_EQ(counter.total, 3);
  EXPECT_EQ(WeakPtr<Counter>().get(), nullptr);
}

}  // namespace
}  // namespace tovu::taskkit
