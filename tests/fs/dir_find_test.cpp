/*
 * Runs the directory search calls of the library on real files, mostly in a temporary directory,
 * and compares the paths, flags and file information they give with what the tests made or the
 * platform reports. A search is started, asked for the next entry until it answers 0, and ended;
 * Search wraps that sequence and Drain its middle part, while tests about single calls drive the
 * steps themselves. A 0 has two meanings, told apart by the output path: emptied at the end of the
 * directory, left alone when an entry's status could not be read. A returned path is the directory
 * part as given with the entry's name joined on, so expected paths are built from the same prefix.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "support/temp_dir.h"

#include "sparse_file.h"

namespace {

using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

// Room for the longest path a search returns, 255 bytes, and its terminating zero.
constexpr size_t kPathBuffer = 256;

// What one find-next call gave: its result, the output path and the flag.
struct Step {
    int64_t result;
    std::string path;
    int64_t is_directory;
};

// Paths a search returns with their is-directory flags, in name order, up to
// the end of the directory. Calls that end with 0 before the end (an entry
// whose status cannot be read) must leave the output path as it was; they
// are counted in *unreadable.
std::map<std::string, int64_t> Drain(MDirFind *find, int *unreadable = nullptr) {
    std::map<std::string, int64_t> found;
    if (unreadable != nullptr) *unreadable = 0;
    // The bound turns a search that fails to reach its end into a test failure instead of a hang.
    for (int calls = 0; calls < 10000; ++calls) {
        char path[kPathBuffer];
        // Written again before each call, so that a call ending with 0 shows by this text whether
        // it touched the path.
        strcpy(path, "untouched");
        int64_t flag = -1;
        if (MDirFindNextS(find, path, &flag) == 1) {
            // The map refuses a second entry with the same path, so a name returned twice is
            // reported here rather than merged.
            EXPECT_TRUE(found.emplace(path, flag).second) << "returned twice: " << path;
            continue;
        }
        if (path[0] == 0) return found;
        EXPECT_STREQ(path, "untouched");
        if (unreadable != nullptr) ++*unreadable;
    }
    ADD_FAILURE() << "the search did not end";
    return found;
}

// Runs a whole search and gives what Drain collected. A start that returns null is recorded as a
// failure, so a test that expects an empty map cannot pass because the search never began;
// *unreadable is not set in that case.
std::map<std::string, int64_t> Search(const std::string &path, int64_t filter, int *unreadable = nullptr) {
    MDirFind *find = MDirStartFindS(path.c_str(), &filter);
    if (find == nullptr) {
        ADD_FAILURE() << "no search of " << path;
        return {};
    }
    auto found = Drain(find, unreadable);
    MDirEndFind(find);
    return found;
}

// Fixture whose searches run in the temporary directory. Dir() ends in a slash because the search
// joins names straight onto the directory part. A failed assertion in MakeDir leaves that helper
// but not the test that called it.
class DirFind : public TempDirTest {
protected:
    std::string Dir() const { return dir_.path() + "/"; }
    void MakeDir(const std::string &name) { ASSERT_EQ(mkdir(dir_.Path(name).c_str(), 0755), 0); }
};

// The names probe both ends of the match: "jpg" has no dot for "*.jpg", and "d.jpg.bak" has bytes
// left over after it. Returned names keep the case they have on disk, so "B.JPG" comes back as
// written, and the directory "e.jpg" shows that pattern and filter must both accept an entry.
TEST_F(DirFind, PatternsMatchTheLastComponentWithoutRegardToCase) {
    for (const char *name : {"a.jpg", "B.JPG", "c.png", "jpg", "d.jpg.bak"}) WriteFile(dir_.Path(name), "x");
    MakeDir("e.jpg");
    const std::string d = Dir();
    EXPECT_EQ(Search(d + "*.JPG", FIND_FILES),
              (std::map<std::string, int64_t>{{d + "a.jpg", 0}, {d + "B.JPG", 0}}));
    EXPECT_EQ(Search(d + "?.jpg", FIND_ALL),
              (std::map<std::string, int64_t>{{d + "a.jpg", 0}, {d + "B.JPG", 0}, {d + "e.jpg", 1}}));
    EXPECT_EQ(Search(d + "*.jpg", FIND_DIRECTORIES), (std::map<std::string, int64_t>{{d + "e.jpg", 1}}));
}

// "*.*" has to list "noext" and "sub" although neither holds a dot, so it counts as no pattern at
// all rather than as one that asks for a dot.
TEST_F(DirFind, EveryNameWithoutAPatternOrWithStarOrStarDotStar) {
    WriteFile(dir_.Path("noext"), "x");
    WriteFile(dir_.Path("a.b"), "x");
    MakeDir("sub");
    const std::string d = Dir();
    const std::map<std::string, int64_t> files = {{d + "a.b", 0}, {d + "noext", 0}};
    const std::map<std::string, int64_t> all = {
        {d + ".", 1}, {d + "..", 1}, {d + "a.b", 0}, {d + "noext", 0}, {d + "sub", 1}};
    for (const std::string &path : {d, d + "*", d + "*.*"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Search(path, FIND_FILES), files);
        EXPECT_EQ(Search(path, FIND_ALL), all);
    }
}

// The filters 3 and -1 match no kind. Search requires the start to succeed, so such a filter is
// taken and gives a search that finds nothing, not a refused start.
TEST_F(DirFind, FilterChoosesTheKinds) {
    WriteFile(dir_.Path("f"), "x");
    MakeDir("s");
    const std::string d = Dir();
    struct {
        int64_t filter;
        std::map<std::string, int64_t> expected;
    } cases[] = {
        {FIND_FILES, {{d + "f", 0}}},
        {FIND_DIRECTORIES, {{d + ".", 1}, {d + "..", 1}, {d + "s", 1}}},
        {FIND_ALL, {{d + ".", 1}, {d + "..", 1}, {d + "f", 0}, {d + "s", 1}}},
        {3, {}},
        {-1, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(Search(d, c.filter), c.expected) << c.filter;
}

// A link is reported by what it points to, so "to-dir" has flag 1 and "to-file" flag 0. The fifo
// and the socket are passed over within a call: if they ended one, the count of unreadable entries
// would be above 1.
TEST_F(DirFind, OnlyFilesAndDirectoriesAfterFollowingLinks) {
    WriteFile(dir_.Path("file"), "x");
    MakeDir("dir");
    ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir_.Path("socket");
    // The strict comparison leaves room in sun_path for the terminating zero that strcpy adds.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Relative targets are resolved from the directory that holds the link, so these name the
    // entries made above.
    ASSERT_EQ(symlink("file", dir_.Path("to-file").c_str()), 0);
    ASSERT_EQ(symlink("dir", dir_.Path("to-dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir_.Path("dangling").c_str()), 0);

    const std::string d = Dir();
    int unreadable = 0;
    EXPECT_EQ(Search(d, FIND_ALL, &unreadable), (std::map<std::string, int64_t>{{d + ".", 1},
                                                                                {d + "..", 1},
                                                                                {d + "dir", 1},
                                                                                {d + "file", 0},
                                                                                {d + "to-dir", 1},
                                                                                {d + "to-file", 0}}));
    EXPECT_EQ(unreadable, 1);  // the dangling link ends its call, not the search
    // Its status is read before the pattern is tested, so it ends a call
    // even where the pattern would refuse it.
    EXPECT_EQ(Search(d + "*file", FIND_FILES, &unreadable),
              (std::map<std::string, int64_t>{{d + "file", 0}, {d + "to-file", 0}}));
    EXPECT_EQ(unreadable, 1);
    close(sock);
}

// The flag is stored as soon as an entry's kind is known, before the filter
// refuses it, so a call that ends the search may still have written it.
TEST_F(DirFind, FlagIsStoredBeforeTheFilter) {
    MakeDir("s");
    const int64_t filter = FIND_FILES;
    MDirFind *find = MDirStartFindS(Dir().c_str(), &filter);
    ASSERT_NE(find, nullptr);
    char path[kPathBuffer] = "untouched";
    int64_t flag = -1;
    // The directory holds just ".", ".." and "s", all refused by the filter, so one call runs
    // through all of them to the end.
    EXPECT_EQ(MDirFindNextS(find, path, &flag), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(flag, 1);
    MDirEndFind(find);
}

TEST_F(DirFind, BackslashesSeparateToo) {
    // Here "logs\" is a directory of that literal name, and the joined paths
    // "logs\a.txt" and "logs\b.log" name files beside it: enough to show
    // that the search splits at the backslash.
    MakeDir("logs\\");
    // The first two names are the entries that get listed, the last two the files their joined
    // paths lead to. The status is read through the joined path, so without those siblings "a.txt"
    // would count as unreadable.
    for (const char *name : {"logs\\/a.txt", "logs\\/b.log", "logs\\a.txt", "logs\\b.log"})
        WriteFile(dir_.Path(name), "x");
    const std::string d = Dir() + "logs\\";
    int unreadable = 0;
    EXPECT_EQ(Search(d + "*.TXT", FIND_FILES, &unreadable),
              (std::map<std::string, int64_t>{{d + "a.txt", 0}}));
    EXPECT_EQ(unreadable, 2);  // "logs\\." and "logs\\.." name nothing here
}

// Names that hold backslashes, which this platform allows: read after the
// last backslash they would name the parent ("evil\.."), the searched
// directory ("trap\"), a sibling ("x\secret.txt") or ".".
class HostileNames : public DirFind {
protected:
    void SetUp() override {
        // The order matters: mkdir makes no parents, so "evil\.." must exist before the directory
        // inside it, and all directories before the files written into them.
        for (const char *name : {"evil\\..", "evil\\../evil\\..", "trap\\", "\\", "a\\."}) MakeDir(name);
        for (const char *name : {"x\\secret.txt", "secret.txt", "..\\", "evil\\../in.txt", "trap\\/t.txt"})
            WriteFile(dir_.Path(name), name);
    }
};

// Device and inode together tell one file from another, whatever path led to it. Comparing them
// exposes a returned path that exists but names a different entry.
struct Identity {
    dev_t device;
    ino_t inode;
    bool directory;
    bool operator==(const Identity &) const = default;
};

// Reduces a status to the parts compared; callers take it without following links on both sides,
// so that a link would be compared as itself.
Identity IdentityOf(const struct stat &status) {
    return {status.st_dev, status.st_ino, S_ISDIR(status.st_mode)};
}

// Every entry of directory as the platform lists it, looked up by name
// relative to the open directory, so no path is parsed on the way.
std::map<std::string, Identity> Entries(const std::string &directory) {
    std::map<std::string, Identity> entries;
    DIR *stream = opendir(directory.c_str());
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot list " << directory;
        return entries;
    }
    for (dirent *entry; (entry = readdir(stream)) != nullptr;) {
        struct stat status;
        // An entry whose status cannot be read is left out of the map. "." and ".." are kept,
        // since a search with FIND_ALL returns them as well.
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            entries.emplace(entry->d_name, IdentityOf(status));
    }
    closedir(stream);
    return entries;
}

// Checks each search against the platform's own listing, in the top directory and in those with
// awkward names.
TEST_F(HostileNames, EveryReturnedPathIsTheEntryFound) {
    for (const char *sub : {"", "evil\\../", "evil\\../evil\\../", "trap\\/"}) {
        const std::string d = Dir() + sub;
        SCOPED_TRACE(d);
        const std::map<std::string, Identity> entries = Entries(d);
        const std::map<std::string, int64_t> found = Search(d, FIND_ALL);
        // Found paths are distinct and each is looked up among the entries below, so equal counts
        // mean that no entry was missed.
        EXPECT_EQ(found.size(), entries.size());
        for (const auto &[path, flag] : found) {
            ASSERT_EQ(path.compare(0, d.size(), d), 0) << path;
            // The name is what follows the known prefix; splitting at the last separator would cut
            // "x\secret.txt" down to "secret.txt".
            const auto entry = entries.find(path.substr(d.size()));
            ASSERT_NE(entry, entries.end()) << "no such entry: " << path;
            struct stat status;
            ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
            EXPECT_EQ(IdentityOf(status), entry->second) << path;
            EXPECT_EQ(flag, entry->second.directory ? 1 : 0) << path;
        }
    }
}

// A backslash in a name is an ordinary byte to the pattern: "a?." takes "a\." with '?' standing
// for the backslash, and "*secret.txt" finds "x\secret.txt" by its full name. "*.." refuses "..\",
// which ends in another byte.
TEST_F(HostileNames, PatternsMatchTheWholeName) {
    const std::string d = Dir();
    struct {
        const char *pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*secret.txt", {"secret.txt", "x\\secret.txt"}},
        {"x?secret.*", {"x\\secret.txt"}},
        {"*..", {"..", "evil\\.."}},
        {"trap?", {"trap\\"}},
        {"?", {".", "\\"}},
        {"a?.", {"a\\."}},
        {"..?", {"..\\"}},
    };
    for (const auto &c : cases) {
        std::map<std::string, int64_t> expected;
        // at() throws for a name the directory does not hold, so a wrong table row fails instead
        // of weakening the expectation.
        for (const std::string &name : c.names)
            expected.emplace(d + name, Entries(d).at(name).directory ? 1 : 0);
        EXPECT_EQ(Search(d + c.pattern, FIND_ALL), expected) << c.pattern;
    }
}

// A walker that skips "." and ".." by the name after the directory part
// visits each directory of the tree once and nothing outside it.
TEST_F(HostileNames, RecursiveWalkStaysInTheTree) {
    std::map<std::pair<dev_t, ino_t>, int> visits;
    std::vector<std::string> pending = {Dir()};
    // The limit on distinct directories ends a walk that escapes into a larger tree.
    while (!pending.empty() && visits.size() < 100) {
        const std::string d = pending.back();
        pending.pop_back();
        struct stat status;
        ASSERT_EQ(stat(d.c_str(), &status), 0) << d;
        // A repeated directory is counted but not entered again, so a loop ends and its count of 2
        // fails the final comparison.
        if (++visits[{status.st_dev, status.st_ino}] > 1) continue;
        for (const auto &[path, flag] : Search(d, FIND_DIRECTORIES)) {
            const std::string name = path.substr(d.size());
            if (name != "." && name != "..") pending.push_back(path + "/");
        }
    }
    // One visit is expected for the top directory, given by the empty name, and for each of the
    // five directories made in SetUp.
    std::map<std::pair<dev_t, ino_t>, int> tree;
    for (const char *sub : {"", "evil\\..", "evil\\../evil\\..", "trap\\", "\\", "a\\."}) {
        struct stat status;
        ASSERT_EQ(lstat(dir_.Path(sub).c_str(), &status), 0) << sub;
        tree[{status.st_dev, status.st_ino}] = 1;
    }
    EXPECT_EQ(visits, tree);
}

// The directory is literally named "a*", and the search opens it under that name: a wildcard has
// meaning in the last component alone.
TEST_F(DirFind, WildcardsBeforeTheLastComponentStayInTheDirectory) {
    MakeDir("a*");
    MakeDir("a*/b");
    WriteFile(dir_.Path("a*/b/f"), "x");
    const std::string d = Dir();
    EXPECT_EQ(Search(d + "a*/b/", FIND_FILES), (std::map<std::string, int64_t>{{d + "a*/b/f", 0}}));

    // Without a trailing separator the joined paths name nothing.
    const int64_t filter = FIND_ALL;
    MDirFind *find = MDirStartFindS((d + "a*/b").c_str(), &filter);
    ASSERT_NE(find, nullptr);
    char path[kPathBuffer] = "untouched";
    int64_t flag = -1;
    EXPECT_EQ(MDirFindNextS(find, path, &flag), 0);
    EXPECT_STREQ(path, "untouched");
    MDirEndFind(find);
}

