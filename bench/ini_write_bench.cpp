// The single-shot write of one key, MIniWriteSingleS with a string, against
// what a careful programmer writes by hand to replace one line of a file:
//
// - durable replace: read the whole file, find the key's line, build the
//   new text in memory, write it to PATH.tmp, sync it, rename it over PATH
//   and sync the directory. Two syncs; after a crash the file holds the old
//   text or the new one.
// - shortcut replace: the same without the directory's sync. One sync; a
//   crash after the rename can leave the old name, or none.
//
// The argument is the file's size in bytes: sections of "keyN = value"
// lines with CR LF, the key written an existing one in the middle of the
// file, so that each write replaces its line. The writes alternate between
// two values of different lengths, so every write changes the file and its
// size. Each side writes its own copy of the file, in a directory made for
// the run and removed at exit. The work is I/O, so the times are real time.
//
// 4 KiB to 256 KiB make the comparison's rows; 1 MiB to 64 MiB, with fixed
// iteration counts to keep the run to minutes, are for bench/plot_write.sh,
// which draws all of them against the file's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <kestrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "comparison.h"

namespace {

constexpr int kKeysPerSection = 20;
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// The values that the writes alternate between.
const char *ValueOf(int64_t round) {
    return round % 2 == 0 ? "short" : "a value some twenty bytes longer than the other";
}

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------

// The directory of the run, made at the first use and removed at exit with
// whatever a benchmark left in it.
class RunDirectory {
public:
    RunDirectory() {
        char pattern[] = "/tmp/kestrum-ini-write-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        path_ = pattern;
    }
    ~RunDirectory() {
        for (const char *name : {"kestrum.ini", "durable.ini", "shortcut.ini"}) {
            const std::string file = path_ + "/" + name;
            unlink(file.c_str());
            unlink((file + "_tmp").c_str());
            unlink((file + ".tmp").c_str());
        }
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

const std::string &Directory() {
    static RunDirectory directory;
    return directory.path();
}

struct Target {
    std::string section;
    std::string key;
};

// About size bytes of sections, and the key in the middle of the file.
std::string MakeText(int64_t size, Target *target) {
    std::string text;
    text.reserve(static_cast<size_t>(size) + 128);
    char line[96];
    const size_t end = static_cast<size_t>(size);
    for (int section = 0; text.size() < end; ++section) {
        snprintf(line, sizeof(line), "[section %d]\r\n", section);
        text += line;
        for (int key = 0; key < kKeysPerSection && text.size() < end; ++key) {
            snprintf(line, sizeof(line), "key%d = the value of key %d in section %d\r\n", key, key, section);
            if (target->key.empty() && text.size() >= end / 2) {
                target->section = "section " + std::to_string(section);
                target->key = "key" + std::to_string(key);
            }
            text += line;
        }
    }
    return text;
}

// One side's copy of the file, written afresh and synced for each run of a
// benchmark (so that no write of the setup is left for the first timed sync
// to pay), and removed after it.
class BenchFile {
public:
    BenchFile(const char *name, int64_t size) : path_(Directory() + "/" + name) {
        const std::string text = MakeText(size, &target_);
        size_ = static_cast<int64_t>(text.size());
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            fsync(fd) != 0 || close(fd) != 0) {
            abort();
        }
        const int dir = open(Directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) abort();
    }
    ~BenchFile() { unlink(path_.c_str()); }

    const char *path() const { return path_.c_str(); }
    const Target &target() const { return target_; }
    int64_t size() const { return size_; }

    // Whether the file holds the key with this value, read back by kestrum.
    bool Holds(const char *value) const {
        char back[128];
        MIniItem item{target_.section.c_str(), target_.key.c_str(), back, INI_ITEM_STRING, sizeof(back)};
        return MIniReadSingleS(path(), &item) == 1 && strcmp(back, value) == 0;
    }

private:
    std::string path_;
    Target target_;
    int64_t size_ = 0;
};

// ---------------------------------------------------------------------------
// The replace written by hand
// ---------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether [begin, end), blanks around it ignored, is name, ignoring case.
bool NameIs(const char *begin, const char *end, const std::string &name) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    return static_cast<size_t>(end - begin) == name.size() &&
           strncasecmp(begin, name.data(), name.size()) == 0;
}

// Where the new line goes: [begin, end) is replaced by it, the key's line
// with its line break when found, else an empty span where it is added.
struct Place {
    size_t begin;
    size_t end;
    bool new_section;  // the section is missing: its header goes first
};

// One pass over the lines: section headers are looked at until the
// section's own, then its key lines until the key's.
Place FindKey(const char *text, size_t size, const Target &target) {
    bool in_section = false;
    size_t section_end = 0;
    for (size_t at = 0; at < size;) {
        const char *break_at = static_cast<const char *>(memchr(text + at, '\n', size - at));
        const size_t next = break_at != nullptr ? static_cast<size_t>(break_at - text) + 1 : size;
        const char *begin = text + at;
        const char *end = break_at != nullptr ? break_at : text + size;
        if (end > begin && end[-1] == '\r') --end;
        while (begin < end && IsBlank(*begin)) ++begin;
        if (begin < end && *begin == '[') {
            if (in_section) return {section_end, section_end, false};
            const size_t length = static_cast<size_t>(end - begin - 1);
            const char *close = static_cast<const char *>(memchr(begin + 1, ']', length));
            in_section = close != nullptr && NameIs(begin + 1, close, target.section);
            section_end = next;
        } else if (in_section && begin < end && *begin != ';' && *begin != '#') {
            const char *equals =
                static_cast<const char *>(memchr(begin, '=', static_cast<size_t>(end - begin)));
            if (equals != nullptr && NameIs(begin, equals, target.key)) return {at, next, false};
            section_end = next;
        }
        at = next;
    }
    return in_section ? Place{section_end, section_end, false} : Place{size, size, true};
}

bool ReadWhole(const char *path, std::unique_ptr<char[]> *text, size_t *size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0;
    *size = ok ? static_cast<size_t>(status.st_size) : 0;
    text->reset(new char[*size + 1]);
    for (size_t done = 0; ok && done < *size;) {
        const ssize_t got = read(fd, text->get() + done, *size - done);
        if (got < 0 && errno == EINTR) continue;
        ok = got > 0;
        done += ok ? static_cast<size_t>(got) : 0;
    }
    return close(fd) == 0 && ok;
}

bool WriteWhole(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool Replace(const char *path, const Target &target, const char *value, bool sync_directory) {
    std::unique_ptr<char[]> text;
    size_t size = 0;
    if (!ReadWhole(path, &text, &size)) return false;
    const Place place = FindKey(text.get(), size, target);
    std::string line;
    if (place.begin == size && size > 0 && text[size - 1] != '\n')
        line += "\r\n";  // ends the last line first
    if (place.new_section) line += "[" + target.section + "]\r\n";
    line += target.key + "=" + value + "\r\n";
    std::string changed;
    changed.reserve(size - (place.end - place.begin) + line.size());
    changed.append(text.get(), place.begin);
    changed += line;
    changed.append(text.get() + place.end, size - place.end);

    const std::string temporary = std::string(path) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteWhole(fd, changed) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    if (!sync_directory) return true;
    const int dir = open(Directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = fsync(dir) == 0;
    return close(dir) == 0 && synced;
}

// ---------------------------------------------------------------------------
// The benchmarks
// ---------------------------------------------------------------------------

using Write = bool (*)(const BenchFile &, const char *value);

void Run(benchmark::State &state, const char *name, Write write_key) {
    const BenchFile file(name, state.range(0));
    int64_t round = 0;
    for (auto _ : state) {
        if (!write_key(file, ValueOf(round++))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // Not timed: the file must hold what the last write wrote.
    if (!state.error_occurred() && round > 0 && !file.Holds(ValueOf(round - 1))) {
        state.SkipWithError("the file lost the write");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
}

bool KestrumWrite(const BenchFile &file, const char *value) {
    MIniItem item{file.target().section.c_str(), file.target().key.c_str(), const_cast<char *>(value),
                  INI_ITEM_STRING, static_cast<uint32_t>(strlen(value) + 1)};
    return MIniWriteSingleS(file.path(), &item) == 1;
}

bool DurableReplace(const BenchFile &file, const char *value) {
    return Replace(file.path(), file.target(), value, true);
}

bool ShortcutReplace(const BenchFile &file, const char *value) {
    return Replace(file.path(), file.target(), value, false);
}

void BM_KestrumWrite(benchmark::State &state) { Run(state, "kestrum.ini", KestrumWrite); }
void BM_DurableReplace(benchmark::State &state) { Run(state, "durable.ini", DurableReplace); }
void BM_ShortcutReplace(benchmark::State &state) { Run(state, "shortcut.ini", ShortcutReplace); }

// The table's sizes run as long as --benchmark_min_time asks; the plot's
// large ones, a tenth of a second or more a write at 64 MiB, a fixed number
// of times, so that the run stays within minutes whatever is asked.
struct Size {
    int64_t bytes;
    int64_t iterations;  // 0: as Google Benchmark decides
};
constexpr Size kSizes[] = {{4 * kKiB, 0}, {16 * kKiB, 0}, {64 * kKiB, 0},  {256 * kKiB, 0},
                           {kMiB, 50},    {4 * kMiB, 20}, {16 * kMiB, 10}, {64 * kMiB, 5}};

// Size by size, the three sides one after the other, so that each size's
// times are taken close together on a disk whose speed drifts.
void RegisterAll() {
    const struct {
        const char *name;
        void (*function)(benchmark::State &);
    } sides[] = {
        {"BM_KestrumWrite", BM_KestrumWrite},
        {"BM_DurableReplace", BM_DurableReplace},
        {"BM_ShortcutReplace", BM_ShortcutReplace},
    };
    for (const Size &size : kSizes) {
        for (const auto &side : sides) {
            benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(side.name, side.function);
            b->Arg(size.bytes)->UseRealTime();
            if (size.iterations > 0) {
                b->Iterations(size.iterations)->Unit(benchmark::kMillisecond);
            } else {
                b->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

std::vector<kestrum_bench::Row> Rows() {
    std::vector<kestrum_bench::Row> rows;
    for (const Size &size : kSizes) {
        if (size.iterations > 0) continue;
        const std::string kib = std::to_string(size.bytes / kKiB);
        const std::string arg = "/" + std::to_string(size.bytes) + "/real_time";
        rows.push_back({"one-key write, " + kib + " KiB, vs durable replace (2 syncs)",
                        "BM_KestrumWrite" + arg, "BM_DurableReplace" + arg, "", true, 1.2});
        rows.push_back({"one-key write, " + kib + " KiB, vs shortcut replace (1 sync)",
                        "BM_KestrumWrite" + arg, "BM_ShortcutReplace" + arg, "", true, 1.0});
    }
    return rows;
}

}  // namespace

int main(int argc, char **argv) {
    RegisterAll();
    return kestrum_bench::RunAndCompare(argc, argv, Rows(), kestrum_bench::Tables::RATIOS_AND_SPEED_UPS);
}
