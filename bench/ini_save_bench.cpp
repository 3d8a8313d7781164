// The save of a changed INI document, with the locks and syncs that make it
// safe against other writers and crashes and without them, against GLib's
// GKeyFile saving the same file (which also syncs it). The document is the
// generated file of 100,000 keys in 1,000 sections of ini_document_bench;
// only the save is timed, the load and the change are not.
//
// "Without" is measured in the same run by answering flock, fsync and
// fdatasync here, in the program, without a system call while a benchmark
// asks for it: the library's objects are linked into this program, so they
// call these definitions before the C library's.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <sys/syscall.h>
#include <unistd.h>

#if KESTRUM_BENCH_HAVE_GLIB_2_0
#include <glib.h>
#endif

#include "ini_corpus.h"

#include "comparison.h"

namespace {

bool skip_durability = false;  // flock, fsync and fdatasync return at once

constexpr int kKeys = 100000;
constexpr int kKeysPerSection = 100;
constexpr char kChanged[] = "changed";

const kestrum_bench::Corpus &TheCorpus() {
    static kestrum_bench::Corpus corpus(kKeys, kKeysPerSection);
    return corpus;
}

// Alternates the value, so that every save writes a change.
const char *NextValue(int64_t round) { return round % 2 == 0 ? kChanged : "changed again"; }

void KestrumSave(benchmark::State &state, bool durable) {
    const kestrum_bench::Corpus &corpus = TheCorpus();
    const char *path = corpus.Fresh();
    int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MIniDocument *document = MIniStartS(path);
        MIniItem change{corpus.changed_section(), corpus.changed_key(),
                        const_cast<char *>(NextValue(round++)), INI_ITEM_STRING, 1};
        const bool changed = document != nullptr && MIniWriteS(document, &change) == 1;
        skip_durability = !durable;
        state.ResumeTiming();
        MIniEndS(document);
        state.PauseTiming();
        skip_durability = false;
        state.ResumeTiming();
        if (!changed) {
            state.SkipWithError("load or change failed");
            break;
        }
    }
}

void BM_KestrumSave(benchmark::State &state) { KestrumSave(state, true); }
BENCHMARK(BM_KestrumSave)->Unit(benchmark::kMillisecond);

void BM_KestrumSaveWithoutLocksOrSyncs(benchmark::State &state) { KestrumSave(state, false); }
BENCHMARK(BM_KestrumSaveWithoutLocksOrSyncs)->Unit(benchmark::kMillisecond);

#if KESTRUM_BENCH_HAVE_GLIB_2_0
void BM_GKeyFileSave(benchmark::State &state) {
    const kestrum_bench::Corpus &corpus = TheCorpus();
    const char *path = corpus.Fresh();
    int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GKeyFile *file = g_key_file_new();
        bool ok = g_key_file_load_from_file(file, path, G_KEY_FILE_KEEP_COMMENTS, nullptr);
        g_key_file_set_string(file, corpus.changed_section(), corpus.changed_key(), NextValue(round++));
        state.ResumeTiming();
        ok = ok && g_key_file_save_to_file(file, path, nullptr);
        state.PauseTiming();
        g_key_file_free(file);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("GKeyFile failed");
            break;
        }
    }
}
BENCHMARK(BM_GKeyFileSave)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

extern "C" {

int flock(int fd, int operation) {
    if (skip_durability) return 0;
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

int fsync(int fd) {
    if (skip_durability) return 0;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

int fdatasync(int fd) {
    if (skip_durability) return 0;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

}  // extern "C"

int main(int argc, char **argv) {
    return kestrum_bench::RunAndCompare(
        argc, argv,
        {
            {"save, locked and synced, vs GKeyFile save", "BM_KestrumSave", "BM_GKeyFileSave", "GLib",
             KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
            {"save without locks or syncs, vs GKeyFile save", "BM_KestrumSaveWithoutLocksOrSyncs",
             "BM_GKeyFileSave", "GLib", KESTRUM_BENCH_HAVE_GLIB_2_0 != 0},
        });
}
