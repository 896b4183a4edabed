// Test peer for the hub's window: from its own process, posts every message
// number of a range with random parameters, sends the listed ones too,
// then asks the window whether it still answers.
//
//   hub_message_flood_peer <hwnd> <first> <last> <seed> [skip,...] [--send=n,...]
//
// Numbers are decimal or 0x-hex. Prints "answered=<0|1>" and exits 0 when
// the window answered the final query, 1 when it did not.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "taskkit/thread.h"

namespace {

using namespace tovu::platform;

std::vector<UINT> NumberList(const std::string& text) {
  std::vector<UINT> numbers;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) numbers.push_back(static_cast<UINT>(std::stoul(item, nullptr, 0)));
  return numbers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: hub_message_flood_peer <hwnd> <first> <last> <seed> [skip,...] "
                 "[--send=n,...]\n");
    return 2;
  }
  if (!tovu::taskkit::RegisterCurrentThread(0, "MainThread")) return 2;
  const auto target = static_cast<Hwnd>(std::stoul(argv[1], nullptr, 0));
  const auto first = static_cast<UINT>(std::stoul(argv[2], nullptr, 0));
  const auto last = static_cast<UINT>(std::stoul(argv[3], nullptr, 0));
  std::mt19937_64 random(std::stoull(argv[4], nullptr, 0));
  std::set<UINT> skip;
  std::vector<UINT> sends;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--send=", 0) == 0) {
      sends = NumberList(arg.substr(7));
    } else {
      for (UINT n : NumberList(arg)) skip.insert(n);
    }
  }
  for (UINT msg = first; msg <= last && msg >= first; ++msg) {
    if (skip.count(msg)) continue;
    PostMsg(target, msg, static_cast<WPARAM>(random()), static_cast<LPARAM>(random()));
  }
  for (UINT msg : sends) {
    LRESULT ignored = 0;
    SendMsgTimeout(target, msg, static_cast<WPARAM>(random()), static_cast<LPARAM>(random()),
                   30000, &ignored);
  }
  LRESULT iconic = 0;
  const bool answered = SendMsgTimeout(target, kWmTovuQueryIconic, 0, 0, 60000, &iconic);
  std::printf("answered=%d\n", answered ? 1 : 0);
  return answered ? 0 : 1;
}
