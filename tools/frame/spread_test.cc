#include "tools/frame/spread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace tovu::tools {
namespace {

struct Case {
  const char* name;
  size_t count;
  int fail_at;     // -1: none
  bool cancel;     // cancel flag set before the work
};

// Every step runs once, each taking thread gets its own step function, a
// failing step stops the rest with its error, and a cancelled job takes no
// step at all.
TEST(SpreadTest, StepsRunOnceOnTheirOwnThreadsAndStopOnFailureOrCancel) {
  const Case cases[] = {
      {"all succeed", 40, -1, false},
      {"one step", 1, -1, false},
      {"none", 0, -1, false},
      {"a step fails", 40, 7, false},
      {"cancelled", 40, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{c.cancel};
    Job job({}, "/nonexistent", &cancel, nullptr, "");
    std::mutex mu;
    std::multiset<size_t> ran;
    std::set<std::thread::id> makers;
    int makes = 0;
    auto make = [&]() -> SpreadStep {
      {
        std::lock_guard<std::mutex> lock(mu);
        ++makes;
        makers.insert(std::this_thread::get_id());
      }
      auto owner = std::this_thread::get_id();
      return [&, owner](size_t i, std::string* error) {
        EXPECT_EQ(std::this_thread::get_id(), owner);  // a step function stays on its thread
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(mu);
        ran.insert(i);
        if (static_cast<int>(i) == c.fail_at) {
          *error = "step " + std::to_string(i);
          return false;
        }
        return true;
      };
    };
    std::string error;
    size_t last_progress = 0;
    bool ok = Spread(c.count, job, make, [&](size_t n) { last_progress = n; }, &error);
    EXPECT_EQ(makers.size(), static_cast<size_t>(makes));  // one step function per thread
    for (size_t i : ran) EXPECT_EQ(ran.count(i), 1u) << i;
    EXPECT_EQ(last_progress, ran.size());
    if (c.cancel) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(ran.empty());
    } else if (c.fail_at >= 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "step 7");
      EXPECT_LT(ran.size(), c.count);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(ran.size(), c.count);
    }
  }
}

}  // namespace
}  // namespace tovu::tools
