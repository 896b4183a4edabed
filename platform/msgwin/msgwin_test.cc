/*
 * Tests the message-window layer through its public calls: windows are created on framework
 * threads, found by class and title, sent and posted messages, and destroyed, first inside one
 * process and then against helper processes started from MSGWIN_PEER_PATH. The MsgwinTest fixture
 * starts two framework threads, kOwnerId and kOtherId, before each test and stops them afterwards.
 * OnThread runs a closure on one of those threads and blocks for its result, which is how windows
 * are created and destroyed on their owning thread. Peer forks a helper whose first stdout line is
 * its window's handle, while RawClient and ConnectionFlood write to a window's socket directly to
 * probe malformed frames, the connection cap and descriptor exhaustion. Inbox records under its
 * mutex what a procedure saw, and ScopedWindow must be declared after everything its procedure
 * captures.
 */
#include "platform/msgwin/msgwin.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/msgwin/msgwin_test_peer.h"
#include "platform/msgwin/msgwin_wire.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

namespace peer = test_peer;
using msgwin_wire::FrameHeader;

// Ids of the two framework threads the fixture starts; every id given to OnThread or ScopedWindow
// must name a thread that is running at that moment.
constexpr int kOwnerId = 1;
constexpr int kOtherId = 2;
// A user message that MakeWindow's default procedure answers with wParam + 1, e.g. wParam 41
// yields 42.
constexpr UINT kPing = kWmUser + 100;

// Runs |fn| on framework thread |id| and returns its result.
template <typename F>
auto OnThread(int id, F fn) -> decltype(fn()) {
  // The packaged_task carries fn's return value, or its exception, to the future; it lives in this
  // frame, which stays alive because the frame blocks on that future.
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  // The posted lambda holds task by reference, which stays valid only because result.get() below
  // waits until the framework thread has run it.
  EXPECT_TRUE(taskkit::PostTask(id, [&task] { task(); }));
  return result.get();
}

// A helper process started from the test's main thread; killed with the test.
class Peer {
 public:
  // Argument strings are copied into copies so the char pointers in argv stay valid up to execv;
  // argv[0] is the helper's path and the list ends with nullptr as execv requires.
  explicit Peer(const std::vector<std::string>& args) {
    int out[2];
    // If the pipe cannot be made, pid_ and out_ stay -1, so Kill does nothing and Wait returns -1.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    std::string path = MSGWIN_PEER_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    // In the child, PR_SET_PDEATHSIG makes the kernel SIGKILL the helper when the forking thread
    // dies; dup2 gives stdout a copy of the write end without O_CLOEXEC, so it survives execv
    // while the pipe's original ends are closed by it; _exit(127) runs only when execv fails.
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent drops its write end, so once the helper's stdout closes a read returns 0 and
    // ReadLine stops.
    close(out[1]);
    out_ = out[0];
  }
  ~Peer() {
    // Kill reaps the child before the read end is closed, so no zombie outlives the object.
    Kill();
    if (out_ >= 0) close(out_);
  }

