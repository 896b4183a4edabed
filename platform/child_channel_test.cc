#include "platform/child_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/main_loop.h"

namespace tovu::platform {
namespace {

using testing::RunUntil;

// The child says which argument named its end, then echoes every message.
std::optional<ChildWithChannel> StartEcho() {
  std::string error;
  auto child = StartProgramWithChannel(
      "/bin/sh", {"-c", "printf '%s' \"$1\" >&3; exec cat <&3 >&3", "sh"}, {}, &error);
  EXPECT_TRUE(child) << error;
  return child;
}

TEST(ChildChannelTest, MessagesCrossBothWaysWithTheirBoundaries) {
  auto child = StartEcho();
  ASSERT_TRUE(child);
  std::vector<std::optional<std::string>> got;
  child->channel->Watch([&](std::optional<std::string> m) { got.push_back(std::move(m)); });
  ASSERT_TRUE(RunUntil([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0], "--channel=3");

  ASSERT_TRUE(child->channel->Send("one"));
  ASSERT_TRUE(child->channel->Send(std::string(kMaxChannelMessageBytes, 'x')));
  ASSERT_TRUE(RunUntil([&] { return got.size() == 3; }));
  EXPECT_EQ(got[1], "one") << "not run together with the next";
  EXPECT_EQ(got[2]->size(), kMaxChannelMessageBytes);
  EXPECT_FALSE(child->channel->Send(std::string(kMaxChannelMessageBytes + 1, 'x')));

  // The child ends: the watch reports it once and stops.
  ASSERT_TRUE(child->process.Kill());
  ASSERT_TRUE(RunUntil([&] { return got.size() == 4; }));
  EXPECT_EQ(got[3], std::nullopt);
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(got.size(), 4u);
  EXPECT_FALSE(child->channel->Send("late")) << "nobody reads any more";
}

TEST(ChildChannelTest, ClosingTheParentsEndEndsTheChildsReading) {
  auto child = StartEcho();
  ASSERT_TRUE(child);
  bool closed = false;
  int messages = 0;
  // Closing inside the callback is allowed.
  child->channel->Watch([&](std::optional<std::string> m) {
    if (m) ++messages;
    else closed = true;
    child->channel->Close();
  });
  ASSERT_TRUE(RunUntil([&] { return messages == 1; }));
  EXPECT_FALSE(child->channel->is_open());
  EXPECT_EQ(child->process.Wait(30000), 0) << "cat saw the end of its input";
  RunUntil([] { return false; }, 100);
  EXPECT_FALSE(closed) << "a closed end reports nothing more";
}

TEST(ChildChannelTest, InheritedEndIsFoundOnlyWhereASwitchNamesAChannel) {
  EXPECT_EQ(FindChannelSwitch({"a", "--channel=7", "b"}), "7");
  EXPECT_EQ(FindChannelSwitch({"channel=7"}), "");

  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
  int stream[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, stream));
  const int file = open("/dev/null", O_RDONLY);
  for (const std::string& bad : {std::string(""), std::string("x3"), std::string("-1"),
                                 std::to_string(file), std::to_string(stream[0]),
                                 std::string("99999")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(OpenInheritedChannel(bad), nullptr);
  }
  std::unique_ptr<Channel> end = OpenInheritedChannel(std::to_string(pair[1]));
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(fcntl(pair[1], F_GETFD) & FD_CLOEXEC) << "not handed on further";
  Channel parent(pair[0]);
  ASSERT_TRUE(parent.Send("settings"));
  EXPECT_EQ(end->Receive(), "settings");
  parent.Close();
  EXPECT_EQ(end->Receive(), std::nullopt) << "the parent is gone";
  close(file);
  close(stream[0]);
  close(stream[1]);
}

}  // namespace
}  // namespace tovu::platform
