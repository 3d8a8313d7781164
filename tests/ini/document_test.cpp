// Loading documents: the entries and their offsets, the entry blocks, the
// line limits of the window, and every way a load can fail.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum_test;
using namespace ini_test;
using kestrum::ini::ENTRY_LOADED;

class DocumentLoad : public TempDirTest {
protected:
    std::string path_ = dir_.Path("settings.ini");
};

// One line per entry: "[name] start end" for sections, "name=value start
// end" for keys, in list order.
std::vector<std::string> Entries(MIniDocument *document) {
    std::vector<std::string> lines;
    for (IniSection *s = document->first_section; s != nullptr; s = s->next) {
        EXPECT_EQ(s->state, ENTRY_LOADED);
        lines.push_back("[" + std::string(s->name) + "] " + std::to_string(s->start) + " " + std::to_string(s->end));
        for (IniKey *k = s->first_key; k != nullptr; k = k->next) {
            EXPECT_EQ(k->state, ENTRY_LOADED);
            lines.push_back(std::string(k->text) + "=" + k->value + " " + std::to_string(k->start) + " " +
                            std::to_string(k->end));
        }
    }
    return lines;
}

TEST_F(DocumentLoad, FilesWithoutSectionsGiveEmptyDocuments) {
    for (const char *text : {"", "; only a comment\r\n\r\n  \t\n# another\n*third"}) {
        WriteFile(path_, text);
        MIniDocument *document = MIniStartS(path_.c_str());
        ASSERT_NE(document, nullptr) << text;
        EXPECT_EQ(document->first_section, nullptr);
        MIniEndS(document);
        EXPECT_EQ(ReadFile(path_), text);
    }
}

TEST_F(DocumentLoad, MissingFileIsCreatedEmpty) {
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->first_section, nullptr);
    ASSERT_TRUE(FileExists(path_));
    EXPECT_EQ(ReadFile(path_), "");
    MIniEndS(document);
    EXPECT_EQ(ReadFile(path_), "");
    EXPECT_FALSE(FileExists(path_ + "_tmp"));
}

TEST_F(DocumentLoad, EntriesRecordTheirNamesValuesAndLines) {
    struct Case {
        const char *text;
        std::vector<std::string> entries;
    } cases[] = {
        {"; note\r\n[a]\r\ny=2\r\n", {"[a] 8 13", "y=2 13 18"}},
        {"[a]\r\nx=1", {"[a] 0 5", "x=1 5 8"}},
        {"[]\n[ ]\n", {"[] 0 3", "[] 3 7"}},
        {"  [ my sec ]  \r\n  my key =  a = b  \r\nk=\r\n", {"[my sec] 0 16", "my key=a = b 16 37", "k= 37 41"}},
        {"[a]\r\nx=1\r\n[a]\r\ny=2\r\n", {"[a] 0 5", "x=1 5 10", "[a] 10 15", "y=2 15 20"}},
        {"[s]\n; c\nbad line\n=v\n\nk = v ; not a comment\n",
         {"[s] 0 4", "k=v ; not a comment 21 43"}},
    };
    for (const Case &c : cases) {
        WriteFile(path_, c.text);
        MIniDocument *document = MIniStartS(path_.c_str());
        ASSERT_NE(document, nullptr) << c.text;
        EXPECT_EQ(Entries(document), c.entries) << c.text;
        EXPECT_EQ(document->dirty, 0);
        EXPECT_EQ(document->enum_cursor, nullptr);
        MIniEndS(document);
    }
}

TEST_F(DocumentLoad, EntriesComeFromChainedBlocks) {
    std::string text;
    for (int s = 0; s < 20; ++s) {
        text += (s % 2 ? "[section " : " [ section ") + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 10; ++k) text += "key" + std::to_string(k) + (k % 3 ? "=" : " = ") + "v\n";
        text += "; comment\r\n";
    }
    WriteFile(path_, text);
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);

    int further_section_blocks = 0, further_key_blocks = 0;
    for (auto *b = document->section_block.next; b != nullptr; b = b->next) ++further_section_blocks;
    for (auto *b = document->key_block.next; b != nullptr; b = b->next) ++further_key_blocks;
    EXPECT_EQ(further_section_blocks, 2);
    EXPECT_EQ(further_key_blocks, 1);

    int sections = 0;
    for (IniSection *s = document->first_section; s != nullptr; s = s->next, ++sections) {
        EXPECT_EQ(s->name, "section " + std::to_string(sections));
        std::string line = text.substr(s->start, s->end - s->start);
        EXPECT_EQ(line, (sections % 2 ? "[section " : " [ section ") + std::to_string(sections) + "]\r\n");
        int keys = 0;
        for (IniKey *k = s->first_key; k != nullptr; k = k->next, ++keys) {
            EXPECT_EQ(text.substr(k->start, k->end - k->start),
                      "key" + std::to_string(keys) + (keys % 3 ? "=" : " = ") + "v\n");
        }
        EXPECT_EQ(keys, 10);
    }
    EXPECT_EQ(sections, 20);
    MIniEndS(document);
}

