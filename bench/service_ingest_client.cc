// Load for bench/service_ingest.sh: N clients, each on its own kept-alive
// connection, post signed statistics events to one address for a while.
//
//   service_ingest_client <base url> <clients> <seconds> <tag>
//
// Prints "events_ok=<n> errors=<n> seconds=<s> per_second=<n>"; the macs
// of the events are "<tag>-<client>-<n>", so the script can count them in
// the database afterwards.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/text.h"

namespace {

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: service_ingest_client <base url> <clients> <seconds> <tag>\n");
    return 2;
  }
  const std::string url = std::string(argv[1]) + "/api/count/push";
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const std::string tag = argv[4];
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::atomic<long> ok{0}, errors{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
      for (long n = 0; !stop; ++n) {
        const std::string mac = tag + "-" + std::to_string(c) + "-" + std::to_string(n);
        const std::string time = "1700000000";
        const std::string body = R"({"mac":")" + mac + R"(","actype":"bench"})";
        const std::string form = "data=" + tovu::FormEncode(body) + "&sign=" +
                                 tovu::Md5Hex(mac + time + "St4tsSaltTovu2026") + "&time=" + time;
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, form.c_str());
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        (status == 200 ? ok : errors)++;
      }
      curl_easy_cleanup(curl);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("events_ok=%ld errors=%ld seconds=%.1f per_second=%.0f\n", ok.load(), errors.load(), took,
              static_cast<double>(ok.load()) / took);
  curl_global_cleanup();
  return 0;
}
