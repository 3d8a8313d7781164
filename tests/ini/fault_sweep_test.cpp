// Every INI write and save under every allocation failure and every file
// size limit: nothing leaks, and the file is either exactly as before or
// exactly what the same call writes without a fault. A "_tmp" sibling may
// stay only when it holds the complete new text (the copy back failed).
#include <kestrum.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ini/file/file_guard.h"
#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::FileExists;
using kestrum_test::FileSizeLimit;
using kestrum_test::ForEachAllocationFailure;
using kestrum_test::LiveAllocations;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

constexpr char kSettings[] = "; settings\r\n[video]\r\nmode=3\r\n; end of video\r\n\r\n[audio]\r\nvol=7\r\n";

// More sections and keys than the first entry blocks of a document hold,
// so that loading it takes further blocks.
std::string ManyEntries() {
    std::string text;
    for (int s = 0; s < 10; ++s) {
        text += "[s" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 14; ++k) text += "k" + std::to_string(k) + "=" + std::to_string(s * k) + "\r\n";
    }
    return text;
}
const std::string kManyEntries = ManyEntries();

// One request on one starting file; a null text means no file at all.
struct SweepCase {
    const char *label;
    const char *text;
    const char *section;
    const char *key;
    const char *value;  // null: remove the key (document only)
    bool integer;       // write the value as an integer
};

const SweepCase kCases[] = {
    {"replace a key", kSettings, "video", "mode", "5", false},
    {"insert before the next section", kSettings, "video", "depth", "32", false},
    {"append to the last section", kSettings, "audio", "bass", "2", false},
    {"append a section", kSettings, "net", "port", "80", false},
    {"write an integer", kSettings, "audio", "vol", "-1", true},
    {"remove a key", kSettings, "video", "mode", nullptr, false},
    {"bare line ends", "[a]\nx=1\n[b]\ny=2\n", "a", "z", "a value of some length", false},
    {"no final line end", "[a]\r\nx=1", "a", "x", "longer than before", false},
    {"empty file", "", "s", "k", "v", false},
    {"missing file", nullptr, "s", "k", "v", false},
    {"more entries than a block", kManyEntries.c_str(), "s4", "k20", "new", false},
};

// What the file is: its bytes, or absent.
struct FileState {
    bool exists;
    std::string bytes;
    bool operator==(const FileState &other) const { return exists == other.exists && bytes == other.bytes; }
};

FileState StateOf(const std::string &path) {
    if (!FileExists(path)) return {false, ""};
    return {true, ReadFile(path)};
}

std::string Describe(const FileState &state) { return state.exists ? "'" + state.bytes + "'" : "(no file)"; }

void Restore(const std::string &path, const FileState &state) {
    if (state.exists) {
        WriteFile(path, state.bytes);
    } else {
        remove(path.c_str());
    }
    remove((path + "_tmp").c_str());
}

// The two ways of writing one key: a single-shot call, or a document
// loaded, edited and ended. Both return whether the edit was reported done
// (a document's save reports nothing, so there it is the edit's result).
struct Request {
    explicit Request(const SweepCase &c)
        : number(c.integer ? std::stoi(c.value) : 0),
          item{c.section, c.key, c.integer ? static_cast<void *>(&number) : const_cast<char *>(c.value),
               c.integer ? uint32_t{INI_ITEM_INTEGER} : uint32_t{INI_ITEM_STRING},
               c.integer ? uint32_t{sizeof number} : 1u} {}
    int32_t number;
    MIniItem item;
};

bool SingleShot(const std::string &path, const SweepCase &c) {
    Request request(c);
    return MIniWriteSingleS(path.c_str(), &request.item) == 1;
}

bool ThroughDocument(const std::string &path, const SweepCase &c) {
    MIniDocument *document = MIniStartS(path.c_str());
    if (document == nullptr) return false;
    bool done;
    if (c.value == nullptr) {
        MIniItem item{c.section, c.key, nullptr, 0, 0};
        done = MIniRemoveS(document, &item) == 1;
    } else {
        Request request(c);
        done = MIniWriteS(document, &request.item) == 1;
    }
    MIniEndS(document);
    return done;
}

using Operation = std::function<bool(const std::string &, const SweepCase &)>;

