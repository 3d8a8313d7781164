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
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrum_bench {

// A generated file and its names, in a temporary directory removed at exit.
class Corpus {
public:
    Corpus(int keys, int keys_per_section) {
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
        for (size_t s = 0; s < sections_.size(); ++s) {
            fprintf(file, "[%s]\r\n", sections_[s].c_str());
            for (size_t k = 0; k < keys_.size(); ++k)
                fprintf(file, "%s=value %zu/%zu\r\n", keys_[k].c_str(), s, k);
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
    std::vector<std::string> sections_;
    std::vector<std::string> keys_;
    std::string dir_;
    std::string path_;
};

#if KESTRUM_BENCH_HAVE_GLIB_2_0
// Reads every key of the corpus from a loaded GKeyFile, adding up the bytes
// of the values; false as soon as one is missing.
inline bool KeyFileReadEveryKey(GKeyFile *file, const Corpus &corpus, size_t *bytes) {
    return corpus.ReadEveryKey([&](const char *section, const char *key) {
        gchar *value = g_key_file_get_string(file, section, key, nullptr);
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
// child process of its own, which prints how far its peak resident size
// rose above what it started with.
template <typename RoundTrip>
void PrintPeakRise(const char *name, RoundTrip round_trip) {
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) abort();
    if (child == 0) {
        const long before = PeakKiB();
        const bool ok = round_trip();
        printf("%-22s %s peak rise %7ld KiB\n", name, ok ? "ok    " : "FAILED", PeakKiB() - before);
        fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace kestrum_bench
