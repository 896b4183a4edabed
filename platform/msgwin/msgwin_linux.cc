// Message windows over AF_UNIX SOCK_SEQPACKET sockets in the runtime folder.
//
// Each window listens on its own socket. The owning thread watches the
// listening socket and every accepted connection from its GLib context, so a
// message is read and handled on the owning thread without a hop through
// another thread. A sender keeps one connection per (sending thread, target
// window); a send waits for its reply on that connection while polling the
// sending thread's own windows, which is how nested sends get answered.

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "platform/msgwin/msgwin_wire.h"
#include "taskkit/thread.h"

namespace tovu::platform {
namespace {

using namespace msgwin_wire;

constexpr char kDomain[] = "msgwin";
constexpr std::size_t kMaxFrame = kMaxFrameBytes;
// Longest a window's thread waits for a peer that does not read its replies.
constexpr int kPeerWriteTimeoutMs = 500;
// Longest a post or connect waits when the receiver is not keeping up.
constexpr int kBusyPeerTimeoutMs = 200;
constexpr int kBacklog = 64;
// How long a window stops accepting when the process is out of descriptors.
constexpr int kAcceptBackoffMs = 100;
// Refused connections and back-offs are logged at most this often.
constexpr int64_t kLimitLogIntervalMs = 1000;
constexpr std::size_t kMaxInfoFileBytes = 64 * 1024;
// Cached outgoing connections are pruned of dead ones beyond this many.
constexpr std::size_t kOutCacheSoftLimit = 16;

int64_t NowMs() { return g_get_monotonic_time() / 1000; }

// Milliseconds left until |deadline_ms| for poll(); -1 for no deadline.
int RemainingMs(int64_t deadline_ms) {
  if (deadline_ms < 0) return -1;
  return static_cast<int>(std::max<int64_t>(0, deadline_ms - NowMs()));
}

// ---------------------------------------------------------------- folder

// The runtime folder, only when it is a real folder owned by this user that
// others cannot enter; created when |create|.
std::optional<std::string> RuntimeFolder(bool create) {
  const std::string folder = RuntimeFolderPath();
  if (folder.empty()) return std::nullopt;
  if (create) {
    const std::string base = folder.substr(0, folder.rfind('/'));
    g_mkdir_with_parents(base.c_str(), 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      g_log(kDomain, G_LOG_LEVEL_WARNING, "cannot create %s: %s", folder.c_str(),
            g_strerror(errno));
      return std::nullopt;
    }
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    g_log(kDomain, G_LOG_LEVEL_WARNING,
          "refusing %s: not a folder owned by this user", folder.c_str());
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    g_log(kDomain, G_LOG_LEVEL_WARNING, "refusing %s: open to others", folder.c_str());
    return std::nullopt;
  }
  return folder;
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsSameUser(int fd, ucred* cred) {
  socklen_t len = sizeof(*cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && cred->uid == geteuid();
}

// Connects to a window socket; -1 with errno on failure. A full backlog is
// retried briefly. With |verify_peer| the listener must belong to this user.
int ConnectSocket(const std::string& path, bool verify_peer) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int64_t deadline = NowMs() + kBusyPeerTimeoutMs;
  while (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN && NowMs() < deadline) {
      g_usleep(1000);
      continue;
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  ucred cred;
  if (verify_peer && !PeerIsSameUser(fd, &cred)) {
    g_log(kDomain, G_LOG_LEVEL_WARNING, "refusing %s: listener is not this user's",
          path.c_str());
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// ---------------------------------------------------------------- identity files

// Next handle from the counter shared by all processes of the user. The
// handle of a live socket is skipped, so a counter that wrapped or was lost
// never hands out a handle twice.
std::optional<std::pair<Hwnd, uint64_t>> AllocateHandle(const std::string& folder) {
  const std::string path = folder + "/wnd.seq";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      flock(fd, LOCK_EX) != 0) {
    close(fd);
    return std::nullopt;
  }
  uint64_t seq = 0;
  if (pread(fd, &seq, sizeof(seq), 0) != static_cast<ssize_t>(sizeof(seq))) seq = 0;
  Hwnd hwnd = 0;
  for (;;) {
    ++seq;
    hwnd = static_cast<Hwnd>(seq);
    struct stat existing;
    if (hwnd != 0 && lstat(SocketPath(folder, hwnd).c_str(), &existing) != 0) break;
  }
  const bool saved = pwrite(fd, &seq, sizeof(seq), 0) == static_cast<ssize_t>(sizeof(seq));
  close(fd);  // releases the lock
  if (!saved) return std::nullopt;
  return std::make_pair(hwnd, seq);
}

// Replaces the identity file in one step, so readers see the old or the new.
bool WriteInfoFile(const std::string& folder, const WindowInfo& info) {
  std::string temp = folder + "/.wnd-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::string bytes = EncodeInfo(info);
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written || rename(temp.c_str(), InfoPath(folder, info.hwnd).c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<WindowInfo> ReadInfoFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      static_cast<std::size_t>(st.st_size) <= kMaxInfoFileBytes) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  }
  close(fd);
  return DecodeInfo(bytes);
}

void RemoveEndpoint(const std::string& folder, Hwnd hwnd) {
  unlink(InfoPath(folder, hwnd).c_str());
  unlink(SocketPath(folder, hwnd).c_str());
}

// ---------------------------------------------------------------- local windows

struct Window {
  Hwnd hwnd = 0;
  uint64_t order = 0;
  std::string class_name;
  std::string title;  // guarded by TableMutex()
  WindowProc proc;
  int owner_id = 0;
  std::thread::id owner_thread;
  std::string folder;
  int listen_fd = -1;
  std::atomic<bool> alive{true};
  std::set<UINT> local_only;      // guarded by TableMutex()
  std::set<pid_t> refused_peers;  // owner thread only
};


std::mutex& TableMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::unordered_map<Hwnd, std::shared_ptr<Window>>& Table() {
  static auto* table = new std::unordered_map<Hwnd, std::shared_ptr<Window>>;
  return *table;
}

bool IsLocalOnly(const Window& window, UINT msg) {
  std::lock_guard<std::mutex> lock(TableMutex());
  return window.local_only.count(msg) != 0;
}

std::shared_ptr<Window> LocalWindow(Hwnd hwnd) {
  std::lock_guard<std::mutex> lock(TableMutex());
  auto it = Table().find(hwnd);
  return it == Table().end() ? nullptr : it->second;
}

LRESULT Invoke(const std::shared_ptr<Window>& window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!window->alive.load()) return 0;
  return window->proc(window->hwnd, msg, wparam, lparam);
}

bool EndpointAlive(const std::string& folder, const WindowInfo& info) {
  // A window of this process that this copy of the layer does not hold
  // belongs to a library's own copy (Scrivo.dll in the hub): ask its socket.
  if (info.pid == static_cast<uint32_t>(getpid()) && LocalWindow(info.hwnd)) return true;
  if (kill(static_cast<pid_t>(info.pid), 0) != 0 && errno == ESRCH) return false;
  int fd = ConnectSocket(SocketPath(folder, info.hwnd), false);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != ECONNREFUSED && errno != ENOENT;
}

// ---------------------------------------------------------------- frames

struct Frame {
  FrameHeader header;
  std::vector<uint8_t> data;
};

enum class ReadStatus { kFrame, kAgain, kClosed, kMalformed };

ReadStatus ReadFrame(int fd, Frame* frame) {
  // One byte more than the largest frame, so an oversized one shows.
  thread_local std::unique_ptr<uint8_t[]> scratch(new uint8_t[kMaxFrame + 1]);
  ssize_t n;
  do {
    n = recv(fd, scratch.get(), kMaxFrame + 1, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::kAgain : ReadStatus::kClosed;
  if (n == 0) return ReadStatus::kClosed;
  if (!DecodeFrame(scratch.get(), static_cast<std::size_t>(n), &frame->header, &frame->data)) {
    return ReadStatus::kMalformed;
  }
  return ReadStatus::kFrame;
}

// Writes one frame (all or nothing on a SEQPACKET socket), waiting up to
// |timeout_ms| (-1: no limit) for buffer space. False with errno.
bool WriteFrame(int fd, const FrameHeader& header, const void* data, std::size_t size,
                int timeout_ms) {
  iovec iov[2] = {{const_cast<FrameHeader*>(&header), sizeof(header)},
                  {const_cast<void*>(data), size}};
  msghdr message{};
  message.msg_iov = iov;
  message.msg_iovlen = size ? 2 : 1;
  const int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  for (;;) {
    if (sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int wait = RemainingMs(deadline);
    if (wait == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, wait);
  }
}

FrameHeader MakeHeader(FrameKind kind, Hwnd target, UINT msg, WPARAM wparam, LPARAM lparam) {
  FrameHeader h{};
  h.magic = kFrameMagic;
  h.version = kFrameVersion;
  h.kind = kind;
  h.target = target;
  h.msg = msg;
  h.wparam = wparam;
  h.lparam = lparam;
  return h;
}

// ---------------------------------------------------------------- receiving side

// Depth of SendMsg waits on this thread; posts that arrive meanwhile wait
// for the loop.
thread_local int t_wait_depth = 0;

struct Connection {
  int fd = -1;
  pid_t peer_pid = 0;    // from the socket's credentials
  Hwnd hwnd = 0;         // the window whose socket accepted it
  GSource* source = nullptr;
  int busy = 0;          // sends being handled; the reply still needs the fd
  bool doomed = false;   // close once no longer busy
};

// The windows and connections of one framework thread.
class ThreadPort {
 public:
  ThreadPort() : context_(g_main_context_ref_thread_default()) {}

  ~ThreadPort() {
    // Windows still open when their thread ends go with it.
    std::vector<std::shared_ptr<Window>> windows;
    for (auto& [fd, window] : listeners_) windows.push_back(window);
    for (auto& window : windows) {
      {
        std::lock_guard<std::mutex> lock(TableMutex());
        Table().erase(window->hwnd);
      }
      window->alive = false;
      RemoveEndpoint(window->folder, window->hwnd);
      RemoveWindow(window->hwnd);
    }
    for (auto& [fd, connection] : std::map<int, std::shared_ptr<Connection>>(connections_))
      CloseConnection(connection);
    while (!backoffs_.empty()) EndBackoff(backoffs_.begin()->first);
    g_main_context_unref(context_);
  }

  void AddWindow(const std::shared_ptr<Window>& window) {
    listeners_[window->listen_fd] = window;
    listen_sources_[window->listen_fd] = Watch(window->listen_fd);
  }

  void RemoveWindow(Hwnd hwnd) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->second->hwnd != hwnd) continue;
      const int fd = it->first;
      Unwatch(listen_sources_[fd]);
      listen_sources_.erase(fd);
      EndBackoff(fd);
      close(fd);
      listeners_.erase(it);
      break;
    }
    std::vector<std::shared_ptr<Connection>> doomed;
    for (auto& [fd, connection] : connections_)
      if (connection->hwnd == hwnd) doomed.push_back(connection);
    for (auto& connection : doomed) CloseConnection(connection);
  }

  void AppendPollFds(std::vector<pollfd>* fds) const {
    for (const auto& [fd, window] : listeners_)
      if (!backoffs_.count(fd)) fds->push_back({fd, POLLIN, 0});
    for (const auto& [fd, connection] : connections_) fds->push_back({fd, POLLIN, 0});
  }

  // Accepts or reads one frame, whichever |fd| is; stale readiness is fine.
  void HandleReady(int fd) {
    if (auto it = listeners_.find(fd); it != listeners_.end()) {
      AcceptAll(it->second);
    } else if (auto c = connections_.find(fd); c != connections_.end()) {
      ReadOne(std::shared_ptr<Connection>(c->second));
    }
  }

 private:
  struct Tag {
    ThreadPort* port;
    int fd;
  };

  static gboolean OnReady(gint fd, GIOCondition, gpointer data) {
    static_cast<Tag*>(data)->port->HandleReady(fd);
    return G_SOURCE_CONTINUE;
  }

  GSource* Watch(int fd) {
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(OnReady), new Tag{this, fd},
                          [](gpointer data) { delete static_cast<Tag*>(data); });
    g_source_attach(source, context_);
    return source;
  }

  static void Unwatch(GSource* source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
  }

  void AcceptAll(const std::shared_ptr<Window>& window) {
    for (;;) {
      int fd = accept4(window->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        // The pending connection stays pending, so the socket stays readable:
        // retrying at once would spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          StartBackoff(window, errno);
        return;
      }
      ucred cred{};
      if (!PeerIsSameUser(fd, &cred)) {
        g_log(kDomain, G_LOG_LEVEL_WARNING,
              "refused a connection to window %08x from uid %u (pid %d)", window->hwnd,
              cred.uid, cred.pid);
        close(fd);
        continue;
      }
      if (ConnectionsOf(window->hwnd) >= kMaxConnectionsPerWindow) {
        ++refused_;
        if (LogDue()) {
          g_log(kDomain, G_LOG_LEVEL_WARNING,
                "window %08x holds %d connections; refused %d more (latest from pid %d)",
                window->hwnd, kMaxConnectionsPerWindow, refused_, cred.pid);
          refused_ = 0;
        }
        close(fd);
        continue;
      }
      auto connection = std::make_shared<Connection>();
      connection->fd = fd;
      connection->peer_pid = cred.pid;
      connection->hwnd = window->hwnd;
      connection->source = Watch(fd);
      connections_[fd] = connection;
    }
  }

  int ConnectionsOf(Hwnd hwnd) const {
    int n = 0;
    for (const auto& [fd, connection] : connections_) n += connection->hwnd == hwnd;
    return n;
  }

  bool LogDue() {
    const int64_t now = NowMs();
    if (last_limit_log_ms_ >= 0 && now - last_limit_log_ms_ < kLimitLogIntervalMs) return false;
    last_limit_log_ms_ = now;
    return true;
  }

  // Stops watching |window|'s listening socket for kAcceptBackoffMs.
  void StartBackoff(const std::shared_ptr<Window>& window, int error) {
    const int fd = window->listen_fd;
    if (backoffs_.count(fd)) return;
    if (LogDue())
      g_log(kDomain, G_LOG_LEVEL_WARNING, "window %08x cannot accept (%s); pausing %d ms",
            window->hwnd, g_strerror(error), kAcceptBackoffMs);
    Unwatch(listen_sources_[fd]);
    listen_sources_[fd] = nullptr;
    GSource* timer = g_timeout_source_new(kAcceptBackoffMs);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* tag = static_cast<Tag*>(data);
          tag->port->ResumeAccepting(tag->fd);
          return G_SOURCE_REMOVE;
        },
        new Tag{this, fd}, [](gpointer data) { delete static_cast<Tag*>(data); });
    g_source_attach(timer, context_);
    backoffs_[fd] = timer;
  }

