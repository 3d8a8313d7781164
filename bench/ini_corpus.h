// What the document benchmarks share: the generated INI file (sections of
// a fixed number of keys, written into a temporary directory that is
// removed at exit, with the names to look up and the key every round trip
// changes), the read of every key through GKeyFile when it is found, and
// the peak-memory measurement of one round trip. Include it after the
// peers' headers.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrum_bench {

// How the generated file is written. PLAIN: headers and "key=value" lines
// only. COMMENTED: the same keys as people write them, a comment and a
// blank line before each section, a comment before every tenth key and
// spaces around each "=". Comments start with "#", which every peer reads.
enum class CorpusStyle { PLAIN, COMMENTED };

// A generated file and its names, in a temporary directory removed at exit.
class Corpus {
public:
    Corpus(int keys, int keys_per_section, CorpusStyle style = CorpusStyle::PLAIN) : style_(style) {
        char name[32];
        for (int s = 0; s < keys / keys_per_section; ++s) {
            snprintf(name, sizeof(name), "Section%05d", s);
            sections_.emplace_back(name);
        }
        for (int k = 0; k < keys_per_section; ++k) {
            snprintf(name, sizeof(name), "key%03d", k);
            keys_.emplace_back(name);
        }
        char pattern[] = "/tmp/kestrum-ini-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        dir_ = pattern;
        path_ = dir_ + "/settings.ini";
        Write();
    }
    ~Corpus() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    // Writes the file as generated, undoing earlier changes.
    void Write() const {
        FILE *file = fopen(path_.c_str(), "wb");
        if (file == nullptr) abort();
        const bool commented = style_ == CorpusStyle::COMMENTED;
        for (size_t s = 0; s < sections_.size(); ++s) {
            if (commented) fprintf(file, "\r\n# The settings of part %zu, as the installer left them\r\n", s);
            fprintf(file, "[%s]\r\n", sections_[s].c_str());
            for (size_t k = 0; k < keys_.size(); ++k) {
                if (commented && k % 10 == 0) fprintf(file, "# keys %zu to %zu\r\n", k, k + 9);
                fprintf(file, commented ? "%s = value %zu/%zu\r\n" : "%s=value %zu/%zu\r\n", keys_[k].c_str(),
                        s, k);
            }
        }
        if (fclose(file) != 0) abort();
    }

    const char *path() const { return path_.c_str(); }
    // Writes the file afresh; returns its path.
    const char *Fresh() const {
        Write();
        return path();
    }
    int keys() const { return static_cast<int>(sections_.size() * keys_.size()); }
    // The size of the file as generated.
    int64_t bytes() const {
        struct stat status;
        return stat(path_.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
    }
    const char *changed_section() const { return sections_[sections_.size() / 2].c_str(); }
    const char *changed_key() const { return keys_[keys_.size() / 2].c_str(); }

    // Calls read(section, key) for every key; false as soon as one fails.
    template <typename Read>
    bool ReadEveryKey(Read read) const {
        for (const std::string &section : sections_) {
            for (const std::string &key : keys_) {
                if (!read(section.c_str(), key.c_str())) return false;
            }
        }
        return true;
    }

private:
    CorpusStyle style_;
    std::vector<std::string> sections_;
    std::vector<std::string> keys_;
    std::string dir_;
    std::string path_;
};

#if KESTRUM_BENCH_HAVE_GLIB_2_0
// Reads every key of the corpus from a loaded GKeyFile, adding up the bytes
// of the values; false as soon as one is missing. g_key_file_get_value
// returns the value's text as the file has it, as MIniReadS does, without
// the unescaping of g_key_file_get_string.
inline bool KeyFileReadEveryKey(GKeyFile *file, const Corpus &corpus, size_t *bytes) {
    return corpus.ReadEveryKey([&](const char *section, const char *key) {
        gchar *value = g_key_file_get_value(file, section, key, nullptr);
        if (value == nullptr) return false;
        *bytes += strlen(value);
        g_free(value);
        return true;
    });
}
#endif

inline long PeakKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Peak memory is not a Google Benchmark figure: round_trip() runs once in a
// child process of its own, which reports how far its peak resident size
// rose above what it started with. Returns that rise in KiB, or -1 when the
// round trip failed.
template <typename RoundTrip>
long PeakRise(RoundTrip round_trip) {
    fflush(stdout);
    int report[2];
    if (pipe(report) != 0) abort();
    const pid_t child = fork();
    if (child < 0) abort();
    if (child == 0) {
        close(report[0]);
        const long before = PeakKiB();
        const long rise = round_trip() ? PeakKiB() - before : -1;
        const bool sent = write(report[1], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise);
        _exit(sent ? 0 : 1);
    }
    close(report[1]);
    long rise = -1;
    if (read(report[0], &rise, sizeof rise) != static_cast<ssize_t>(sizeof rise)) rise = -1;
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return rise;
}

// Runs round_trip() as PeakRise does and prints its rise.
template <typename RoundTrip>
void PrintPeakRise(const char *name, RoundTrip round_trip) {
    const long rise = PeakRise(round_trip);
    if (rise < 0) {
        printf("%-22s FAILED\n", name);
    } else {
        printf("%-22s ok     peak rise %7ld KiB\n", name, rise);
    }
    fflush(stdout);
}

}  // namespace kestrum_bench
