#include "taskkit/task_and_reply.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace tovu::taskkit {
namespace {

constexpr int kCallerId = 8;
constexpr int kWorkerId = 9;

// Runs |fn| on |id| and waits for it.
void RunOn(int id, const std::function<void()>& fn) {
  std::promise<void> done;
  ASSERT_TRUE(PostTask(id, [&] {
    fn();
    done.set_value();
  }));
  done.get_future().wait();
}

class Owner {
 public:
  void Take(std::string text) {
    replies.push_back(text + "@" + std::to_string(CurrentThreadId().value_or(-1)));
  }
  std::vector<std::string> replies;
  WeakPtrFactory<Owner> weak_factory{this};
};

class TaskAndReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(caller_.Start());
    ASSERT_TRUE(worker_.Start());
  }
  void TearDown() override {
    worker_.Stop();
    caller_.Stop();
  }
  FrameworkThread caller_{kCallerId, "caller"};
  FrameworkThread worker_{kWorkerId, "worker"};
};

TEST_F(TaskAndReplyTest, WorkRunsThereAndTheReplyComesBackWithTheResult) {
  Owner owner;  // used on the caller thread only
  std::promise<void> replied;
  int work_thread = -1;
  RunOn(kCallerId, [&] {
    EXPECT_TRUE(PostTaskAndReply(
        kWorkerId, [&] { work_thread = CurrentThreadId().value_or(-1); },
        [&] {
          owner.Take("plain");
          EXPECT_EQ(work_thread, kWorkerId);  // the work ran first
        }));
    EXPECT_TRUE(PostTaskAndReplyWithResult<std::string>(
        kWorkerId, [] { return std::string("result"); }, owner.weak_factory.GetWeakPtr(),
        &Owner::Take));
    EXPECT_TRUE(PostTaskAndReply(kWorkerId, nullptr, owner.weak_factory.GetWeakPtr(),
                                 [&](Owner* o) {
                                   o->Take("bound");
                                   replied.set_value();
                                 }));
  });
  replied.get_future().wait();
  RunOn(kCallerId, [&] {
    EXPECT_EQ(owner.replies,
              (std::vector<std::string>{"plain@8", "result@8", "bound@8"}));
  });
}

TEST_F(TaskAndReplyTest, ReplyOfAGoneOwnerIsDroppedButTheWorkRuns) {
  auto* owner = new Owner;
  std::promise<void> owner_gone;
  std::shared_future<void> gone = owner_gone.get_future().share();
  bool work_ran = false;
  RunOn(kCallerId, [&] {
    // The work waits until the owner has been deleted on the caller thread,
    // so the reply is certainly posted after that.
    EXPECT_TRUE(PostTaskAndReplyWithResult<std::string>(
        kWorkerId,
        [&, gone] {
          gone.wait();
          work_ran = true;
          return std::string("late");
        },
        owner->weak_factory.GetWeakPtr(), [](Owner* o, std::string text) {
          ADD_FAILURE() << "reply ran for a gone owner";
          o->Take(text);
        }));
    delete owner;
    owner_gone.set_value();
  });
  // Everything the worker posts back has run once these two drain.
  RunOn(kWorkerId, [] {});
  RunOn(kCallerId, [] {});
  EXPECT_TRUE(work_ran);
}

TEST_F(TaskAndReplyTest, RefusedFromAPlainThreadOrToAnUnknownThread) {
  bool ran = false;
  std::thread plain([&] {
    EXPECT_FALSE(PostTaskAndReply(kWorkerId, [&] { ran = true; }, [&] { ran = true; }));
  });
  plain.join();
  RunOn(kCallerId, [&] {
    EXPECT_FALSE(PostTaskAndReply(99, [&] { ran = true; }, [&] { ran = true; }));
  });
  RunOn(kWorkerId, [] {});
  RunOn(kCallerId, [] {});
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovu::taskkit