  // One line of the peer's output; empty if none comes within 30 s.
  std::string ReadLine() {
    // Reads one byte at a time so nothing past the newline is taken from the pipe; the 30 s poll
    // limit applies to each byte, and a timeout, error or end of file ends the line with whatever
    // was read.
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0 || read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  Hwnd ReadHandle() {
    const std::string line = ReadLine();
    // The line is parsed as a decimal handle; an empty line gives 0, which the tests treat as a
    // failed start, and a non-numeric line makes std::stoul throw.
    return line.empty() ? 0 : static_cast<Hwnd>(std::stoul(line));
  }

  void Kill() {
    if (pid_ > 0) {
      // SIGKILL followed by Wait reaps the child; afterwards pid_ is -1, so a second Kill,
      // including the one in the destructor, does nothing.
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  // Exit status, or -1.
  int Wait() {
    int status = 0;
    // A successful waitpid sets pid_ to -1 so later calls do nothing; a death by signal reports
    // -1, so a killed helper never reads as exit status 0.
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Starts the helper in its serve mode with the given class and title and reads the handle it
// prints; *hwnd is 0 when nothing arrives in time.
std::unique_ptr<Peer> StartServingPeer(const std::string& class_name, const std::string& title,
                                       Hwnd* hwnd) {
  auto p = std::make_unique<Peer>(std::vector<std::string>{"serve", class_name, title});
  *hwnd = p->ReadHandle();
  return p;
}

// Everything a test window saw, readable from the test thread.
struct Inbox {
  std::mutex mu;
  // messages and threads are parallel: index i in both describes the same call of the procedure.
  std::vector<std::pair<UINT, WPARAM>> messages;
  std::vector<std::thread::id> threads;
  std::promise<void> back_arrived;

  void Add(UINT msg, WPARAM wparam) {
    // Appending both entries under one lock keeps the two vectors the same length for readers on
    // the test thread.
    std::lock_guard<std::mutex> lock(mu);
    messages.emplace_back(msg, wparam);
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t Count(UINT msg) {
    // Takes mu because the owning thread may still be adding while the test thread counts.
    std::lock_guard<std::mutex> lock(mu);
    std::size_t n = 0;
    for (auto& m : messages) n += m.first == msg;
    return n;
  }
};

// Destroys its window on the owning thread when it goes out of scope, which
// is before the locals the window's procedure captured (declared earlier).
class ScopedWindow {
 public:
  ScopedWindow(int thread_id, Hwnd hwnd) : thread_id_(thread_id), hwnd_(hwnd) {}
  // Moving leaves the source holding 0, so only one object ever destroys the window; move
  // assignment is deleted so a held window cannot be overwritten without being destroyed.
  ScopedWindow(ScopedWindow&& other) noexcept
      : thread_id_(other.thread_id_), hwnd_(std::exchange(other.hwnd_, 0)) {}
  ScopedWindow& operator=(ScopedWindow&&) = delete;
  ~ScopedWindow() {
    // DestroyWindow goes through OnThread because only the owning thread may destroy a window; a
    // handle of 0, from a move or a failed creation, is skipped.
    if (hwnd_) OnThread(thread_id_, [h = hwnd_] { return DestroyWindow(h); });
  }
  Hwnd get() const { return hwnd_; }
  // The implicit conversion lets a ScopedWindow stand wherever an Hwnd is expected, as in
  // SendMsg(hwnd, ...) and ASSERT_NE(hwnd, 0u).
  operator Hwnd() const { return hwnd_; }

 private:
  int thread_id_;
  Hwnd hwnd_;
};

class MsgwinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both threads must be running before any test posts to them; owner_thread_ keeps the owner's
    // std::thread::id so tests can check which thread ran a procedure.
    ASSERT_TRUE(owner_.Start());
    ASSERT_TRUE(other_.Start());
    owner_thread_ = OnThread(kOwnerId, [] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    // Stops the threads in the reverse order of their start.
    other_.Stop();
    owner_.Stop();
  }

  // A window on the owner thread that records messages into |inbox| and
  // answers kPing with wParam + 1.
  ScopedWindow MakeWindow(const std::string& class_name, const std::string& title, Inbox* inbox,
                          WindowProc extra = nullptr) {
    // The procedure captures inbox and extra by value, so the Inbox must outlive the window, which
    // holds when it is declared before the returned ScopedWindow; when extra is given its result
    // replaces the kPing answer, e.g. the Poster window answers 0 to every message.
    Hwnd hwnd = OnThread(kOwnerId, [&] {
      return CreateMessageWindow(class_name, title, [inbox, extra](Hwnd h, UINT msg, WPARAM w,
                                                                   LPARAM l) -> LRESULT {
        // Recording comes first, so every message is logged even when extra handles it.
        if (inbox) inbox->Add(msg, w);
        if (extra) return extra(h, msg, w, l);
        return msg == kPing ? static_cast<LRESULT>(w + 1) : 0;
      });
    });
    return ScopedWindow(kOwnerId, hwnd);
  }

  // The ids here must match kOwnerId and kOtherId, which OnThread and ScopedWindow use to reach
  // these threads.
  taskkit::FrameworkThread owner_{kOwnerId, "msgwin owner"};
  taskkit::FrameworkThread other_{kOtherId, "msgwin other"};
  std::thread::id owner_thread_;
};

// ------------------------------------------------------------ one process

TEST_F(MsgwinTest, FindsByClassAndTitleAndFollowsTitleChanges) {
  Inbox inbox;
  const std::string title = "Tovu中心";
  ScopedWindow hwnd = MakeWindow("7370143E-E6D1-4330-A37A-B3F973AF7757", title, &inbox);
  ASSERT_NE(hwnd, 0u);
  // Each case is one lookup; nullopt leaves that part unconstrained, and by these cases class
  // matching ignores letter case while a class prefix alone matches nothing.
  struct Case {
    const char* name;
    std::optional<std::string> class_name, title;
    bool found;
  } cases[] = {
      {"class and title", "7370143E-E6D1-4330-A37A-B3F973AF7757", title, true},
      {"class in other case", "7370143e-e6d1-4330-a37a-b3f973af7757", title, true},
      {"class only", "7370143E-E6D1-4330-A37A-B3F973AF7757", std::nullopt, true},
      {"title only", std::nullopt, title, true},
      {"wrong title", "7370143E-E6D1-4330-A37A-B3F973AF7757", "Tovu", false},
      {"wrong class", "tovuvip", title, false},
      {"class prefix", "7370143E", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindMsgWindow(c.class_name, c.title), c.found ? hwnd : 0u);
  }
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetMsgWindowText(hwnd), title);

  // After the rename the old title no longer finds the window and the new one does, so lookups
  // follow the current title rather than the one given at creation.
  ASSERT_TRUE(SetMsgWindowText(hwnd, "Tovu中心启动窗口"));
  EXPECT_EQ(FindMsgWindow(std::nullopt, title), 0u);
  EXPECT_EQ(FindMsgWindow(std::nullopt, "Tovu中心启动窗口"), hwnd);
  EXPECT_EQ(GetMsgWindowText(hwnd), "Tovu中心启动窗口");
}

TEST_F(MsgwinTest, CreateAndDestroyKeepTheirThreadRules) {
  // The test's main thread is no framework thread.
  EXPECT_EQ(CreateMessageWindow("c", "t", [](Hwnd, UINT, WPARAM, LPARAM) { return LRESULT{0}; }),
            0u);
  // A null procedure is refused even on a framework thread.
  EXPECT_EQ(OnThread(kOwnerId, [] { return CreateMessageWindow("c", "t", nullptr); }), 0u);

  Inbox inbox;
  ScopedWindow first = MakeWindow("Twin", "same", &inbox);
  ScopedWindow second = MakeWindow("Twin", "same", &inbox);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(FindMsgWindow("Twin", "same"), second);  // the newer one wins

  // The main thread is not the owner, so this call fails and the window stays.
  EXPECT_FALSE(DestroyWindow(first));  // not the owning thread
  EXPECT_FALSE(OnThread(kOtherId, [h = first.get()] { return DestroyWindow(h); }));
  ASSERT_TRUE(OnThread(kOwnerId, [h = second.get()] { return DestroyWindow(h); }));
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(FindMsgWindow("Twin", "same"), first);
  // On the destroyed handle, sends yield 0, posts, renames and text reads fail, and no kPing ever
  // reached a procedure.
  EXPECT_EQ(SendMsg(second, kPing, 1, 0), 0);
  EXPECT_FALSE(PostMsg(second, kPing, 1, 0));
  EXPECT_FALSE(SetMsgWindowText(second, "x"));
  EXPECT_FALSE(GetMsgWindowText(second).has_value());
  EXPECT_EQ(inbox.Count(kPing), 0u);
  // The endpoint files are gone with it.
  const std::string folder = msgwin_wire::RuntimeFolderPath();
  struct stat st;
  EXPECT_NE(stat(msgwin_wire::SocketPath(folder, second).c_str(), &st), 0);
  EXPECT_NE(stat(msgwin_wire::InfoPath(folder, second).c_str(), &st), 0);
  // The runtime folder itself stays, and its permission bits must be exactly 0700, so only its
  // owner can enter it.
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MsgwinTest, AWindowDestroyingItselfInASendStillAnswersIt) {
  // The procedure destroys its own window during the kWmClose send and still returns 5.
  ScopedWindow hwnd = MakeWindow("Closer", "c", nullptr, [](Hwnd h, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != kWmClose) return 0;
    DestroyWindow(h);
    return 5;
  });
  ASSERT_NE(hwnd, 0u);
  // The first send gets 5 back although the window is gone by the time the reply is made; the
  // second, to the gone handle, yields 0.
  EXPECT_EQ(SendMsg(hwnd, kWmClose, 0, 0), 5);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(SendMsg(hwnd, kWmClose, 0, 0), 0);
}

TEST_F(MsgwinTest, WindowsGoWithTheirThread) {
  constexpr int kShortLivedId = 3;
  Hwnd hwnd = 0;
  {
    // short_lived's destructor at the closing brace stops the thread, after which the window, its
    // lookup and its socket file must all be gone.
    taskkit::FrameworkThread short_lived(kShortLivedId, "short lived");
    ASSERT_TRUE(short_lived.Start());
    hwnd = OnThread(kShortLivedId, [] {
      return CreateMessageWindow("Orphan", "o", [](Hwnd, UINT, WPARAM, LPARAM) { return LRESULT{1}; });
    });
    ASSERT_NE(hwnd, 0u);
    // This procedure answers 1 to any message, so 1 here shows the send from the main thread
    // reached it.
    EXPECT_EQ(SendMsg(hwnd, kPing, 0, 0), 1);
  }
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindMsgWindow("Orphan", "o"), 0u);
  EXPECT_EQ(SendMsg(hwnd, kPing, 0, 0), 0);
  struct stat st;
  EXPECT_NE(stat(msgwin_wire::SocketPath(msgwin_wire::RuntimeFolderPath(), hwnd).c_str(), &st), 0);
}

TEST_F(MsgwinTest, PostsArriveInOrderOnTheOwningThread) {
  Inbox inbox;
  std::promise<void> last;
  ScopedWindow hwnd = MakeWindow("Poster", "p", &inbox, [&](Hwnd, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    // Posts give no answer, so this promise, set when wParam 99 arrives, is what tells the test
    // that all 100 have been handled.
    if (msg == kPing && w == 99) last.set_value();
    return 0;
  });
  ASSERT_NE(hwnd, 0u);
  for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMsg(hwnd, kPing, i, 0));
  last.get_future().wait();
  // Locks inbox.mu directly because the vectors are read by index rather than counted.
  std::lock_guard<std::mutex> lock(inbox.mu);
  ASSERT_EQ(inbox.messages.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) {
    EXPECT_EQ(inbox.messages[i].second, i);
    EXPECT_EQ(inbox.threads[i], owner_thread_);
  }
  // kWmCopyData carries a pointer in lParam, so it may only be sent; a post of it is refused, as
  // is a post to handle 0.
  EXPECT_FALSE(PostMsg(hwnd, kWmCopyData, 0, 0));  // must be sent
  EXPECT_FALSE(PostMsg(0, kPing, 0, 0));
}

TEST_F(MsgwinTest, SendsReturnTheResultAndNestedSendsAreAnsweredWhileWaiting) {
  Inbox inbox;
  ScopedWindow on_owner = MakeWindow("Nest", "owner", &inbox);
  // A window on the other thread that, for kPing, sends back to the owner's
  // window and answers that result times ten: the owner thread is blocked in
  // its own send when the nested one arrives.
  std::atomic<int> depth{0};
  // Declared after on_owner, so it is destroyed first; its procedure holds on_owner's handle.
  ScopedWindow on_other(kOtherId, OnThread(kOtherId, [&] {
    return CreateMessageWindow("Nest", "other", [&, on_owner = on_owner.get()](Hwnd, UINT msg, WPARAM w,
                                                              LPARAM) -> LRESULT {
      if (msg != kPing) return 0;
      EXPECT_EQ(taskkit::CurrentThreadId(), kOtherId);
      ++depth;
      LRESULT nested = SendMsg(on_owner, kPing, w, 0);
      return nested * 10;
    });
  }));
  ASSERT_NE(on_other, 0u);

  // From a thread that owns no window, and from the owner thread itself.
  EXPECT_EQ(SendMsg(on_other, kPing, 4, 0), 50);
  // Here the owner thread is blocked in this send when on_other's nested send of 6 arrives; it
  // must answer 7 while waiting, giving 70.
  EXPECT_EQ(OnThread(kOwnerId, [&] { return SendMsg(on_other, kPing, 6, 0); }), 70);
  // A window of the calling thread is called directly.
  EXPECT_EQ(OnThread(kOwnerId, [&] { return SendMsg(on_owner, kPing, 1, 0); }), 2);
  // Only the first two sends reached on_other, so depth is 2; kPing reached on_owner three times,
  // twice nested and once directly.
  EXPECT_EQ(depth.load(), 2);
  EXPECT_EQ(inbox.Count(kPing), 3u);
}

TEST_F(MsgwinTest, DeepNestedSendsUnwindInOrder) {
  // Two windows on two threads bounce a counter down to zero; each level
  // adds its own count, so every reply must reach the right waiter.
  std::atomic<Hwnd> a{0}, b{0};
  // Each window sends w - 1 to the other and adds w, so 12 becomes 12 + 11 + ... + 1 + 0 = 78,
  // alternating between the two threads; w == 0 ends the chain with 0.
  auto bounce = [](std::atomic<Hwnd>* peer_window) {
    return [peer_window](Hwnd, UINT msg, WPARAM w, LPARAM) -> LRESULT {
      if (msg != kPing || w == 0) return 0;
      return static_cast<LRESULT>(w) + SendMsg(peer_window->load(), kPing, w - 1, 0);
    };
  };
  ScopedWindow window_a(kOwnerId, OnThread(kOwnerId, [&] {
    return CreateMessageWindow("Bounce", "a", bounce(&b));
  }));
  ScopedWindow window_b(kOtherId, OnThread(kOtherId, [&] {
    return CreateMessageWindow("Bounce", "b", bounce(&a));
  }));
  // The handles are atomics because each procedure reads the other window's handle on its own
  // thread; both are stored before the first send.
  a = window_a.get();
  b = window_b.get();
  ASSERT_NE(a.load(), 0u);
  ASSERT_NE(b.load(), 0u);
  EXPECT_EQ(SendMsg(a, kPing, 12, 0), 12 * 13 / 2);
  // Starting from the owner thread, the owner is itself a waiter in the chain: 9 + 8 + ... + 1 =
  // 45.
  EXPECT_EQ(OnThread(kOwnerId, [&] { return SendMsg(b, kPing, 9, 0); }), 9 * 10 / 2);
}

TEST_F(MsgwinTest, SendTimeoutGivesUpOnABusyWindowAndIgnoresItsLateReply) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The procedure blocks on wParam 0 until released and answers wParam + 1 to everything.
  ScopedWindow hwnd = MakeWindow("Busy", "b", nullptr, [released](Hwnd, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == kPing && w == 0) released.wait();
    return static_cast<LRESULT>(w) + 1;
  });
  LRESULT result = -1;
  // With timeout 50 and the procedure blocked, the send fails and stores 0 in result.
  EXPECT_FALSE(SendMsgTimeout(hwnd, kPing, 0, 0, 50, &result));
  EXPECT_EQ(result, 0);
  release.set_value();
  // The late reply to the abandoned send is not taken for this one.
  EXPECT_TRUE(SendMsgTimeout(hwnd, kPing, 41, 0, -1, &result));
  EXPECT_EQ(result, 42);
}

