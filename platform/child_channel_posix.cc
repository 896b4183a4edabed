#include "platform/child_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tovu::platform {

struct Channel::Watcher {
  GSource* source = nullptr;
};

namespace {

// The descriptor the child finds its end at (see SpawnProgram).
constexpr int kChildChannelFd = 3;

gboolean OnReadable(gint, GIOCondition, gpointer data);

}  // namespace

Channel::Channel(int fd) : fd_(fd) {}

Channel::~Channel() {
  StopWatching();
  Close();
}

bool Channel::Send(const std::string& message) {
  if (fd_ < 0 || message.size() > kMaxChannelMessageBytes) return false;
  for (;;) {
    const ssize_t sent = send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<size_t>(sent) == message.size();
    if (errno != EINTR) return false;
  }
}

Channel::Read Channel::ReadOne(std::string* message) {
  if (fd_ < 0) return Read::kClosed;
  // One byte more than the limit tells a message that was too long.
  std::string buffer(kMaxChannelMessageBytes + 1, '\0');
  for (;;) {
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got > 0) {
      if (static_cast<size_t>(got) > kMaxChannelMessageBytes) return Read::kClosed;
      buffer.resize(static_cast<size_t>(got));
      *message = std::move(buffer);
      return Read::kMessage;
    }
    // An empty packet carries nothing; 0 on a sequenced-packet socket also
    // means the peer closed, which the next read confirms.
    if (got == 0) return Read::kClosed;
    // A peer that ended without reading what we sent reports a reset once,
    // before the messages it sent first: those are still to be read.
    if (errno == EINTR || errno == ECONNRESET) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kNothing;
    return Read::kClosed;
  }
}

std::optional<std::string> Channel::Receive() {
  std::string message;
  for (;;) {
    switch (ReadOne(&message)) {
      case Read::kMessage:
        return message;
      case Read::kClosed:
        return std::nullopt;
      case Read::kNothing: {
        // A non-blocking end: wait for it here, as this caller asked.
        GPollFD poll_fd{fd_, G_IO_IN, 0};
        g_poll(&poll_fd, 1, -1);
        break;
      }
    }
  }
}

void Channel::Watch(OnMessage on_message) {
  StopWatching();
  if (fd_ < 0) return;
  on_message_ = std::move(on_message);
  watcher_ = new Watcher;
  watcher_->source =
      g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(watcher_->source, G_SOURCE_FUNC(OnReadable), this, nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(watcher_->source, context);
  g_main_context_unref(context);
}

void Channel::StopWatching() {
  if (watcher_ == nullptr) return;
  g_source_destroy(watcher_->source);
  g_source_unref(watcher_->source);
  delete watcher_;
  watcher_ = nullptr;
}

void Channel::Close() {
  StopWatching();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {

gboolean OnReadable(gint, GIOCondition, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  channel->DispatchOne();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void Channel::DispatchOne() {
  std::string message;
  const Read read = ReadOne(&message);
  if (read == Read::kNothing) return;
  // The callback may stop the watch, close the end or destroy this object:
  // its copy lives on the stack, and nothing here is touched after it.
  OnMessage callback = on_message_;
  if (read == Read::kClosed) {
    StopWatching();
    if (callback) callback(std::nullopt);
    return;
  }
  if (callback) callback(std::move(message));
}

std::optional<ChildWithChannel> StartProgramWithChannel(const std::string& program,
                                                        std::vector<std::string> args,
                                                        const std::string& working_folder,
                                                        std::string* error) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    if (error) *error = "no channel";
    return std::nullopt;
  }
  // Clear of descriptor 3 so the copy in the child is a fresh one.
  int child_end = fds[1];
  if (child_end <= kChildChannelFd) {
    child_end = fcntl(fds[1], F_DUPFD_CLOEXEC, kChildChannelFd + 1);
    close(fds[1]);
  }
  if (child_end < 0) {
    close(fds[0]);
    if (error) *error = "no channel";
    return std::nullopt;
  }
  args.push_back(std::string(kChannelSwitch) + std::to_string(kChildChannelFd));
  std::optional<Process> process =
      internal::SpawnProgram(program, std::move(args), working_folder, error, child_end);
  close(child_end);
  if (!process) {
    close(fds[0]);
    return std::nullopt;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return ChildWithChannel{std::move(*process), std::make_unique<Channel>(fds[0])};
}

std::unique_ptr<Channel> OpenInheritedChannel(const std::string& handle) {
  if (handle.empty() || handle.find_first_not_of("0123456789") != std::string::npos ||
      handle.size() > 6)
    return nullptr;
  const int fd = std::atoi(handle.c_str());
  struct stat st{};
  int type = 0;
  socklen_t length = sizeof type;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
    return nullptr;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<Channel>(fd);
}

std::string FindChannelSwitch(const std::vector<std::string>& args) {
  const std::string prefix = kChannelSwitch;
  for (const std::string& arg : args) {
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
  }
  return {};
}

}  // namespace tovu::platform
