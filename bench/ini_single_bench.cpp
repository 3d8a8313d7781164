// Single-shot INI reads against inih in one run: finding the one key in the
// last section of a file, with MIniReadSingleS and with ini_parse and a
// handler that compares names the way kestrum does (ignoring case). Both
// read the whole file once; throughput is file bytes per second.
//
// Three files (range(0)): 1 MiB of sections of "key = value" lines (0), the
// same as people write such files, with comments and blank lines between
// (1), and 4 KiB of the plain lines (2), where opening and locking the file
// weigh as much as reading it.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#if KESTRUM_BENCH_HAVE_INIH
#include <ini.h>
#endif

#include "comparison.h"

namespace {

constexpr size_t kFileSize = 1024 * 1024;
constexpr size_t kSmallFileSize = 4 * 1024;
constexpr int kKeysPerSection = 20;
constexpr char kSection[] = "last";
constexpr char kKey[] = "target";
constexpr char kValue[] = "found it";

// Sections of short key lines (inih's lines are limited to 200 bytes), with
// the key sought alone in a last section at the very end. Commented: a
// blank line and a comment before each section, a comment before every
// fifth key.
std::string MakeFile(bool commented, size_t size) {
    std::string text;
    char line[96];
    for (int section = 0; text.size() < size - 64; ++section) {
        if (commented) {
            snprintf(line, sizeof(line), "\r\n# section %d, as the installer wrote it\r\n", section);
            text += line;
        }
        snprintf(line, sizeof(line), "[section %d]\r\n", section);
        text += line;
        for (int key = 0; key < kKeysPerSection && text.size() < size - 64; ++key) {
            if (commented && key % 5 == 0) text += "; the next keys\r\n";
            snprintf(line, sizeof(line), "key%d = the value of key %d in section %d\r\n", key, key, section);
            text += line;
        }
    }
    text += "; the one key sought\r\n[";
    text += kSection;
    text += "]\r\n";
    text += kKey;
    text += "=";
    text += kValue;
    text += "\r\n";
    return text;
}

// The file, written once to a temporary directory and removed at exit.
class BenchFile {
public:
    BenchFile(bool commented, size_t size) {
        char pattern[] = "/tmp/kestrum-ini-bench-XXXXXX";
        const char *dir = mkdtemp(pattern);
        if (dir == nullptr) abort();
        dir_ = dir;
        path_ = dir_ + "/big.ini";
        text_ = MakeFile(commented, size);
        FILE *file = fopen(path_.c_str(), "wb");
        if (file == nullptr || fwrite(text_.data(), 1, text_.size(), file) != text_.size() ||
            fclose(file) != 0) {
            abort();
        }
    }
    ~BenchFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char *path() const { return path_.c_str(); }
    int64_t size() const { return static_cast<int64_t>(text_.size()); }

private:
    std::string dir_;
    std::string path_;
    std::string text_;
};

const BenchFile &File(const benchmark::State &state) {
    static BenchFile plain(false, kFileSize);
    static BenchFile commented(true, kFileSize);
    static BenchFile small(false, kSmallFileSize);
    return state.range(0) == 0 ? plain : state.range(0) == 1 ? commented : small;
}

void BM_KestrumReadSingle(benchmark::State &state) {
    const BenchFile &file = File(state);
    char value[64];
    for (auto _ : state) {
        MIniItem item{kSection, kKey, value, INI_ITEM_STRING, sizeof(value)};
        if (MIniReadSingleS(file.path(), &item) != 1 || strcmp(value, kValue) != 0) {
            state.SkipWithError("key not found");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
}
BENCHMARK(BM_KestrumReadSingle)->Arg(0)->Arg(1)->Arg(2);

#if KESTRUM_BENCH_HAVE_INIH
struct Search {
    char value[64];
    bool found;
};

int FindKey(void *user, const char *section, const char *name, const char *value) {
    auto *search = static_cast<Search *>(user);
    if (!search->found && strcasecmp(section, kSection) == 0 && strcasecmp(name, kKey) == 0) {
        snprintf(search->value, sizeof(search->value), "%s", value);
        search->found = true;
    }
    return 1;
}

void BM_InihParse(benchmark::State &state) {
    const BenchFile &file = File(state);
    for (auto _ : state) {
        Search search{};
        if (ini_parse(file.path(), FindKey, &search) != 0 || !search.found ||
            strcmp(search.value, kValue) != 0) {
            state.SkipWithError("key not found");
            break;
        }
        benchmark::DoNotOptimize(search.value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
}
BENCHMARK(BM_InihParse)->Arg(0)->Arg(1)->Arg(2);
#endif

}  // namespace

int main(int argc, char **argv) {
    return kestrum_bench::RunAndCompare(
        argc, argv,
        {
            {"read the last key of 1 MiB, vs ini_parse", "BM_KestrumReadSingle/0", "BM_InihParse/0", "inih",
             KESTRUM_BENCH_HAVE_INIH != 0},
            {"commented file: read the last key, vs ini_parse", "BM_KestrumReadSingle/1", "BM_InihParse/1",
             "inih", KESTRUM_BENCH_HAVE_INIH != 0},
            {"read the last key of 4 KiB, vs ini_parse", "BM_KestrumReadSingle/2", "BM_InihParse/2", "inih",
             KESTRUM_BENCH_HAVE_INIH != 0, 4},
        });
}