// Raw frames straight into a window's socket.
class RawClient {
 public:
  explicit RawClient(Hwnd hwnd) {
    // SOCK_SEQPACKET keeps message boundaries, so each Send is exactly one frame; sun_path is
    // copied with one byte to spare, leaving the terminating zero from addr{}.
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path =
        msgwin_wire::SocketPath(msgwin_wire::RuntimeFolderPath(), hwnd);
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a write to a hung-up window fail with an error instead of raising SIGPIPE
    // in the test process.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // True when the window hung up on us (within 10 s) without answering.
  bool HungUpWithoutReply() {
    pollfd p{fd_, POLLIN, 0};
    char buffer[128];
    // recv returning 0 is an orderly shutdown by the window; any received data or a poll timeout
    // yields false.
    return poll(&p, 1, 10000) > 0 && recv(fd_, buffer, sizeof(buffer), 0) == 0;
  }
  void Close() {
    // fd_ is set to -1 so the destructor does not close a descriptor number that may since have
    // been reused.
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Copies the header's raw memory and appends extra 'x' bytes as payload, e.g. extra 100 gives
// sizeof(FrameHeader) + 100 bytes.
std::string Bytes(const FrameHeader& h, std::size_t extra = 0) {
  std::string out(reinterpret_cast<const char*>(&h), sizeof(h));
  out.append(extra, 'x');
  return out;
}

// Value-initialized, so flags, lparam and copy_data_size start at zero; magic and version are set
// so only the field a case changes makes the frame malformed.
FrameHeader Header(msgwin_wire::FrameKind kind, Hwnd target, UINT msg) {
  FrameHeader h{};
  h.magic = msgwin_wire::kFrameMagic;
  h.version = msgwin_wire::kFrameVersion;
  h.kind = kind;
  h.target = target;
  h.msg = msg;
  h.seq = 1;
  return h;
}

TEST_F(MsgwinTest, MalformedTrafficIsDroppedAndTheWindowKeepsWorking) {
  Inbox inbox;
  ScopedWindow hwnd = MakeWindow("Robust", "r", &inbox);
  ASSERT_NE(hwnd, 0u);
  struct Case {
    const char* name;
    std::string frame;
  };
  std::vector<Case> cases;
  cases.push_back({"short frame", std::string(10, '\1')});
  {
    FrameHeader h = Header(msgwin_wire::kPost, hwnd, kPing);
    h.magic = 0x12345678;
    cases.push_back({"wrong magic", Bytes(h)});
  }
  {
    FrameHeader h = Header(msgwin_wire::kSend, hwnd, kWmCopyData);
    h.flags = msgwin_wire::kHasCopyData;
    // The header claims 4124 bytes of copy data while only 100 follow it.
    h.copy_data_size = 4124;
    cases.push_back({"cbData larger than sent", Bytes(h, 100)});
  }
  {
    FrameHeader h = Header(msgwin_wire::kSend, hwnd, kWmCopyData);
    h.flags = msgwin_wire::kHasCopyData;
    // The header claims 120 bytes while 208 follow it.
    h.copy_data_size = 120;
    cases.push_back({"more bytes than cbData", Bytes(h, 208)});
  }
  {
    FrameHeader h = Header(msgwin_wire::kSend, hwnd, kWmCopyData);
    h.lparam = 0x1234;  // a pointer from another process
    cases.push_back({"WM_COPYDATA without data", Bytes(h)});
  }
  {
    FrameHeader h = Header(msgwin_wire::kPost, hwnd, kWmCopyData);
    h.flags = msgwin_wire::kHasCopyData;
    h.copy_data_size = 8;
    cases.push_back({"posted WM_COPYDATA", Bytes(h, 8)});
  }
  {
    FrameHeader h = Header(msgwin_wire::kSend, hwnd, kWmCopyData);
    h.flags = msgwin_wire::kHasCopyData;
    // One byte over kMaxCopyDataBytes, both claimed and sent.
    h.copy_data_size = static_cast<uint32_t>(kMaxCopyDataBytes + 1);
    cases.push_back({"oversized frame", Bytes(h, kMaxCopyDataBytes + 1)});
  }
  cases.push_back({"reply sent to a window", Bytes(Header(msgwin_wire::kReply, hwnd, kPing))});
  // hwnd + 1 addresses a window other than the one whose socket receives the frame.
  cases.push_back({"frame for another window", Bytes(Header(msgwin_wire::kSend, hwnd + 1, kPing))});
  {
    FrameHeader h = Header(msgwin_wire::kPost, hwnd, kPing);
    h.kind = 9;
    cases.push_back({"unknown kind", Bytes(h)});
  }

  // Each case gets a fresh connection; the window must hang up without replying, and a normal send
  // afterwards must still be answered 1 + 1 = 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient raw(hwnd);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(c.frame));
    EXPECT_TRUE(raw.HungUpWithoutReply());
    EXPECT_EQ(SendMsg(hwnd, kPing, 1, 0), 2);
  }
  {
    // A connection that sends nothing must not keep the window from answering others.
    SCOPED_TRACE("a peer that connects and stays silent");
    RawClient silent(hwnd);
    ASSERT_TRUE(silent.connected());
    EXPECT_EQ(SendMsg(hwnd, kPing, 2, 0), 3);
  }
  {
    SCOPED_TRACE("a peer that sends and closes before the reply");
    RawClient gone(hwnd);
    ASSERT_TRUE(gone.Send(Bytes(Header(msgwin_wire::kSend, hwnd, kPing))));
    gone.Close();
    EXPECT_EQ(SendMsg(hwnd, kPing, 3, 0), 4);
  }
  // Only the well-formed sends reached the procedure: one per case above,
  // plus at most the one whose sender left.
  EXPECT_GE(inbox.Count(kPing), cases.size() + 2);
  EXPECT_LE(inbox.Count(kPing), cases.size() + 3);
  // Every copy-data frame in the list is malformed, so none may reach the procedure.
  EXPECT_EQ(inbox.Count(kWmCopyData), 0u);
}

TEST_F(MsgwinTest, SendOfTooMuchCopyDataIsRefusedBySender) {
  ScopedWindow hwnd = MakeWindow("Big", "b", nullptr);
  std::vector<char> big(kMaxCopyDataBytes + 1, 'x');
  // Fields are dwData, cbData and lpData, in the order the reply procedure below reads them.
  CopyDataStruct cds{1, static_cast<uint32_t>(big.size()), big.data()};
  LRESULT result = -1;
  // The sender refuses one byte over kMaxCopyDataBytes itself, returns false and leaves 0 in
  // result.
  EXPECT_FALSE(SendMsgTimeout(hwnd, kWmCopyData, 0, reinterpret_cast<LPARAM>(&cds), -1, &result));
  EXPECT_EQ(result, 0);
  CopyDataStruct missing{1, 10, nullptr};
  // A CopyDataStruct with a null lpData but cbData 10, and a zero lParam, are both answered 0.
  EXPECT_EQ(SendMsg(hwnd, kWmCopyData, 0, reinterpret_cast<LPARAM>(&missing)), 0);
  EXPECT_EQ(SendMsg(hwnd, kWmCopyData, 0, 0), 0);
}

TEST_F(MsgwinTest, ShowRequestsArriveAsMessages) {
  Inbox inbox;
  ScopedWindow hwnd = MakeWindow("Show", "s", &inbox, [](Hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    // Answers 1 only to the iconic query, so IsIconic reports true.
    return msg == kWmTovuQueryIconic ? 1 : 0;
  });
  EXPECT_TRUE(ShowWindowAsync(hwnd, kSwRestore));
  EXPECT_TRUE(SetForegroundWindow(hwnd));
  EXPECT_TRUE(IsIconic(hwnd));  // a send: the posts before it have been queued
  OnThread(kOwnerId, [] { return 0; });  // the queued posts ran
  std::lock_guard<std::mutex> lock(inbox.mu);
  std::vector<std::pair<UINT, WPARAM>> expected = {{kWmTovuShowWindow, kSwRestore},
                                                   {kWmTovuSetForeground, 0},
                                                   {kWmTovuQueryIconic, 0}};
  std::vector<std::pair<UINT, WPARAM>> seen = inbox.messages;
  // Both lists are sorted, so only the set of messages and their wParams is compared, not their
  // order of arrival.
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(ShowWindowAsync(0, kSwShow));
  // Handle 0 and a handle that was never issued are refused.
  EXPECT_FALSE(IsIconic(0x7FFFFFF0));
}

// ------------------------------------------------------------ several processes

TEST_F(MsgwinTest, FindsAPeerProcessWindowByClassAndTitle) {
  Hwnd hwnd = 0;
  auto p = StartServingPeer("6C21461FE2A64FA9A9DD14D7EBD9346D", "Tovu中心启动窗口", &hwnd);
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(FindMsgWindow("6C21461FE2A64FA9A9DD14D7EBD9346D", "Tovu中心启动窗口"), hwnd);
  EXPECT_EQ(FindMsgWindow("6C21461FE2A64FA9A9DD14D7EBD9346D", std::nullopt), hwnd);
  EXPECT_EQ(FindMsgWindow("6C21461FE2A64FA9A9DD14D7EBD9346D", "Tovu中心"), 0u);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetMsgWindowText(hwnd), "Tovu中心启动窗口");
  // The helper answers kEcho with its process id.
  EXPECT_EQ(SendMsg(hwnd, peer::kEcho, 0, 0), p->pid());

  EXPECT_EQ(SendMsg(hwnd, peer::kRename, 0, 0), 1);
  EXPECT_EQ(FindMsgWindow("6C21461FE2A64FA9A9DD14D7EBD9346D", "renamed"), hwnd);
  EXPECT_EQ(GetMsgWindowText(hwnd), "renamed");

  // A posted kWmClose makes the helper exit with status 0, after which the window is gone and no
  // lookup finds it.
  ASSERT_TRUE(PostMsg(hwnd, kWmClose, 0, 0));
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindMsgWindow("6C21461FE2A64FA9A9DD14D7EBD9346D", std::nullopt), 0u);
}

