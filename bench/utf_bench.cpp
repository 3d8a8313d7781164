// UTF-8 to 16-bit units and back: both kestrum families against ICU's
// u_strFromUTF8 / u_strToUTF8, over five kinds of text (ASCII, Latin-1,
// CJK, a mix of them, emoji) of 64 bytes, 1 KiB, 16 KiB and 16 MiB.
//
// Each row converts from a pool of different texts of its kind and size,
// the next one each iteration, so that no branch predictor learns one
// text by heart; kestrum and ICU get the same pool. The wide texts are the
// UTF-16 of the UTF-8 ones, with surrogate pairs for emoji. kestrum knows
// no pairs: it takes a four-byte sequence as a three-byte one and what
// follows, writes each surrogate as three bytes, and MUTF8ToUnicode stops
// at the first four-byte lead. Each conversion is checked against the
// scalar model's answer for that text, ICU's against its own first one.
//
// By default the benchmarks run five times, interleaved at random, and the
// table takes medians, so that a burst of load on a shared machine during
// a few of one side's runs moves no row. Benchmark flags given on the
// command line come after these defaults and override them.
#include <benchmark/benchmark.h>
#include <kestrum.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comparison.h"
#include "text/utf_internal.h"

#if KESTRUM_BENCH_HAVE_ICU_UC
#include <unicode/ustring.h>
#endif

namespace {

enum Kind { kAscii, kLatin1, kCjk, kMixed, kEmoji, kKinds };
const char *const kKindNames[kKinds] = {"ASCII", "Latin-1", "CJK", "mixed", "emoji"};

const std::vector<std::string> kWords[kKinds] = {
    {"The quick brown fox ", "jumps over ", "the lazy dog; ", "configuration ", "files ", "are read ",
     "line by line.\n", "key = value ", "[section] ", "42 "},
    {"caf\xC3\xA9 ", "na\xC3\xAFve ",
     "\xC3\xBC"
     "ber ",
     "Stra\xC3\x9F"
     "e ",
     "fa\xC3\xA7"
     "ade ",
     "se\xC3\xB1or ",
     "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
     "e ",
     "\xC3\x86r\xC3\xB8 ",
     "\xC3\x85"
     "land ",
     "d\xC3\xA9j\xC3\xA0 ", "M\xC3\xBCnchen ", "\xC3\xA9t\xC3\xA9 "},
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE3\x81\xAE", "\xE4\xB8\xAD\xE6\x96\x87",
     "\xE5\xAD\x97\xE7\xAC\xA6", "\xEC\x84\xA4\xEC\xA0\x95", "\xE6\x9D\xB1\xE4\xBA\xAC",
     "\xE6\x96\x87\xE5\xAD\x97\xE5\x88\x97", "\xE3\x80\x81", "\xE3\x80\x82",
     "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xE8\xA8\xAD\xE5\xAE\x9A"},
    {"caf\xC3\xA9 ", "na\xC3\xAFve ", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE ",
     "r\xC3\xA9sum\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6 ", "text ",
     "\xEC\x84\xA4\xEC\xA0\x95 ",
     "Stra\xC3\x9F"
     "e\n",
     "value = 12 "},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x8E\x89 ", "\xE2\x9D\xA4\xEF\xB8\x8F",
     "\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80", "ok ",
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "\xF0\x9F\x98\x82 ",
     "\xF0\x9F\x8C\x8D", "\xF0\x9F\x94\xA5\xF0\x9F\x94\xA5 "},
};

enum Size { kTiny, kSmall, kCached, kLarge, kSizes };
const char *const kSizeNames[kSizes] = {"64 B", "1 KiB", "16 KiB", "16 MiB"};
constexpr size_t kSizeBytes[kSizes] = {64, 1u << 10, 16u << 10, 16u << 20};
// Texts a pool holds: enough that a predictor cannot learn the small ones,
// few of the large, which no predictor learns anyway. Powers of two.
constexpr size_t kPoolTexts[kSizes] = {64, 32, 8, 2};

// UTF-16 of well-formed UTF-8, surrogate pairs for four-byte sequences.
std::vector<MWChar> Utf16Of(const std::string &utf8) {
    std::vector<MWChar> wide;
    const auto *in = reinterpret_cast<const uint8_t *>(utf8.data());
    for (size_t k = 0; k < utf8.size();) {
        const uint8_t lead = in[k];
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t n = 1; n < length; ++n) point = (point << 6) | (in[k + n] & 0x3F);
        if (point >= 0x10000) {
            wide.push_back(static_cast<MWChar>(0xD800 + ((point - 0x10000) >> 10)));
            wide.push_back(static_cast<MWChar>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<MWChar>(point));
        }
        k += length;
    }
    return wide;
}