  void ResumeAccepting(int fd) {
    EndBackoff(fd);
    auto it = listeners_.find(fd);
    if (it == listeners_.end()) return;
    listen_sources_[fd] = Watch(fd);
    // Connections may have waited through the pause without a new wake-up.
    AcceptAll(it->second);
  }

  void EndBackoff(int fd) {
    auto it = backoffs_.find(fd);
    if (it == backoffs_.end()) return;
    GSource* timer = it->second;
    backoffs_.erase(it);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  // Stops watching at once; the fd itself stays open while a send on it is
  // being handled, so its reply can still go out.
  void CloseConnection(const std::shared_ptr<Connection>& connection) {
    auto it = connections_.find(connection->fd);
    if (it != connections_.end() && it->second == connection) connections_.erase(it);
    Unwatch(connection->source);
    connection->source = nullptr;
    if (connection->busy > 0) {
      connection->doomed = true;
    } else if (connection->fd >= 0) {
      close(connection->fd);
      connection->fd = -1;
    }
  }

  void ReadOne(const std::shared_ptr<Connection>& connection) {
    Frame frame;
    switch (ReadFrame(connection->fd, &frame)) {
      case ReadStatus::kAgain:
        return;
      case ReadStatus::kClosed:
        CloseConnection(connection);
        return;
      case ReadStatus::kMalformed:
        g_log(kDomain, G_LOG_LEVEL_WARNING, "malformed message for window %08x; dropping the peer",
              connection->hwnd);
        CloseConnection(connection);
        return;
      case ReadStatus::kFrame:
        HandleFrame(connection, frame);
        return;
    }
  }

  void HandleFrame(const std::shared_ptr<Connection>& connection, Frame& frame) {
    const FrameHeader& h = frame.header;
    if (h.kind == kReply || h.target != connection->hwnd) {
      g_log(kDomain, G_LOG_LEVEL_WARNING, "misdirected message for window %08x; dropping the peer",
            connection->hwnd);
      CloseConnection(connection);
      return;
    }
    std::shared_ptr<Window> window = LocalWindow(h.target);
    if (window && window->owner_thread != std::this_thread::get_id()) window.reset();
    // Other threads of this process reach their own process's windows
    // through the socket too; only other processes are refused.
    if (window && connection->peer_pid != getpid() && IsLocalOnly(*window, h.msg)) {
      if (window->refused_peers.insert(connection->peer_pid).second)
        g_log(kDomain, G_LOG_LEVEL_WARNING,
              "refused local-only message %#x to window %08x from pid %d", h.msg, window->hwnd,
              static_cast<int>(connection->peer_pid));
      window.reset();  // a post is dropped, a send answers 0
    }
    if (h.kind == kPost) {
      if (!window) return;
      if (t_wait_depth > 0) {
        const UINT msg = h.msg;
        const WPARAM wparam = h.wparam;
        const LPARAM lparam = h.lparam;
        taskkit::PostTaskToCurrentThread([window, msg, wparam, lparam] {
          Invoke(window, msg, wparam, lparam);
        });
      } else {
        Invoke(window, h.msg, h.wparam, h.lparam);
      }
      return;
    }
    LRESULT result = 0;
    if (window) {
      ++connection->busy;
      if (h.flags & kHasCopyData) {
        CopyDataStruct cds{static_cast<std::uintptr_t>(h.copy_data_id), h.copy_data_size,
                           frame.data.empty() ? nullptr : frame.data.data()};
        result = Invoke(window, h.msg, h.wparam, reinterpret_cast<LPARAM>(&cds));
      } else {
        result = Invoke(window, h.msg, h.wparam, h.lparam);
      }
      --connection->busy;
    }
    FrameHeader reply = MakeHeader(kReply, h.target, h.msg, 0, result);
    reply.seq = h.seq;
    if (connection->fd >= 0 &&
        !WriteFrame(connection->fd, reply, nullptr, 0, kPeerWriteTimeoutMs) && !connection->doomed) {
      CloseConnection(connection);
    }
    if (connection->doomed && connection->busy == 0 && connection->fd >= 0) {
      close(connection->fd);
      connection->fd = -1;
    }
  }

  GMainContext* context_;
  std::map<int, std::shared_ptr<Window>> listeners_;  // by listening fd
  std::map<int, GSource*> listen_sources_;
  std::map<int, std::shared_ptr<Connection>> connections_;  // by fd
  std::map<int, GSource*> backoffs_;  // paused listening fds and their resume timers
  int refused_ = 0;                   // over-cap connections since the last log line
  int64_t last_limit_log_ms_ = -1;
};

thread_local std::unique_ptr<ThreadPort> t_port;

// ---------------------------------------------------------------- sending side

struct OutConnection {
  explicit OutConnection(int f) : fd(f) {}
  ~OutConnection() { close(fd); }
  int fd;
};

thread_local std::unordered_map<Hwnd, std::shared_ptr<OutConnection>> t_out;
thread_local uint64_t t_next_seq = 1;
thread_local std::set<uint64_t> t_outstanding;
thread_local std::map<uint64_t, LRESULT> t_stashed_replies;

void PruneOutCache() {
  if (t_out.size() < kOutCacheSoftLimit) return;
  for (auto it = t_out.begin(); it != t_out.end();) {
    pollfd p{it->second->fd, POLLIN, 0};
    const bool dead = poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
    it = dead ? t_out.erase(it) : std::next(it);
  }
}

std::shared_ptr<OutConnection> Connect(Hwnd hwnd) {
  t_out.erase(hwnd);
  std::optional<std::string> folder = RuntimeFolder(false);
  if (!folder) return nullptr;
  int fd = ConnectSocket(SocketPath(*folder, hwnd), true);
  if (fd < 0) return nullptr;
  PruneOutCache();
  auto connection = std::make_shared<OutConnection>(fd);
  t_out[hwnd] = connection;
  return connection;
}

// Writes a frame to |hwnd| over the cached connection, or a fresh one when
// the cached one turns out broken (nothing was written then, so the retry
// cannot deliver twice).
std::shared_ptr<OutConnection> Deliver(Hwnd hwnd, const FrameHeader& header, const void* data,
                                       std::size_t size, int timeout_ms) {
  if (auto it = t_out.find(hwnd); it != t_out.end()) {
    std::shared_ptr<OutConnection> cached = it->second;
    if (WriteFrame(cached->fd, header, data, size, timeout_ms)) return cached;
    const int saved = errno;
    t_out.erase(hwnd);
    if (saved == ETIMEDOUT) return nullptr;
  }
  std::shared_ptr<OutConnection> fresh = Connect(hwnd);
  if (!fresh) return nullptr;
  if (WriteFrame(fresh->fd, header, data, size, timeout_ms)) return fresh;
  t_out.erase(hwnd);
  return nullptr;
}

bool WaitForReply(Hwnd hwnd, const std::shared_ptr<OutConnection>& connection, uint64_t seq,
                  int64_t deadline_ms, LRESULT* result) {
  std::vector<pollfd> fds;
  for (;;) {
    if (auto it = t_stashed_replies.find(seq); it != t_stashed_replies.end()) {
      *result = it->second;
      t_stashed_replies.erase(it);
      return true;
    }
    fds.assign(1, pollfd{connection->fd, POLLIN, 0});
    if (t_port) t_port->AppendPollFds(&fds);
    const int wait = RemainingMs(deadline_ms);
    if (deadline_ms >= 0 && wait == 0) return false;
    const int ready = poll(fds.data(), fds.size(), wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[0].revents) {
      Frame frame;
      const ReadStatus status = ReadFrame(connection->fd, &frame);
      if (status == ReadStatus::kFrame && frame.header.kind == kReply) {
        if (frame.header.seq == seq) {
          *result = static_cast<LRESULT>(frame.header.lparam);
          return true;
        }
        // The answer to an outer send of this thread, overtaken by ours.
        if (t_outstanding.count(frame.header.seq))
          t_stashed_replies[frame.header.seq] = static_cast<LRESULT>(frame.header.lparam);
      } else if (status == ReadStatus::kClosed || status == ReadStatus::kMalformed) {
        if (auto it = t_out.find(hwnd); it != t_out.end() && it->second == connection) t_out.erase(it);
        return false;
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents && t_port) t_port->HandleReady(fds[i].fd);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- public API

Hwnd CreateMessageWindow(const std::string& class_name, const std::string& title,
                         WindowProc proc) {
  const std::optional<int> owner = taskkit::CurrentThreadId();
  if (!owner || !proc) {
    g_log(kDomain, G_LOG_LEVEL_WARNING, "message windows need a framework thread and a procedure");
    return 0;
  }
  std::optional<std::string> folder = RuntimeFolder(true);
  if (!folder) return 0;
  auto allocated = AllocateHandle(*folder);
  if (!allocated) {
    g_log(kDomain, G_LOG_LEVEL_WARNING, "cannot allocate a window handle in %s", folder->c_str());
    return 0;
  }
  const auto [hwnd, order] = *allocated;
  const std::string path = SocketPath(*folder, hwnd);
  sockaddr_un addr;
  int fd = MakeAddress(path, &addr)
               ? socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)
               : -1;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, kBacklog) != 0) {
    g_log(kDomain, G_LOG_LEVEL_WARNING, "cannot listen on %s: %s", path.c_str(), g_strerror(errno));
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    return 0;
  }
  auto window = std::make_shared<Window>();
  window->hwnd = hwnd;
  window->order = order;
  window->class_name = class_name;
  window->title = title;
  window->proc = std::move(proc);
  window->owner_id = *owner;
  window->owner_thread = std::this_thread::get_id();
  window->folder = *folder;
  window->listen_fd = fd;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    // Listed only once the socket listens, so a finder never mistakes a
    // window being made for a stale one.
    if (!WriteInfoFile(*folder, WindowInfo{hwnd, static_cast<uint32_t>(getpid()), order,
                                           class_name, title})) {
      g_log(kDomain, G_LOG_LEVEL_WARNING, "cannot record window %08x", hwnd);
      close(fd);
      unlink(path.c_str());
      return 0;
    }
    Table()[hwnd] = window;
  }
  if (!t_port) t_port = std::make_unique<ThreadPort>();
  t_port->AddWindow(window);
  return hwnd;
}

