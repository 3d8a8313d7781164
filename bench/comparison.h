// The comparison that ends every benchmark program: for each row, kestrum's
// time, the peer's and their ratio, so that a run speaks for itself and a
// peer that was not built in is named as missing.
//
//   int main(int argc, char **argv) {
//       return kestrum_bench::RunAndCompare(argc, argv, {
//           {"what both do", "BM_Kestrum/64", "BM_Peer/64", "the peer", KESTRUM_BENCH_HAVE_PEER != 0},
//       });
//   }
//
// Benchmarks are named as Google Benchmark lists them
// (--benchmark_list_tests), arguments included. A row may carry a goal, the
// least speed-up (the peer's time / kestrum's) it aims at, {..., true, 1.5}:
// the table then says beside each such row whether the run met it.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrum_bench {

struct Row {
    std::string work;       // what both benchmarks do
    std::string kestrum;    // kestrum's benchmark
    std::string peer;       // the peer's benchmark
    std::string peer_name;  // the peer, as the row names it when it is missing
    bool peer_built;        // false when the program was built without the peer
    double goal = 0;        // the least speed-up aimed at; 0 for none
};

// The tables that RunAndCompare prints: the ratios alone, or also a second
// table of the same rows as speed-ups, for goals written that way round.
enum class Tables { RATIOS, RATIOS_AND_SPEED_UPS };

// Shows the runs as the console reporter does and keeps the real time per
// iteration of each benchmark: the median when it was repeated, else its
// last run.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as Google Benchmark's own reporter.
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) continue;
            const std::string name = run.run_name.str();
            if (!median && medians_.count(name) != 0) continue;
            seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (median) medians_.insert(name);
        }
    }

    // Seconds per iteration of the benchmark, or a negative number when it
    // did not run (filtered out, or it failed).
    double Seconds(const std::string &name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> seconds_;
    std::set<std::string> medians_;
};

// A time in the unit that keeps it between 1 and 1000, to three figures.
inline std::string FormatSeconds(double seconds) {
    static const struct {
        double scale;
        const char *unit;
    } units[] = {{1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
    for (const auto &u : units) {
        if (seconds >= u.scale || u.scale == 1e-9) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3g %s", seconds / u.scale, u.unit);
            return text;
        }
    }
    return "";
}

inline int WorkWidth(const std::vector<Row> &rows) {
    size_t width = 4;
    for (const Row &row : rows) width = row.work.size() > width ? row.work.size() : width;
    return static_cast<int>(width);
}

// Whether a row's run met its goal, as the goal columns print it.
inline const char *GoalMet(const Row &row, double ours, double theirs) {
    if (ours <= 0 || theirs < 0) return "-";
    return theirs / ours >= row.goal ? "yes" : "no";
}

// Prints the rows as a table, after the runs.
inline void PrintComparison(const std::vector<Row> &rows, const RecordingReporter &reporter) {
    const int w = WorkWidth(rows);
    bool goals = false;
    for (const Row &row : rows) goals = goals || row.goal > 0;
    std::printf(
        "\nkestrum against its peers: real time per iteration; ratio = kestrum's time / the peer's "
        "(below 1: kestrum is faster)\n");
    std::printf("%-*s  %10s  %10s  %6s%s\n", w, "work", "kestrum", "peer", "ratio",
                goals ? "     goal  met" : "");
    for (const Row &row : rows) {
        const double ours = reporter.Seconds(row.kestrum);
        const double theirs = row.peer_built ? reporter.Seconds(row.peer) : -1;
        const std::string ours_text = ours >= 0 ? FormatSeconds(ours) : "not run";
        if (!row.peer_built) {
            std::printf("%-*s  %10s  peer missing: built without %s (bench/setup.sh installs it)\n", w,
                        row.work.c_str(), ours_text.c_str(), row.peer_name.c_str());
            continue;
        }
        if (ours < 0 || theirs < 0) {
            std::printf("%-*s  %10s  %10s  %6s", w, row.work.c_str(), ours_text.c_str(),
                        theirs >= 0 ? FormatSeconds(theirs).c_str() : "not run", "-");
        } else {
            std::printf("%-*s  %10s  %10s  %6.2f", w, row.work.c_str(), ours_text.c_str(),
                        FormatSeconds(theirs).c_str(), ours / theirs);
        }
        if (row.goal > 0) {
            std::printf("  <= %4.2f  %s\n", 1 / row.goal, GoalMet(row, ours, theirs));
        } else {
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

// Prints the rows again as speed-ups, the peer's time / kestrum's (above 1:
// kestrum is faster), with each row's goal beside it.
inline void PrintSpeedUps(const std::vector<Row> &rows, const RecordingReporter &reporter) {
    const int w = WorkWidth(rows);
    std::printf("\nspeed-up (peer time / kestrum time; above 1: kestrum is faster)\n");
    std::printf("%-*s  %8s  %7s  %s\n", w, "work", "speed-up", "goal", "met");
    for (const Row &row : rows) {
        const double ours = reporter.Seconds(row.kestrum);
        const double theirs = row.peer_built ? reporter.Seconds(row.peer) : -1;
        char speed_up[16] = "-";
        if (ours > 0 && theirs >= 0) std::snprintf(speed_up, sizeof speed_up, "%.2f", theirs / ours);
        char goal[16] = "";
        if (row.goal > 0) std::snprintf(goal, sizeof goal, ">= %.1f", row.goal);
        std::printf("%-*s  %8s  %7s  %s\n", w, row.work.c_str(), speed_up, goal,
                    row.goal > 0 ? GoalMet(row, ours, theirs) : "");
    }
    std::fflush(stdout);
}

// Runs the benchmarks that the command line selects, then prints the rows.
inline int RunAndCompare(int argc, char **argv, const std::vector<Row> &rows,
                         Tables tables = Tables::RATIOS) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintComparison(rows, reporter);
    if (tables == Tables::RATIOS_AND_SPEED_UPS) PrintSpeedUps(rows, reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kestrum_bench
