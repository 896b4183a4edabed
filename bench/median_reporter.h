// Runs the registered benchmarks with the console output and keeps each
// one's median, so a benchmark can print its figure against the baseline
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tovu::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// Median of each benchmark function by name (microseconds as the
// benchmarks set their unit).
inline std::map<std::string, double> RunBenchmarksForMedians(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.medians;
}

// "median <baseline name> B us, <measured name> M us, ratio M/B (goal)",
// printed only when both ran.
inline void PrintRatio(const char* baseline_name, double baseline, const char* measured_name,
                       double measured, const char* goal) {
  if (baseline <= 0 || measured <= 0) return;
  std::printf("\nmedian %s %.1f us, %s %.1f us, ratio %.2f (goal: %s)\n", baseline_name,
              baseline, measured_name, measured, measured / baseline, goal);
}

}  // namespace tovu::bench