TEST_F(DirFind, StartRefusesWhatCannotBeOpened) {
    WriteFile(dir_.Path("plain"), "x");
    const std::string d = Dir();
    const int64_t filter = FIND_ALL;
    for (const std::string &path : {std::string("*.txt"), std::string("*"), d + "missing/",
                                    d + "missing/*.txt", d + "plain/", d + "plain/*", d + "a*/b"}) {
        EXPECT_EQ(MDirStartFindS(path.c_str(), &filter), nullptr) << path;
        EXPECT_EQ(MDirStartFindExS(path.c_str(), &filter), nullptr) << path;
    }
}

TEST_F(DirFind, RootPatternSearchesTheRoot) {
    const auto found = Search("/*", FIND_DIRECTORIES);
    EXPECT_EQ(found.count("/."), 1u);
    EXPECT_EQ(found.count("/tmp"), 1u);
    for (const auto &entry : found) EXPECT_NE(entry.first.substr(0, 2), "//");
}

TEST_F(DirFind, ExhaustedSearchKeepsAnsweringEmpty) {
    WriteFile(dir_.Path("only"), "x");
    const int64_t filter = FIND_FILES;
    MDirFind *find = MDirStartFindExS(Dir().c_str(), &filter);
    ASSERT_NE(find, nullptr);
    char path[kPathBuffer];
    MFileInfo info = {};
    ASSERT_EQ(MDirFindNextExS(find, path, &info), 1);
    EXPECT_EQ(path, Dir() + "only");
    for (int k = 0; k < 3; ++k) {
        // Refilled in each round, so every further call has to empty the path itself.
        strcpy(path, "stale");
        const MFileInfo before = {1, 2, 3, 4, 5};
        info = before;
        EXPECT_EQ(MDirFindNextExS(find, path, &info), 0);
        EXPECT_STREQ(path, "");
        EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);  // written only for an entry
    }
    MDirEndFindEx(find);
    // Both end calls accept null, so a caller may end a search that did not start.
    MDirEndFind(nullptr);
    MDirEndFindEx(nullptr);
}

