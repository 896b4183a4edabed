/*
 * Runs an HTTP or HTTPS server on a non-blocking listening socket, using one poll loop (the front)
 * plus a worker pool. The front accepts clients within per-address and total caps, evicting a
 * waiting connection when full. It reads each request head, driving the TLS handshake, until the
 * head ends, grows too long or misses its deadline. Complete heads go to a worker, which serves
 * one request through ConnStream. The worker then closes the connection or hands it back through
 * `returned` and the wake pipe, with `mu` guarding what both threads share. Serve must follow Bind
 * or Adopt, and Shutdown stops it from any thread.
 */
#include "service/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "service/connection_queue.h"

namespace tovu::service {

namespace {

// Uses the steady clock, so deadlines do not move when the wall clock is set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One client connection; owned by the front while its head is read, by one
// worker while a request is served.
struct Conn {
  // Non-blocking from accept4; every wait on it goes through poll.
  int fd = -1;
  SSL* ssl = nullptr;
  std::string address;
  int port = 0;
  std::string buffer;       // read, not yet handed to the request parser
  int64_t opened_ms = 0;    // eviction order: oldest first
  int64_t deadline_ms = 0;  // the head must be whole by then
  bool want_write = false;  // TLS needs to write before it can read on
  // Compared with max_requests in Work to mark the last response on a kept-alive connection.
  size_t served = 0;        // requests answered on this connection
};

// Whether a request head ends in |buffer| (searched from |from|): an empty
// line, with or without carriage returns.
bool HeadComplete(const std::string& buffer, size_t from) {
  // "\n\r\n" matches the tail of CRLF CRLF and "\n\n" a bare LF ending. ReadHead starts two bytes
  // before the new data, so a terminator split across reads is still found: an old tail "\n\r"
  // plus a new "\n" matches.
  return buffer.find("\n\r\n", from) != std::string::npos ||
         buffer.find("\n\n", from) != std::string::npos;
}

// Retries after EINTR with the full timeout again. Hangup or error count as ready, so the
// following read or write reports the failure itself. Returns false on timeout or any other poll
// error.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r == 0 || errno != EINTR) return false;
  }
}

// The request's bytes for httplib: the head already read first, then the
// socket (plain or TLS, non-blocking underneath) with the server's time-outs
// per read and write.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn* conn, int read_ms, int write_ms)
      : conn_(conn), read_ms_(read_ms), write_ms_(write_ms) {}

  // Bytes read but not used by this request stay with the connection.
  ~ConnStream() override { conn_->buffer.erase(0, offset_); }

  // Decrypted bytes already inside OpenSSL are invisible to poll, so SSL_pending is checked before
  // waiting on the socket.
  bool is_readable() const override {
    return offset_ < conn_->buffer.size() || (conn_->ssl && SSL_pending(conn_->ssl) > 0) ||
           WaitFor(conn_->fd, POLLIN, read_ms_);
  }
  bool is_writable() const override { return WaitFor(conn_->fd, POLLOUT, write_ms_); }

  // One call returns only buffered bytes or only socket bytes, never both.
  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < conn_->buffer.size()) {
      size_t n = std::min(size, conn_->buffer.size() - offset_);
      std::copy_n(conn_->buffer.data() + offset_, n, ptr);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    return Transfer(ptr, nullptr, size);
  }
  ssize_t write(const char* ptr, size_t size) override { return Transfer(nullptr, ptr, size); }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_->address;
    port = conn_->port;
  }
  // If getsockname fails, `ip` is left untouched and `port` is -1. For a family other than IPv4 or
  // IPv6, `ip` becomes empty.
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char text[INET6_ADDRSTRLEN] = "";
    port = -1;
    if (::getsockname(conn_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    if (addr.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      port = ntohs(in6->sin6_port);
    }
    ip = text;
  }
  socket_t socket() const override { return conn_->fd; }

 private:
  // Reads into |in| or writes |out|; waits for the socket when it would block.
  ssize_t Transfer(char* in, const char* out, size_t size) {
    const bool reading = in != nullptr;
    // SSL_read and SSL_write take an int length, so TLS transfers are capped at INT_MAX per call.
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
      short want = reading ? POLLIN : POLLOUT;
      if (conn_->ssl) {
        // Clears the thread's error queue so SSL_get_error judges only this call.
        ERR_clear_error();
        int r = reading ? SSL_read(conn_->ssl, in, chunk) : SSL_write(conn_->ssl, out, chunk);
        if (r > 0) return r;
        int e = SSL_get_error(conn_->ssl, r);
        // During TLS, a read may need the socket writable and a write may need it readable, so the
        // awaited event follows the error rather than the direction.
        if (e == SSL_ERROR_WANT_READ) want = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
        else return reading && e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
        ssize_t r = reading ? ::recv(conn_->fd, in, size, 0) : ::send(conn_->fd, out, size, MSG_NOSIGNAL);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      // Each wait gets the full per-read or per-write timeout; a timeout fails the transfer with
      // -1.
      if (!WaitFor(conn_->fd, want, reading ? read_ms_ : write_ms_)) return -1;
    }
  }

  Conn* conn_;
  const int read_ms_, write_ms_;
  // Head bytes this request consumed; the destructor removes exactly these from the connection's
  // buffer.
  size_t offset_ = 0;
};

}  // namespace

