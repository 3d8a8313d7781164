// UTF-8 to 16-bit units and back over 16 MiB of text, ASCII and mixed
// Latin/CJK: both kestrum families against the C library's iconv and, when
// found, ICU's u_strFromUTF8 / u_strToUTF8.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <kestrum.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if KESTRUM_BENCH_HAVE_ICU_UC
#include <unicode/ustring.h>
#endif

#include "comparison.h"

namespace {

constexpr size_t kTextBytes = 16u << 20;

enum Text { kAscii = 0, kMixed = 1 };

struct Corpus {
    std::string utf8;          // terminated by std::string
    std::vector<MWChar> wide;  // terminated
    int64_t units() const { return static_cast<int64_t>(wide.size()) - 1; }
};

// Repeats words up to kTextBytes of UTF-8, never cutting a sequence.
Corpus Build(const std::vector<std::string> &words) {
    Corpus corpus;
    for (size_t k = 0; corpus.utf8.size() < kTextBytes; ++k) {
        const std::string &word = words[k % words.size()];
        if (corpus.utf8.size() + word.size() > kTextBytes) break;
        corpus.utf8 += word;
    }
    corpus.wide.resize(corpus.utf8.size() + 1);
    const int64_t units =
        MUTF8ToUnicode(corpus.utf8.c_str(), corpus.wide.data(), static_cast<int64_t>(corpus.wide.size()));
    if (units <= 0) abort();
    corpus.wide.resize(static_cast<size_t>(units) + 1);
    return corpus;
}

const Corpus &Get(Text text) {
    static const Corpus ascii = Build({"The quick brown fox ", "jumps over the lazy dog; ",
                                       "configuration files ", "are read line by line.\n"});
    static const Corpus mixed =
        Build({"caf\xC3\xA9 ", "na\xC3\xAFve ", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE ",
               "r\xC3\xA9sum\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6 ", "text ",
               "\xEC\x84\xA4\xEC\xa0\x95 ",
               "Stra\xC3\x9F"
               "e\n"});
    return text == kAscii ? ascii : mixed;
}

void Label(benchmark::State &state, const Corpus &corpus) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(corpus.utf8.size()));
    state.SetLabel(state.range(0) == kAscii ? "ascii" : "mixed");
}

// UTF-8 to wide.

void Widen_KestrumCounted(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<MWChar> out(corpus.wide.size());
    for (auto _ : state) {
        const int64_t units =
            MMultiByteToWideChar(1, corpus.utf8.data(), static_cast<int64_t>(corpus.utf8.size()), out.data(),
                                 static_cast<int64_t>(out.size()));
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

// Converts with an iconv descriptor from one buffer into another; the
// number of output bytes.
size_t RunIconv(iconv_t converter, const void *in, size_t in_bytes, void *out, size_t out_bytes) {
    char *in_cursor = const_cast<char *>(static_cast<const char *>(in));
    char *out_cursor = static_cast<char *>(out);
    const size_t room = out_bytes;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_cursor, &in_bytes, &out_cursor, &out_bytes) == static_cast<size_t>(-1)) return 0;
    return room - out_bytes;
}

void Widen_Iconv(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<MWChar> out(corpus.wide.size());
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
        UErrorCode error = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &units, corpus.utf8.data(),
                      static_cast<int32_t>(corpus.utf8.size()), &error);
        if (U_FAILURE(error) || units != corpus.units()) state.SkipWithError("wrong length");
        benchmark::DoNotOptimize(out.data());
    }
    Label(state, corpus);
}
BENCHMARK(Widen_Icu)->Arg(kAscii)->Arg(kMixed);
#endif

// Wide to UTF-8.

void Narrow_KestrumCounted(benchmark::State &state) {
    const Corpus &corpus = Get(static_cast<Text>(state.range(0)));
    std::vector<char> out(corpus.utf8.size() + 1);
    for (auto _ : state) {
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
BENCHMARK(Narrow_Icu)->Arg(kAscii)->Arg(kMixed);
#endif

BENCHMARK(Widen_KestrumCounted)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(Widen_KestrumTerminated)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(Widen_Iconv)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(Narrow_KestrumCounted)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(Narrow_KestrumTerminated)->Arg(kAscii)->Arg(kMixed);
BENCHMARK(Narrow_Iconv)->Arg(kAscii)->Arg(kMixed);

}  // namespace

int main(int argc, char **argv) {
    return kestrum_bench::RunAndCompare(argc, argv, {
        {"UTF-8 to 16, counted (MMultiByteToWideChar), ASCII, vs ICU", "Widen_KestrumCounted/0", "Widen_Icu/0", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"UTF-8 to 16, counted (MMultiByteToWideChar), ASCII, vs iconv", "Widen_KestrumCounted/0", "Widen_Iconv/0", "iconv", true},
        {"UTF-8 to 16, counted (MMultiByteToWideChar), mixed, vs ICU", "Widen_KestrumCounted/1", "Widen_Icu/1", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"UTF-8 to 16, counted (MMultiByteToWideChar), mixed, vs iconv", "Widen_KestrumCounted/1", "Widen_Iconv/1", "iconv", true},
        {"UTF-8 to 16, terminated (MUTF8ToUnicode), ASCII, vs ICU", "Widen_KestrumTerminated/0", "Widen_Icu/0", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"UTF-8 to 16, terminated (MUTF8ToUnicode), ASCII, vs iconv", "Widen_KestrumTerminated/0", "Widen_Iconv/0", "iconv", true},
        {"UTF-8 to 16, terminated (MUTF8ToUnicode), mixed, vs ICU", "Widen_KestrumTerminated/1", "Widen_Icu/1", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"UTF-8 to 16, terminated (MUTF8ToUnicode), mixed, vs iconv", "Widen_KestrumTerminated/1", "Widen_Iconv/1", "iconv", true},
        {"16 to UTF-8, counted (MWideCharToMultiByte), ASCII, vs ICU", "Narrow_KestrumCounted/0", "Narrow_Icu/0", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"16 to UTF-8, counted (MWideCharToMultiByte), ASCII, vs iconv", "Narrow_KestrumCounted/0", "Narrow_Iconv/0", "iconv", true},
        {"16 to UTF-8, counted (MWideCharToMultiByte), mixed, vs ICU", "Narrow_KestrumCounted/1", "Narrow_Icu/1", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"16 to UTF-8, counted (MWideCharToMultiByte), mixed, vs iconv", "Narrow_KestrumCounted/1", "Narrow_Iconv/1", "iconv", true},
        {"16 to UTF-8, terminated (MUnicodeToUTF8), ASCII, vs ICU", "Narrow_KestrumTerminated/0", "Narrow_Icu/0", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"16 to UTF-8, terminated (MUnicodeToUTF8), ASCII, vs iconv", "Narrow_KestrumTerminated/0", "Narrow_Iconv/0", "iconv", true},
        {"16 to UTF-8, terminated (MUnicodeToUTF8), mixed, vs ICU", "Narrow_KestrumTerminated/1", "Narrow_Icu/1", "ICU", KESTRUM_BENCH_HAVE_ICU_UC != 0},
        {"16 to UTF-8, terminated (MUnicodeToUTF8), mixed, vs iconv", "Narrow_KestrumTerminated/1", "Narrow_Iconv/1", "iconv", true},
    });
}
