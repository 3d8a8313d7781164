// INI documents against three peers in one run: load, read every key once,
// change one key and save, on generated files of 1,000 to 1,000,000 keys,
// 100 to a section. inih only parses (it keeps nothing, so it is the floor
// of reading the file); SimpleIni and GLib's GKeyFile load, look up, set and
// save to the file as kestrum does.
//
// Each round trip runs on files of range(0) keys in two styles (range(1)):
// the plain one of headers and "key=value" lines (0), and one written as
// people write such files, with comments, blank lines and spaces around "="
// (1). bench/plot_round_trip.sh draws their time per key.
//
// More benchmarks time kestrum's parts alone on the files of 100,000 keys:
// the load (with its bytes per second, beside a plain read of the whole
// file), the load with one change and the save, and the read of every key
// at 10,000 and 100,000 keys.
//
// Peak memory is not a Google Benchmark figure: `ini_document_bench --peak`
// runs each round trip of 100,000 keys once in a child process of its own
// and prints how far the child's peak resident size (getrusage, ru_maxrss)
// rose above what it started with, and kestrum's rise against GKeyFile's.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if KESTRUM_BENCH_HAVE_INIH
#include <ini.h>
#endif
#if KESTRUM_BENCH_HAVE_GLIB_2_0
#include <glib.h>
#endif
#if KESTRUM_BENCH_HAVE_SIMPLEINI_H
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wextra"
#define SI_NO_CONVERSION   // bytes as they stand, as kestrum keeps them
#define SI_IMPLEMENTATION  // the templates' bodies, in this one program
#include <SimpleIni.h>
#pragma GCC diagnostic pop
#endif

#include "ini_corpus.h"

#include "comparison.h"

