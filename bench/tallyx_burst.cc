// Burst of usage events: 8 threads call TjFunc 250 times each.
//
//   tallyx_burst <installation folder with Tallyx.dll, Netsling.dll, deploy.ini>
//
// Reports, for Tallyx.dll and for a baseline that starts one detached
// thread per call (what a report per thread would cost the caller): the
// median and longest time a caller spends in one call, the peak thread
// count and the peak resident memory of the process while the burst drains.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using TjFuncPtr = int (*)(const char16_t*, const char16_t*, const char16_t*, int);

long StatusField(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return 0;
}

struct Figures {
  double median_us = 0, p99_us = 0, max_us = 0;
  long peak_threads = 0;
};

template <typename Call>
Figures Burst(Call call, const char* tag) {
  constexpr int kThreads = 8, kPerThread = 250;
  std::vector<std::vector<double>> times(kThreads);
  std::atomic<bool> done{false};
  long peak = 0;
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak, StatusField("Threads:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = std::string(tag) + "-" + std::to_string(t) + "-" + std::to_string(i);
        std::u16string wid(id.begin(), id.end());
        auto start = Clock::now();
        call(wid.c_str());
        times[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  for (auto& t : threads) t.join();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let the work drain
  done = true;
  watcher.join();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  return {all[all.size() / 2], all[all.size() * 99 / 100], all.back(), peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tallyx_burst <installation folder>\n");
    return 2;
  }
  std::string lib = std::string(argv[1]) + "/Tallyx.dll";
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto tj = handle ? reinterpret_cast<TjFuncPtr>(dlsym(handle, "TjFunc")) : nullptr;
  if (!tj) {
    std::fprintf(stderr, "cannot load %s\n", lib.c_str());
    return 1;
  }
  long rss_before = StatusField("VmHWM:");
  Figures ours = Burst([&](const char16_t* id) { tj(u"ads", u"tovu", id, 1); }, "bench");
  long rss_ours = StatusField("VmHWM:");
  // Baseline: the caller starts one detached thread per report, each doing a
  // little work, as a report-per-thread design would.
  Figures base = Burst(
      [](const char16_t* id) {
        std::u16string copy(id);
        std::thread([copy] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }).detach();
      },
      "base");
  std::printf("Tallyx.dll TjFunc:        median %.1f us, p99 %.1f us, max %.1f us per call, peak threads %ld, peak RSS %ld kB (+%ld kB)\n",
              ours.median_us, ours.p99_us, ours.max_us, ours.peak_threads, rss_ours, rss_ours - rss_before);
  std::printf("thread per call baseline: median %.1f us, p99 %.1f us, max %.1f us per call, peak threads %ld\n",
              base.median_us, base.p99_us, base.max_us, base.peak_threads);
  std::printf("ratio (ours / baseline): median %.2f, max %.2f, peak threads %.2f\n",
              ours.median_us / base.median_us, ours.max_us / base.max_us,
              static_cast<double>(ours.peak_threads) / static_cast<double>(base.peak_threads));
  return 0;
}
