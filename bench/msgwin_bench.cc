// A 4124-byte kWmCopyData round trip (request plus nested answer, as the
// account service protocol does it) against a raw SOCK_SEQPACKET ping-pong
// of the same bytes, both with another process.
//
//   msgwin_bench [--benchmark_...]
//
// Prints the median of each and their ratio. Run it on an otherwise quiet
// machine; the release build gives the meaningful figures.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "platform/msgwin/msgwin.h"
#include "taskkit/thread.h"

namespace {

using namespace tovu::platform;

constexpr uint32_t kRecordSize = 4124;
constexpr char kServiceClass[] = "tovuvip";
constexpr char kServiceTitle[] = "msgwin bench service";

int g_raw_fd = -1;
Hwnd g_service = 0;
Hwnd g_reply = 0;
int g_answers = 0;

// The service process: answers every request with a nested kWmCopyData of
// the same size, like the account summary answer.
[[noreturn]] void RunService() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  tovu::taskkit::RegisterCurrentThread(0, "MainThread");
  Hwnd self = 0;
  std::vector<unsigned char> answer(kRecordSize);
  self = CreateMessageWindow(kServiceClass, kServiceTitle,
                             [&](Hwnd, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
                               if (msg != kWmCopyData) return 0;
                               const auto* cds = reinterpret_cast<const CopyDataStruct*>(lparam);
                               answer.assign(static_cast<const unsigned char*>(cds->lpData),
                                             static_cast<const unsigned char*>(cds->lpData) +
                                                 cds->cbData);
                               CopyDataStruct out{cds->dwData, cds->cbData, answer.data()};
                               return SendMsg(static_cast<Hwnd>(wparam), kWmCopyData, self,
                                                  reinterpret_cast<LPARAM>(&out));
                             });
  if (!self) _exit(1);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

// The raw baseline's echo process.
[[noreturn]] void RunEcho(int fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<char> buffer(kRecordSize + 1);
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) _exit(0);
    send(fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
  }
}

void BM_RawSocketPingPong(benchmark::State& state) {
  std::vector<char> record(kRecordSize, 'r'), back(kRecordSize + 1);
  for (auto _ : state) {
    send(g_raw_fd, record.data(), record.size(), MSG_NOSIGNAL);
    if (recv(g_raw_fd, back.data(), back.size(), 0) != static_cast<ssize_t>(kRecordSize)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
}

void BM_CopyDataWithNestedAnswer(benchmark::State& state) {
  std::vector<unsigned char> record(kRecordSize, 'm');
  CopyDataStruct cds{1, kRecordSize, record.data()};
  for (auto _ : state) {
    const int before = g_answers;
    LRESULT result = SendMsg(g_service, kWmCopyData, g_reply, reinterpret_cast<LPARAM>(&cds));
    if (result != 1 || g_answers != before + 1) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}

BENCHMARK(BM_RawSocketPingPong)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyDataWithNestedAnswer)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the medians to print their ratio after the run.

}  // namespace

int main(int argc, char** argv) {
  // Children first, while this process has no threads.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  if (fork() == 0) {
    close(pair[0]);
    RunEcho(pair[1]);
  }
  close(pair[1]);
  g_raw_fd = pair[0];
  if (fork() == 0) RunService();

  tovu::taskkit::RegisterCurrentThread(0, "MainThread");
  g_reply = CreateMessageWindow("{1014495A-AA46-418D-8DE3-B337D584AE80}cc", "STATIC",
                                [](Hwnd, UINT msg, WPARAM, LPARAM lparam) -> LRESULT {
                                  if (msg != kWmCopyData) return 0;
                                  const auto* cds = reinterpret_cast<const CopyDataStruct*>(lparam);
                                  if (cds->cbData == kRecordSize) ++g_answers;
                                  return 1;
                                });
  for (int i = 0; i < 5000 && !g_service; ++i) {
    g_service = FindMsgWindow(kServiceClass, kServiceTitle);
    if (!g_service) g_usleep(1000);
  }
  if (!g_reply || !g_service) {
    std::fprintf(stderr, "service window did not come up\n");
    return 1;
  }

  auto medians = tovu::bench::RunBenchmarksForMedians(&argc, argv);
  tovu::bench::PrintRatio("raw ping-pong", medians["BM_RawSocketPingPong"], "WM_COPYDATA round trip",
                          medians["BM_CopyDataWithNestedAnswer"], "ratio <= 3, round trip < 100 us");
  close(g_raw_fd);
  DestroyWindow(g_reply);
  return 0;
}
