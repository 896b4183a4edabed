// Helper process for msgwin_test: a peer window in a process of its own.
//
//   msgwin_test_peer serve <class> <title>   prints its handle, serves until kWmClose
//   msgwin_test_peer foreign setuid <hwnd>   as uid 65534: find, post and send
//   msgwin_test_peer foreign euid <hwnd>     as euid 65534 (files still reachable):
//                                       raw frames straight to the socket
// The foreign modes change user ids and live in msgwin_test_peer_linux.cc.
#include <unistd.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "platform/msgwin/msgwin_test_peer_foreign.h"
#include "platform/msgwin/msgwin_test_peer.h"
#include "taskkit/thread.h"

namespace {

using namespace tovu::platform;
namespace peer = tovu::platform::test_peer;

int Serve(const std::string& class_name, const std::string& title) {
  if (!tovu::taskkit::RegisterCurrentThread(0, "MainThread")) return 2;
  const std::thread::id main_thread = std::this_thread::get_id();
  bool quit = false;
  LRESULT post_sum = 0;
  Hwnd self = 0;
  self = CreateMessageWindow(class_name, title, [&](Hwnd hwnd, UINT msg, WPARAM wparam,
                                                    LPARAM lparam) -> LRESULT {
    if (std::this_thread::get_id() != main_thread) std::abort();
    switch (msg) {
      case peer::kEcho:
        return getpid();
      case peer::kRecordPost:
        post_sum += static_cast<LRESULT>(wparam);
        return 0;
      case peer::kQueryPostSum:
        return post_sum;
      case peer::kDieMidSend:
        _exit(3);
      case peer::kSendBack:
        return SendMsg(static_cast<Hwnd>(wparam), peer::kBack, static_cast<WPARAM>(lparam), 0) + 1;
      case peer::kPostBack:
        return PostMsg(static_cast<Hwnd>(wparam), peer::kBack, static_cast<WPARAM>(lparam), 0);
      case peer::kRename:
        return SetMsgWindowText(hwnd, "renamed");
      case kWmCopyData: {
        const auto* request = reinterpret_cast<const CopyDataStruct*>(lparam);
        std::vector<unsigned char> answer(request->cbData);
        const auto* bytes = static_cast<const unsigned char*>(request->lpData);
        for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = bytes[i] ^ peer::kAnswerMask;
        CopyDataStruct reply{request->dwData, request->cbData, answer.data()};
        return SendMsg(static_cast<Hwnd>(wparam), kWmCopyData, self,
                           reinterpret_cast<LPARAM>(&reply));
      }
      case kWmClose:
        DestroyWindow(hwnd);
        quit = true;
        return 0;
    }
    return 0;
  });
  if (!self) return 2;
  std::printf("%u\n", self);
  std::fflush(stdout);
  while (!quit) g_main_context_iteration(nullptr, TRUE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "serve") return Serve(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "foreign") {
    const int code = tovu::platform::test_peer::RunForeign(argv[2], static_cast<Hwnd>(std::stoul(argv[3])));
    // A process that changed its uid cannot be inspected by the leak checker
    // at exit; skip the exit handlers.
    std::fflush(stdout);
    _exit(code);
  }
  std::fprintf(stderr, "usage: msgwin_test_peer serve <class> <title> | foreign setuid|euid <hwnd>\n");
  return 2;
}