namespace {

constexpr int kKeysPerSection = 100;
constexpr int kFullKeys = 100000;
constexpr int kSmallKeys = 1000;

// The value that a round trip sets, the other one of two each time, so that
// every save writes a change: a document whose key already holds the value
// has nothing to save, and the peers would save all the same.
const char *NextChanged() {
    static int64_t round = 0;
    return round++ % 2 == 0 ? "changed" : "changed again";
}

using kestrum_bench::Corpus;

using kestrum_bench::CorpusStyle;

// The file of that many keys in that style, written once and kept for the
// whole run.
const Corpus &CorpusOf(int keys, CorpusStyle style = CorpusStyle::PLAIN) {
    static std::map<std::pair<int, CorpusStyle>, std::unique_ptr<Corpus>> corpora;
    std::unique_ptr<Corpus> &corpus = corpora[{keys, style}];
    if (!corpus) corpus = std::make_unique<Corpus>(keys, kKeysPerSection, style);
    return *corpus;
}

CorpusStyle StyleOf(int64_t range) { return range == 0 ? CorpusStyle::PLAIN : CorpusStyle::COMMENTED; }

// range(0) of a round trip: the keys in the file; range(1): which style.
const Corpus &RoundTripCorpus(const benchmark::State &state) {
    return CorpusOf(static_cast<int>(state.range(0)), StyleOf(state.range(1)));
}

bool KestrumReadAll(MIniDocument *document, const Corpus &corpus, int64_t *bytes) {
    char value[64];
    return corpus.ReadEveryKey([&](const char *section, const char *key) {
        MIniItem item{section, key, value, INI_ITEM_STRING, sizeof(value)};
        if (MIniReadS(document, &item) != 1) return false;
        *bytes += item.size;
        return true;
    });
}

bool KestrumRoundTrip(const Corpus &corpus, const char *path) {
    MIniDocument *document = MIniStartS(path);
    if (document == nullptr) return false;
    int64_t bytes = 0;
    bool read = KestrumReadAll(document, corpus, &bytes);
    MIniItem change{corpus.changed_section(), corpus.changed_key(), const_cast<char *>(NextChanged()),
                    INI_ITEM_STRING, 1};
    bool written = MIniWriteS(document, &change) == 1;
    MIniEndS(document);
    benchmark::DoNotOptimize(bytes);
    return read && written;
}

#if KESTRUM_BENCH_HAVE_INIH
int CountValue(void *user, const char *, const char *, const char *value) {
    *static_cast<size_t *>(user) += strlen(value);
    return 1;
}

bool InihParse(const Corpus &, const char *path) {
    size_t bytes = 0;
    bool parsed = ini_parse(path, CountValue, &bytes) == 0;
    benchmark::DoNotOptimize(bytes);
    return parsed;
}
#endif

#if KESTRUM_BENCH_HAVE_SIMPLEINI_H
bool SimpleIniRoundTrip(const Corpus &corpus, const char *path) {
    CSimpleIniA ini;
    if (ini.LoadFile(path) != SI_OK) return false;
    size_t bytes = 0;
    bool read = corpus.ReadEveryKey([&](const char *section, const char *key) {
        const char *value = ini.GetValue(section, key, nullptr);
        if (value == nullptr) return false;
        bytes += strlen(value);
        return true;
    });
    benchmark::DoNotOptimize(bytes);
    return read && ini.SetValue(corpus.changed_section(), corpus.changed_key(), NextChanged()) >= 0 &&
           ini.SaveFile(path) == SI_OK;
}
#endif

#if KESTRUM_BENCH_HAVE_GLIB_2_0
bool KeyFileRoundTrip(const Corpus &corpus, const char *path) {
    GKeyFile *file = g_key_file_new();
    bool ok = g_key_file_load_from_file(file, path, G_KEY_FILE_KEEP_COMMENTS, nullptr);
    size_t bytes = 0;
    ok = ok && kestrum_bench::KeyFileReadEveryKey(file, corpus, &bytes);
    benchmark::DoNotOptimize(bytes);
    if (ok) {
        g_key_file_set_string(file, corpus.changed_section(), corpus.changed_key(), NextChanged());
        ok = g_key_file_save_to_file(file, path, nullptr);
    }
    g_key_file_free(file);
    return ok;
}
#endif

using RoundTrip = bool (*)(const Corpus &, const char *);

void Run(benchmark::State &state, RoundTrip round_trip) {
    const Corpus &corpus = RoundTripCorpus(state);
    const char *path = corpus.Fresh();
    for (auto _ : state) {
        if (!round_trip(corpus, path)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * corpus.keys());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * corpus.bytes());
}

// The round trips' files: {keys, style}, 1,000 to 1,000,000 keys, each in
// both styles, so that the time per key can be drawn against the size.
void RoundTripFiles(benchmark::internal::Benchmark *benchmark) {
    for (int keys = kSmallKeys; keys <= 10 * kFullKeys; keys *= 10) {
        benchmark->Args({keys, 0})->Args({keys, 1});
    }
    benchmark->Unit(benchmark::kMillisecond);
}

void BM_KestrumRoundTrip(benchmark::State &state) { Run(state, KestrumRoundTrip); }
BENCHMARK(BM_KestrumRoundTrip)->Apply(RoundTripFiles);

#if KESTRUM_BENCH_HAVE_INIH
void BM_InihParse(benchmark::State &state) { Run(state, InihParse); }
BENCHMARK(BM_InihParse)->Args({kFullKeys, 0})->Args({kFullKeys, 1})->Unit(benchmark::kMillisecond);
#endif

#if KESTRUM_BENCH_HAVE_SIMPLEINI_H
void BM_SimpleIniRoundTrip(benchmark::State &state) { Run(state, SimpleIniRoundTrip); }
BENCHMARK(BM_SimpleIniRoundTrip)->Apply(RoundTripFiles);
#endif

#if KESTRUM_BENCH_HAVE_GLIB_2_0
void BM_GKeyFileRoundTrip(benchmark::State &state) { Run(state, KeyFileRoundTrip); }
BENCHMARK(BM_GKeyFileRoundTrip)->Apply(RoundTripFiles);
#endif

// Load and release, without edits: the file is read and nothing written.
// Its bytes per second are the load's speed.
void BM_KestrumLoad(benchmark::State &state) {
    const Corpus &corpus = RoundTripCorpus(state);
    const char *path = corpus.Fresh();
    for (auto _ : state) {
        MIniDocument *document = MIniStartS(path);
        if (document == nullptr) {
            state.SkipWithError("load failed");
            break;
        }
        MIniEndS(document);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * corpus.keys());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * corpus.bytes());
}
BENCHMARK(BM_KestrumLoad)->Args({kFullKeys, 0})->Args({kFullKeys, 1})->Unit(benchmark::kMillisecond);

