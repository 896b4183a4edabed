#include "platform/mutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace tovu::platform {
namespace {

using Result = NamedMutex::Result;

TEST(NamedMutexTest, SecondHolderInThisProcessIsRefusedUntilRelease) {
  NamedMutex first, second;
  EXPECT_EQ(first.TryAcquire("Velmora_Center"), Result::kAcquired);
  EXPECT_EQ(second.TryAcquire("Velmora_Center"), Result::kAlreadyExists);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.TryAcquire("Other_Name"), Result::kAcquired);
  {
    NamedMutex moved = std::move(first);  // ownership moves with the object
    EXPECT_FALSE(first.held());
    EXPECT_EQ(NamedMutex().TryAcquire("Velmora_Center"), Result::kAlreadyExists);
  }
  EXPECT_EQ(first.TryAcquire("Velmora_Center"), Result::kAcquired);

  std::string error;
  for (const char* bad : {"", "a/b", "..", "."}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(NamedMutex().TryAcquire(bad, &error), Result::kError);
  }
}

TEST(NamedMutexTest, HeldByAnotherProcessUntilItDies) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedMutex held;
    char ok = held.TryAcquire("Cross_Process") == Result::kAcquired ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  NamedMutex mine;
  EXPECT_EQ(mine.TryAcquire("Cross_Process"), Result::kAlreadyExists);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.TryAcquire("Cross_Process"), Result::kAcquired);
}

TEST(NamedMutexTest, StartedProgramsDoNotInheritTheLock) {
  NamedMutex held;
  ASSERT_EQ(held.TryAcquire("Not_Inherited"), Result::kAcquired);
  auto child = StartProgram("sleep", "30");
  ASSERT_TRUE(child);
  held.Release();
  // Would still be locked if the child had kept a copy of the descriptor.
  EXPECT_EQ(NamedMutex().TryAcquire("Not_Inherited"), Result::kAcquired);
  child->Kill();
  child->Wait(-1);
}

}  // namespace
}  // namespace tovu::platform
