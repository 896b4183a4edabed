// Loopback TCP ports for tests of unreachable services: one that nothing
// listens on (refused connections) and one that listens but never answers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovu::testing {

// A port taken from the system and given back at once; 0 on failure.
inline int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Listens on a free loopback port and never accepts: connections complete
// into the backlog and then hear nothing. Closed when the object goes.
class SilentLoopbackListener {
 public:
  SilentLoopbackListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentLoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  SilentLoopbackListener(const SilentLoopbackListener&) = delete;
  SilentLoopbackListener& operator=(const SilentLoopbackListener&) = delete;

  int port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace tovu::testing