// Compares the information with the platform's own status of the same file. The size keeps its low
// 32 bits: 5,000,000,000 - 4,294,967,296 = 705,032,704. The creation time is expected to equal
// st_ctime, the time of the last status change.
TEST_F(DirFind, InformationOfALargeSparseFile) {
    const std::string big = dir_.Path("big.bin");
    ASSERT_TRUE(kestrum_test::MakeSparseFile(big, kestrum_test::kFiveGigabytes));
    MakeDir("sub");
    struct stat status;
    ASSERT_EQ(stat(big.c_str(), &status), 0);

    const int64_t filter = FIND_FILES;
    MDirFind *find = MDirStartFindExS((Dir() + "*.BIN").c_str(), &filter);
    ASSERT_NE(find, nullptr);
    char path[kPathBuffer];
    MFileInfo info = {};
    ASSERT_EQ(MDirFindNextExS(find, path, &info), 1);
    EXPECT_EQ(path, big);
    EXPECT_EQ(info.attributes, static_cast<uint32_t>(FILE_ATTR_NORMAL));
    EXPECT_EQ(info.size, kestrum_test::kFiveGigabytesLow32);
    EXPECT_EQ(info.creation_time, static_cast<uint32_t>(status.st_ctime));
    EXPECT_EQ(info.access_time, static_cast<uint32_t>(status.st_atime));
    EXPECT_EQ(info.write_time, static_cast<uint32_t>(status.st_mtime));
    MDirEndFindEx(find);

    const int64_t directories = FIND_DIRECTORIES;
    // The search is started and ended by the plain calls but read by the Ex one, so a search must
    // work with either family.
    find = MDirStartFindS((Dir() + "s*").c_str(), &directories);
    ASSERT_NE(find, nullptr);
    ASSERT_EQ(MDirFindNextExS(find, path, &info), 1);
    EXPECT_EQ(info.attributes, static_cast<uint32_t>(FILE_ATTR_DIRECTORY));
    MDirEndFind(find);
}