bool DestroyWindow(Hwnd hwnd) {
  std::shared_ptr<Window> window = LocalWindow(hwnd);
  if (!window || window->owner_thread != std::this_thread::get_id()) return false;
  {
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().erase(hwnd);
  }
  window->alive = false;
  RemoveEndpoint(window->folder, hwnd);
  if (t_port) t_port->RemoveWindow(hwnd);
  return true;
}

bool SetMsgWindowText(Hwnd hwnd, const std::string& title) {
  std::shared_ptr<Window> window = LocalWindow(hwnd);
  if (!window) return false;
  std::lock_guard<std::mutex> lock(TableMutex());
  if (!window->alive.load()) return false;
  window->title = title;
  return WriteInfoFile(window->folder, WindowInfo{hwnd, static_cast<uint32_t>(getpid()),
                                                  window->order, window->class_name, title});
}

bool SetLocalOnlyMessages(Hwnd hwnd, std::vector<UINT> messages) {
  std::shared_ptr<Window> window = LocalWindow(hwnd);
  if (!window) return false;
  std::lock_guard<std::mutex> lock(TableMutex());
  window->local_only = std::set<UINT>(messages.begin(), messages.end());
  return true;
}

std::optional<std::string> GetMsgWindowText(Hwnd hwnd) {
  if (std::shared_ptr<Window> window = LocalWindow(hwnd)) {
    std::lock_guard<std::mutex> lock(TableMutex());
    return window->title;
  }
  if (!IsWindow(hwnd)) return std::nullopt;
  std::optional<std::string> folder = RuntimeFolder(false);
  std::optional<WindowInfo> info = folder ? ReadInfoFile(InfoPath(*folder, hwnd)) : std::nullopt;
  if (!info) return std::nullopt;
  return info->title;
}