// The floor under any load: the file read into memory whole, with read(2),
// from the page cache.
void BM_ReadWholeFile(benchmark::State &state) {
    const Corpus &corpus = RoundTripCorpus(state);
    const char *path = corpus.Fresh();
    std::vector<char> text(static_cast<size_t>(corpus.bytes()));
    for (auto _ : state) {
        FILE *file = fopen(path, "rb");
        const bool read = file != nullptr && fread(text.data(), 1, text.size(), file) == text.size();
        if (file != nullptr) fclose(file);
        if (!read) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * corpus.bytes());
}
BENCHMARK(BM_ReadWholeFile)->Args({kFullKeys, 0})->Args({kFullKeys, 1})->Unit(benchmark::kMillisecond);

// The round trip without the reads: what the one pass of the save costs.
bool KestrumChangeOne(const Corpus &corpus, const char *path) {
    MIniDocument *document = MIniStartS(path);
    if (document == nullptr) return false;
    MIniItem change{corpus.changed_section(), corpus.changed_key(), const_cast<char *>(NextChanged()),
                    INI_ITEM_STRING, 1};
    bool written = MIniWriteS(document, &change) == 1;
    MIniEndS(document);
    return written;
}

void BM_KestrumLoadChangeSave(benchmark::State &state) { Run(state, KestrumChangeOne); }
BENCHMARK(BM_KestrumLoadChangeSave)
    ->Args({kFullKeys, 0})
    ->Args({kFullKeys, 1})
    ->Unit(benchmark::kMillisecond);