// Joined paths of up to 255 bytes are returned; an entry whose path would
// not fit the 256-byte work buffer is passed over, and nothing is written
// past 256 bytes of the output.
TEST_F(DirFind, PathsThatDoNotFitTheWorkBufferAreSkipped) {
    const std::string sub = "deep";
    MakeDir(sub);
    const std::string d = dir_.Path(sub) + "/";
    // Keeps both lengths below positive and leaves at least 56 bytes for the longer names.
    ASSERT_LT(d.size(), 200u);
    // With a prefix of 40 bytes, 215 'f' make a path of 255 bytes, which fills the 256 with its
    // zero; 216 'g' would need 257.
    const std::string fits(255 - d.size(), 'f');
    const std::string too_long(256 - d.size(), 'g');
    WriteFile(d + fits, "x");
    WriteFile(d + too_long, "x");
    WriteFile(d + "short", "x");

    const int64_t filter = FIND_FILES;
    MDirFind *find = MDirStartFindS(d.c_str(), &filter);
    ASSERT_NE(find, nullptr);
    std::vector<std::string> returned;
    for (;;) {
        // The extra 64 bytes are a guard: any that is no longer 'Z' after a call was written past
        // the 256 the search may use.
        char path[kPathBuffer + 64];
        memset(path, 'Z', sizeof path);
        int64_t flag = -1;
        const int64_t result = MDirFindNextS(find, path, &flag);
        EXPECT_TRUE(std::all_of(path + kPathBuffer, path + sizeof path, [](char c) { return c == 'Z'; }));
        if (result == 0) {
            EXPECT_EQ(path[0], 0);  // the end, not an unreadable entry
            break;
        }
        returned.push_back(path);
    }
    MDirEndFind(find);
    std::sort(returned.begin(), returned.end());
    // 'f' sorts before 's', so the longest path is the first element, whose length is checked
    // next.
    ASSERT_EQ(returned, (std::vector<std::string>{d + fits, d + "short"}));
    EXPECT_EQ(returned[0].size(), 255u);
}

// Makes the start fail at each of its allocations in turn; every failure must return null and
// leave the number of live allocations where it was. The last function handles the start that
// succeeds, ending its search so that the final count can match too.
TEST_F(DirFind, FailedStartReleasesEverything) {
    WriteFile(dir_.Path("a.txt"), "x");
    // The path needs a pattern, since the copy of the pattern is one of the three allocations
    // counted below.
    const std::string path = Dir() + "*.TXT";
    const int64_t filter = FIND_FILES;
    // Taken after the path string is built, so that its own memory is part of the baseline.
    const long live = kestrum_test::LiveAllocations();
    MDirFind *find = nullptr;
    const long points =
        kestrum_test::ForEachAllocationFailure([&] { find = MDirStartFindS(path.c_str(), &filter); },
                                               [&](long nth) {
                                                   EXPECT_EQ(find, nullptr) << nth;
                                                   EXPECT_EQ(kestrum_test::LiveAllocations(), live) << nth;
                                               },
                                               [&] {
                                                   MDirEndFind(find);
                                                   find = nullptr;
                                               });
    EXPECT_EQ(points, 3);  // record, directory copy, pattern copy
    EXPECT_EQ(kestrum_test::LiveAllocations(), live);
}

}  // namespace
