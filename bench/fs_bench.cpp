// Directory search over 10,000 entries against a plain readdir + stat loop,
// and the wildcard matcher against fnmatch with FNM_CASEFOLD over the names
// of that listing.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fnmatch.h>
#include <ftw.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/wildcard.h"

#include "comparison.h"

namespace {

// The full searches must count kEntries + 2: the two extra are "." and "..", which readdir also
// returns and stat reports as directories.
constexpr int kEntries = 10000;
// Because 10 is a multiple of 5, each subdirectory gets an IMG_ name from EntryName. Of the 2,000
// .JPG names, the 1,000 with k ending in 0 are directories and the 1,000 ending in 5 are regular
// files.
constexpr int kDirectoryEvery = 10;  // one entry in ten is a subdirectory
constexpr size_t kPathBuffer = 256;

// Names as a camera, a logger and an editor leave them.
std::string EntryName(int k) {
    char name[64];
    // Each of the five forms gets 2,000 names. The number k keeps them distinct, which matters
    // because mkdir fails on a name that already exists.
    switch (k % 5) {
        case 0:
            snprintf(name, sizeof name, "IMG_%05d.JPG", k);
            break;
        case 1:
            snprintf(name, sizeof name, "report_%d_final.doc", k);
            break;
        case 2:
            snprintf(name, sizeof name, "log.%d.txt", k);
            break;
        case 3:
            snprintf(name, sizeof name, "notes%d.txt.bak", k);
            break;
        default:
            snprintf(name, sizeof name, "Photo%d.jpeg", k);
            break;
    }
    return name;
}

// The listed directory, made once and removed at exit.
class Listing {
public:
    Listing() {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kestrum-fs-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        path_ = pattern;
        for (int k = 0; k < kEntries; ++k) {
            const std::string path = path_ + "/" + EntryName(k);
            if (k % kDirectoryEvery == 0) {
                if (mkdir(path.c_str(), 0755) != 0) abort();
            } else {
                FILE *file = fopen(path.c_str(), "w");
                if (file == nullptr) abort();
                fclose(file);
            }
        }
        // Read back from disk instead of kept from the loop above, so the matchers see the names
        // in readdir order, with "." and ".." among them.
        DIR *stream = opendir(path_.c_str());
        while (const dirent *entry = readdir(stream)) names_.emplace_back(entry->d_name);
        closedir(stream);
    }
    ~Listing() {
        // FTW_DEPTH visits a directory after its contents, so each one is empty when remove
        // reaches it, the top one last. FTW_PHYS keeps the walk from following symbolic links.
        nftw(
            path_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    // The trailing slash is needed: ReaddirStat and Search_KestrumPattern append a name or pattern
    // directly to this string.
    std::string Directory() const { return path_ + "/"; }
    const std::vector<std::string> &Names() const { return names_; }

private:
    std::string path_;
    std::vector<std::string> names_;
};

// Built on the first call and shared by all the benchmarks. Each one calls it before its timed
// loop, so creating 10,000 entries is not measured.
const Listing &TheListing() {
    static const Listing listing;
    return listing;
}

// Lower-case, as the search stores them.
const char *const kPatterns[] = {"*.jpg",     "img*.jpg", "report*final.doc",
                                 "log.?.txt", "*.txt",    "photo?*.jpeg"};

void Search_Kestrum(benchmark::State &state) {
    const std::string directory = TheListing().Directory();
    const int64_t filter = FIND_ALL;
    for (auto _ : state) {
        MDirFind *find = MDirStartFindS(directory.c_str(), &filter);
        char path[kPathBuffer];
        int64_t is_directory = 0;
        int found = 0;
        while (MDirFindNextS(find, path, &is_directory) == 1) ++found;
        MDirEndFind(find);
        // A run marked with an error is left out by RecordingReporter, so its row prints "not run"
        // instead of a time for an incomplete search.
        if (found != kEntries + 2) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}

// What a caller would write without the library: join, stat, test the
// kind and, when given a pattern, the name. Returns the entries kept.
int ReaddirStat(const std::string &directory, const char *pattern) {
    DIR *stream = opendir(directory.c_str());
    char path[kPathBuffer];
    // The prefix is copied once, without a terminator; each entry's name then overwrites the last
    // one behind it and brings its own.
    memcpy(path, directory.c_str(), directory.size());
    int found = 0;
    while (const dirent *entry = readdir(stream)) {
        const size_t length = strlen(entry->d_name);
        // The 1 is for the terminator. With this listing's 29-character directory, a name of 226
        // characters still fits (29 + 226 + 1 = 256); a longer one is left out, not cut short.
        if (directory.size() + length + 1 > sizeof path) continue;
        memcpy(path + directory.size(), entry->d_name, length + 1);
        struct stat status;
        if (stat(path, &status) != 0) break;
        if (pattern == nullptr) {
            found += S_ISDIR(status.st_mode) || S_ISREG(status.st_mode);
        } else {
            // The kind is tested first, so fnmatch runs on regular files only. For "*.jpg" this
            // keeps 1,000 entries: the directories named .JPG drop out, as FIND_FILES asks of the
            // other side.
            found += S_ISREG(status.st_mode) && fnmatch(pattern, entry->d_name, FNM_CASEFOLD) == 0;
        }
    }
    closedir(stream);
    return found;
}

void Search_ReaddirStat(benchmark::State &state) {
    const std::string directory = TheListing().Directory();
    for (auto _ : state) {
        if (ReaddirStat(directory, nullptr) != kEntries + 2) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}

void Search_KestrumPattern(benchmark::State &state) {
    // The pattern travels as the last part of the path, while ReaddirStat takes it as a separate
    // argument.
    const std::string path = TheListing().Directory() + "*.JPG";
    const int64_t filter = FIND_FILES;
    for (auto _ : state) {
        MDirFind *find = MDirStartFindExS(path.c_str(), &filter);
        char found_path[kPathBuffer];
        MFileInfo info;
        int found = 0;
        while (MDirFindNextExS(find, found_path, &info) == 1) ++found;
        MDirEndFindEx(find);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}

void Search_ReaddirStatFnmatch(benchmark::State &state) {
    const std::string directory = TheListing().Directory();
    for (auto _ : state) benchmark::DoNotOptimize(ReaddirStat(directory, "*.jpg"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}

void Match_Wildcard(benchmark::State &state) {
    const auto &names = TheListing().Names();
    for (auto _ : state) {
        int matches = 0;
        for (const char *pattern : kPatterns)
            for (const std::string &name : names)
                matches += kestrum::fs::WildcardMatch(name.c_str(), pattern);
        benchmark::DoNotOptimize(matches);
    }
    // Items are single comparisons: 10,002 names times 6 patterns, or 60,012 per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()) *
                            static_cast<int64_t>(std::size(kPatterns)));
}

// The same loops as Match_Wildcard, but fnmatch takes the pattern first and returns 0 for a match.
// Five patterns match 2,000 names each and "log.?.txt" only k = 2 and 7, so matches ends at
// 10,002.
void Match_Fnmatch(benchmark::State &state) {
    const auto &names = TheListing().Names();
    for (auto _ : state) {
        int matches = 0;
        for (const char *pattern : kPatterns)
            for (const std::string &name : names)
                matches += fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()) *
                            static_cast<int64_t>(std::size(kPatterns)));
}

// The function names become the benchmark names that the rows in main look up, so a rename must be
// made in both places or the row prints "not run".
BENCHMARK(Search_Kestrum);
BENCHMARK(Search_ReaddirStat);
BENCHMARK(Search_KestrumPattern);
BENCHMARK(Search_ReaddirStatFnmatch);
BENCHMARK(Match_Wildcard);
BENCHMARK(Match_Fnmatch);

}  // namespace

int main(int argc, char **argv) {
    // Rows are looked up by name after all runs finish, so their order need not follow the
    // registrations. No row sets a goal, so the goal columns stay off.
    return kestrum_bench::RunAndCompare(
        argc, argv,
        {
            {"WildcardMatch, vs fnmatch with FNM_CASEFOLD", "Match_Wildcard", "Match_Fnmatch", "fnmatch",
             true},
            {"search 10,000 entries, vs readdir + stat", "Search_Kestrum", "Search_ReaddirStat", "readdir",
             true},
            {"search with *.JPG, vs readdir + stat + fnmatch", "Search_KestrumPattern",
             "Search_ReaddirStatFnmatch", "readdir", true},
        });
}