// One text of a pool and what each conversion of it must answer.
struct Text {
    std::string utf8;          // terminated by std::string
    std::vector<MWChar> wide;  // terminated
    int64_t units() const { return static_cast<int64_t>(wide.size()) - 1; }
    int64_t widen_counted, widen_terminated, narrow_counted, narrow_terminated;
    int64_t icu_units, icu_bytes;
};

// Words drawn from a seed while they fit in size bytes, until eight draws
// in a row do not.
Text Build(Kind kind, size_t size, uint32_t seed) {
    Text text;
    const std::vector<std::string> &words = kWords[kind];
    uint32_t draw = seed * 2654435761u + 17;
    for (int misses = 0; misses < 8;) {
        draw = draw * 1103515245u + 12345u;
        const std::string &word = words[(draw >> 16) % words.size()];
        if (text.utf8.size() + word.size() > size) {
            ++misses;
        } else {
            text.utf8 += word;
            misses = 0;
        }
    }
    text.wide = Utf16Of(text.utf8);
    text.wide.push_back(0);
    const auto *in = reinterpret_cast<const uint8_t *>(text.utf8.c_str());
    const auto bytes = static_cast<int64_t>(text.utf8.size());
    std::vector<MWChar> wide(text.utf8.size() + 1);
    std::vector<uint8_t> narrow(3 * text.wide.size() + 1);
    using namespace kestrum::utf;
    text.widen_counted = WidenCountedScalar(in, bytes, wide.data(), bytes + 1);
    text.widen_terminated = DecodeTerminatedScalar(in, wide.data(), bytes + 1);
    text.narrow_counted = NarrowCountedScalar(text.wide.data(), text.units(), narrow.data(),
                                              static_cast<int64_t>(narrow.size()));
    text.narrow_terminated =
        EncodeTerminatedScalar(text.wide.data(), narrow.data(), static_cast<int64_t>(narrow.size()));
    text.icu_units = text.icu_bytes = -1;
    return text;
}

struct Pool {
    std::vector<Text> texts;
    std::vector<MWChar> wide_out;
    std::vector<char> narrow_out;
};

Pool &Get(Kind kind, Size size) {
    static Pool pools[kKinds][kSizes];
    Pool &pool = pools[kind][size];
    if (pool.texts.empty()) {
        size_t longest = 0;
        for (size_t k = 0; k < kPoolTexts[size]; ++k) {
            pool.texts.push_back(Build(kind, kSizeBytes[size], static_cast<uint32_t>(k + 1)));
            longest = std::max(longest, pool.texts.back().utf8.size());
        }
        pool.wide_out.resize(longest + 1);
        pool.narrow_out.resize(3 * longest + 1);
    }
    return pool;
}

// Runs convert(text, pool) on the pool's texts in turn, each iteration the
// next one; it answers false on a wrong result.
template <typename Convert>
void Rotate(benchmark::State &state, Convert convert) {
    Pool &pool = Get(static_cast<Kind>(state.range(0)), static_cast<Size>(state.range(1)));
    const size_t mask = pool.texts.size() - 1;
    size_t next = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        Text &text = pool.texts[next++ & mask];
        if (!convert(text, pool)) {
            state.SkipWithError("wrong result");
            break;
        }
        bytes += static_cast<int64_t>(text.utf8.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(bytes);
}

int64_t Capacity(const std::vector<MWChar> &out) { return static_cast<int64_t>(out.size()); }
int64_t Capacity(const std::vector<char> &out) { return static_cast<int64_t>(out.size()); }

void Widen_KestrumCounted(benchmark::State &state) {
    Rotate(state, [](Text &text, Pool &pool) {
        return MMultiByteToWideChar(1, text.utf8.data(), static_cast<int64_t>(text.utf8.size()),
                                    pool.wide_out.data(), Capacity(pool.wide_out)) == text.widen_counted;
    });
}

void Widen_KestrumTerminated(benchmark::State &state) {
    Rotate(state, [](Text &text, Pool &pool) {
        return MUTF8ToUnicode(text.utf8.c_str(), pool.wide_out.data(), Capacity(pool.wide_out)) ==
               text.widen_terminated;
    });
}

void Narrow_KestrumCounted(benchmark::State &state) {
    Rotate(state, [](Text &text, Pool &pool) {
        return MWideCharToMultiByte(1, text.wide.data(), text.units(), pool.narrow_out.data(),
                                    Capacity(pool.narrow_out)) == text.narrow_counted;
    });
}

void Narrow_KestrumTerminated(benchmark::State &state) {
    Rotate(state, [](Text &text, Pool &pool) {
        return MUnicodeToUTF8(text.wide.data(), pool.narrow_out.data(), Capacity(pool.narrow_out)) ==
               text.narrow_terminated;
    });
}

// A result the first time, and the same one ever after.
bool Same(int64_t &expected, int64_t result) {
    if (expected < 0) expected = result;
    return result == expected;
}

#if KESTRUM_BENCH_HAVE_ICU_UC
void Widen_Icu(benchmark::State &state) {
    Rotate(state, [](Text &text, Pool &pool) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(reinterpret_cast<UChar *>(pool.wide_out.data()),
                      static_cast<int32_t>(pool.wide_out.size()), &units, text.utf8.data(),
                      static_cast<int32_t>(text.utf8.size()), &error);
        return U_SUCCESS(error) && Same(text.icu_units, units);
    });
}

