// Reading, writing, removing and enumerating on a loaded document: the
// three search rules, the entry states, the value conventions and the
// length protocol of the enumeration.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <cstring>
#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "support/alloc_faults.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum_test;
using namespace ini_test;
using namespace kestrum::ini;

// Drives one loaded document at a time through the read, write, remove and enumerate calls, then
// checks the results and the entries behind them. Load puts a text on disk and starts a document
// from it; Saved ends that document, which is when changes reach the file, and returns the file.
// Both work through document_, so a pointer from an earlier Load is dead once either has run. The
// tests tell live entries, as lookups and enumeration see them, from the full lists of sections
// and keys, where removed entries stay with a state. The allocation test starts and ends its own
// documents instead.
class DocumentLookup : public TempDirTest {
protected:
    void TearDown() override { MIniEndS(document_); }

    MIniDocument *Load(const std::string &text) {
        // The old document ends before the new text is written: ending saves pending changes to
        // the same path and would otherwise overwrite that text. On the first call the pointer is
        // null, which the call accepts.
        MIniEndS(document_);
        WriteFile(path_, text);
        document_ = MIniStartS(path_.c_str());
        // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning
        // void. A failed start is recorded and null goes back to the test.
        EXPECT_NE(document_, nullptr);
        return document_;
    }

    // Ends the document and returns what it saved.
    std::string Saved() {
        MIniEndS(document_);
        // Cleared so that neither TearDown nor a later Load ends the same document twice.
        document_ = nullptr;
        return ReadFile(path_);
    }

    std::string path_ = dir_.Path("settings.ini");
    MIniDocument *document_ = nullptr;
};

TEST_F(DocumentLookup, NamesMatchTrimmedAndWithoutCase) {
    MIniDocument *d = Load("[DEFAULT]\r\nd=1\r\n[s]\r\nk=2\r\n[x]\r\nk=3\r\n[]\r\ne=4\r\n");
    // A null section name means the default section, found here under its upper-case spelling.
    EXPECT_EQ(ReadString(d, nullptr, "d"), "1");
    EXPECT_EQ(ReadString(d, " s ", "\tK "), "2");
    EXPECT_EQ(ReadString(d, "x  ", "k"), "3");
    // A blank section name trims to the empty name and so finds [], which is a different section
    // from the one null selects.
    EXPECT_EQ(ReadString(d, "  ", "e"), "4");
    // A key missing from a named section is not looked up in the default section: d exists only
    // there.
    EXPECT_EQ(ReadString(d, "s", "d"), std::nullopt);

    ASSERT_EQ(WriteString(d, nullptr, "new", "v"), 1);
    // The write found the loaded section and left its spelling as it was. Had it created one, the
    // first section would still be DEFAULT, but the list would be one longer and the check for a
    // fifth section below would fail.
    EXPECT_EQ(std::string(SectionAt(d, 0)->name), "DEFAULT");
    ASSERT_EQ(WriteString(d, " \t", "blank", "v"), 1);
    EXPECT_EQ(SectionAt(d, 4), nullptr);  // found [], nothing added
    EXPECT_EQ(ReadString(d, "", "blank"), "v");
}

