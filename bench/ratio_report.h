#pragma once

// The ratios a benchmark program exists for: each is one benchmark's time per iteration over
// another's, both measured in the same run, printed after the runs with its goal. The goal is
// judged on real time; the ratio of this process's CPU times is printed beside it (on a loaded
// machine it shows what a busy scheduler adds, for benchmarks whose work is all in this
// process). A benchmark that failed or did not run leaves its ratios out ("not measured").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qox::bench {

struct Ratio {
  std::string label;
  std::string measured;  // the benchmark's function name, as BENCHMARK registered it
  std::string floor;     // what it is compared with
  double goal = 0;       // the highest ratio allowed; 0 when there is none
  // When set, the ratio of this counter of the two instead of their times (no CPU ratio then).
  std::string counter;
  // Whether the CPU ratio means something: this process's CPU time is the work measured.
  bool cpuInProcess = true;
};

// The console's report, keeping each benchmark's real and CPU time per iteration (the median
// when repetitions give one).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Seconds per iteration.
  struct Times {
    double real = -1;
    double cpu = -1;
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      Times got{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit, {}};
      for (const auto& [counter, value] : run.counters) got.counters[counter] = value.value;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") _medians[name] = got;
      } else if (run.iterations > 0) {
        _times[name] = got;
      }
    }
  }

  // The times of a benchmark that ran, else negative ones.
  Times times(const std::string& name) const {
    if (const auto median = _medians.find(name); median != _medians.end()) return median->second;
    const auto found = _times.find(name);
    return found == _times.end() ? Times{} : found->second;
  }

  void printRatios(const std::vector<Ratio>& ratios) const {
    for (const Ratio& ratio : ratios) {
      const Times measured = times(ratio.measured);
      const Times floor = times(ratio.floor);
      double value = -1;
      if (!ratio.counter.empty()) {
        const auto a = measured.counters.find(ratio.counter);
        const auto b = floor.counters.find(ratio.counter);
        if (a != measured.counters.end() && b != floor.counters.end() && b->second > 0) {
          value = a->second / b->second;
          std::printf("ratio %s: %.2fx (%s %s %.3f / %s %.3f)", ratio.label.c_str(), value,
                      ratio.counter.c_str(), ratio.measured.c_str(), a->second, ratio.floor.c_str(),
                      b->second);
        }
      } else if (measured.real >= 0 && floor.real > 0) {
        value = measured.real / floor.real;
        std::printf("ratio %s: %.2fx (%s %.3f ms / %s %.3f ms", ratio.label.c_str(), value,
                    ratio.measured.c_str(), measured.real * 1e3, ratio.floor.c_str(),
                    floor.real * 1e3);
        if (ratio.cpuInProcess && floor.cpu > 0) {
          std::printf("; CPU %.2fx", measured.cpu / floor.cpu);
        }
        std::printf(")");
      }
      if (value < 0) {
        std::printf("ratio %s: not measured\n", ratio.label.c_str());
        continue;
      }
      if (ratio.goal > 0) {
        std::printf(", goal <= %.2fx: %s", ratio.goal, value <= ratio.goal ? "met" : "missed");
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, Times> _times;
  std::map<std::string, Times> _medians;
};

// Runs the benchmarks the command line selects, then prints the ratios. Unless the command line
// says otherwise, each benchmark runs `repetitions` times, the repetitions of all of them
// interleaved at random, so that a change in the machine's load falls on both sides of a ratio.
// `after`, when given, prints what else the program reports from the runs' figures.
inline void runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                          int repetitions = 5,
                          const std::function<void(const RatioReporter&)>& after = {}) {
  std::vector<std::string> defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
  std::vector<char*> arguments(argv, argv + argc);
  for (std::string& option : defaults) {
    const std::string name = option.substr(0, option.find('='));
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind(name, 0) == 0;
    if (!given) arguments.push_back(option.data());
  }
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  argv = arguments.data();
  argc = count;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(ratios);
  if (after) after(reporter);
  std::fflush(stdout);
  benchmark::Shutdown();
}

}  // namespace qox::bench