void Narrow_Icu(benchmark::State &state) {
    Rotate(state, [](Text &text, Pool &pool) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t bytes = 0;
        u_strToUTF8(pool.narrow_out.data(), static_cast<int32_t>(pool.narrow_out.size()), &bytes,
                    reinterpret_cast<const UChar *>(text.wide.data()), static_cast<int32_t>(text.units()),
                    &error);
        return U_SUCCESS(error) && Same(text.icu_bytes, bytes);
    });
}
#endif

// Every kind at every size.
void AllTexts(benchmark::internal::Benchmark *benchmark) {
    benchmark->ArgsProduct(
        {benchmark::CreateDenseRange(0, kKinds - 1, 1), benchmark::CreateDenseRange(0, kSizes - 1, 1)});
}

BENCHMARK(Widen_KestrumCounted)->Apply(AllTexts);
BENCHMARK(Widen_KestrumTerminated)->Apply(AllTexts);
BENCHMARK(Narrow_KestrumCounted)->Apply(AllTexts);
BENCHMARK(Narrow_KestrumTerminated)->Apply(AllTexts);
#if KESTRUM_BENCH_HAVE_ICU_UC
BENCHMARK(Widen_Icu)->Apply(AllTexts);
BENCHMARK(Narrow_Icu)->Apply(AllTexts);
#endif

constexpr double kGoal = 1.5;

// A row for each conversion of each kind and size, against ICU's of the
// same pool. MUTF8ToUnicode refuses emoji at the first one: that row is
// shown with no goal.
std::vector<kestrum_bench::Row> Rows() {
    static const struct {
        const char *direction, *function, *benchmark, *peer;
    } conversions[] = {
        {"UTF-8 to 16", "MMultiByteToWideChar", "Widen_KestrumCounted", "Widen_Icu"},
        {"UTF-8 to 16", "MUTF8ToUnicode", "Widen_KestrumTerminated", "Widen_Icu"},
        {"16 to UTF-8", "MWideCharToMultiByte", "Narrow_KestrumCounted", "Narrow_Icu"},
        {"16 to UTF-8", "MUnicodeToUTF8", "Narrow_KestrumTerminated", "Narrow_Icu"},
    };
    std::vector<kestrum_bench::Row> rows;
    for (const auto &conversion : conversions) {
        for (int kind = 0; kind < kKinds; ++kind) {
            for (int size = 0; size < kSizes; ++size) {
                const std::string args = "/" + std::to_string(kind) + "/" + std::to_string(size);
                const bool refused = kind == kEmoji && std::string(conversion.function) == "MUTF8ToUnicode";
                rows.push_back({std::string(conversion.direction) + ", " + kKindNames[kind] + ", " +
                                    kSizeNames[size] + ", " + conversion.function +
                                    (refused ? " (stops at the first)" : ""),
                                conversion.benchmark + args, conversion.peer + args, "ICU",
                                KESTRUM_BENCH_HAVE_ICU_UC != 0, refused ? 0 : kGoal});
            }
        }
    }
    return rows;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> arguments = {argv[0]};
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char min_time[] = "--benchmark_min_time=0.1";
    arguments.insert(arguments.end(), {repetitions, interleave, aggregates, min_time});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    return kestrum_bench::RunAndCompare(static_cast<int>(arguments.size()), arguments.data(), Rows(),
                                        kestrum_bench::Tables::RATIOS_AND_SPEED_UPS);
}