Hwnd FindMsgWindow(const std::optional<std::string>& class_name,
                const std::optional<std::string>& title) {
  std::optional<std::string> folder = RuntimeFolder(false);
  if (!folder) return 0;
  DIR* dir = opendir(folder->c_str());
  if (!dir) return 0;
  std::vector<WindowInfo> matches;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    unsigned int hwnd = 0;
    char tail[8] = {};
    if (name.size() != 17 || std::sscanf(name.c_str(), "wnd-%8x.%4s", &hwnd, tail) != 2 ||
        std::strcmp(tail, "info") != 0) {
      continue;
    }
    std::optional<WindowInfo> info = ReadInfoFile(*folder + "/" + name);
    if (!info || info->hwnd != hwnd) continue;
    if (class_name && (class_name->size() != info->class_name.size() ||
                       g_ascii_strncasecmp(class_name->data(), info->class_name.data(),
                                           class_name->size()) != 0)) {
      continue;
    }
    if (title && *title != info->title) continue;
    matches.push_back(std::move(*info));
  }
  closedir(dir);
  std::sort(matches.begin(), matches.end(),
            [](const WindowInfo& a, const WindowInfo& b) { return a.order > b.order; });
  for (const WindowInfo& info : matches) {
    if (EndpointAlive(*folder, info)) return info.hwnd;
    RemoveEndpoint(*folder, info.hwnd);
  }
  return 0;
}