struct GuardedServer::Front {
  GuardedServer* server = nullptr;
  int listen_fd = -1;
  // Self-pipe. Workers and Shutdown write to [1], and the front polls [0], so a blocked poll
  // returns.
  int wake[2] = {-1, -1};
  // Placeholders; Serve replaces them with the server's configured time-outs.
  int read_ms = 5000, write_ms = 5000;
  size_t max_requests = 100;
  std::atomic<bool> stop{false};
  std::unique_ptr<ConnectionQueue> workers;

  // Connections waiting for their head: the front's thread only.
  std::list<std::unique_ptr<Conn>> waiting;

  // Guards `returned`, `per_address` and `total`, which workers change from their threads.
  std::mutex mu;
  std::vector<std::unique_ptr<Conn>> returned;  // kept alive by workers
  // Entries are erased when they reach zero, so the map holds only addresses with open
  // connections.
  std::map<std::string, size_t> per_address;   // every open connection
  size_t total = 0;

  // Both pipe ends are non-blocking. When the pipe is full the write fails, but the unread bytes
  // already wake the front.
  void Wake() {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
  }

  // Closes a connection and gives its place back. |locked|: mu is held.
  void Close(std::unique_ptr<Conn> conn, bool locked = false) {
    // Frees the TLS state before closing its descriptor. Pass locked=true from code already
    // holding `mu`, because std::mutex is not recursive.
    if (conn->ssl) SSL_free(conn->ssl);
    ::close(conn->fd);
    std::unique_lock<std::mutex> lock(mu, std::defer_lock);
    if (!locked) lock.lock();
    auto it = per_address.find(conn->address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
    --total;
  }

  // Closes the oldest connection still waiting for its head, of |address|
  // or (empty) of the address holding most. False when there is none.
  bool EvictWaiting(const std::string& address) {
    // With no address given, the victim is the address with the highest open count among waiting
    // connections; the first in `waiting` wins ties. Only the first waiting connection of that
    // address is closed, and connections at workers are never touched.
    std::string victim = address;
    if (victim.empty()) {
      size_t most = 0;
      for (const auto& conn : waiting)
        if (per_address[conn->address] > most) {
          most = per_address[conn->address];
          victim = conn->address;
        }
    }
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if ((*it)->address != victim) continue;
      std::unique_ptr<Conn> conn = std::move(*it);
      waiting.erase(it);
      Close(std::move(conn), true);
      return true;
    }
    return false;
  }

  // Takes a new client unless even eviction cannot make room for it.
  bool Admit(const std::string& address) {
    std::lock_guard<std::mutex> lock(mu);
    const GuardLimits& limits = server->limits_;
    // At the per-address cap, a waiting connection of the same address makes room. Example: cap
    // 64, with 64 open and some waiting: one is closed and the new client becomes the 64th. If all
    // 64 are at workers, the new client is refused.
    if (per_address[address] >= limits.max_per_address && !EvictWaiting(address)) {
      // The lookup above inserts a zero entry for an unseen address; it is erased so the map keeps
      // only open connections.
      if (per_address[address] == 0) per_address.erase(address);
      return false;
    }
    if (total >= limits.max_clients && !EvictWaiting({})) {
      if (per_address[address] == 0) per_address.erase(address);
      return false;
    }
    ++per_address[address];
    ++total;
    return true;
  }