struct Way {
    const char *label;
    Operation run;
    bool removes;       // can carry a removal
    bool reports_file;  // its result says whether the file was written
};

const Way kWays[] = {{"single-shot write", SingleShot, false, true},
                     {"document save", ThroughDocument, true, false}};

class IniFaultSweep : public TempDirTest {
protected:
    std::string path_ = dir_.Path("settings.ini");
    std::string temp_ = path_ + "_tmp";

    // Runs the operation once without a fault: the text a complete write
    // leaves.
    FileState Written(const Way &way, const SweepCase &c, const FileState &before) {
        Restore(path_, before);
        EXPECT_TRUE(way.run(path_, c));
        FileState after = StateOf(path_);
        EXPECT_FALSE(FileExists(temp_));
        Restore(path_, before);
        return after;
    }

    // Before, or completely written; a kept "_tmp" must hold the new text.
    void ExpectOldOrNew(const Way &way, const FileState &before, const FileState &after, bool reported,
                        const std::string &where) {
        FileState now = StateOf(path_);
        // A document on a missing file creates it empty as it loads.
        bool created_empty = !before.exists && now.exists && now.bytes.empty();
        EXPECT_TRUE(now == before || now == after || created_empty)
            << where << ": the file is " << Describe(now) << ", neither " << Describe(before) << " nor "
            << Describe(after);
        if (way.reports_file) {
            EXPECT_EQ(reported, now == after)
                << where << ": the result does not say what happened to the file";
        }
        if (FileExists(temp_)) {
            EXPECT_EQ(ReadFile(temp_), after.bytes)
                << where << ": a temporary file with other than the new text";
            EXPECT_FALSE(now == after) << where << ": the temporary file was kept after a complete copy back";
        }
    }

    // Calls sweep for every way and case, with the file before and after a
    // complete write.
    void ForEachRequest(const std::function<void(const Way &, const SweepCase &, const FileState &before,
                                                 const FileState &after)> &sweep) {
        for (const Way &way : kWays) {
            for (const SweepCase &c : kCases) {
                if (c.value == nullptr && !way.removes) continue;
                SCOPED_TRACE(std::string(way.label) + ", " + c.label);
                FileState before = c.text == nullptr ? FileState{false, ""} : FileState{true, c.text};
                sweep(way, c, before, Written(way, c, before));
            }
        }
    }
};

TEST_F(IniFaultSweep, EveryAllocationFailureLeavesTheFileOldOrNew) {
    ForEachRequest([&](const Way &way, const SweepCase &c, const FileState &before, const FileState &after) {
        const long live = LiveAllocations();
        bool reported = false;
        long points = ForEachAllocationFailure([&] { reported = way.run(path_, c); },
                                               [&](long nth) {
                                                   EXPECT_EQ(LiveAllocations(), live) << "allocation " << nth;
                                                   ExpectOldOrNew(way, before, after, reported,
                                                                  "allocation " + std::to_string(nth));
                                               },
                                               [&] { Restore(path_, before); });
        EXPECT_GT(points, 2);
    });
}

TEST_F(IniFaultSweep, EveryFileSizeLimitLeavesTheFileOldOrNew) {
    ForEachRequest([&](const Way &way, const SweepCase &c, const FileState &before, const FileState &after) {
        const long live = LiveAllocations();
        // From nothing at all up to the whole temporary file, the new text
        // and the mark that completes it: every limit below it cuts the
        // temporary file or the copy back somewhere.
        const size_t needed = after.bytes.size() + kestrum::ini::INI_COMPLETION_MARK_SIZE;
        for (size_t limit = 0; limit <= needed; ++limit) {
            bool reported;
            {
                FileSizeLimit cap(static_cast<off_t>(limit));
                reported = way.run(path_, c);
            }
            std::string where = "limit " + std::to_string(limit);
            EXPECT_EQ(LiveAllocations(), live) << where;
            ExpectOldOrNew(way, before, after, reported, where);
            if (limit == 0) {
                EXPECT_FALSE(StateOf(path_) == after) << "nothing can be written at a limit of 0";
            }
            if (limit == needed) {
                EXPECT_EQ(StateOf(path_), after)
                    << "a limit that the temporary file fits must not stop the write";
            }
            Restore(path_, before);
        }
    });
}

}  // namespace
