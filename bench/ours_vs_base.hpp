#pragma once

// Runs the two Google Benchmark functions BM_ours and BM_base of a benchmark program (each
// counting its items per second) and prints one line
//   bench NAME ours=X base=Y unit=U ratio=X/Y
// from the median of their repetitions. Their repetitions run interleaved in random order, so
// that a change in the machine's load during the run falls on both sides alike (a flag given
// on the command line overrides this).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvanes::bench {

class MedianReporter : public benchmark::BenchmarkReporter {
 public:
  explicit MedianReporter(const char* name) : name_(name) {}

  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "bench %s: %s failed: %s\n", name_, run.benchmark_name().c_str(),
                     run.error_message.c_str());
        std::exit(1);
      }
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      if (run.run_name.function_name == "BM_ours") ours = it->second.value;
      if (run.run_name.function_name == "BM_base") base = it->second.value;
    }
  }

  double ours = 0;
  double base = 0;

 private:
  const char* name_;
};

inline int run_ours_against_base(const char* name, const char* unit, int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 1;
  MedianReporter reporter(name);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.ours <= 0 || reporter.base <= 0) {
    std::fprintf(stderr, "bench %s: no result (filtered out?)\n", name);
    return 1;
  }
  std::printf("bench %s ours=%.0f base=%.0f unit=%s ratio=%.2f\n", name, reporter.ours, reporter.base, unit,
              reporter.ours / reporter.base);
  return 0;
}

}  // namespace corvanes::bench