TEST_F(MsgwinTest, TwoProcessesWithTheSameIdentityGetOnlyTheirOwnMessages) {
  Hwnd first = 0, second = 0;
  auto p1 = StartServingPeer("{1014495A-AA46-418D-8DE3-B337D584AE80}cc", "STATIC", &first);
  auto p2 = StartServingPeer("{1014495A-AA46-418D-8DE3-B337D584AE80}cc", "STATIC", &second);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  ASSERT_NE(first, second);
  // With both class and title equal, the lookup returns the newer window.
  EXPECT_EQ(FindMsgWindow("{1014495A-AA46-418D-8DE3-B337D584AE80}cc", "STATIC"), second);

  EXPECT_EQ(SendMsg(first, peer::kEcho, 0, 0), p1->pid());
  EXPECT_EQ(SendMsg(second, peer::kEcho, 0, 0), p2->pid());
  // Posts from two threads of this process; a send on the same connection
  // afterwards sees them handled, since frames on one connection keep order.
  ASSERT_TRUE(PostMsg(first, peer::kRecordPost, 1, 0));
  ASSERT_TRUE(PostMsg(second, peer::kRecordPost, 10, 0));
  ASSERT_TRUE(PostMsg(first, peer::kRecordPost, 2, 0));
  EXPECT_TRUE(OnThread(kOwnerId, [&] { return PostMsg(second, peer::kRecordPost, 20, 0); }));
  // Worked: second received posts 10 and 20, so its sum is 30, and first received 1 and 2, so its
  // sum is 3.
  EXPECT_EQ(OnThread(kOwnerId, [&] { return SendMsg(second, peer::kQueryPostSum, 0, 0); }), 30);
  EXPECT_EQ(SendMsg(first, peer::kQueryPostSum, 0, 0), 3);
  EXPECT_EQ(SendMsg(second, peer::kQueryPostSum, 0, 0), 30);
}

