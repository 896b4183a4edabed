// A stand-in for a suite program in tests: records its arguments (one a line) in
// "<own path>.args" (written whole through a rename), then runs until it is
// terminated.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  std::string path(self, static_cast<size_t>(n));
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? "\n" : "") + std::string(argv[i]);
  std::string temp = path + ".args.tmp";
  if (FILE* f = std::fopen(temp.c_str(), "wb")) {
    std::fwrite(args.data(), 1, args.size(), f);
    std::fclose(f);
    std::rename(temp.c_str(), (path + ".args").c_str());
  }
  std::signal(SIGTERM, SIG_DFL);
  for (;;) pause();
}
