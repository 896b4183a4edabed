#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace tovu {
namespace {

// Waits for |count| tasks; the bound only keeps a broken pool from hanging.
bool WaitForCount(std::atomic<int>& done, int count) {
  for (int i = 0; i < 2000 && done.load() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done.load() == count;
}

TEST(WorkerPoolTest, OneWorkerRunsTasksInOrder) {
  auto* pool = new WorkerPool(1);
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i)
    pool->Post([&, i] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      // Last: once the count is reached the test ends and |mu| is gone.
      ++done;
    });
  ASSERT_TRUE(WaitForCount(done, 100));
  std::lock_guard<std::mutex> lock(mu);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
}

TEST(WorkerPoolTest, BurstFromManyThreadsRunsEveryTaskOnTheFixedWorkers) {
  auto* pool = new WorkerPool(3);
  std::mutex mu;
  std::set<std::thread::id> workers;
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i)
        pool->Post([&] {
          {
            std::lock_guard<std::mutex> lock(mu);
            workers.insert(std::this_thread::get_id());
          }
          ++done;
        });
    });
  for (auto& p : posters) p.join();
  ASSERT_TRUE(WaitForCount(done, 2000));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_LE(workers.size(), 3u);
}

}  // namespace
}  // namespace tovu