TEST_F(MsgwinTest, PostFromAPeerArrivesOnTheOwningThread) {
  Inbox inbox;
  std::promise<std::thread::id> arrived;
  ScopedWindow mine = MakeWindow("Mine", "m", &inbox, [&](Hwnd, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == peer::kBack && w == 5) arrived.set_value(std::this_thread::get_id());
    return 0;
  });
  Hwnd theirs = 0;
  auto p = StartServingPeer("Peer", "p", &theirs);
  ASSERT_NE(theirs, 0u);
  // kPostBack makes the helper post kBack with wParam 5 to the handle given as wParam and answer
  // 1; the post must run on the owner thread.
  EXPECT_EQ(SendMsg(theirs, peer::kPostBack, mine, 5), 1);
  EXPECT_EQ(arrived.get_future().get(), owner_thread_);
}

TEST_F(MsgwinTest, CopyDataRoundTripGetsTheNestedAnswerBeforeTheSendReturns) {
  // The reply window of a client process, as the plug-in support library
  // makes it; the peer plays the account service.
  struct Answer {
    std::mutex mu;
    std::uintptr_t code = 0;
    std::vector<unsigned char> bytes;
    int count = 0;
  } answer;
  // Copies dwData and the bytes under answer.mu, counts the call, and answers 77 to each copy-data
  // message.
  ScopedWindow reply = MakeWindow("{1014495A-AA46-418D-8DE3-B337D584AE80}cc", "STATIC", nullptr,
                          [&](Hwnd, UINT msg, WPARAM, LPARAM l) -> LRESULT {
                            if (msg != kWmCopyData) return 0;
                            const auto* cds = reinterpret_cast<const CopyDataStruct*>(l);
                            const auto* data = static_cast<const unsigned char*>(cds->lpData);
                            std::lock_guard<std::mutex> lock(answer.mu);
                            answer.code = cds->dwData;
                            answer.bytes.assign(data, data + cds->cbData);
                            ++answer.count;
                            return 77;
                          });
  Hwnd service = 0;
  auto p = StartServingPeer("tovuvip", "0123456789ABCDEF0000000000000000", &service);
  ASSERT_NE(service, 0u);
  ASSERT_EQ(FindMsgWindow("tovuvip", "0123456789ABCDEF0000000000000000"), service);

  struct Case {
    const char* name;
    std::uintptr_t code;
    uint32_t size;
    bool from_reply_thread;  // else from a thread that owns no window
  } cases[] = {
      {"sign-in 120 from the reply thread", 0, 120, true},
      {"summary 4124 from the reply thread", 1, 4124, true},
      {"password 208 from the reply thread", 9, 208, true},
      {"summary 4124 from another thread", 1, 4124, false},
      {"signed-in 9 from another thread", 4, 9, false},
      {"password 208 from another thread", 9, 208, false},
  };
  int expected_count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> record(c.size);
    // Fills byte i with i * 7 + size truncated to a byte, e.g. size 9 gives 9, 16, 23.
    for (uint32_t i = 0; i < c.size; ++i) record[i] = static_cast<unsigned char>(i * 7 + c.size);
    // answer.count is read right after the send returns, so it equals expected_count only if the
    // helper's nested copy-data reply was handled before the send finished.
    auto round_trip = [&] {
      CopyDataStruct cds{c.code, c.size, record.data()};
      LRESULT result = SendMsg(service, kWmCopyData, reply, reinterpret_cast<LPARAM>(&cds));
      // Checked on the sending thread right after the send: the nested
      // answer must already be in.
      std::lock_guard<std::mutex> lock(answer.mu);
      return std::make_pair(result, answer.count);
    };
    // From the reply thread, the owner thread must handle the nested reply while blocked in its
    // own send; otherwise the owner thread handles it while the main thread waits.
    auto [result, count] = c.from_reply_thread ? OnThread(kOwnerId, round_trip) : round_trip();
    ++expected_count;
    EXPECT_EQ(result, 77);
    EXPECT_EQ(count, expected_count);
    std::lock_guard<std::mutex> lock(answer.mu);
    EXPECT_EQ(answer.code, c.code);
    ASSERT_EQ(answer.bytes.size(), c.size);
    for (uint32_t i = 0; i < c.size; ++i) {
      // The helper answers each byte XOR peer::kAnswerMask, and the whole record must come back in
      // order.
      ASSERT_EQ(answer.bytes[i], record[i] ^ peer::kAnswerMask) << "byte " << i;
    }
  }
}

