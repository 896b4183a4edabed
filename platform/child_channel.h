// A private message channel between a program and a child it starts: one
// connected pair of sockets, one end kept by the parent, the other inherited
// by the child. Nothing of it is in the file system, and what crosses it
// never appears in the child's command line or environment, so secrets may
// travel over it.
//
// Messages keep their boundaries (one Send is one received message) and are
// at most kMaxChannelMessageBytes long.
//
// Threads: a Channel belongs to one thread at a time; Watch() delivers on
// the thread that called it (its thread-default GLib context, which on the
// main thread is the one the window kit and the framework threads iterate).
// Errors are results; nothing throws.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tovu::platform {

inline constexpr size_t kMaxChannelMessageBytes = 64 * 1024;
// The child finds its end through this argument, which StartProgramWithChannel
// appends to the child's arguments.
inline constexpr char kChannelSwitch[] = "--channel=";

class Channel {
 public:
  // Takes ownership of |fd|, a connected sequenced-packet socket.
  explicit Channel(int fd);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends |message| whole. False when the peer is gone, the message is too
  // long, or (on the parent's end, which never waits) the peer's queue is
  // full.
  bool Send(const std::string& message);

  // Waits for the next message; nullopt once the peer has closed its end or
  // on an error. For the child's end (the parent's end never waits: use
  // Watch()).
  std::optional<std::string> Receive();

  // Calls |on_message| on the calling thread for every message that
  // arrives, and once with nullopt when the peer has gone (closed its end,
  // ended, or sent more than the limit); after that no more calls. Replaces
  // an earlier watch.
  using OnMessage = std::function<void(std::optional<std::string>)>;
  void Watch(OnMessage on_message);
  // Ends the watch. Safe inside |on_message|, as are Close() and destroying
  // the object.
  void StopWatching();

  // Closes the end now: the peer sees the channel close. Safe inside the
  // callback (the watch ends too).
  void Close();

  bool is_open() const { return fd_ >= 0; }

  // Internal to the watch: reads and delivers one message.
  void DispatchOne();

 private:
  struct Watcher;
  enum class Read { kMessage, kNothing, kClosed };
  Read ReadOne(std::string* message);

  int fd_ = -1;
  OnMessage on_message_;
  Watcher* watcher_ = nullptr;
};

struct ChildWithChannel {
  Process process;
  std::unique_ptr<Channel> channel;  // the parent's end
};

// Starts |program| (as StartProgramArgs) with a new channel: the child's end
// is inherited by the child alone and named by a last argument
// "--channel=<handle>". The parent's end never waits (see Channel::Send).
std::optional<ChildWithChannel> StartProgramWithChannel(const std::string& program,
                                                        std::vector<std::string> args,
                                                        const std::string& working_folder = {},
                                                        std::string* error = nullptr);

// The child's end, from the argument StartProgramWithChannel appended (the
// text after "--channel="); null when |handle| names no inherited channel.
// The end is kept from programs the child starts in turn.
std::unique_ptr<Channel> OpenInheritedChannel(const std::string& handle);

// The text after "--channel=" among |args| (argv without the program);
// empty when there is none.
std::string FindChannelSwitch(const std::vector<std::string>& args);

}  // namespace tovu::platform
