// INI documents against three peers in one run, on generated files of
// 100,000 keys in 1,000 sections (about 2 MiB): load, read every key once,
// change one key and save. inih only parses (it keeps nothing, so it is
// the floor of reading the file); SimpleIni and GLib's GKeyFile load, look
// up, set and save to the file as kestrum does.
//
// Each round trip runs on two files with the same keys (range(0)): the
// plain one of headers and "key=value" lines (0), and one written as people
// write such files, with comments, blank lines and spaces around "=" (1);
// and on a plain file of 1,000 keys (2), where opening, locking and syncing
// the file weigh more against the keys.
//
// More benchmarks time kestrum's parts alone: the load, the load with one
// change and the save, and the read of every key at 10,000 and 100,000
// keys (100 keys per section), to show how that part grows.
//
// Peak memory is not a Google Benchmark figure: `ini_document_bench --peak`
// runs each round trip once in a child process of its own and prints how
// far the child's peak resident size (getrusage, ru_maxrss) rose above what
// it started with, and kestrum's rise against GKeyFile's.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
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

// The value that a round trip sets, the other one of two each time, so that
// every save writes a change: a document whose key already holds the value
// has nothing to save, and the peers would save all the same.
const char *NextChanged() {
    static int64_t round = 0;
    return round++ % 2 == 0 ? "changed" : "changed again";
}

using kestrum_bench::Corpus;

using kestrum_bench::CorpusStyle;

constexpr int kSmallKeys = 1000;

const Corpus &CorpusOf(int keys, CorpusStyle style = CorpusStyle::PLAIN) {
    static Corpus tiny(kSmallKeys, kKeysPerSection);
    static Corpus small(kFullKeys / 10, kKeysPerSection);
    static Corpus full(kFullKeys, kKeysPerSection);
    static Corpus commented(kFullKeys, kKeysPerSection, CorpusStyle::COMMENTED);
    if (keys == kSmallKeys) return tiny;
    if (keys != kFullKeys) return small;
    return style == CorpusStyle::COMMENTED ? commented : full;
}

// range(0) of a round trip: which file of 100,000 keys.
CorpusStyle StyleOf(const benchmark::State &state) {
    return state.range(0) == 0 ? CorpusStyle::PLAIN : CorpusStyle::COMMENTED;
}

// range(0) of a round trip, 2 included: which file.
const Corpus &RoundTripCorpus(const benchmark::State &state) {
    return state.range(0) == 2 ? CorpusOf(kSmallKeys) : CorpusOf(kFullKeys, StyleOf(state));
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
}

void BM_KestrumRoundTrip(benchmark::State &state) { Run(state, KestrumRoundTrip); }
BENCHMARK(BM_KestrumRoundTrip)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

#if KESTRUM_BENCH_HAVE_INIH
void BM_InihParse(benchmark::State &state) { Run(state, InihParse); }
BENCHMARK(BM_InihParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

#if KESTRUM_BENCH_HAVE_SIMPLEINI_H
void BM_SimpleIniRoundTrip(benchmark::State &state) { Run(state, SimpleIniRoundTrip); }
BENCHMARK(BM_SimpleIniRoundTrip)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

#if KESTRUM_BENCH_HAVE_GLIB_2_0
void BM_GKeyFileRoundTrip(benchmark::State &state) { Run(state, KeyFileRoundTrip); }
BENCHMARK(BM_GKeyFileRoundTrip)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

// Load and release, without edits: the file is read and nothing written.
void BM_KestrumLoad(benchmark::State &state) {
    const Corpus &corpus = CorpusOf(kFullKeys, StyleOf(state));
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
}
BENCHMARK(BM_KestrumLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_KestrumLoadChangeSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
            rise[style] = MeasurePeak(style == 0 ? CorpusStyle::PLAIN : CorpusStyle::COMMENTED, library.round_trip);
            if (library.round_trip == KestrumRoundTrip) kestrum[style] = rise[style];
            if (strncmp(library.name, "GKeyFile", 8) == 0) gkeyfile[style] = rise[style];
        }
        printf("%-22s %10ld %10ld%s\n", library.name, rise[0], rise[1],
               rise[0] < 0 || rise[1] < 0 ? "  (failed)" : "");
    }
    if (gkeyfile[0] > 0 && gkeyfile[1] > 0) {
        printf("%-22s %10.2f %10.2f\n", "ratio, vs GKeyFile", static_cast<double>(kestrum[0]) / gkeyfile[0],
               static_cast<double>(kestrum[1]) / gkeyfile[1]);
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--peak") == 0) {
        MeasurePeaks();
        return 0;
    }
    return kestrum_bench::RunAndCompare(argc, argv, {
        {"round trip of 100,000 keys, vs SimpleIni", "BM_KestrumRoundTrip/0", "BM_SimpleIniRoundTrip/0", "SimpleIni",
         KESTRUM_BENCH_HAVE_SIMPLEINI_H != 0},
        {"round trip of 100,000 keys, vs GKeyFile", "BM_KestrumRoundTrip/0", "BM_GKeyFileRoundTrip/0", "GLib",
         KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
        {"load only, vs inih's parse only", "BM_KestrumLoad/0", "BM_InihParse/0", "inih",
         KESTRUM_BENCH_HAVE_INIH != 0},
        {"commented file: round trip, vs SimpleIni", "BM_KestrumRoundTrip/1", "BM_SimpleIniRoundTrip/1", "SimpleIni",
         KESTRUM_BENCH_HAVE_SIMPLEINI_H != 0},
        {"commented file: round trip, vs GKeyFile", "BM_KestrumRoundTrip/1", "BM_GKeyFileRoundTrip/1", "GLib",
         KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
        {"commented file: load only, vs inih's parse only", "BM_KestrumLoad/1", "BM_InihParse/1", "inih",
         KESTRUM_BENCH_HAVE_INIH != 0},
        {"round trip of 1,000 keys, vs GKeyFile", "BM_KestrumRoundTrip/2", "BM_GKeyFileRoundTrip/2", "GLib",
         KESTRUM_BENCH_HAVE_GLIB_2_0 != 0, 2.5},
        {"round trip of 1,000 keys, vs SimpleIni", "BM_KestrumRoundTrip/2", "BM_SimpleIniRoundTrip/2", "SimpleIni",
         KESTRUM_BENCH_HAVE_SIMPLEINI_H != 0, 1.5},
    });
}
