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

// Loads small INI texts through MIniStartS and checks the result from outside: by enumerating
// sections, reading keys back, and comparing the file saved after one edit byte for byte. That
// last comparison stands in for looking at the stored offsets, since a wrong line start or end
// would cut or duplicate neighbouring text. Refused loads must return null, leave the file's bytes
// alone and bring the allocation count back to where it was.
class DocumentLoad : public TempDirTest {
protected:
    // Only names the file. Each test writes it itself, so a test that doesn't starts with no file
    // at all.
    std::string path_ = dir_.Path("settings.ini");
};

// Ends the document after writing N to section/key, and returns the file
// it saved: where the line of that key lay shows in what was replaced.
std::string SavedAfterWrite(MIniDocument *document, const std::string &path, const char *section,
                            const char *key) {
    // An expectation rather than an assertion, so a refused write still goes on to end the
    // document and release it.
    EXPECT_EQ(WriteString(document, section, key, "N"), 1) << section << "/" << key;
    // Ending the document is what saves the edit, so the file must be read after this. The
    // caller's pointer is used up and must not be touched again.
    MIniEndS(document);
    return ReadFile(path);
}

TEST_F(DocumentLoad, FilesWithoutSectionsGiveEmptyDocuments) {
    // The second text ends without a line end. Ending an unedited document must not add one,
    // although a save after an edit does complete the last line.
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
    // Checked while the document is still open: the load itself creates the file, not the save at
    // the end.
    ASSERT_TRUE(FileExists(path_));
    EXPECT_EQ(ReadFile(path_), "");
    MIniEndS(document);
    EXPECT_EQ(ReadFile(path_), "");
    EXPECT_FALSE(FileExists(path_ + "_tmp"));
}

TEST_F(DocumentLoad, EntriesRecordTheirNamesValuesAndLines) {
    struct Read {
        const char *section;
        const char *key;
        const char *value;
    };
    struct Case {
        const char *text;
        // In file order, with repeats kept: two [a] headers give "a" twice, and empty or blank
        // headers give empty names.
        std::vector<std::string> sections;  // as enumerated
        std::vector<Read> reads;
        const char *write_section;  // written with the value N
        const char *write_key;
        // The written line replaces the whole old one, indentation included, and keeps the key's
        // stored spelling: writing "MY KEY" over "  my key =  a = b  " gives "my key=N". Where the
        // text before it ends in a bare line feed, a CR LF comes first, hence the blank line in
        // some results.
        const char *saved;  // the file after that write
    } cases[] = {
        {"; note\r\n[a]\r\ny=2\r\n", {"a"}, {{"a", "y", "2"}}, "a", "y", "; note\r\n[a]\r\ny=N\r\n"},
        {"[a]\r\nx=1", {"a"}, {{"a", "x", "1"}}, "a", "x", "[a]\r\nx=N\r\n"},
        // A key added to the first section goes before the second's header.
        {"[]\n[ ]\n", {"", ""}, {}, "", "k", "[]\n\r\nk=N\r\n[ ]\n\r\n"},
        {"  [ my sec ]  \r\n  my key =  a = b  \r\nk=\r\n",
         {"my sec"},
         {{"my sec", "my key", "a = b"}, {"my sec", "k", ""}},
         "my sec",
         "MY KEY",
         "  [ my sec ]  \r\nmy key=N\r\nk=\r\n"},
        {"[a]\r\nx=1\r\n[a]\r\ny=2\r\n",
         {"a", "a"},
         {{"a", "x", "1"}, {"a", "y", "2"}},
         "a",
         "x",
         "[a]\r\nx=N\r\n[a]\r\ny=2\r\n"},
        {"[s]\n; c\nbad line\n=v\n\nk = v ; not a comment\n",
         {"s"},
         {{"s", "k", "v ; not a comment"}},
         "s",
         "k",
         "[s]\n; c\nbad line\n=v\n\n\r\nk=N\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(path_, c.text);
        MIniDocument *document = MIniStartS(path_.c_str());
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(Sections(document), c.sections);
        // A key with nothing after its equals sign must be found with an empty value, not reported
        // as missing.
        for (const Read &r : c.reads) EXPECT_EQ(ReadString(document, r.section, r.key), r.value) << r.key;
        EXPECT_EQ(SavedAfterWrite(document, path_, c.write_section, c.write_key), c.saved);
    }
}

// More sections and keys than the first blocks of entries hold.
TEST_F(DocumentLoad, EntriesComeFromChainedBlocks) {
    std::string text;
    std::vector<std::string> names;
    for (int s = 0; s < 20; ++s) {
        // Odd sections are written "[section 1]", even ones " [ section 0]". The names expected
        // are the same plain form, so trimming is checked in each block too.
        text += (s % 2 ? "[section " : " [ section ") + std::to_string(s) + "]\r\n";
        names.push_back("section " + std::to_string(s));
        for (int k = 0; k < 10; ++k)
            text += "key" + std::to_string(k) + (k % 3 ? "=" : " = ") + "v" + std::to_string(s) + "\n";
        text += "; comment\r\n";
    }
    WriteFile(path_, text);
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Sections(document), names);
    for (int s = 0; s < 20; ++s) {
        for (int k = 0; k < 10; ++k) {
            // The ten key names repeat in every section and only the value carries the section
            // number, so a lookup that strays into another section's keys shows up.
            EXPECT_EQ(ReadString(document, names[s].c_str(), ("key" + std::to_string(k)).c_str()),
                      "v" + std::to_string(s));
        }
    }
    // The last key of the last section lies where the file has it.
    const std::string last_line = "key9 = v19\n";
    // Key 9 is written with spaces around its equals sign because 9 is divisible by 3. The value
    // v19 occurs only in the last section, so the match is that section's line.
    const size_t at = text.rfind(last_line);
    EXPECT_EQ(SavedAfterWrite(document, path_, "section 19", "key9"),
              text.substr(0, at) + "\r\nkey9=N\r\n" + text.substr(at + last_line.size()));
}