// range(0): keys in the file. Reads every key of a document loaded once.
void BM_KestrumReadEveryKey(benchmark::State &state) {
    const Corpus &corpus = CorpusOf(static_cast<int>(state.range(0)));
    MIniDocument *document = MIniStartS(corpus.Fresh());
    for (auto _ : state) {
        int64_t bytes = 0;
        if (!KestrumReadAll(document, corpus, &bytes)) {
            state.SkipWithError("key not found");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
    MIniEndS(document);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * corpus.keys());
}
BENCHMARK(BM_KestrumReadEveryKey)->Arg(kFullKeys / 10)->Arg(kFullKeys)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Peak memory
// ---------------------------------------------------------------------------

// The most kestrum's peak may rise, against GKeyFile's.
constexpr double kPeakGoal = 0.25;

// Runs one round trip in a child and returns its peak's rise in KiB.
long MeasurePeak(CorpusStyle style, RoundTrip round_trip) {
    const Corpus &corpus = CorpusOf(kFullKeys, style);
    const char *path = corpus.Fresh();
    return kestrum_bench::PeakRise([&] { return round_trip(corpus, path); });
}

void MeasurePeaks() {
    const struct {
        const char *name;
        RoundTrip round_trip;
    } libraries[] = {
        {"kestrum round trip", KestrumRoundTrip},
#if KESTRUM_BENCH_HAVE_INIH
        {"inih parse", InihParse},
#endif
#if KESTRUM_BENCH_HAVE_SIMPLEINI_H
        {"SimpleIni round trip", SimpleIniRoundTrip},
#endif
#if KESTRUM_BENCH_HAVE_GLIB_2_0
        {"GKeyFile round trip", KeyFileRoundTrip},
#endif
    };
    printf("peak resident size's rise during one round trip of 100,000 keys, KiB\n");
    printf("%-22s %10s %10s\n", "", "plain", "commented");
    long kestrum[2] = {-1, -1};
    long gkeyfile[2] = {-1, -1};
    for (const auto &library : libraries) {
        long rise[2];
        for (int style = 0; style < 2; ++style) {
            rise[style] = MeasurePeak(StyleOf(style), library.round_trip);
            if (library.round_trip == KestrumRoundTrip) kestrum[style] = rise[style];
            if (strncmp(library.name, "GKeyFile", 8) == 0) gkeyfile[style] = rise[style];
        }
        printf("%-22s %10ld %10ld%s\n", library.name, rise[0], rise[1],
               rise[0] < 0 || rise[1] < 0 ? "  (failed)" : "");
    }
    if (gkeyfile[0] > 0 && gkeyfile[1] > 0) {
        const double ratio[2] = {static_cast<double>(kestrum[0]) / gkeyfile[0],
                                 static_cast<double>(kestrum[1]) / gkeyfile[1]};
        printf("%-22s %10.2f %10.2f   goal <= %.2f: %s\n", "ratio, vs GKeyFile", ratio[0], ratio[1],
               kPeakGoal, ratio[0] <= kPeakGoal && ratio[1] <= kPeakGoal ? "met" : "not met");
    }
    fflush(stdout);
}

// The rows' names: the round trip of a file, and so on.
std::string Named(const char *benchmark, int keys, int style) {
    return std::string(benchmark) + "/" + std::to_string(keys) + "/" + std::to_string(style);
}

std::vector<kestrum_bench::Row> Rows() {
    const bool simple_ini = KESTRUM_BENCH_HAVE_SIMPLEINI_H != 0;
    const bool glib = KESTRUM_BENCH_HAVE_GLIB_2_0 != 0;
    const bool inih = KESTRUM_BENCH_HAVE_INIH != 0;
    std::vector<kestrum_bench::Row> rows;
    for (int style = 0; style < 2; ++style) {
        const std::string file = style == 0 ? "" : "commented file: ";
        rows.push_back({file + "load of 100,000 keys, vs inih's parse only",
                        Named("BM_KestrumLoad", kFullKeys, style), Named("BM_InihParse", kFullKeys, style),
                        "inih", inih});
        rows.push_back({file + "load of 100,000 keys, vs reading the file whole",
                        Named("BM_KestrumLoad", kFullKeys, style),
                        Named("BM_ReadWholeFile", kFullKeys, style), "", true});
    }
    // The least speed-ups over GKeyFile aimed at, by the file's keys.
    const struct {
        int keys;
        double gkeyfile;
        double simple_ini;
    } goals[] = {{kSmallKeys, 2.5, 1.5}, {10 * kSmallKeys, 4, 0}, {kFullKeys, 5, 0}, {10 * kFullKeys, 7, 0}};
    for (const auto &goal : goals) {
        for (int style = 0; style < 2; ++style) {
            char work[96];
            snprintf(work, sizeof work, "%sround trip of %d keys, vs ",
                     style == 0 ? "" : "commented file: ", goal.keys);
            const std::string ours = Named("BM_KestrumRoundTrip", goal.keys, style);
            rows.push_back({std::string(work) + "GKeyFile", ours,
                            Named("BM_GKeyFileRoundTrip", goal.keys, style), "GLib", glib, goal.gkeyfile});
            rows.push_back({std::string(work) + "SimpleIni", ours,
                            Named("BM_SimpleIniRoundTrip", goal.keys, style), "SimpleIni", simple_ini,
                            goal.simple_ini});
        }
    }
    return rows;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--peak") == 0) {
        MeasurePeaks();
        return 0;
    }
    return kestrum_bench::RunAndCompare(argc, argv, Rows(), kestrum_bench::Tables::RATIOS_AND_SPEED_UPS);
}
