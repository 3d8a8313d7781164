// Directory searches under every allocation failure: a start that fails
// returns null and leaks nothing, whatever the shape of its path; one that
// survives lists the same entries as without faults, and walking and
// ending it takes no allocation at all.
#include <kestrum.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::AllocationFailureFired;
using kestrum_test::AllocationFailureScope;
using kestrum_test::ForEachAllocationFailure;
using kestrum_test::LiveAllocations;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

using StartFunction = MDirFind *(*)(const char *, const int64_t *);

// The entries a search returns, gathered without allocating, so that the
// walk can run while any allocation would fail.
struct Entries {
    // Above the largest expected count, 5, and the bound that keeps Walk inside the array.
    static constexpr int kMost = 16;
    char paths[kMost][256];
    int count = 0;

    // The count rises only after a result of 1, so whatever the last call leaves in its slot is
    // not part of the result. Paths go straight into the fixed array, which keeps the walk off the
    // heap.
    void Walk(MDirFind *find) {
        int64_t is_directory = 0;
        while (count < kMost && MDirFindNextS(find, paths[count], &is_directory) == 1) ++count;
    }
    // This allocates, so it must be called after the failure scope has closed. Sorting is needed
    // because directory order is not fixed.
    std::vector<std::string> Sorted() const {
        std::vector<std::string> sorted(paths, paths + count);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

// Three files, which with "." and ".." make the 5 entries expected under FIND_ALL; "*.TXT" takes
// two of them, regardless of case.
class DirFindFaultSweep : public TempDirTest {
protected:
    void SetUp() override {
        WriteFile(dir_.Path("a.txt"), "a");
        WriteFile(dir_.Path("B.TXT"), "b");
        WriteFile(dir_.Path("notes"), "n");
    }
};

TEST_F(DirFindFaultSweep, StartsFailCleanlyAndSurvivorsWalkWithoutAllocating) {
    const std::string d = dir_.path();
    const struct {
        const char *label;
        std::string path;
        int64_t filter;
        int entries;
    } cases[] = {
        {"pattern", d + "/*.TXT", FIND_FILES, 2},
        {"every name, as *.*", d + "/*.*", FIND_ALL, 5},
        {"every name, as *", d + "/*", FIND_FILES, 3},
        {"no pattern, trailing separator", d + "/", FIND_ALL, 5},
        // The directory part ends in a backslash, which names no directory here.
        {"backslash before the pattern", d + "\\a?txt", FIND_FILES, 0},
        {"missing directory", d + "/missing/*.txt", FIND_FILES, 0},
    };
    const StartFunction starts[] = {MDirStartFindS, MDirStartFindExS};
    for (StartFunction start : starts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.label) + (start == MDirStartFindS ? "" : ", extended start"));
            // A run without faults comes first. Its count is checked against the table, so the
            // later comparison rests on a known result.
            MDirFind *find = start(c.path.c_str(), &c.filter);
            Entries expected;
            if (find != nullptr) expected.Walk(find);
            MDirEndFind(find);
            ASSERT_EQ(expected.count, c.entries);

            const long live = LiveAllocations();
            find = nullptr;
            ForEachAllocationFailure([&] { find = start(c.path.c_str(), &c.filter); },
                                     [&](long nth) {
                                         EXPECT_EQ(find, nullptr) << "allocation " << nth;
                                         EXPECT_EQ(LiveAllocations(), live) << "allocation " << nth;
                                     },
                                     [&] {
                                         // The start also returns null when the directory cannot
                                         // be opened, with no allocation having failed; then there
                                         // is nothing to walk or end.
                                         if (find == nullptr) return;
                                         Entries walked;
                                         bool allocated;
                                         {
                                             // Only the walk and the end run inside this scope.
                                             // The flag is read before it closes and kept in an
                                             // outer variable, because the expectations and Sorted
                                             // may allocate themselves.
                                             AllocationFailureScope no_more(1);
                                             walked.Walk(find);
                                             // The extended end function closes handles from both
                                             // starts here, so the two must release the same
                                             // things.
                                             MDirEndFindEx(find);
                                             allocated = AllocationFailureFired();
                                         }
                                         // The handle has been ended; clearing it keeps a later
                                         // attempt from taking it for a new one.
                                         find = nullptr;
                                         EXPECT_FALSE(allocated) << "walking or ending the search allocated";
                                         EXPECT_EQ(walked.Sorted(), expected.Sorted());
                                     });
            EXPECT_EQ(LiveAllocations(), live);
        }
    }
}

}  // namespace
