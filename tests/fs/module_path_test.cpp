/*
 * Checks the calls that report the running program's path and directory against the target of
 * /proc/self/exe. The tests in this process cover capacities, terminators and failed allocations.
 * Paths that the build location cannot supply are tested by linking or copying this executable to
 * a chosen path and starting it there. An environment variable carries that path to the new
 * process, which judges its own answers during static initialization and hands the verdict back as
 * its exit status.
 */
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kPathBuffer = 256;
// Differs from 0, so a written terminator can be told from a unit that was left alone.
constexpr MWChar kUntouched = 0xFFFF;

std::string OwnPath() {
    char path[4096];
    // readlink adds no terminator, so the returned length bounds the string; a failure gives an
    // empty one.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string OwnDirectory() {
    const std::string path = OwnPath();
    // Keeps the final slash: "/tmp/t/program" gives "/tmp/t/".
    return path.substr(0, path.find_last_of('/') + 1);
}

TEST(ModuleFileName, IsTheRunningProgram) {
    const std::string expected = OwnPath();
    ASSERT_LT(expected.size(), kPathBuffer) << "the test program's path is too long for this test";
    char buffer[kPathBuffer];
    // With no zero byte left in the buffer, the comparison below holds only if the call terminates
    // the path itself.
    memset(buffer, 'Z', sizeof buffer);
    // The capacity is not consulted.
    EXPECT_EQ(MGetModuleFileName(nullptr, buffer, 0), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(buffer, expected);

    // Its address serves as a non-null module handle, which must give 0 and leave the buffer
    // alone.
    int other_module = 0;
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(MGetModuleFileName(&other_module, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'Z');
}

TEST(ModulePath, NarrowNeedsRoomForTheTerminator) {
    const std::string directory = OwnDirectory();
    const auto needed = static_cast<uint32_t>(directory.size() + 1);
    // The 8 spare bytes keep a write past the stated capacity inside the vector, where the check
    // of buffer[needed] sees it.
    std::vector<char> buffer(needed + 8, 'Z');
    EXPECT_EQ(MGetModulePathS(buffer.data(), needed), MRESULT_OK);
    EXPECT_EQ(std::string(buffer.data()), directory);
    EXPECT_EQ(buffer[needed], 'Z');

    for (uint32_t capacity : {needed - 1, 1u, 0u}) {
        std::fill(buffer.begin(), buffer.end(), 'Z');
        EXPECT_EQ(MGetModulePathS(buffer.data(), capacity), MRESULT_FAILED) << capacity;
        EXPECT_EQ(buffer[0], 'Z');
    }
}

TEST(ModulePath, WideIsUnterminated) {
    const std::string directory = OwnDirectory();
    const auto needed = static_cast<uint32_t>(directory.size() + 1);
    // Byte-by-byte widening is right only for an ASCII directory; other characters are left to the
    // copy tests.
    const std::vector<MWChar> expected(directory.begin(), directory.end());

    std::vector<MWChar> buffer(needed + 4, 0);
    EXPECT_EQ(MGetModulePathW(buffer.data(), needed), MRESULT_OK);
    EXPECT_EQ(std::vector<MWChar>(buffer.begin(), buffer.begin() + static_cast<long>(directory.size())),
              expected);
    EXPECT_EQ(buffer[directory.size()], 0);

    // The zero seen above came from the buffer's own fill: over 0xFFFF the unit after the text
    // stays 0xFFFF, so callers must zero the buffer first.
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    EXPECT_EQ(MGetModulePathW(buffer.data(), needed), MRESULT_OK);
    EXPECT_EQ(buffer[directory.size()], kUntouched);

    std::fill(buffer.begin(), buffer.end(), kUntouched);
    // Room for a terminator is demanded although none is written.
    EXPECT_EQ(MGetModulePathW(buffer.data(), needed - 1), MRESULT_FAILED);
    EXPECT_EQ(MGetModulePathW(buffer.data(), 0), MRESULT_FAILED);
    EXPECT_EQ(buffer[0], kUntouched);
}

TEST(ModulePath, OutOfMemoryWritesNothing) {
    char narrow[kPathBuffer];
    MWChar wide[kPathBuffer];
    int64_t result = -1;
    const long live = kestrum_test::LiveAllocations();
    const long narrow_points = kestrum_test::ForEachAllocationFailure(
        [&] {
            // Set again in every run, so a write by an earlier run cannot hide or fake one.
            narrow[0] = 'Z';
            result = MGetModulePathS(narrow, kPathBuffer);
        },
        [&](long) {
            EXPECT_EQ(result, MRESULT_NO_MEMORY);
            EXPECT_EQ(narrow[0], 'Z');
        });
    EXPECT_EQ(narrow_points, 1);
    EXPECT_EQ(result, MRESULT_OK);
    const long wide_points = kestrum_test::ForEachAllocationFailure(
        [&] {
            wide[0] = kUntouched;
            result = MGetModulePathW(wide, kPathBuffer);
        },
        [&](long) {
            EXPECT_EQ(result, MRESULT_NO_MEMORY);
            EXPECT_EQ(wide[0], kUntouched);
        });
    EXPECT_EQ(wide_points, 2);  // its own work buffer, then the narrow one
    EXPECT_EQ(result, MRESULT_OK);
    EXPECT_EQ(kestrum_test::LiveAllocations(), live);
}

// The test program run from another path: the environment tells the copy
// which path to expect, and the copy checks it before any test runs, exiting
// with 0 when every answer is right.
constexpr const char *kExpectedPathVariable = "KESTRUM_TEST_EXPECTED_PROGRAM";

bool CopyReportsItsOwnPath(const std::string &expected) {
    const std::string directory = expected.substr(0, expected.find_last_of('/') + 1);
    char buffer[kPathBuffer];
    MWChar wide[kPathBuffer + 1] = {};
    if (expected.size() >= kPathBuffer) {
        return MGetModuleFileName(nullptr, buffer, kPathBuffer) == 0 &&
               MGetModulePathS(buffer, kPathBuffer) == MRESULT_FAILED &&
               MGetModulePathW(wide, kPathBuffer) == MRESULT_FAILED;
    }
    if (MGetModuleFileName(nullptr, buffer, kPathBuffer) != static_cast<int64_t>(expected.size()) ||
        expected != buffer)
        return false;
    if (MGetModulePathW(wide, kPathBuffer) != MRESULT_OK) return false;
    MWChar decoded[kPathBuffer + 1] = {};
    if (MUTF8ToUnicode(directory.c_str(), decoded, kPathBuffer + 1) <= 0) return false;
    // Compares all 257 units, so both arrays start zeroed and anything written after the directory
    // also fails.
    return memcmp(wide, decoded, sizeof wide) == 0;
}

// Runs before main, and _exit ends the copy there; otherwise it would run the whole suite and
// start copies of its own.
[[maybe_unused]] const bool kRanAsCopy = [] {
    const char *expected = getenv(kExpectedPathVariable);
    if (expected != nullptr) _exit(CopyReportsItsOwnPath(expected) ? 0 : 1);
    return false;
}();

enum class CopyRun { kPassed, kFailed, kCannotRun };

class ModulePathOfACopy : public kestrum_test::TempDirTest {
protected:
    // Exit status of a copy that the platform refused to start (an emulator
    // that runs this program cannot start another one of its kind).
    static constexpr int kCannotStart = 126;

    // Runs this test program from path, where it checks its own path.
    CopyRun RunCopyAt(const std::string &path) {
        std::error_code error;
        std::filesystem::create_hard_link(OwnPath(), path, error);
        // A hard link cannot cross file systems, so a real copy is the fallback.
        if (error) std::filesystem::copy_file(OwnPath(), path, error);
        if (error) return CopyRun::kFailed;
        const pid_t child = fork();
        if (child == 0) {
            // Set after the fork, so the parent's environment stays unchanged.
            setenv(kExpectedPathVariable, path.c_str(), 1);
            if (freopen("/dev/null", "w", stdout) == nullptr) _exit(1);
            kestrum_test::ExecProgram(path, {});
            _exit(kCannotStart);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return CopyRun::kFailed;
        if (WEXITSTATUS(status) == kCannotStart) return CopyRun::kCannotRun;
        return WEXITSTATUS(status) == 0 ? CopyRun::kPassed : CopyRun::kFailed;
    }

    void ExpectCopyPasses(const std::string &path) {
        const CopyRun run = RunCopyAt(path);
        // The skip returns from this helper only; a caller's next statement still runs.
        if (run == CopyRun::kCannotRun) GTEST_SKIP() << "this platform cannot start a copy of the program";
        EXPECT_EQ(run, CopyRun::kPassed) << path;
    }
};

TEST_F(ModulePathOfACopy, WidensEachSequenceToOneUnit) {
    // One, two and three byte sequences: 6 bytes that must become 3 units.
    const std::string directory = dir_.Path("d\xC3\xA9\xE2\x82\xAC");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ExpectCopyPasses(directory + "/program");
}

TEST_F(ModulePathOfACopy, PathsOf256BytesOrMoreAreRefused) {
    // Counts the slash before the name. With a prefix of 21, names of 234 and 235 bytes give paths
    // of 255 bytes, which just fit with a terminator, and 256, where the copy passes by seeing all
    // three calls refuse.
    const size_t prefix = dir_.path().size() + 1;
    ASSERT_LT(prefix, 200u);
    ExpectCopyPasses(dir_.Path(std::string(255 - prefix, 'p')));
    ExpectCopyPasses(dir_.Path(std::string(256 - prefix, 'q')));
}

}  // namespace