// Besides the record, the buffer, the temporary path and the stream, a
// load allocates one block per section name and one per key line.
TEST_F(DocumentLoad, AllocatesOnlyNamesAndKeyTexts) {
    auto allocations = [&](const std::string &text) {
        WriteFile(path_, text);
        ResetAllocationCount();
        MIniDocument *document = MIniStartS(path_.c_str());
        long count = AllocationCount();
        EXPECT_NE(document, nullptr);
        MIniEndS(document);
        return count;
    };
    long one_section = allocations("[a]\r\n");
    std::string text = "; c\r\n[a]\r\nx=1\r\n\r\n[b]\r\ny = 2\r\n";
    for (int i = 0; i < 100; ++i) text += "# a comment line that is never copied out\r\n";
    text += "zz=3\r\n";
    EXPECT_EQ(allocations(text), one_section + 1 + 3);

    // What the entry blocks inside the record hold needs nothing more: 8
    // sections and 128 keys, spread out or all in one section.
    std::string spread, together = "[only]\r\n";
    for (int s = 0; s < 8; ++s) {
        spread += "[s" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 16; ++k) spread += "k" + std::to_string(k) + "=1\r\n";
    }
    for (int k = 0; k < 128; ++k) together += "k" + std::to_string(k) + "=1\r\n";
    EXPECT_EQ(allocations(spread), one_section + 7 + 128);
    EXPECT_EQ(allocations(together), one_section + 128);
}

TEST_F(DocumentLoad, LinesMustFitTheWindow) {
    struct Case {
        int64_t length;  // of the key line after the header, its terminator included
        const char *end;
        bool more_after;
        bool loads;
    } cases[] = {
        {2048, "\r\n", true, true},  {2049, "\r\n", true, false}, {2048, "\r\n", false, true},
        {2047, "\n", true, true},     {2048, "\n", true, false},    {2046, "\n", false, true},
        {2047, "\n", false, false},   {2046, "", false, true},       {2047, "", false, false},
    };
    for (const Case &c : cases) {
        const std::string end = c.end;
        const size_t value_length = static_cast<size_t>(c.length) - 2 - end.size();
        const std::string text = "[a]\r\nk=" + std::string(value_length, 'v') + end + (c.more_after ? "x=1\r\n" : "");
        SCOPED_TRACE(std::to_string(c.length) + " bytes ending in " + std::to_string(end.size()) +
                     (c.more_after ? ", more after" : ", last"));
        WriteFile(path_, text);
        long live = LiveAllocations();
        MIniDocument *document = MIniStartS(path_.c_str());
        EXPECT_EQ(document != nullptr, c.loads);
        if (document != nullptr) {
            IniKey *key = document->first_section->first_key;
            EXPECT_EQ(key->start, 5);
            EXPECT_EQ(key->end, 5 + c.length);
            EXPECT_EQ(std::string(key->value).size(), value_length);
        }
        MIniEndS(document);
        EXPECT_EQ(LiveAllocations(), live);
        EXPECT_EQ(ReadFile(path_), text);
    }
}

TEST_F(DocumentLoad, FailuresLeaveTheFileAndNothingAllocated) {
    EXPECT_EQ(MIniStartS(nullptr), nullptr);

    const std::string key_first = "x=1\r\n[a]\r\ny=2\r\n";
    WriteFile(path_, key_first);
    long live = LiveAllocations();
    EXPECT_EQ(MIniStartS(path_.c_str()), nullptr);
    EXPECT_EQ(LiveAllocations(), live);
    EXPECT_EQ(ReadFile(path_), key_first);

    std::string nowhere = dir_.Path("missing/settings.ini");
    EXPECT_EQ(MIniStartS(nowhere.c_str()), nullptr);
    EXPECT_EQ(LiveAllocations(), live);
    EXPECT_FALSE(FileExists(nowhere));
}

// Opening a file that exists but cannot be read for writing would empty it.
TEST_F(DocumentLoad, UnreadableFileIsNeverOpenedForWriting) {
    const std::string text = "[a]\r\nx=1\r\n";
    WriteFile(path_, text);
    ASSERT_EQ(chmod(path_.c_str(), 0222), 0);  // others may write it, not read it
    int result = RunAsUnprivileged([&] { return MIniStartS(path_.c_str()) == nullptr ? 0 : 1; });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(DocumentLoad, EveryAllocationFailureIsClean) {
    std::string text = "; many sections and more keys than one block holds\r\n";
    for (int s = 0; s < 10; ++s) {
        text += "[s" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 14; ++k) text += "k" + std::to_string(k) + "=" + std::to_string(s * k) + "\r\n";
    }
    WriteFile(path_, text);
    const long live = LiveAllocations();
    MIniDocument *document = nullptr;
    long points = ForEachAllocationFailure([&] { document = MIniStartS(path_.c_str()); },
                                           [&](long nth) {
                                               EXPECT_EQ(document, nullptr) << nth;
                                               EXPECT_EQ(LiveAllocations(), live) << nth;
                                           },
                                           [&] {
                                               MIniEndS(document);
                                               document = nullptr;
                                               EXPECT_EQ(ReadFile(path_), text);
                                           });
    // Record, buffer, temporary path, stream, 10 names, 140 key texts and
    // further blocks at least.
    EXPECT_GT(points, 150);
    EXPECT_EQ(LiveAllocations(), live);
}

}  // namespace