  // Accepts every pending client. False when out of descriptors.
  bool AcceptAll(int64_t now) {
    // Loops until accept would block; EAGAIN falls through to `true`.
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Resource exhaustion returns false, so Run pauses accepting instead of spinning on a
        // still-readable listen socket.
        return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
      }
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      char text[INET6_ADDRSTRLEN] = "";
      if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        conn->port = ntohs(in->sin_port);
      } else if (addr.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        conn->port = ntohs(in6->sin6_port);
      }
      conn->address = text;
      // A refused client is closed at once without any response.
      if (!Admit(conn->address)) {
        ::close(fd);
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (server->tls_) {
        conn->ssl = SSL_new(server->tls_);
        if (!conn->ssl || SSL_set_fd(conn->ssl, fd) != 1) {
          Close(std::move(conn));
          continue;
        }
        // The handshake is not run here: the first SSL_read in ReadHead drives it under the head
        // deadline.
        SSL_set_accept_state(conn->ssl);
        // Partial writes let SSL_write report a byte count like send. A moving buffer allows a
        // retry after WANT_WRITE from a different address.
        SSL_set_mode(conn->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      }
      conn->opened_ms = now;
      // The TLS handshake and the whole head must finish within header_deadline_ms of accept.
      conn->deadline_ms = now + server->limits_.header_deadline_ms;
      waiting.push_back(std::move(conn));
    }
  }

  enum class Head { kMore, kComplete, kClosed };

  // Reads what the client sent so far (for TLS this drives the handshake).
  Head ReadHead(Conn& conn) {
    for (;;) {
      char buf[4096];
      ssize_t n = 0;
      if (conn.ssl) {
        ERR_clear_error();
        int r = SSL_read(conn.ssl, buf, sizeof buf);
        if (r <= 0) {
          int e = SSL_get_error(conn.ssl, r);
          conn.want_write = e == SSL_ERROR_WANT_WRITE;
          return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? Head::kMore : Head::kClosed;
        }
        n = r;
      } else {
        n = ::recv(conn.fd, buf, sizeof buf, 0);
        if (n == 0) return Head::kClosed;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Head::kMore : Head::kClosed;
      }
      size_t from = conn.buffer.size() >= 2 ? conn.buffer.size() - 2 : 0;
      conn.buffer.append(buf, static_cast<size_t>(n));
      if (HeadComplete(conn.buffer, from)) return Head::kComplete;
      if (conn.buffer.size() > server->limits_.max_header_bytes) return Head::kClosed;
    }
  }

  void Dispatch(std::unique_ptr<Conn> conn) {
    // The lambda captures a shared_ptr so it stays copyable; the worker moves the connection out
    // of it.
    auto holder = std::make_shared<std::unique_ptr<Conn>>(std::move(conn));
    workers->enqueue([this, holder] { Work(std::move(*holder)); });
  }

  // A worker: serves one request, then hands a kept-alive connection back
  // to the front for its next head.
  void Work(std::unique_ptr<Conn> conn) {
    bool keep = false;
    {
      ConnStream stream(conn.get(), read_ms, write_ms);
      const bool last = stop || conn->served + 1 >= max_requests;
      bool closed = false;
      const bool ok = server->ServeRequest(stream, last, &closed, conn->ssl);
      ++conn->served;
      keep = ok && !closed && !last && !stop;
    }
    if (!keep) {
      Close(std::move(conn));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      returned.push_back(std::move(conn));
    }
    // Wakes the front after releasing `mu`, so it can take the connection.
    Wake();
  }

  // The list is swapped under the lock and processed outside it. Bytes left from a previous read
  // may already hold the next head, as with pipelining, and are dispatched without waiting on the
  // socket. Otherwise the next head gets idle_ms plus header_deadline_ms, for example 2000 + 3000
  // = 5000 ms.
  void TakeReturned(int64_t now) {
    std::vector<std::unique_ptr<Conn>> back;
    {
      std::lock_guard<std::mutex> lock(mu);
      back.swap(returned);
    }
    const GuardLimits& limits = server->limits_;
    for (auto& conn : back) {
      if (HeadComplete(conn->buffer, 0)) {
        Dispatch(std::move(conn));
        continue;
      }
      conn->want_write = false;
      conn->opened_ms = now;
      conn->deadline_ms = now + limits.idle_ms + limits.header_deadline_ms;
      waiting.push_back(std::move(conn));
    }
  }

  // Layout of fds: [0] is the listener, [1] the wake pipe, and [2+i] is polled[i]. The listener
  // stays in the array with no events while accepting is paused, so indices do not shift. The
  // timeout adds 1 ms because a connection only expires once now >= deadline; a deadline 1000 ms
  // away gives 1001. With nothing waiting, poll blocks until a client or a wake.
  bool Run() {
    int64_t accept_paused_until = 0;
    std::vector<pollfd> fds;
    std::vector<std::list<std::unique_ptr<Conn>>::iterator> polled;
    while (!stop) {
      int64_t now = NowMs();
      TakeReturned(now);
      fds.clear();
      polled.clear();
      const bool accepting = now >= accept_paused_until;
      fds.push_back({listen_fd, static_cast<short>(accepting ? POLLIN : 0), 0});
      fds.push_back({wake[0], POLLIN, 0});
      int64_t next = accepting ? -1 : accept_paused_until;
      for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        fds.push_back({(*it)->fd, static_cast<short>((*it)->want_write ? POLLOUT : POLLIN), 0});
        polled.push_back(it);
        if (next < 0 || (*it)->deadline_ms < next) next = (*it)->deadline_ms;
      }
      int timeout = next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now) + 1);
      int r = ::poll(fds.data(), fds.size(), timeout);
      // Any poll failure except EINTR ends the loop, and Serve returns false.
      if (r < 0 && errno != EINTR) return false;
      now = NowMs();
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      for (size_t i = 0; i < polled.size(); ++i) {
        auto it = polled[i];
        Head head = Head::kMore;
        if (fds[i + 2].revents) head = ReadHead(**it);
        // Connections without events are still checked, so a silent client is closed at its
        // deadline.
        if (head == Head::kMore && now < (*it)->deadline_ms) continue;
        std::unique_ptr<Conn> conn = std::move(*it);
        waiting.erase(it);
        if (head == Head::kComplete) Dispatch(std::move(conn));
        else Close(std::move(conn));  // closed, too long, or out of time
      }
      // Accepting comes after the loop over `polled` because eviction in Admit erases from
      // `waiting`, which would invalidate the saved iterators.
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (!AcceptAll(now)) accept_paused_until = now + 100;  // out of descriptors
      }
    }
    return true;
  }
};