bool IsWindow(Hwnd hwnd) {
  if (hwnd == 0) return false;
  if (LocalWindow(hwnd)) return true;
  std::optional<std::string> folder = RuntimeFolder(false);
  if (!folder) return false;
  std::optional<WindowInfo> info = ReadInfoFile(InfoPath(*folder, hwnd));
  if (!info || info->hwnd != hwnd) return false;
  if (EndpointAlive(*folder, *info)) return true;
  RemoveEndpoint(*folder, hwnd);
  return false;
}

bool PostMsg(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd == 0 || msg == kWmCopyData) return false;
  if (std::shared_ptr<Window> window = LocalWindow(hwnd)) {
    return taskkit::PostTask(window->owner_id, [window, msg, wparam, lparam] {
      Invoke(window, msg, wparam, lparam);
    });
  }
  return Deliver(hwnd, MakeHeader(kPost, hwnd, msg, wparam, lparam), nullptr, 0,
                 kBusyPeerTimeoutMs) != nullptr;
}

LRESULT SendMsg(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  SendMsgTimeout(hwnd, msg, wparam, lparam, -1, &result);
  return result;
}

bool SendMsgTimeout(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam, int timeout_ms,
                        LRESULT* result) {
  LRESULT ignored = 0;
  if (!result) result = &ignored;
  *result = 0;
  if (hwnd == 0) return false;
  if (std::shared_ptr<Window> window = LocalWindow(hwnd);
      window && window->owner_thread == std::this_thread::get_id()) {
    *result = Invoke(window, msg, wparam, lparam);
    return true;
  }
  FrameHeader header = MakeHeader(kSend, hwnd, msg, wparam, lparam);
  const void* data = nullptr;
  std::size_t size = 0;
  if (msg == kWmCopyData) {
    const auto* cds = reinterpret_cast<const CopyDataStruct*>(lparam);
    if (!cds || cds->cbData > kMaxCopyDataBytes || (cds->cbData && !cds->lpData)) {
      g_log(kDomain, G_LOG_LEVEL_WARNING, "refusing WM_COPYDATA of %u bytes",
            cds ? cds->cbData : 0u);
      return false;
    }
    header.flags = kHasCopyData;
    header.copy_data_id = cds->dwData;
    header.copy_data_size = cds->cbData;
    header.lparam = 0;
    data = cds->lpData;
    size = cds->cbData;
  }
  header.seq = t_next_seq++;
  const int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  std::shared_ptr<OutConnection> connection = Deliver(hwnd, header, data, size, timeout_ms);
  if (!connection) return false;
  t_outstanding.insert(header.seq);
  ++t_wait_depth;
  const bool answered = WaitForReply(hwnd, connection, header.seq, deadline, result);
  --t_wait_depth;
  t_outstanding.erase(header.seq);
  return answered;
}

bool ShowWindowAsync(Hwnd hwnd, int show_command) {
  return PostMsg(hwnd, kWmTovuShowWindow, static_cast<WPARAM>(show_command), 0);
}

bool SetForegroundWindow(Hwnd hwnd) { return PostMsg(hwnd, kWmTovuSetForeground, 0, 0); }

bool IsIconic(Hwnd hwnd) {
  LRESULT result = 0;
  return SendMsgTimeout(hwnd, kWmTovuQueryIconic, 0, 0, 2000, &result) && result != 0;
}

}  // namespace tovu::platform