TEST_F(DocumentLookup, IntegersTravelAsTheirLowFourBytes) {
    MIniDocument *d = Load("[n]\r\nbig=4294967295\r\nmixed=12abc\r\nword=hello\r\nempty=\r\n");
    // Writes take at most the low four bytes of the value and store them as an unsigned decimal.
    // 300 is 0x12C, so one byte gives 0x2C, which is 44; 2^32 + 5 in eight bytes loses its upper
    // half and gives 5; -1 in two bytes gives 65535.
    struct Case {
        int64_t value;
        uint32_t size;
        const char *text;
    } writes[] = {{-1, 4, "4294967295"}, {-1, 2, "65535"}, {300, 1, "44"}, {(int64_t{1} << 32) + 5, 8, "5"}};
    for (const Case &c : writes) {
        // A local of eight bytes, so that the largest size in the table still lies within the
        // object the item points to.
        int64_t value = c.value;
        MIniItem item{"n", "w", &value, INI_ITEM_INTEGER, c.size};
        ASSERT_EQ(MIniWriteS(d, &item), 1);
        EXPECT_EQ(ReadString(d, "n", "w"), c.text) << c.value << " in " << c.size;
    }

    struct Read {
        const char *key;
        uint32_t size;
        uint64_t expected;  // the caller's 8 bytes, which start as 0xAA each
    } reads[] = {
        {"big", 4, 0xAAAAAAAAFFFFFFFF},   {"big", 8, 0xAAAAAAAAFFFFFFFF},  {"big", 2, 0xAAAAAAAAAAAAFFFF},
        {"mixed", 4, 0xAAAAAAAA0000000C}, {"word", 4, 0xAAAAAAAA00000000}, {"empty", 4, 0xAAAAAAAA00000000},
    };
    // Reads fill at most four bytes, even for a declared size of 8, and leave the rest of the
    // caller's data alone. Parsing stops at the first character that is no digit: 12abc gives 12,
    // or 0x0C. Text without a leading number and an empty value both give 0, and the read still
    // reports success.
    for (const Read &r : reads) {
        uint64_t data = 0xAAAAAAAAAAAAAAAA;
        MIniItem item{"n", r.key, &data, INI_ITEM_INTEGER, r.size};
        ASSERT_EQ(MIniReadS(d, &item), 1) << r.key;
        EXPECT_EQ(data, r.expected) << r.key << " into " << r.size;
        // Integer reads leave the size as the caller set it, unlike string reads, which replace it
        // with the length found.
        EXPECT_EQ(item.size, r.size);
    }
}