// Requires TLS 1.2 or newer and a key matching the certificate chain. Returns null on any failure,
// with the context freed; on success the caller owns the context.
SSL_CTX* LoadTlsContext(const std::string& cert_pem, const std::string& key_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_pem.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

GuardedServer::GuardedServer(const GuardLimits& limits, SSL_CTX* tls)
    : limits_(limits), tls_(tls), front_(std::make_unique<Front>()) {
  front_->server = this;
  // The library's default also sets SO_REUSEPORT, which lets a second
  // service bind the ports a running one holds and share its clients: only
  // a quick restart's reuse of the address is wanted.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

GuardedServer::~GuardedServer() { Shutdown(); }

// A port of 0 binds any free port and returns it; -1 means failure. svr_sock_ is the listening
// socket the library opened.
int GuardedServer::Bind(const std::string& host, int port) {
  const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound < 0) return -1;
  const int fd = svr_sock_;
  // The front accepts without blocking; a burst of clients waits in the
  // kernel's queue instead of being refused.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::listen(fd, 1024);
  return bound;
}

// Follows the systemd socket-activation convention: descriptors start at 3, and the PID check
// ignores variables meant for a parent process. At most 16 are taken, marked close-on-exec, and
// the variables are always removed so child processes never see them.
std::vector<int> InheritedSockets() {
  std::vector<int> fds;
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  if (pid && count && std::strtol(pid, nullptr, 10) == ::getpid()) {
    const long n = std::strtol(count, nullptr, 10);
    for (long i = 0; i < n && i < 16; ++i) {
      const int fd = 3 + static_cast<int>(i);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      fds.push_back(fd);
    }
  }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return fds;
}

// Returns the bound port, or -1 when the descriptor is not listening or is neither IPv4 nor IPv6.
int GuardedServer::Adopt(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  int port = -1;
  if (addr.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  else if (addr.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  if (port < 0) return -1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  svr_sock_ = fd;
  return port;
}

// Blocks until Run ends. Afterwards `stop` is set so workers still serving close their connections
// instead of handing them back. Then waiting connections, the worker queue and handed-back
// connections are closed in that order.
bool GuardedServer::Serve() {
  Front& f = *front_;
  f.listen_fd = svr_sock_;
  if (f.listen_fd < 0 || ::pipe2(f.wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  // Example: 5 s and 0 µs give 5000 ms. A keep-alive count of 0 is raised to 1.
  f.read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  f.write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  f.max_requests = std::max<size_t>(1, keep_alive_max_count_);
  // Every open connection can wait for a worker: the front never blocks.
  f.workers = std::make_unique<ConnectionQueue>(limits_.max_workers, limits_.max_clients);
  const bool ok = f.Run();
  f.stop = true;
  while (!f.waiting.empty()) {
    std::unique_ptr<Conn> conn = std::move(f.waiting.front());
    f.waiting.pop_front();
    f.Close(std::move(conn));
  }
  f.workers->shutdown();
  for (auto& conn : f.returned) f.Close(std::move(conn));
  f.returned.clear();
  svr_sock_ = INVALID_SOCKET;
  ::close(f.listen_fd);
  ::close(f.wake[0]);
  ::close(f.wake[1]);
  f.wake[0] = f.wake[1] = -1;
  return ok;
}

// exchange makes repeated calls harmless. Before Serve has started, the flag alone makes Run
// return at once, since no pipe exists to wake.
void GuardedServer::Shutdown() {
  if (!front_ || front_->stop.exchange(true)) return;
  if (front_->wake[1] >= 0) front_->Wake();
}

bool GuardedServer::ServeRequest(httplib::Stream& stream, bool close_connection,
                                 bool* connection_closed, void* ssl) {
  // The request carries the connection's TLS session, null for plain HTTP, so handlers can inspect
  // it.
  return process_request(stream, close_connection, *connection_closed,
                         [ssl](httplib::Request& req) { req.ssl = static_cast<const SSL*>(ssl); });
}

}  // namespace tovu::service
