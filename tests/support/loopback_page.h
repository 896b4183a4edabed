// A page served over plain HTTP from the loopback address, standing in for
// a web page that is not the suite's own: every request gets |html|.
// Header-only, POSIX sockets, one thread serving until the object goes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace tovu::testing {

class LoopbackPage {
 public:
  explicit LoopbackPage(std::string html) : html_(std::move(html)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPage() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  LoopbackPage(const LoopbackPage&) = delete;
  LoopbackPage& operator=(const LoopbackPage&) = delete;

  // "http://127.0.0.1:<port>/<path>"; port 0 when the server did not start.
  std::string Url(const std::string& path = "page.html") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // Engines open connections ahead of need; only one that asks counts.
      pollfd in{client, POLLIN, 0};
      while (!stop_ && poll(&in, 1, 50) == 0) {
      }
      char buffer[4096];
      if (stop_ || recv(client, buffer, sizeof buffer, 0) <= 0) {
        close(client);
        continue;
      }
      ++requests_;
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                "Content-Length: " + std::to_string(html_.size()) +
                                "\r\nConnection: close\r\n\r\n" + html_;
      (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace tovu::testing
