/*
 * Checks what the version calls write into a record supplied by the caller. The utility and stream
 * modules fill in four numbers and three text buffers, while the kernel call sets the numbers
 * alone. Buffers start out filled with a known byte, and numbers with -1, so that both a missing
 * write and one past a terminator can be seen. The last test ties the header's macros to the
 * project's version string and to the record.
 */
#include <gtest/gtest.h>
#include <kestrum.h>

#include <cstring>
#include <string>

namespace {

// Neither a terminator nor a character of the expected version texts or date.
constexpr char kFill = '\x7E';

// Caller buffers of the smallest sizes the interface asks for, pre-filled so
// that bytes written past a terminator would show.
struct Buffers {
    char version_text[31];
    // Ten characters of date and the terminator fill this exactly.
    char build_date[11];
    char notice_text[33];

    Buffers() {
        memset(version_text, kFill, sizeof version_text);
        memset(build_date, kFill, sizeof build_date);
        memset(notice_text, kFill, sizeof notice_text);
    }
};

// True when bytes [from, size) of buffer still hold the fill.
bool UntouchedFrom(const char *buffer, size_t from, size_t size) {
    for (size_t i = from; i < size; ++i)
        if (buffer[i] != kFill) return false;
    return true;
}

struct ModuleCase {
    const char *name;
    void (*get_version)(_tag_vxkernel_Version *);
    const char *version_text;
};

TEST(Version, ModulesWriteTheirTextsAndNothingAfterThem) {
    const ModuleCase cases[] = {
        {"utility", VXUTILITY_GetVersion, "velmora_vxutility_3.0.0.1"},
        {"stream", VXSTREAM_GetVersion, "velmora_vxstream_3.0.0.1"},
    };
    std::string notices[2];
    for (size_t i = 0; i < 2; ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        Buffers buffers;
        // -1 differs from each expected number, so a field left unset fails the checks below.
        _tag_vxkernel_Version version{
            -1, -1, -1, -1, buffers.version_text, buffers.build_date, buffers.notice_text};
        c.get_version(&version);

        EXPECT_EQ(version.major, 3);
        EXPECT_EQ(version.minor, 0);
        EXPECT_EQ(version.revision, 0);
        EXPECT_EQ(version.build, 1);
        // The text must go into the caller's buffer; the pointer itself stays as it was.
        EXPECT_EQ(version.version_text, buffers.version_text);

        EXPECT_STREQ(buffers.version_text, c.version_text);
        // The utility text has 25 characters, so its terminator is byte 25 and bytes 26 to 30 must
        // still hold the fill.
        EXPECT_TRUE(
            UntouchedFrom(buffers.version_text, strlen(c.version_text) + 1, sizeof buffers.version_text));
        EXPECT_STREQ(buffers.build_date, "08/26/2014");
        // The first null is at offset 32, the last byte of the array: the notice is exactly 32
        // characters long.
        EXPECT_EQ(memchr(buffers.notice_text, '\0', sizeof buffers.notice_text), buffers.notice_text + 32);
        notices[i] = buffers.notice_text;
    }
    EXPECT_EQ(notices[0], notices[1]);
}

// The null text pointers must come back null, and a write through one would crash the test.
TEST(Version, KernelSetsTheNumbersOnly) {
    _tag_vxkernel_Version version{-1, -1, -1, -1, nullptr, nullptr, nullptr};
    VXKERNEL_GetVersion(&version);
    EXPECT_EQ(version.major, 3);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.revision, 0);
    EXPECT_EQ(version.build, 1);
    EXPECT_EQ(version.version_text, nullptr);
    EXPECT_EQ(version.build_date, nullptr);
    EXPECT_EQ(version.notice_text, nullptr);
}

// The header's numbers are the project's (the CMake package's version and
// kestrum-ini --version come from it) and the records'.
TEST(Version, HeaderNumbersAreTheProjectsAndTheRecords) {
    const std::string header = std::to_string(KESTRUM_VERSION_MAJOR) + "." +
                               std::to_string(KESTRUM_VERSION_MINOR) + "." +
                               std::to_string(KESTRUM_VERSION_PATCH);
    EXPECT_EQ(header, KESTRUM_PROJECT_VERSION);
    _tag_vxkernel_Version version{-1, -1, -1, -1, nullptr, nullptr, nullptr};
    VXKERNEL_GetVersion(&version);
    EXPECT_EQ(version.major, KESTRUM_VERSION_MAJOR);
    EXPECT_EQ(version.minor, KESTRUM_VERSION_MINOR);
    EXPECT_EQ(version.revision, KESTRUM_VERSION_PATCH);
}

}  // namespace
