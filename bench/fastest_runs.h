// Benchmarks that compare: on a shared machine a single run of each says more about the
// neighbours than about the code, so every benchmark runs in short repetitions, interleaved at
// random with the others', and the ratios take each one's fastest repetition.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace qvbench {

constexpr int kRepetitions = 20;
constexpr double kRepetitionTime = 0.05;   // seconds

inline double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline void measured(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)
        ->MinTime(kRepetitionTime)
        ->ComputeStatistics("min", fastest)
        ->DisplayAggregatesOnly(true);
}

// Keeps each benchmark's fastest repetition for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Only the aggregates reach the console; the "min" one is the fastest repetition.
        for (const Run& r : runs) {
            bool fastestRun = r.run_type == Run::RT_Iteration || r.aggregate_name == "min";
            if (!r.iterations || r.error_occurred || !fastestRun) continue;
            const std::string& name = r.run_name.function_name;
            double t = r.GetAdjustedRealTime();
            auto found = times.find(name);
            if (found == times.end() || t < found->second) {
                times[name] = t;
                for (const auto& [key, counter] : r.counters) counters[name][key] = counter.value;
            }
        }
    }
    std::map<std::string, double> times;                                  // ns
    std::map<std::string, std::map<std::string, double>> counters;         // of the fastest run
};

// Runs the benchmarks the command line selects, interleaved unless a later
// --benchmark_enable_random_interleaving=false turns it off, into the reporter.
inline void runInterleaved(int argc, char** argv, RatioReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace qvbench