TEST_F(DocumentLookup, StringReadsNeedRoomForTheTerminator) {
    MIniDocument *d = Load("[s]\r\nk=hello\r\ne=\r\n");
    char buffer[8];
    // hello has five characters and needs six bytes. With size 5 the read fails and the size stays
    // 5; with size 6 it succeeds and the size becomes 5, the length without the terminator. A
    // caller that reuses the item must therefore set the size again.
    struct Case {
        const char *key;
        uint32_t size;
        int64_t result;
        uint32_t size_after;
    } cases[] = {{"k", 5, 0, 5}, {"k", 6, 1, 5}, {"e", 1, 1, 0}};
    for (const Case &c : cases) {
        // The filler shows whether a refused read touched the buffer at all.
        std::memset(buffer, '#', sizeof buffer);
        MIniItem item{"s", c.key, buffer, INI_ITEM_STRING, c.size};
        EXPECT_EQ(MIniReadS(d, &item), c.result) << c.key << " " << c.size;
        EXPECT_EQ(item.size, c.size_after);
        if (c.result == 1) {
            EXPECT_EQ(std::string(buffer), c.key[0] == 'k' ? "hello" : "");
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
}

TEST_F(DocumentLookup, RequestsThatFailTheChecksChangeNothing) {
    MIniDocument *d = Load("[s]\r\nk=1\r\n");
    int32_t value = 5;
    char text[] = "v";
    // Each row breaks one requirement and keeps the others, so a refusal can be put down to that
    // one.
    struct Case {
        const char *what;
        MIniItem item;
    } cases[] = {
        {"null key", {"s", nullptr, &value, INI_ITEM_INTEGER, 4}},
        {"null data", {"s", "k", nullptr, INI_ITEM_INTEGER, 4}},
        {"size 0", {"s", "k", &value, INI_ITEM_INTEGER, 0}},
        {"type 0", {"s", "k", &value, 0, 4}},
        {"type 3", {"s", "k", text, 3, 4}},
    };
    for (Case &c : cases) {
        // The write goes first: if one got through, the final read of k would no longer give 1.
        EXPECT_EQ(MIniWriteS(d, &c.item), 0) << c.what;
        EXPECT_EQ(MIniReadS(d, &c.item), 0) << c.what;
    }
    MIniItem good{"s", "k", &value, INI_ITEM_INTEGER, 4};
    EXPECT_EQ(MIniWriteS(nullptr, &good), 0);
    EXPECT_EQ(MIniReadS(nullptr, &good), 0);
    EXPECT_EQ(MIniRemoveS(nullptr, &good), 0);
    EXPECT_EQ(MIniWriteS(d, nullptr), 0);
    EXPECT_EQ(MIniReadS(d, nullptr), 0);
    EXPECT_EQ(MIniRemoveS(d, nullptr), 0);
    EXPECT_EQ(Remove(d, nullptr, "k"), 0);
    // With dirty still 0, ending the document leaves the file alone.
    EXPECT_EQ(d->dirty, 0);
    EXPECT_EQ(ReadString(d, "s", "k"), "1");
}

// Names and values that would be written as lines reading back as
// something else are refused before the document changes.
TEST_F(DocumentLookup, WritesThatWouldNotReadBackAreRefused) {
    MIniDocument *d = Load("[s]\r\nk=1\r\n");
    struct Case {
        const char *section;
        const char *key;
        const char *value;
    } refused[] = {
        {"s", "k", "1\r\n[evil]"}, {"s", "k", "a\rb"}, {"s\n", "k", "v"}, {"n\r", "k", "v"},
        {"s", "k\n", "v"},         {"s", "  ", "v"},   {"s", "[k", "v"},  {"s", "#k", "v"},
        {"s", ";k", "v"},          {"s", "*k", "v"},   {"s", "k=x", "v"}, {"]n", "k", "v"},
        {"n]", "k", "v"},
    };
    // A CR or LF would split the line, and a key k=x with value v would read back as k with value
    // x=v. Blank keys are refused, as are keys starting with [, #, ; or *, and section names that
    // start or end with ].
    for (const Case &c : refused) {
        EXPECT_EQ(WriteString(d, c.section, c.key, c.value), 0)
            << c.section << "/" << c.key << "=" << c.value;
    }
    // The rows naming sections not yet in the file created none of them: these checks come before
    // the section is looked up or added, unlike the failure in
    // FailedWritesKeepTheSectionTheyCreatedOrRevived.
    EXPECT_EQ(SectionAt(d, 1), nullptr);
    ASSERT_EQ(KeysOf(d, d->first_section).size(), 1u);
    // Still ENTRY_LOADED, so no refused write to k marked it as modified on the way.
    EXPECT_EQ(KeysOf(d, d->first_section)[0]->state, ENTRY_LOADED);
    EXPECT_EQ(d->dirty, 0);

    // The same characters elsewhere in a name are ordinary.
    EXPECT_EQ(WriteString(d, "a]b", "k#x", "v = w"), 1);
    EXPECT_EQ(WriteString(d, "s", "k;[", "v"), 1);
    EXPECT_EQ(ReadString(d, "a]b", "k#x"), "v = w");

    // A lone CR inside a loaded name belongs to it: the key can be read, but
    // not written, since no CR is ever written.
    d = Load("[s]\r\nk\rx=1\r\n");
    EXPECT_EQ(ReadString(d, "s", "k\rx"), "1");
    EXPECT_EQ(WriteString(d, "s", "k\rx", "2"), 0);
    EXPECT_EQ(d->dirty, 0);
}

TEST_F(DocumentLookup, LengthLimits) {
    MIniDocument *d = Load("[s]\r\nk=1\r\n");
    // With the key k, the longest accepted line is k= plus 2043 characters, 2045 before its line
    // end. One more character is refused.
    const std::string fits(2043, 'v'), too_long(2044, 'v');
    EXPECT_EQ(WriteString(d, "s", "k", fits.c_str()), 1);
    EXPECT_EQ(WriteString(d, "s", "k", too_long.c_str()), 0);
    // The refused value left the previous one in place, and the key count below shows that no
    // second entry was added for it.
    EXPECT_EQ(ReadString(d, "s", "k"), fits);
    EXPECT_EQ(KeysOf(d, d->first_section).size(), 1u);

    // A new section whose header could never be written is not created.
    const std::string name(2042, 'n'), long_name(2043, 'n');
    EXPECT_EQ(WriteString(d, long_name.c_str(), "k", "v"), 0);
    EXPECT_EQ(SectionAt(d, 1), nullptr);
    EXPECT_EQ(WriteString(d, name.c_str(), "k", "v"), 1);
    EXPECT_EQ(ReadString(d, name.c_str(), "k"), "v");
}

TEST_F(DocumentLookup, FailedWritesKeepTheSectionTheyCreatedOrRevived) {
    MIniDocument *d = Load("[a]\r\nx=1\r\n[b]\r\nk=1\r\nj=2\r\n");
    const std::string too_long(2044, 'v');
    // Removing a section also marks its keys removed, but the entries stay in the lists, so a
    // later write can find and revive them.
    ASSERT_EQ(Remove(d, "b", nullptr), 1);
    EXPECT_EQ(Sections(d), (std::vector<std::string>{"a"}));
    // The section is revived before the value's length is refused, so b is listed again although
    // the write returned 0. Its keys stay removed.
    EXPECT_EQ(WriteString(d, "b", "k", too_long.c_str()), 0);
    EXPECT_EQ(Sections(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadString(d, "b", "k"), std::nullopt);

    // The same order for a section that did not exist: c is added first and remains, with one key
    // entry that never got a text.
    EXPECT_EQ(WriteString(d, "c", "k", too_long.c_str()), 0);
    EXPECT_EQ(Sections(d), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SectionAt(d, 2)->state, ENTRY_ADDED);
    ASSERT_EQ(KeysOf(d, SectionAt(d, 2)).size(), 1u);
    EXPECT_EQ(KeysOf(d, SectionAt(d, 2))[0]->text, nullptr);  // skipped by every lookup
    EXPECT_EQ(ReadString(d, "c", "k"), std::nullopt);

    ASSERT_EQ(WriteString(d, "b", "k", "new"), 1);
    EXPECT_EQ(ReadString(d, "b", "k"), "new");
    // Writing k brought back the section and k alone; j was removed along with the section and
    // stays so.
    EXPECT_EQ(ReadString(d, "b", "j"), std::nullopt);
}

TEST_F(DocumentLookup, EntryStatesFollowTheEdits) {
    const char *text = "[a]\r\nx=1\r\n[b]\r\nk=1\r\nj=2\r\n";
    enum What { W, R };  // write or remove (key null: the section)
    struct Step {
        What what;
        const char *section;
        const char *key;
    };
    // The state tells the save what the file holds. An entry that came from the file goes to
    // ENTRY_REMOVED, one added since goes to ENTRY_ADDED_REMOVED, and writing again returns them
    // to ENTRY_MODIFIED and ENTRY_ADDED. A revived section goes back to ENTRY_LOADED or
    // ENTRY_ADDED, as its own header has not changed.
    struct Case {
        std::vector<Step> steps;
        const char *section;
        const char *key;
        int64_t section_state;
        int64_t key_state;
    } cases[] = {
        {{{W, "b", "k"}}, "b", "k", ENTRY_LOADED, ENTRY_MODIFIED},
        {{{R, "b", "k"}}, "b", "k", ENTRY_LOADED, ENTRY_REMOVED},
        {{{W, "b", "k"}, {R, "b", "k"}}, "b", "k", ENTRY_LOADED, ENTRY_REMOVED},
        {{{R, "b", "k"}, {W, "b", "k"}}, "b", "k", ENTRY_LOADED, ENTRY_MODIFIED},
        {{{R, "b", nullptr}}, "b", "k", ENTRY_REMOVED, ENTRY_REMOVED},
        {{{R, "b", nullptr}, {R, "b", nullptr}, {R, "b", "k"}}, "b", "k", ENTRY_REMOVED, ENTRY_REMOVED},
        {{{R, "b", nullptr}, {W, "b", "k"}}, "b", "k", ENTRY_LOADED, ENTRY_MODIFIED},
        {{{R, "b", nullptr}, {W, "b", "k"}}, "b", "j", ENTRY_LOADED, ENTRY_REMOVED},
        {{{W, "b", "n"}}, "b", "n", ENTRY_LOADED, ENTRY_ADDED},
        {{{W, "b", "n"}, {R, "b", "n"}}, "b", "n", ENTRY_LOADED, ENTRY_ADDED_REMOVED},
        {{{W, "b", "n"}, {R, "b", "n"}, {W, "b", "n"}}, "b", "n", ENTRY_LOADED, ENTRY_ADDED},
        {{{W, "b", "n"}, {R, "b", nullptr}}, "b", "n", ENTRY_REMOVED, ENTRY_ADDED_REMOVED},
        {{{W, "c", "n"}}, "c", "n", ENTRY_ADDED, ENTRY_ADDED},
        {{{W, "c", "n"}, {R, "c", nullptr}}, "c", "n", ENTRY_ADDED_REMOVED, ENTRY_ADDED_REMOVED},
        {{{W, "c", "n"}, {R, "c", nullptr}, {R, "c", nullptr}},
         "c",
         "n",
         ENTRY_ADDED_REMOVED,
         ENTRY_ADDED_REMOVED},
        {{{W, "c", "n"}, {R, "c", nullptr}, {W, "c", "n"}}, "c", "n", ENTRY_ADDED, ENTRY_ADDED},
    };
    for (const Case &c : cases) {
        MIniDocument *d = Load(text);
        std::string trace;
        for (const Step &s : c.steps) {
            // The trace grows step by step, so a failure message shows the edits made up to that
            // point.
            trace +=
                std::string(s.what == W ? " write " : " remove ") + s.section + "/" + (s.key ? s.key : "");
            // Every step must return 1, including a second removal of the same section and the
            // removal of a key in a removed one: removals find entries that are already removed.
            EXPECT_EQ(s.what == W ? WriteInt(d, s.section, s.key, 9) : Remove(d, s.section, s.key), 1)
                << trace;
        }
        // The walk uses the full list because a removed section is not enumerated. It has no end
        // check, so each row must name a section that is in the text or written by its steps.
        IniSection *section = d->first_section;
        while (std::string(section->name) != c.section) section = section->next;
        EXPECT_EQ(section->state, c.section_state) << trace;
        EXPECT_EQ(KeyNamed(d, section, c.key)->state, c.key_state) << trace;
        // Edits that cancel out, such as adding n and removing it, still leave the document dirty.
        EXPECT_EQ(d->dirty, 1) << trace;
        // Derived from the expected state, so the table needs no extra column: a lookup must find
        // exactly the loaded, modified and added keys.
        bool live =
            c.key_state == ENTRY_LOADED || c.key_state == ENTRY_MODIFIED || c.key_state == ENTRY_ADDED;
        EXPECT_EQ(ReadString(d, c.section, c.key).has_value(), live) << trace;
    }
}

TEST_F(DocumentLookup, ChangedValuesKeepTheStoredName) {
    struct Case {
        std::vector<const char *> values;  // written in turn, as a/width in other letter cases
        const char *saved;
    } cases[] = {
        {{"800"}, "[a]\r\nWidth=800\r\n"},
        {{"800", "1920x1080"}, "[a]\r\nWidth=1920x1080\r\n"},
        {{"1920x1080", "1"}, "[a]\r\nWidth=1\r\n"},
        {{"800", "1920x1080", ""}, "[a]\r\nWidth=\r\n"},
    };
    for (const Case &c : cases) {
        MIniDocument *d = Load("[a]\r\nWidth=640\r\n");
        // None of these is the stored spelling Width, so a write that took over the caller's name
        // would show in the saved file.
        const char *spellings[] = {"WIDTH", "width", "wIdTh"};
        for (size_t i = 0; i < c.values.size(); ++i) {
            ASSERT_EQ(WriteString(d, "a", spellings[i % 3], c.values[i]), 1) << c.saved;
            EXPECT_EQ(ReadString(d, "a", "width"), c.values[i]) << c.saved;
        }
        // Values that grow, shrink or become empty must leave no trace of the one before: after
        // 1920x1080, writing 1 saves Width=1.
        EXPECT_EQ(Saved(), c.saved);
    }

    // A NUL in a loaded key name ends the name as the lookups see it; a
    // larger value goes just past that NUL, inside the new text.
    using namespace std::string_literals;
    // The s suffix builds the string from the literal's full length. A plain literal would end at
    // the NUL and lose the rest of the line.
    MIniDocument *d = Load("[a]\r\nk\0x=\r\n"s);
    ASSERT_EQ(WriteString(d, "a", "k", "1"), 1);
    EXPECT_EQ(ReadString(d, "a", "k"), "1");
    ASSERT_EQ(WriteString(d, "a", "k", "22"), 1);
    EXPECT_EQ(ReadString(d, "a", "k"), "22");
    // The part of the name after the NUL is not in the saved line.
    EXPECT_EQ(Saved(), "[a]\r\nk=22\r\n");
}

// With the section twice, reads search both, writes and removals only the
// first.
TEST_F(DocumentLookup, RepeatedSectionsFollowTheirSearchRules) {
    MIniDocument *d = Load("[a]\r\nx=1\r\n[a]\r\ny=2\r\n");
    EXPECT_EQ(ReadString(d, "a", "y"), "2");
    EXPECT_EQ(Remove(d, "a", "y"), 1);  // the first [a] has no y
    // The removal returned 1 because it found a section [a], not because a key went away.
    EXPECT_EQ(ReadString(d, "a", "y"), "2");
    ASSERT_EQ(WriteString(d, "a", "y", "3"), 1);
    // The write added a y to the first section, and reads meet that one before the loaded y=2.
    EXPECT_EQ(ReadString(d, "a", "y"), "3");
    // Added to the first section, so saved just before the second's header.
    EXPECT_EQ(Saved(), "[a]\r\nx=1\r\ny=3\r\n[a]\r\ny=2\r\n");

    d = Load("[a]\r\nx=1\r\n[a]\r\ny=2\r\n");
    ASSERT_EQ(WriteString(d, "a", "y", "3"), 1);
    // Only the first [a] goes, taking x and the added y=3 with it. The read of y then falls
    // through to the second section and gives 2 again.
    ASSERT_EQ(Remove(d, "a", nullptr), 1);
    EXPECT_EQ(SectionAt(d, 0)->state, ENTRY_REMOVED);
    EXPECT_EQ(SectionAt(d, 1)->state, ENTRY_LOADED);
    EXPECT_EQ(ReadString(d, "a", "y"), "2");
    EXPECT_EQ(ReadString(d, "a", "x"), std::nullopt);
    EXPECT_EQ(Saved(), "[a]\r\ny=2\r\n");

    // The first key found decides, even when its value does not fit.
    d = Load("[a]\r\nk=a long value\r\n[a]\r\nk=v\r\n");
    char buffer[4];
    MIniItem item{"a", "k", buffer, INI_ITEM_STRING, sizeof buffer};
    // The first k needs 13 bytes and the buffer has 4. The second value, v, would fit, but the
    // search has already stopped.
    EXPECT_EQ(MIniReadS(d, &item), 0);
    EXPECT_EQ(item.size, sizeof buffer);
}

TEST_F(DocumentLookup, RemovalsNeedOnlyTheSection) {
    MIniDocument *d = Load("[a]\r\nx=1\r\nx=2\r\n");
    EXPECT_EQ(Remove(d, "missing", nullptr), 0);
    EXPECT_EQ(Remove(d, "missing", "x"), 0);
    EXPECT_EQ(d->dirty, 0);
    // Finding the section is enough: the call returns 1 and sets dirty although no key matched, so
    // ending this document rewrites its file.
    EXPECT_EQ(Remove(d, "a", "nothing"), 1);
    EXPECT_EQ(d->dirty, 1);
    EXPECT_EQ(Remove(d, "A", " X"), 1);  // every key of that name
    // Had only the first x been removed, this read would find the second and give 2.
    EXPECT_EQ(ReadString(d, "a", "x"), std::nullopt);
}

TEST_F(DocumentLookup, EnumerationReportsTheLengthEachNameNeeds) {
    MIniDocument *d = Load("[alpha]\r\n[be]\r\n");
    char buffer[8] = "#######";
    // On entry the length is the size of the buffer; on return it is the size the name needs with
    // its terminator. alpha needs 6, so 3 is too small and comes back as 6.
    int64_t length = 3;
    EXPECT_EQ(MIniFindFirstCategoryS(d, buffer, &length), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(buffer[0], '#');
    length = 6;
    // The failed first call left the cursor before alpha, so the next call delivers alpha and not
    // be. A caller can enlarge its buffer and go on without starting over.
    EXPECT_EQ(MIniFindNextCategoryS(d, buffer, &length), 1);
    EXPECT_STREQ(buffer, "alpha");
    EXPECT_EQ(length, 6);
    EXPECT_EQ(MIniFindNextCategoryS(d, buffer, &length), 1);
    EXPECT_STREQ(buffer, "be");
    EXPECT_EQ(length, 3);
    // The end also returns 0, but empties the buffer and leaves the length alone. A raised length
    // is what tells a buffer that is too small from the end of the list.
    EXPECT_EQ(MIniFindNextCategoryS(d, buffer, &length), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 3);

    // At the end, a buffer declared empty is not written.
    buffer[0] = '#';
    length = 0;
    EXPECT_EQ(MIniFindNextCategoryS(d, buffer, &length), 0);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(length, 0);

    EXPECT_EQ(MIniFindFirstCategoryS(d, nullptr, &length), 0);
    EXPECT_EQ(MIniFindFirstCategoryS(d, buffer, nullptr), 0);
    EXPECT_EQ(MIniFindNextCategoryS(nullptr, buffer, &length), 0);
}

TEST_F(DocumentLookup, EnumerationListsLiveSectionsInListOrder) {
    MIniDocument *d = Load("[One]\r\n[]\r\n[ ]\r\n[two]\r\n[one]\r\n");
    // [] and [ ] both trim to the empty name and are listed separately, as are One and one:
    // enumeration does not merge sections that a lookup treats as the same.
    EXPECT_EQ(Sections(d), (std::vector<std::string>{"One", "", "", "two", "one"}));
    ASSERT_EQ(WriteInt(d, "three", "k", 1), 1);
    ASSERT_EQ(Remove(d, "two", nullptr), 1);
    EXPECT_EQ(Sections(d), (std::vector<std::string>{"One", "", "", "one", "three"}));

    // The enumeration walks the live list: edits behind the cursor show.
    char buffer[16];
    int64_t length = sizeof buffer;
    ASSERT_EQ(MIniFindFirstCategoryS(d, buffer, &length), 1);
    ASSERT_EQ(Remove(d, "", nullptr), 1);  // the first empty name only
    ASSERT_EQ(WriteInt(d, "four", "k", 1), 1);
    std::vector<std::string> rest;
    // The length is reset every round because each call replaces it. After the empty name it would
    // be 1, and one, which needs 4, would then end the loop early.
    for (length = sizeof buffer; MIniFindNextCategoryS(d, buffer, &length) == 1; length = sizeof buffer)
        rest.emplace_back(buffer);
    // Both the removal and the addition were made after the enumeration had started; the cursor
    // stood on One.
    EXPECT_EQ(rest, (std::vector<std::string>{"", "one", "three", "four"}));

    MIniDocument *empty = Load("; nothing\r\n");
    std::memcpy(buffer, "#", 2);
    length = sizeof buffer;
    EXPECT_EQ(MIniFindFirstCategoryS(empty, buffer, &length), 0);
    // Asking for the first section of a document without any leaves the buffer as it was, while
    // asking for the next one past the end writes an empty string.
    EXPECT_STREQ(buffer, "#");
    EXPECT_EQ(length, static_cast<int64_t>(sizeof buffer));
}

// Writes that need a further block of sections or keys, a new key text or a
// larger one: every allocation failure returns 0, and what was created
// before it is released with the document.
TEST_F(DocumentLookup, EveryAllocationFailureOfAWriteIsClean) {
    std::string text;
    for (int s = 0; s < 8; ++s) {
        text += "[s" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 16; ++k) text += "k" + std::to_string(k) + "=1\r\n";
    }
    WriteFile(path_, text);
    struct Case {
        const char *section;
        const char *key;
        const char *value;
        // What a read must give after a failed write: the old value, or nothing if the key did not
        // exist.
        std::optional<std::string> before;
    } cases[] = {{"new", "k", "v", std::nullopt},
                 {"s3", "new", "v", std::nullopt},
                 {"s7", "k2", "a longer value", "1"},
                 {nullptr, "k", "v", std::nullopt}};
    // Taken while no document is open, so each round must come back to this count once its
    // document has ended.
    const long live = LiveAllocations();
    for (const Case &c : cases) {
        // The last round of a case succeeds and is saved when its document ends, so the next case
        // needs the original text again.
        WriteFile(path_, text);
        // Fails the first allocation of the write, then the second and so on, with a fresh
        // document each time, until a write completes without reaching the failing one.
        for (long nth = 1;; ++nth) {
            MIniDocument *d = MIniStartS(path_.c_str());
            ASSERT_NE(d, nullptr);
            int64_t result;
            bool fired;
            {
                // The scope covers the write alone, so neither the start of the document nor the
                // reads that check it can use up the count.
                AllocationFailureScope scope(nth);
                result = WriteString(d, c.section, c.key, c.value);
                fired = AllocationFailureFired();
            }
            if (fired) {
                EXPECT_EQ(result, 0) << c.key << " failing allocation " << nth;
                // Since a failed write leaves dirty at 0, ending the document keeps the file as it
                // is, and the next round starts from the same text.
                EXPECT_EQ(d->dirty, 0);
                // An existing key keeps its value and state.
                EXPECT_EQ(ReadString(d, c.section, c.key), c.before)
                    << c.key << " failing allocation " << nth;
            } else {
                EXPECT_EQ(result, 1) << c.key;
                EXPECT_EQ(ReadString(d, c.section, c.key), c.value);
            }
            MIniEndS(d);
            EXPECT_EQ(LiveAllocations(), live) << c.key << " failing allocation " << nth;
            if (!fired) {
                // The round that does not fire is one past the number of allocations made:
                // stopping at 3 means the write made two.
                EXPECT_GT(nth, 2) << "every write makes a working copy and its name block";
                break;
            }
        }
    }
}

}  // namespace
