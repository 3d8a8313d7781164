// UTF-8 to 16-bit units and back: both kestrum families against ICU's
// u_strFromUTF8 / u_strToUTF8 and the C library's iconv, over 16 MiB of
// ASCII and of mixed Latin/CJK text, and over 16 KiB of ASCII that stays in
// the cache. The mixed text repeats eight words in turn, a pattern whose
// branches a predictor learns whole, so the same words also come in an
// order drawn at random (with a fixed seed). After the runs, a table gives
// each goal row with kestrum's throughput, ICU's and their ratio.
//
// By default the benchmarks run nine times, interleaved at random, and the
// table takes medians, so that a burst of load on a shared machine during
// a few of one side's runs moves no row. Benchmark flags given on the
// command line come after these defaults and override them.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <kestrum.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "text/utf_internal.h"

#if KESTRUM_BENCH_HAVE_ICU_UC
#include <unicode/ustring.h>
#endif

namespace {

// Both sizes are upper limits, since Build stops at the last whole word that fits.
constexpr size_t kLargeBytes = 16u << 20;
constexpr size_t kCachedBytes = 16u << 10;

// The values serve three purposes: the argument a benchmark is registered with, the index into
// kTextNames, and the suffix in names such as Widen_Icu/1. Renumbering them means changing
// kTextNames and kGoals too.
enum Text { kAscii = 0, kMixed = 1, kCachedAscii = 2, kShuffled = 3 };

const char *const kTextNames[] = {"ascii", "mixed", "ascii 16 KiB", "mixed, shuffled"};

// One text in both encodings. wide counts its terminator in size(), so an output buffer of
// wide.size() units has room for a terminated result, while units() is the length a conversion
// should report.
struct Corpus {
    std::string utf8;          // terminated by std::string
    std::vector<MWChar> wide;  // terminated
    int64_t units() const { return static_cast<int64_t>(wide.size()) - 1; }
};

// Words up to size bytes of UTF-8, never cutting a sequence: in turn, or
// in an order drawn from a fixed seed.
Corpus Build(const std::vector<std::string> &words, size_t size, bool shuffled = false) {
    Corpus corpus;
    uint32_t draw = 17;
    for (size_t k = 0; corpus.utf8.size() < size; ++k) {
        // A linear congruential step that wraps at 32 bits. It depends only on the fixed start
        // value, so each run of the program gets the same shuffled text.
        draw = draw * 1103515245u + 12345u;
        // The upper half of the draw is used because the low bits of such a generator repeat
        // quickly: with eight words, the lowest three bits would cycle every eight draws. The
        // first draw is 1579902326, whose upper half is 24107, and 24107 % 8 picks word 3.
        const std::string &word = words[(shuffled ? draw >> 16 : k) % words.size()];
        // Stopping before the word that would not fit keeps every sequence whole but leaves the
        // text a little short. The four ASCII words take 88 bytes, so the 16 KiB text ends after
        // 186 rounds at 16368 bytes, because the next word needs 20 and only 16 are left.
        if (corpus.utf8.size() + word.size() > size) break;
        corpus.utf8 += word;
    }
    // UTF-8 never needs fewer bytes than UTF-16 needs units: sequences of one to three bytes give
    // one unit and four bytes give two. The byte count plus a terminator is therefore always
    // enough room.
    corpus.wide.resize(corpus.utf8.size() + 1);
    const int64_t units =
        MUTF8ToUnicode(corpus.utf8.c_str(), corpus.wide.data(), static_cast<int64_t>(corpus.wide.size()));
    // Without a converted text there is no expected length to hold the benchmarks to, so the
    // program ends here.
    if (units <= 0) abort();
    // Cuts the vector to the units plus the terminator, which Corpus::units() and the terminated
    // conversions to UTF-8 rely on.
    corpus.wide.resize(static_cast<size_t>(units) + 1);
    return corpus;
}

const std::vector<std::string> kAsciiWords = {"The quick brown fox ", "jumps over the lazy dog; ",
                                              "configuration files ", "are read line by line.\n"};
// One-, two- and three-byte sequences but none of four, so the wide text has no surrogate pairs.
// The last word is split into two literals because a hex escape takes every hex digit that
// follows, and the letter e is one.
const std::vector<std::string> kMixedWords = {
    "caf\xC3\xA9 ",
    "na\xC3\xAFve ",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE ",
    "r\xC3\xA9sum\xC3\xA9 ",
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6 ",
    "text ",
    "\xEC\x84\xA4\xEC\xa0\x95 ",
    "Stra\xC3\x9F"
    "e\n"};

const Corpus &Get(Text text) {
    // The first call builds all four texts, whichever one is asked for. The benchmarks call Get
    // before their loops, so the building is not timed, and the references stay good until the
    // program exits.
    static const Corpus ascii = Build(kAsciiWords, kLargeBytes);
    static const Corpus cached = Build(kAsciiWords, kCachedBytes);
    static const Corpus mixed = Build(kMixedWords, kLargeBytes);
    static const Corpus shuffled = Build(kMixedWords, kLargeBytes, true);
    switch (text) {
        case kAscii:
            return ascii;
        case kMixed:
            return mixed;
        case kShuffled:
            return shuffled;
        default:
            return cached;
    }
}

void Label(benchmark::State &state, const Corpus &corpus) {
    // UTF-8 bytes are counted in both directions, so widening and narrowing rates share one scale.
    // This has to run after the loop, when iterations() has its final value.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(corpus.utf8.size()));
    state.SetLabel(kTextNames[state.range(0)]);
}

// UTF-8 to wide.

void Widen_KestrumCounted(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<MWChar> out(corpus.wide.size());
    for (auto _ : state) {
        // The length is passed without the terminator, so the result should be exactly units().
        // The first argument is the same in the call that converts back.
        const int64_t units =
            MMultiByteToWideChar(1, corpus.utf8.data(), static_cast<int64_t>(corpus.utf8.size()), out.data(),
                                 static_cast<int64_t>(out.size()));
        // Only the length is compared, not the text. A run marked as failed here gets no entry in
        // Recorder and so no ratio in the table.
        if (units != corpus.units()) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}

void Widen_KestrumTerminated(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<MWChar> out(corpus.wide.size());
    for (auto _ : state) {
        const int64_t units =
            MUTF8ToUnicode(corpus.utf8.c_str(), out.data(), static_cast<int64_t>(out.size()));
        if (units != corpus.units()) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}

// The scalar conversion behind MUTF8ToUnicode, which the vector path
// replaces where the machine has one.
void Widen_KestrumScalar(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<MWChar> out(corpus.wide.size());
    for (auto _ : state) {
        // Calls the internal function directly, so the scalar code is measured even on a machine
        // where MUTF8ToUnicode would take the vector path.
        const int64_t units = kestrum::utf::DecodeTerminatedScalar(
            reinterpret_cast<const uint8_t *>(corpus.utf8.c_str()), out.data(), static_cast<int64_t>(out.size()));
        if (units != corpus.units()) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}

// Converts with an iconv descriptor from one buffer into another; the
// number of output bytes.
size_t RunIconv(iconv_t converter, const void *in, size_t in_bytes, void *out, size_t out_bytes) {
    char *in_cursor = const_cast<char *>(static_cast<const char *>(in));
    char *out_cursor = static_cast<char *>(out);
    // iconv lowers out_bytes as it writes, so the starting size is kept to work out the result:
    // 100 bytes of room with 40 left means 60 written.
    const size_t room = out_bytes;
    // With null buffers iconv only resets the descriptor to its initial state, so nothing carries
    // over from the iteration before.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // An error gives 0, which never matches the length of these texts, so the caller's length
    // check reports it.
    if (iconv(converter, &in_cursor, &in_bytes, &out_cursor, &out_bytes) == static_cast<size_t>(-1)) return 0;
    return room - out_bytes;
}

void Widen_Iconv(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<MWChar> out(corpus.wide.size());
    // Naming the byte order keeps iconv from writing a byte order mark, which plain UTF-16 can add
    // and which would make the result two bytes too long. The descriptor is opened once, outside
    // the timing.
    iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        const size_t bytes = RunIconv(converter, corpus.utf8.data(), corpus.utf8.size(), out.data(),
                                      out.size() * sizeof(MWChar));
        if (bytes != static_cast<size_t>(corpus.units()) * sizeof(MWChar))
            state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(converter);
    Label(state, corpus);
}

#if KESTRUM_BENCH_HAVE_ICU_UC
void Widen_Icu(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<UChar> out(corpus.wide.size());
    for (auto _ : state) {
        // ICU functions return at once when the code passed in already holds a failure, so each
        // iteration starts with a fresh one.
        UErrorCode error = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &units, corpus.utf8.data(),
                      static_cast<int32_t>(corpus.utf8.size()), &error);
        if (U_FAILURE(error) || units != corpus.units()) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}
// Registered inside the condition: without ICU the name does not exist, Recorder returns 0 for it,
// and PrintGoals prints the row without a ratio.
BENCHMARK(Widen_Icu)->Arg(kAscii)->Arg(kMixed)->Arg(kCachedAscii)->Arg(kShuffled);
#endif

// Wide to UTF-8.

void Narrow_KestrumCounted(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<char> out(corpus.utf8.size() + 1);
    for (auto _ : state) {
        // units() leaves the terminator out, so the result should be exactly the size of the
        // original UTF-8. An accented letter of two bytes became one unit and has to come back as
        // two bytes.
        const int64_t bytes = MWideCharToMultiByte(1, corpus.wide.data(), corpus.units(), out.data(),
                                                   static_cast<int64_t>(out.size()));
        if (bytes != static_cast<int64_t>(corpus.utf8.size())) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}

void Narrow_KestrumTerminated(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<char> out(corpus.utf8.size() + 1);
    for (auto _ : state) {
        const int64_t bytes =
            MUnicodeToUTF8(corpus.wide.data(), out.data(), static_cast<int64_t>(out.size()));
        if (bytes != static_cast<int64_t>(corpus.utf8.size())) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}

void Narrow_KestrumScalar(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<char> out(corpus.utf8.size() + 1);
    for (auto _ : state) {
        const int64_t bytes = kestrum::utf::EncodeTerminatedScalar(
            corpus.wide.data(), reinterpret_cast<uint8_t *>(out.data()), static_cast<int64_t>(out.size()));
        if (bytes != static_cast<int64_t>(corpus.utf8.size())) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}

void Narrow_Iconv(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<char> out(corpus.utf8.size() + 1);
    iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        const size_t bytes =
            RunIconv(converter, corpus.wide.data(), static_cast<size_t>(corpus.units()) * sizeof(MWChar),
                     out.data(), out.size());
        if (bytes != corpus.utf8.size()) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(converter);
    Label(state, corpus);
}

#if KESTRUM_BENCH_HAVE_ICU_UC
void Narrow_Icu(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<char> out(corpus.utf8.size() + 1);
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t bytes = 0;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes,
                    reinterpret_cast<const UChar *>(corpus.wide.data()), static_cast<int32_t>(corpus.units()),
                    &error);
        if (U_FAILURE(error) || bytes != static_cast<int32_t>(corpus.utf8.size()))
            state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}
BENCHMARK(Narrow_Icu)->Arg(kAscii)->Arg(kMixed)->Arg(kShuffled);
#endif

// Each name in kGoals needs its argument registered in this list or beside the ICU benchmarks. The
// iconv runs appear only in the console output, as no goal row names them.
BENCHMARK(Widen_KestrumCounted)->Arg(kAscii)->Arg(kMixed)->Arg(kCachedAscii)->Arg(kShuffled);
BENCHMARK(Widen_KestrumTerminated)->Arg(kAscii)->Arg(kMixed)->Arg(kCachedAscii)->Arg(kShuffled);
BENCHMARK(Widen_KestrumScalar)->Arg(kMixed)->Arg(kShuffled);
BENCHMARK(Widen_Iconv)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(Narrow_KestrumCounted)->Arg(kAscii)->Arg(kMixed)->Arg(kShuffled);
BENCHMARK(Narrow_KestrumTerminated)->Arg(kAscii)->Arg(kMixed)->Arg(kShuffled);
BENCHMARK(Narrow_KestrumScalar)->Arg(kMixed)->Arg(kShuffled);
BENCHMARK(Narrow_Iconv)->Arg(kAscii)->Arg(kMixed);

// Reports as the console does and keeps each benchmark's throughput: the
// median where there are repetitions, else the one run.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // The base class prints the usual console lines; the loop below only collects figures.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // A plain run counts only when it was not repeated. With repetitions the median is
            // taken instead, and the separate runs, the mean and the deviation are passed over.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const auto rate = run.counters.find("bytes_per_second");
            // A failed run is not stored, so Throughput returns 0 for it just as for a benchmark
            // that was filtered out.
            if ((single || median) && !run.error_occurred && rate != run.counters.end()) {
                // run_name has no aggregate suffix, so the median of Widen_Icu/1 is filed under
                // that name, the form kGoals uses.
                throughput_[run.run_name.str()] = rate->second.value;
            }
        }
    }

    // Bytes a second of a benchmark, 0 if it did not run.
    double Throughput(const std::string &name) const {
        const auto found = throughput_.find(name);
        return found == throughput_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> throughput_;
};

struct Goal {
    const char *work;
    const char *kestrum;  // the benchmark measured
    const char *peer;
    double ratio;  // the least kestrum/peer wanted, 0 for a row shown for comparison
};

// The number after the slash is a Text value: 1 is the mixed text, 2 the 16 KiB of ASCII and 3 the
// shuffled text. A name that matches no benchmark raises no error; its row is dropped or loses its
// ratio.
const Goal kGoals[] = {
    {"UTF-8 to 16, mixed, 16 MiB, MUTF8ToUnicode", "Widen_KestrumTerminated/1", "Widen_Icu/1", 1.5},
    {"UTF-8 to 16, mixed, 16 MiB, MMultiByteToWideChar", "Widen_KestrumCounted/1", "Widen_Icu/1", 1.5},
    {"16 to UTF-8, mixed, 16 MiB, MUnicodeToUTF8", "Narrow_KestrumTerminated/1", "Narrow_Icu/1", 1.5},
    {"16 to UTF-8, mixed, 16 MiB, MWideCharToMultiByte", "Narrow_KestrumCounted/1", "Narrow_Icu/1", 1.5},
    {"UTF-8 to 16, ASCII, 16 KiB, MUTF8ToUnicode", "Widen_KestrumTerminated/2", "Widen_Icu/2", 4},
    {"UTF-8 to 16, ASCII, 16 KiB, MMultiByteToWideChar", "Widen_KestrumCounted/2", "Widen_Icu/2", 4},
    {"UTF-8 to 16, shuffled, 16 MiB, MUTF8ToUnicode", "Widen_KestrumTerminated/3", "Widen_Icu/3", 1.5},
    {"UTF-8 to 16, shuffled, 16 MiB, MMultiByteToWideChar", "Widen_KestrumCounted/3", "Widen_Icu/3", 1.5},
    {"16 to UTF-8, shuffled, 16 MiB, MUnicodeToUTF8", "Narrow_KestrumTerminated/3", "Narrow_Icu/3", 1.5},
    {"16 to UTF-8, shuffled, 16 MiB, MWideCharToMultiByte", "Narrow_KestrumCounted/3", "Narrow_Icu/3", 1.5},
    {"UTF-8 to 16, mixed, scalar conversion", "Widen_KestrumScalar/1", "Widen_Icu/1", 0},
    {"UTF-8 to 16, shuffled, scalar conversion", "Widen_KestrumScalar/3", "Widen_Icu/3", 0},
    {"16 to UTF-8, mixed, scalar conversion", "Narrow_KestrumScalar/1", "Narrow_Icu/1", 0},
    {"16 to UTF-8, shuffled, scalar conversion", "Narrow_KestrumScalar/3", "Narrow_Icu/3", 0},
};

void PrintGoals(const Recorder &recorder) {
    printf("\n%-53s %12s %12s %7s %6s\n", "work (throughput of the UTF-8 side)", "kestrum", "ICU", "ratio",
           "goal");
    for (const Goal &goal : kGoals) {
        const double kestrum = recorder.Throughput(goal.kestrum);
        const double peer = recorder.Throughput(goal.peer);
        // A row whose kestrum benchmark has no figure is left out, so a run narrowed by a filter
        // prints only the rows it measured.
        if (kestrum == 0) continue;
        // Also keeps the division below from dividing by zero.
        if (peer == 0) {
            printf("%-53s %7.2f GB/s  ICU missing: no ratio\n", goal.work, kestrum / 1e9);
            continue;
        }
        // GB/s means 10^9 bytes. Rates of 6e9 and 3e9 print as 6.00 GB/s, 3.00 GB/s and 2.00x.
        printf("%-53s %7.2f GB/s %7.2f GB/s %6.2fx", goal.work, kestrum / 1e9, peer / 1e9, kestrum / peer);
        if (goal.ratio == 0) {
            printf("      -\n");
        } else {
            // The test uses the unrounded ratio, so 1.496 against a goal of 1.5 prints as 1.50x
            // and still says not met.
            printf(" %5.1fx%s\n", goal.ratio, kestrum / peer >= goal.ratio ? "" : "  (not met)");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> arguments = {argv[0]};
    // The flags are writable arrays because Initialize takes char pointers, to which a string
    // literal does not convert.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.end(), {repetitions, interleave, aggregates});
    // The program name stays first, then come the defaults, then the user's flags. Where a flag is
    // given twice the later one holds, so this order lets the command line win.
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Initialize removes the flags it knows and lowers count to match, so whatever remains besides
    // the program name is a mistake.
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // Comes after the runs because Recorder fills its map while they are reported. A goal that is
    // not met is only printed; the exit status stays 0.
    PrintGoals(recorder);
    benchmark::Shutdown();
    return 0;
}
