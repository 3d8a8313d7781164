// INI documents at scale, against GLib's GKeyFile in one run: load a
// generated file, read every key once, change one and save, at 10,000,
// 100,000 and 1,000,000 keys (100 keys per section). The per_key counter
// is the time of the whole round trip divided by the keys: with lookups by
// index it should stay flat as the file grows.
//
// A small file of 50 keys is timed too, loaded and read without a save,
// where building the index is the largest share of the work; and a program
// that writes many new keys into an empty file, whose appends must not walk
// the lists either.
//
// `ini_index_bench --peak` runs the 100,000-key round trip once per library
// in a child process of its own and prints how far the child's peak
// resident size (getrusage, ru_maxrss) rose above what it started with.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#if KESTRUM_BENCH_HAVE_GLIB_2_0
#include <glib.h>
#endif

#include "ini_corpus.h"

#include "comparison.h"

namespace {

constexpr int kKeysPerSection = 100;
constexpr int kSmallKeys = 50;
constexpr int kSmallKeysPerSection = 10;
constexpr int kPeakKeys = 100000;
constexpr char kChanged[] = "changed";

using kestrum_bench::Corpus;

const Corpus &CorpusOf(int keys) {
    static std::map<int, std::unique_ptr<Corpus>> corpora;
    std::unique_ptr<Corpus> &corpus = corpora[keys];
    if (!corpus)
        corpus = std::make_unique<Corpus>(keys, keys == kSmallKeys ? kSmallKeysPerSection : kKeysPerSection);
    return *corpus;
}

// One round trip; change false stops after the reads, without a save.
bool KestrumWork(const Corpus &corpus, bool change) {
    MIniDocument *document = MIniStartS(corpus.path());
    if (document == nullptr) return false;
    char value[64];
    int64_t bytes = 0;
    bool ok = corpus.ReadEveryKey([&](const char *section, const char *key) {
        MIniItem item{section, key, value, INI_ITEM_STRING, sizeof(value)};
        if (MIniReadS(document, &item) != 1) return false;
        bytes += item.size;
        return true;
    });
    if (ok && change) {
        MIniItem item{corpus.changed_section(), corpus.changed_key(), const_cast<char *>(kChanged),
                      INI_ITEM_STRING, 1};
        ok = MIniWriteS(document, &item) == 1;
    }
    MIniEndS(document);
    benchmark::DoNotOptimize(bytes);
    return ok;
}

#if KESTRUM_BENCH_HAVE_GLIB_2_0
bool KeyFileWork(const Corpus &corpus, bool change) {
    GKeyFile *file = g_key_file_new();
    bool ok = g_key_file_load_from_file(file, corpus.path(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    size_t bytes = 0;
    ok = ok && kestrum_bench::KeyFileReadEveryKey(file, corpus, &bytes);
    if (ok && change) {
        g_key_file_set_string(file, corpus.changed_section(), corpus.changed_key(), kChanged);
        ok = g_key_file_save_to_file(file, corpus.path(), nullptr);
    }
    g_key_file_free(file);
    benchmark::DoNotOptimize(bytes);
    return ok;
}
#endif

using Work = bool (*)(const Corpus &, bool);

// range(0): keys in the file.
void Run(benchmark::State &state, Work work, bool change) {
    const Corpus &corpus = CorpusOf(static_cast<int>(state.range(0)));
    corpus.Write();
    for (auto _ : state) {
        if (!work(corpus, change)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.counters["per_key"] =
        benchmark::Counter(static_cast<double>(corpus.keys()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KestrumRoundTrip(benchmark::State &state) { Run(state, KestrumWork, true); }
BENCHMARK(BM_KestrumRoundTrip)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
void BM_KestrumSmallLoadRead(benchmark::State &state) { Run(state, KestrumWork, false); }
BENCHMARK(BM_KestrumSmallLoadRead)->Arg(kSmallKeys)->Unit(benchmark::kMicrosecond);

#if KESTRUM_BENCH_HAVE_GLIB_2_0
void BM_GKeyFileRoundTrip(benchmark::State &state) { Run(state, KeyFileWork, true); }
BENCHMARK(BM_GKeyFileRoundTrip)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
void BM_GKeyFileSmallLoadRead(benchmark::State &state) { Run(state, KeyFileWork, false); }
BENCHMARK(BM_GKeyFileSmallLoadRead)->Arg(kSmallKeys)->Unit(benchmark::kMicrosecond);
#endif

// range(0): keys written, 100 to a section, into a file that starts empty.
void BM_KestrumWriteNewKeys(benchmark::State &state) {
    const auto keys = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/kestrum-ini-index-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    const std::string path = std::string(pattern) + "/new.ini";
    char section[32];
    char key[32];
    for (auto _ : state) {
        unlink(path.c_str());
        MIniDocument *document = MIniStartS(path.c_str());
        bool ok = document != nullptr;
        for (int k = 0; ok && k < keys; ++k) {
            snprintf(section, sizeof(section), "Section%05d", k / kKeysPerSection);
            snprintf(key, sizeof(key), "key%03d", k % kKeysPerSection);
            int32_t value = k;
            MIniItem item{section, key, &value, INI_ITEM_INTEGER, sizeof(value)};
            ok = MIniWriteS(document, &item) == 1;
        }
        MIniEndS(document);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    unlink(path.c_str());
    rmdir(pattern);
    state.counters["per_key"] =
        benchmark::Counter(keys, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KestrumWriteNewKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Runs one round trip in a child, which prints its peak's rise.
void MeasurePeak(const char *name, Work work) {
    const Corpus &corpus = CorpusOf(kPeakKeys);
    corpus.Write();
    kestrum_bench::PrintPeakRise(name, [&] { return work(corpus, true); });
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--peak") == 0) {
        MeasurePeak("kestrum", KestrumWork);
#if KESTRUM_BENCH_HAVE_GLIB_2_0
        MeasurePeak("GKeyFile", KeyFileWork);
#endif
        return 0;
    }
    return kestrum_bench::RunAndCompare(
        argc, argv,
        {
            {"round trip of 10,000 keys, vs GKeyFile", "BM_KestrumRoundTrip/10000",
             "BM_GKeyFileRoundTrip/10000", "GLib", KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
            {"round trip of 100,000 keys, vs GKeyFile", "BM_KestrumRoundTrip/100000",
             "BM_GKeyFileRoundTrip/100000", "GLib", KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
            {"round trip of 1,000,000 keys, vs GKeyFile", "BM_KestrumRoundTrip/1000000",
             "BM_GKeyFileRoundTrip/1000000", "GLib", KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
            {"load and read a file of 50 keys, vs GKeyFile", "BM_KestrumSmallLoadRead/50",
             "BM_GKeyFileSmallLoadRead/50", "GLib", KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
        });
}
