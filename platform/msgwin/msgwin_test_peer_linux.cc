// The foreign modes of msgwin_test_peer (see msgwin_test_peer_foreign.h).
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/msgwin/msgwin_test_peer_foreign.h"
#include "platform/msgwin/msgwin_test_peer.h"
#include "platform/msgwin/msgwin_wire.h"

namespace tovu::platform::test_peer {
namespace {

// Raw frames to the window's socket: a post, then a send whose reply must
// never come.
int ForeignRaw(Hwnd target) {
  const std::string path =
      msgwin_wire::SocketPath(msgwin_wire::RuntimeFolderPath(), target);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  bool replied = false;
  if (connected) {
    msgwin_wire::FrameHeader h{};
    h.magic = msgwin_wire::kFrameMagic;
    h.version = msgwin_wire::kFrameVersion;
    h.kind = msgwin_wire::kPost;
    h.target = target;
    h.msg = kBack;
    h.wparam = 1000;
    send(fd, &h, sizeof(h), MSG_NOSIGNAL);
    h.kind = msgwin_wire::kSend;
    h.seq = 1;
    send(fd, &h, sizeof(h), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    replied = poll(&p, 1, 5000) > 0 && recv(fd, buffer, sizeof(buffer), 0) > 0;
  }
  std::printf("connected=%d replied=%d\n", connected, replied);
  return 0;
}

}  // namespace

int RunForeign(const std::string& how, Hwnd target) {
  if (how == "setuid") {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    const Hwnd found = FindMsgWindow(std::nullopt, std::nullopt);
    const bool posted = PostMsg(target, kBack, 1000, 0);
    const LRESULT sent = SendMsg(target, kBack, 1000, 0);
    std::printf("find=%u post=%d send=%ld\n", found, posted, static_cast<long>(sent));
    return 0;
  }
  // The effective uid is what the peer credentials show; the file system
  // uid stays root so that the folder and socket stay reachable.
  if (setresuid(65534, 65534, 0) != 0) return 2;
  setfsuid(0);
  const bool library_posted = PostMsg(target, kBack, 1000, 0);
  std::printf("library_post=%d ", library_posted);
  return ForeignRaw(target);
}

}  // namespace tovu::platform::test_peer