TEST_F(MsgwinTest, NestedPlainSendFromAPeerIsAnsweredByTheWaitingThread) {
  Inbox inbox;
  ScopedWindow mine = MakeWindow("Mine", "m", &inbox, [](Hwnd, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == peer::kBack ? static_cast<LRESULT>(w * 2) : 0;
  });
  Hwnd theirs = 0;
  auto p = StartServingPeer("Peer", "p", &theirs);
  ASSERT_NE(theirs, 0u);
  // kSendBack sends kBack with the given wParam to the handle given as wParam and adds 1: 21 * 2 +
  // 1 = 43, answered by the owner thread while it waits.
  EXPECT_EQ(OnThread(kOwnerId, [&] { return SendMsg(theirs, peer::kSendBack, mine, 21); }), 43);
  EXPECT_EQ(SendMsg(theirs, peer::kSendBack, mine, 5), 11);
}

// ------------------------------------------------------------ floods

// Non-blocking connections to a window's socket, as a flooding peer opens them.
class ConnectionFlood {
 public:
  // With |wait_for_backlog| a full backlog is waited out (the window accepts
  // meanwhile); without, such attempts are given up.
  ConnectionFlood(Hwnd hwnd, int count, bool wait_for_backlog) {
    // Uses the same socket path as RawClient, with sun_path keeping its terminating zero.
    const std::string path = msgwin_wire::SocketPath(msgwin_wire::RuntimeFolderPath(), hwnd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    for (int i = 0; i < count; ++i) {
      auto attempt = [&] {
        // SOCK_NONBLOCK makes connect fail at once when the backlog is full instead of blocking; a
        // failed descriptor is closed and not kept.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
          fds_.push_back(fd);
          return true;
        }
        close(fd);
        return false;
      };
      // WaitFor retries the attempt for up to 30000 until it connects; otherwise a refused attempt
      // is simply dropped.
      if (wait_for_backlog)
        tovu::testing::WaitFor(attempt, 30000);
      else
        attempt();
    }
  }
  ~ConnectionFlood() { Close(); }
  int connected() const { return static_cast<int>(fds_.size()); }
  // How many the window has hung up on so far.
  int HungUp() const {
    int n = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      char c;
      // A poll with zero timeout followed by a recv of 0 bytes marks a hang-up; a connection that
      // is still open counts as not hung up.
      n += poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    return n;
  }
  void Close() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

// CPU seconds (user + system) process |pid| has used.
double CpuSeconds(pid_t pid) {
  std::string stat;
  char buffer[1024];
  // Returns -1 when the stat file cannot be opened or read.
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, buffer, sizeof(buffer) - 1) : -1;
  if (fd >= 0) close(fd);
  if (n <= 0) return -1;
  stat.assign(buffer, static_cast<size_t>(n));
  // Fields after the command name, which is in parentheses: state is field 3,
  // utime and stime are fields 14 and 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // utime and stime are in clock ticks, so dividing by _SC_CLK_TCK gives seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// True when the peer's window answers a plain send again, over a connection
// made afresh (thread kOtherId has none to it yet).
bool AnswersAgain(Hwnd hwnd, pid_t pid) {
  return tovu::testing::WaitFor(
      [&] { return OnThread(kOtherId, [&] { return SendMsg(hwnd, peer::kEcho, 0, 0); }) == pid; },
      30000);
}

TEST_F(MsgwinTest, ConnectionsBeyondTheCapAreClosedAndTheWindowKeepsAnswering) {
  Hwnd hwnd = 0;
  auto p = StartServingPeer("Flooded", "f", &hwnd);
  ASSERT_NE(hwnd, 0u);
  const int extra = 20;
  // Asks for 20 connections beyond kMaxConnectionsPerWindow, waiting out the backlog, so all must
  // connect and exactly the last 20 be hung up on.
  ConnectionFlood flood(hwnd, kMaxConnectionsPerWindow + extra, true);
  ASSERT_EQ(flood.connected(), kMaxConnectionsPerWindow + extra);
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return flood.HungUp() >= extra; }, 30000));
  EXPECT_EQ(flood.HungUp(), extra) << "the first connections are kept";
  flood.Close();
  // Once the flood is closed, a fresh connection from kOtherId must be answered with the helper's
  // pid again.
  EXPECT_TRUE(AnswersAgain(hwnd, p->pid()));
}