TEST_F(DocumentLoad, LinesMustFitTheWindow) {
    struct Case {
        // The limit depends on the ending and on what follows: 2048 bytes with CR LF, 2047 with a
        // bare line feed when more text follows, but 2046 when the line is last, with or without a
        // line feed.
        int64_t length;  // of the key line after the header, its terminator included
        const char *end;
        bool more_after;
        bool loads;
    } cases[] = {
        {2048, "\r\n", true, true}, {2049, "\r\n", true, false}, {2048, "\r\n", false, true},
        {2047, "\n", true, true},   {2048, "\n", true, false},   {2046, "\n", false, true},
        {2047, "\n", false, false}, {2046, "", false, true},     {2047, "", false, false},
    };
    for (const Case &c : cases) {
        const std::string end = c.end;
        // Takes off the two bytes of "k=" and the terminator: a length of 2048 ending in CR LF
        // leaves 2048 - 2 - 2 = 2044 bytes of value.
        const size_t value_length = static_cast<size_t>(c.length) - 2 - end.size();
        const std::string text =
            "[a]\r\nk=" + std::string(value_length, 'v') + end + (c.more_after ? "x=1\r\n" : "");
        SCOPED_TRACE(std::to_string(c.length) + " bytes ending in " + std::to_string(end.size()) +
                     (c.more_after ? ", more after" : ", last"));
        WriteFile(path_, text);
        // Counted before the load, so the comparison at the end of the round covers both outcomes:
        // a document loaded and ended, and a load refused partway.
        long live = LiveAllocations();
        MIniDocument *document = MIniStartS(path_.c_str());
        EXPECT_EQ(document != nullptr, c.loads);
        if (document != nullptr) {
            EXPECT_EQ(ReadString(document, "a", "k"), std::string(value_length, 'v'));
            // The saved file shows where the line began and ended.
            EXPECT_EQ(SavedAfterWrite(document, path_, "a", "k"),
                      "[a]\r\nk=N\r\n" + std::string(c.more_after ? "x=1\r\n" : ""));
        } else {
            EXPECT_EQ(ReadFile(path_), text);
        }
        EXPECT_EQ(LiveAllocations(), live);
    }
}

TEST_F(DocumentLoad, FailuresLeaveTheFileAndNothingAllocated) {
    EXPECT_EQ(MIniStartS(nullptr), nullptr);

    // A key ahead of the first header makes the whole load fail, although the section after it is
    // well formed.
    const std::string key_first = "x=1\r\n[a]\r\ny=2\r\n";
    WriteFile(path_, key_first);
    long live = LiveAllocations();
    EXPECT_EQ(MIniStartS(path_.c_str()), nullptr);
    EXPECT_EQ(LiveAllocations(), live);
    EXPECT_EQ(ReadFile(path_), key_first);

    // Here the directory is missing, so the file cannot be created as it is for a path in an
    // existing directory.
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
    // Mode bits do not hold root back, so the load has to run as an unprivileged user for the
    // missing read permission to count.
    int result = RunAsUnprivileged([&] { return MIniStartS(path_.c_str()) == nullptr ? 0 : 1; });
    EXPECT_EQ(result, 0);
    // The owner has no read bit either, so this read needs a test process that bypasses mode bits,
    // as root does.
    EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(DocumentLoad, EveryAllocationFailureIsClean) {
    std::string text = "; many sections and more keys than one block holds\r\n";
    // Ten sections of 14 keys make 140 keys.
    for (int s = 0; s < 10; ++s) {
        text += "[s" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 14; ++k) text += "k" + std::to_string(k) + "=" + std::to_string(s * k) + "\r\n";
    }
    WriteFile(path_, text);
    const long live = LiveAllocations();
    MIniDocument *document = nullptr;
    long points = ForEachAllocationFailure([&] { document = MIniStartS(path_.c_str()); },
                                           [&](long nth) {
                                               // A load that runs out of memory must give null,
                                               // never a document holding only the entries read so
                                               // far.
                                               EXPECT_EQ(document, nullptr) << nth;
                                               EXPECT_EQ(LiveAllocations(), live) << nth;
                                           },
                                           [&] {
                                               MIniEndS(document);
                                               // Drops the pointer once its document has ended, so
                                               // that it cannot be ended or inspected again.
                                               document = nullptr;
                                               EXPECT_EQ(ReadFile(path_), text);
                                           });
    // Record, buffers, temporary path, stream, further blocks, and more
    // than one chunk of names and key texts.
    EXPECT_GT(points, 8);
    EXPECT_EQ(LiveAllocations(), live);
}

}  // namespace