TEST_F(MsgwinTest, OutOfDescriptorsTheWindowPausesInsteadOfSpinning) {
  Hwnd hwnd = 0;
  auto p = StartServingPeer("Starved", "s", &hwnd);
  ASSERT_NE(hwnd, 0u);
  ASSERT_EQ(SendMsg(hwnd, peer::kEcho, 0, 0), p->pid());
  // Leave the peer four descriptors beyond those it holds now.
  int open_now = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(p->pid()) + "/fd").c_str())) {
    while (dirent* e = readdir(dir)) open_now += e->d_name[0] != '.';
    closedir(dir);
  }
  ASSERT_GT(open_now, 0);
  rlimit old_limit{};
  // Only the soft limit drops to open_now + 4; the hard limit is copied from the old one so the
  // old limit can be restored later.
  rlimit limit{static_cast<rlim_t>(open_now + 4), 0};
  ASSERT_EQ(0, prlimit(p->pid(), RLIMIT_NOFILE, nullptr, &old_limit));
  limit.rlim_max = old_limit.rlim_max;
  ASSERT_EQ(0, prlimit(p->pid(), RLIMIT_NOFILE, &limit, nullptr));

  // 30 attempts without waiting; more than 8 must connect so the helper is pushed past its
  // descriptor limit.
  ConnectionFlood flood(hwnd, 30, false);
  ASSERT_GT(flood.connected(), 8);
  // Over one second a spinning listener uses about a second of CPU; a paused
  // one next to nothing.
  const double before = CpuSeconds(p->pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double used = CpuSeconds(p->pid()) - before;
  EXPECT_LT(used, 0.5) << "the listener spins at the descriptor limit";

  flood.Close();
  // The limit is restored before recovery is checked, so the helper can accept again.
  ASSERT_EQ(0, prlimit(p->pid(), RLIMIT_NOFILE, &old_limit, nullptr));
  EXPECT_TRUE(AnswersAgain(hwnd, p->pid()));
}

// Counts the message-window layer's warnings that contain |fragment|.
class WarningCounter {
 public:
  explicit WarningCounter(std::string fragment) : fragment_(std::move(fragment)) {
    // Installs a GLib handler for warnings in the "msgwin" domain; the destructor removes it, so
    // the counter must outlive every warning it is meant to count.
    id_ = g_log_set_handler("msgwin", G_LOG_LEVEL_WARNING, &WarningCounter::OnLog, this);
  }
  ~WarningCounter() { g_log_remove_handler("msgwin", id_); }
  int count() const { return count_.load(); }

 private:
  static void OnLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    auto* self = static_cast<WarningCounter*>(data);
    // A warning counts when its message contains the fragment anywhere; count_ is atomic because
    // any thread that logs may run this.
    if (message && std::string(message).find(self->fragment_) != std::string::npos) ++self->count_;
  }
  std::string fragment_;
  guint id_ = 0;
  std::atomic<int> count_{0};
};

TEST_F(MsgwinTest, LocalOnlyMessagesAreRefusedFromOtherProcessesOnly) {
  Inbox inbox;
  std::promise<WPARAM> first_post;
  ScopedWindow mine = MakeWindow("Mine", "m", &inbox, [&](Hwnd, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg != peer::kBack) return 0;
    if (w >= 100) first_post.set_value(w);
    return static_cast<LRESULT>(w * 2);
  });
  // Only a window of this process can be given a list: handle 0 and the helper's window are
  // refused.
  ASSERT_TRUE(SetLocalOnlyMessages(mine, {peer::kBack}));
  EXPECT_FALSE(SetLocalOnlyMessages(0, {peer::kBack}));
  Hwnd theirs = 0;
  auto p = StartServingPeer("Peer", "p", &theirs);
  ASSERT_NE(theirs, 0u);
  EXPECT_FALSE(SetLocalOnlyMessages(theirs, {peer::kBack})) << "only windows of this process";

  WarningCounter refusals("refused local-only message");
  // A send from the peer is answered 0 without the procedure (the peer adds 1).
  EXPECT_EQ(SendMsg(theirs, peer::kSendBack, mine, 5), 1);
  // A post from the peer is dropped: the next one, sent once the list is
  // empty again, is the first to arrive on the same connection. The send
  // after the post is handled after it, so the list changes only then.
  EXPECT_EQ(SendMsg(theirs, peer::kPostBack, mine, 100), 1);
  EXPECT_EQ(SendMsg(theirs, peer::kSendBack, mine, 6), 1);
  ASSERT_TRUE(SetLocalOnlyMessages(mine, {}));
  EXPECT_EQ(SendMsg(theirs, peer::kPostBack, mine, 101), 1);
  // The post of 100 was dropped, so the first kBack with wParam 100 or more to arrive is 101.
  EXPECT_EQ(first_post.get_future().get(), 101u);
  EXPECT_EQ(refusals.count(), 1) << "logged once per peer";

  // Within the process, from any thread, the messages still arrive.
  ASSERT_TRUE(SetLocalOnlyMessages(mine, {peer::kBack}));
  // Inside this process the list does not apply: 7 yields 14 from kOtherId and 8 yields 16 from
  // the owner thread.
  EXPECT_EQ(OnThread(kOtherId, [&] { return SendMsg(mine, peer::kBack, 7, 0); }), 14);
  EXPECT_EQ(OnThread(kOwnerId, [&] { return SendMsg(mine, peer::kBack, 8, 0); }), 16);
  // Three kBack calls ran the procedure, the post of 101 and the two local sends; the refused ones
  // never did.
  EXPECT_EQ(inbox.Count(peer::kBack), 3u);
}

TEST_F(MsgwinTest, VanishedAndKilledWindowsAreGone) {
  Hwnd hwnd = 0;
  auto p = StartServingPeer("Doomed", "d", &hwnd);
  ASSERT_NE(hwnd, 0u);
  ASSERT_EQ(FindMsgWindow("Doomed", "d"), hwnd);
  p->Kill();
  // The killed process left its files; nobody finds it any more.
  const std::string folder = msgwin_wire::RuntimeFolderPath();
  struct stat st;
  // SIGKILL leaves the helper's info file behind.
  EXPECT_EQ(stat(msgwin_wire::InfoPath(folder, hwnd).c_str(), &st), 0);
  EXPECT_EQ(SendMsg(hwnd, peer::kEcho, 0, 0), 0);
  EXPECT_FALSE(PostMsg(hwnd, peer::kEcho, 0, 0));
  EXPECT_EQ(FindMsgWindow("Doomed", "d"), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
  // After the failed calls above, both the info and socket files of the dead window must be gone.
  EXPECT_NE(stat(msgwin_wire::InfoPath(folder, hwnd).c_str(), &st), 0);
  EXPECT_NE(stat(msgwin_wire::SocketPath(folder, hwnd).c_str(), &st), 0);
  // A handle nobody ever had.
  EXPECT_EQ(SendMsg(0x7FFFFFF0, peer::kEcho, 0, 0), 0);
  EXPECT_FALSE(IsWindow(0x7FFFFFF0));
}

TEST_F(MsgwinTest, APeerThatExitsDuringASendYieldsZero) {
  Hwnd hwnd = 0;
  auto p = StartServingPeer("Quitter", "q", &hwnd);
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(SendMsg(hwnd, peer::kEcho, 0, 0), p->pid());  // connection now cached
  // The helper exits with status 3 during this send, which yields 0, and its window can no longer
  // be found.
  EXPECT_EQ(SendMsg(hwnd, peer::kDieMidSend, 0, 0), 0);
  EXPECT_EQ(p->Wait(), 3);
  EXPECT_EQ(FindMsgWindow("Quitter", "q"), 0u);
}

TEST_F(MsgwinTest, AnotherUserIsRefused) {
  // Running a helper as another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  Inbox inbox;
  ScopedWindow mine = MakeWindow("Guarded", "g", &inbox);
  ASSERT_NE(mine, 0u);
  {
    SCOPED_TRACE("a process of another user cannot reach the folder");
    Peer p({"foreign", "setuid", std::to_string(mine.get())});
    // A helper running as another user must fail to find, post to or send to the window.
    EXPECT_EQ(p.ReadLine(), "find=0 post=0 send=0");
    EXPECT_EQ(p.Wait(), 0);
  }
  {
    SCOPED_TRACE("a process that reaches the socket is turned away by its credentials");
    Peer p({"foreign", "euid", std::to_string(mine.get())});
    // A helper that reaches the socket must fail the library post, connect the raw socket, and get
    // no reply.
    EXPECT_EQ(p.ReadLine(), "library_post=0 connected=1 replied=0");
    EXPECT_EQ(p.Wait(), 0);
  }
  // The window still answers its own user with 1 + 1 = 2, and no kBack from either helper reached
  // it.
  EXPECT_EQ(SendMsg(mine, kPing, 1, 0), 2);  // still serving its own user
  EXPECT_EQ(inbox.Count(peer::kBack), 0u);
}

}  // namespace
}  // namespace tovu::platform
