// Saving documents: the new text byte for byte, and a file that stays as
// it was whenever the save cannot complete.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "ini/file/file_guard.h"
#include "support/alloc_faults.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum_test;
using namespace ini_test;

// Lines joined, each ended by CR LF.
std::string Lines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

// The comment and the blank line after mode=3 lie before the next header and so belong to [video].
// They show that an added key goes after such lines and not right behind the last key.
const std::string kFile =
    Lines({"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7"});

// One edit: write an integer, or remove a key (a null key: the section).
struct Edit {
    enum { WRITE, REMOVE } what;
    const char *section;
    const char *key;
    // Only used by WRITE; a removal leaves it at 0.
    int32_t value = 0;
};

Edit W(const char *section, const char *key, int32_t value) { return {Edit::WRITE, section, key, value}; }
Edit R(const char *section, const char *key = nullptr) { return {Edit::REMOVE, section, key}; }

void Apply(MIniDocument *document, const std::vector<Edit> &edits) {
    for (const Edit &e : edits) {
        // Each edit must succeed. Removing a key that does not exist counts as success too, as
        // long as its section does, which is how a test makes a document dirty without changing an
        // entry.
        int64_t result = e.what == Edit::WRITE ? WriteInt(document, e.section, e.key, e.value)
                                               : Remove(document, e.section, e.key);
        EXPECT_EQ(result, 1) << e.section << "/" << (e.key ? e.key : "");
    }
}

class DocumentSave : public TempDirTest {
protected:
    // Loads text, applies the edits and ends the document; returns the file.
    std::string Save(const std::string &text, const std::vector<Edit> &edits) {
        WriteFile(path_, text);
        MIniDocument *document = MIniStartS(path_.c_str());
        EXPECT_NE(document, nullptr);
        // The EXPECT above does not stop the function, and the edits need a document.
        if (document == nullptr) return "";
        Apply(document, edits);
        // The save happens in this call, so the checks on both files come after it.
        MIniEndS(document);
        EXPECT_FALSE(FileExists(temp_));
        return ReadFile(path_);
    }

    std::string path_ = dir_.Path("settings.ini");
    // Built from path_, which must therefore be declared first. The temporary file lies beside the
    // document, so its directory matters to a save as well.
    std::string temp_ = path_ + "_tmp";
};

TEST_F(DocumentSave, ChangesGoWhereTheirEntriesBelong) {
    // A changed key is replaced in its own place, an added one goes just before the next header,
    // and a new section goes at the end. Writing to a removed section keeps its header but not its
    // old keys: removing audio and then writing bass saves [audio] with bass=2 and no vol. Keys of
    // new sections are grouped even if written in turn, so one/k, two/k, one/j saves k and j
    // together under [one].
    struct Case {
        std::vector<Edit> edits;
        std::vector<std::string> saved;
    } cases[] = {
        {{W("video", "mode", 5)},
         {"; settings", "[video]", "mode=5", "; end of video", "", "[audio]", "vol=7"}},
        {{W("video", "depth", 32)},
         {"; settings", "[video]", "mode=3", "; end of video", "", "depth=32", "[audio]", "vol=7"}},
        {{W("audio", "bass", 2)},
         {"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7", "bass=2"}},
        {{W("net", "port", 80)},
         {"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7", "[net]", "port=80"}},
        {{R("video", "mode")}, {"; settings", "[video]", "; end of video", "", "[audio]", "vol=7"}},
        {{R("video")}, {"; settings", "; end of video", "", "[audio]", "vol=7"}},
        {{R("audio")}, {"; settings", "[video]", "mode=3", "; end of video", ""}},
        {{R("audio"), W("video", "depth", 32)},
         {"; settings", "[video]", "mode=3", "; end of video", "", "depth=32"}},
        {{R("video"), W("video", "depth", 32)},
         {"; settings", "[video]", "; end of video", "", "depth=32", "[audio]", "vol=7"}},
        {{W("video", "mode", 5), W("video", "depth", 32), R("audio"), W("net", "port", 80),
          W("audio", "bass", 2)},
         {"; settings", "[video]", "mode=5", "; end of video", "", "depth=32", "[audio]", "bass=2", "[net]",
          "port=80"}},
        {{W("net", "port", 80), R("net")},
         {"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7"}},
        {{W("one", "k", 1), W("two", "k", 2), W("one", "j", 3)},
         {"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7", "[one]", "k=1", "j=3",
          "[two]", "k=2"}},
        {{R("audio", "nothing")},
         {"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7"}},
        // An added key that was removed has no line to skip: the header it
        // was to precede stays.
        {{W("video", "depth", 32), R("video", "depth")},
         {"; settings", "[video]", "mode=3", "; end of video", "", "[audio]", "vol=7"}},
    };
    int row = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(Save(kFile, c.edits), Lines(c.saved)) << "row " << row;
        ++row;
    }
}

TEST_F(DocumentSave, AnUnchangedDocumentLeavesTheFileUntouched) {
    WriteFile(path_, kFile);
    // A time far in the past, so that any rewrite of the file would show as a newer one.
    const struct timeval old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes(path_.c_str(), old_times), 0);
    WriteFile(temp_, "left by someone");  // a save would empty and delete it

    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(ReadString(document, "video", "mode"), "3");
    int32_t ignored = 0;
    // Size 0 makes the item invalid, so the write is refused and the document stays unchanged. A
    // read and a refused write must not cause a save.
    MIniItem refused{"video", "mode", &ignored, INI_ITEM_INTEGER, 0};
    EXPECT_EQ(MIniWriteS(document, &refused), 0);
    MIniEndS(document);

    struct stat status;
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1000);
    EXPECT_EQ(ReadFile(path_), kFile);
    EXPECT_EQ(ReadFile(temp_), "left by someone");
    // Ending a null document must simply return.
    MIniEndS(nullptr);
}

TEST_F(DocumentSave, CopiedStretchesEndTheirLastLine) {
    // Unchanged lines are copied as whole stretches, and CR LF is added to a stretch that does not
    // end in it. Replacing x in the bare LF text copies [a] with its LF, adds CR LF, writes x=5
    // with CR LF, then copies the rest and adds CR LF again. Removing a missing key changes no
    // entry but still rewrites the file, so its last line gains an end.
    struct Case {
        const char *what;
        std::string text;
        std::vector<Edit> edits;
        std::string saved;
    } cases[] = {
        {"no final line end, key added",
         "[audio]\r\nvol=7",
         {W("audio", "bass", 2)},
         "[audio]\r\nvol=7\r\nbass=2\r\n"},
        {"no final line end, nothing changed",
         "[audio]\r\nvol=7",
         {R("audio", "none")},
         "[audio]\r\nvol=7\r\n"},
        {"bare LF, key replaced", "[a]\nx=1\n[b]\ny=2\n", {W("a", "x", 5)}, "[a]\n\r\nx=5\r\n[b]\ny=2\n\r\n"},
        {"bare LF, key removed", "[a]\nx=1\ny=2\n", {R("a", "x")}, "[a]\n\r\ny=2\n\r\n"},
        {"bare LF, section added", "[a]\nx=1\n", {W("b", "k", 1)}, "[a]\nx=1\n\r\n[b]\r\nk=1\r\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Save(c.text, c.edits), c.saved) << c.what;
}

TEST_F(DocumentSave, RemovedSectionsKeepTheirOtherLines) {
    const std::string text = Lines({"[a]", "x=1", "[b]", "; inside b", "z=3", "", "junk line", "[c]", "w=4"});
    // Only the header and z=3 go. The comment, the blank line and the junk line stay where they
    // were, which now puts them under [a].
    EXPECT_EQ(Save(text, {R("b")}), Lines({"[a]", "x=1", "; inside b", "", "junk line", "[c]", "w=4"}));
}

TEST_F(DocumentSave, KeysOfARepeatedSectionGoBeforeTheNextHeader) {
    const std::string text = Lines({"[a]", "x=1", "; end of first a", "[a]", "y=2"});
    // y exists only in the second [a], but the write looks in the first and adds it there. The
    // loaded y=2 is left alone.
    EXPECT_EQ(Save(text, {W("a", "y", 3)}), Lines({"[a]", "x=1", "; end of first a", "y=3", "[a]", "y=2"}));
}

TEST_F(DocumentSave, NamesAndCaseComeFromWhereTheyWereStored) {
    WriteFile(path_, Lines({"[a]", "  Width = 640 ", "[b]"}));
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    // The rewritten line keeps the stored name Width, not the caller's WIDTH, and loses the spaces
    // that surrounded the old name and value.
    EXPECT_EQ(WriteString(document, "A", "WIDTH", "800"), 1);
    // With no default section in the file, a null name creates one, saved as [default].
    EXPECT_EQ(WriteString(document, nullptr, "k", "v"), 1);
    EXPECT_EQ(WriteString(document, " New Sect ", " Key ", "a value"), 1);
    // A blank name creates the section [] instead. The new sections are saved in the order in
    // which they were first written.
    EXPECT_EQ(WriteString(document, " \t ", "e", "1"), 1);
    MIniEndS(document);
    EXPECT_EQ(ReadFile(path_), Lines({"[a]", "Width=800", "[b]", "[default]", "k=v", "[New Sect]",
                                      "Key=a value", "[]", "e=1"}));
}

TEST_F(DocumentSave, AMissingFileIsWrittenFromScratch) {
    // A missing file is no error at the start: the document is simply empty, and the file comes
    // into being with the save.
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(WriteString(document, "s", "k", "v"), 1);
    MIniEndS(document);
    EXPECT_EQ(ReadFile(path_), "[s]\r\nk=v\r\n");
    EXPECT_FALSE(FileExists(temp_));
}

// A loaded header is copied, so a name too long to format keeps working; a
// new one that long is refused and the other changes still save.
TEST_F(DocumentSave, LongSectionNames) {
    // Two characters longer than the longest name a new section may have, see below.
    const std::string loaded(2044, 'L');
    const std::string text = "[" + loaded + "]\r\nk=1\r\n";
    EXPECT_EQ(Save(text, {W(loaded.c_str(), "k", 2), W(loaded.c_str(), "j", 3)}),
              "[" + loaded + "]\r\nk=2\r\nj=3\r\n");

    // In brackets the longest header is 2044 characters before its line end; one more character in
    // the name is refused at the write.
    const std::string longest(2042, 'n'), too_long(2043, 'n');
    WriteFile(path_, kFile);
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(WriteInt(document, "net", "port", 80), 1);
    // The refusal comes back to the caller here and leaves the document usable: port, written
    // before it, and the section written after it are both saved.
    EXPECT_EQ(WriteInt(document, too_long.c_str(), "k", 1), 0);
    EXPECT_EQ(WriteInt(document, longest.c_str(), "k", 1), 1);
    MIniEndS(document);
    EXPECT_EQ(ReadFile(path_), kFile + Lines({"[net]", "port=80", "[" + longest + "]", "k=1"}));
}

TEST_F(DocumentSave, LongPathsAreCopiedBack) {
    std::string dir = dir_.path();
    // Each step adds 201 characters, a slash and a name short enough for common file systems. The
    // loop ends with a directory path of 2100 to 2300 characters, well below the 4096 of Linux
    // path calls. Each level is made in turn because mkdir needs its parent to exist.
    while (dir.size() < 2100) {
        dir += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    const std::string path = dir + "/settings.ini";
    WriteFile(path, "[a]\r\n");
    MIniDocument *document = MIniStartS(path.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(WriteInt(document, "a", "k", 1), 1);
    MIniEndS(document);
    EXPECT_EQ(ReadFile(path), "[a]\r\nk=1\r\n");
    EXPECT_FALSE(FileExists(path + "_tmp"));
}

// Unprivileged, in a directory that cannot be written: no temporary file,
// so no save, whatever the changes were.
TEST_F(DocumentSave, NoTemporaryFileMeansNoSave) {
    const std::string dir = dir_.Path("locked");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/settings.ini";
    WriteFile(path, kFile);
    // Others may write the file itself, so the directory is the only thing that stands in the way
    // of the save.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // The result tells which step went wrong: 1 for the start, 2 for an edit. The edits must
    // succeed, as they only touch the document in memory.
    int result = RunAsUnprivileged([&] {
        MIniDocument *document = MIniStartS(path.c_str());
        if (document == nullptr) return 1;
        if (WriteInt(document, "video", "mode", 5) != 1 || Remove(document, "audio", nullptr) != 1) return 2;
        MIniEndS(document);
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(path), kFile);
    EXPECT_FALSE(FileExists(path + "_tmp"));
}

// A link planted at the temporary name is not followed: the file it points
// at is not truncated, and the save does not happen.
TEST_F(DocumentSave, TemporaryNameIsNotFollowedAsALink) {
    const std::string victim = dir_.Path("victim");
    WriteFile(victim, "precious");
    // The link takes the place of the temporary file, so opening that name for writing in the
    // ordinary way would empty the victim.
    ASSERT_EQ(symlink(victim.c_str(), temp_.c_str()), 0);
    WriteFile(path_, kFile);
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(WriteInt(document, "video", "mode", 5), 1);
    // Ending reports no result here, so the contents of the two files are the only sign that the
    // save was given up.
    MIniEndS(document);
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(path_), kFile);
}

// A file the caller may read but not write: the document loads, but its
// save is refused before any temporary file holds the new text.
TEST_F(DocumentSave, ReadOnlyFileLeavesNoTemporaryFile) {
    WriteFile(path_, kFile);
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);  // readable, not writable, by others
    // Others may create files in the directory, so only the permissions of the document's own file
    // can stop the save: the reverse of NoTemporaryFileMeansNoSave.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    int result = RunAsUnprivileged([&] {
        MIniDocument *document = MIniStartS(path_.c_str());
        if (document == nullptr) return 1;
        if (WriteInt(document, "video", "mode", 5) != 1) return 2;
        MIniEndS(document);
        // 3 means that a temporary file was left behind, seen by the same user that tried to save.
        return FileExists(temp_) ? 3 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(path_), kFile);
    EXPECT_FALSE(FileExists(temp_));
}

// A file of many sections and more keys than a block holds, edited so that
// it grows. It is longer than a stdio buffer (one disk block), so short
// writes show both in the middle of the pass and at the close.
class DocumentSaveFaults : public DocumentSave {
protected:
    // Saves the edited document once without any fault to learn the expected new text, then puts
    // the original back for the test to start from.
    void SetUp() override {
        for (int s = 0; s < 12; ++s) {
            original_ += "[section " + std::to_string(s) + "]\n; about it\n";
            for (int k = 0; k < 16; ++k) {
                original_ += "key" + std::to_string(k) + " = value number " + std::to_string(k) + "\n";
            }
        }
        WriteFile(path_, original_);
        MIniDocument *document = Edited();
        MIniEndS(document);
        saved_ = ReadFile(path_);
        // The new text must be the longer one, so that some size limits admit the original but not
        // the new text.
        ASSERT_GT(saved_.size(), original_.size());
        ASSERT_GT(original_.size(), 4096u);
        WriteFile(path_, original_);
    }

    // A document of the original file with edits that grow it, not saved.
    MIniDocument *Edited() {
        // The edits cover a longer value, a removed key, an added key, a new section and ten more
        // keys in one section. The caller must end the document, which is when it is saved.
        MIniDocument *document = MIniStartS(path_.c_str());
        EXPECT_NE(document, nullptr);
        EXPECT_EQ(WriteString(document, "section 3", "key4", "a value longer than before"), 1);
        EXPECT_EQ(Remove(document, "section 5", "key7"), 1);
        EXPECT_EQ(WriteInt(document, "section 11", "added", 42), 1);
        EXPECT_EQ(WriteInt(document, "new section", "k", -1), 1);
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(WriteInt(document, "section 0", ("n" + std::to_string(k)).c_str(), k), 1);
        return document;
    }

    // The text each round starts from, with bare LF line ends.
    std::string original_;
    // What an undisturbed save of Edited makes of original_. With a fault, the file must equal one
    // of the two and nothing in between.
    std::string saved_;
};

TEST_F(DocumentSaveFaults, AtEveryFileSizeLimitTheFileIsOldOrNew) {
    // The temporary file holds the new text and the mark that completes it.
    const size_t needed = saved_.size() + kestrum::ini::INI_COMPLETION_MARK_SIZE;
    // The smallest limit at which the new text reached the file, or -1 while there is none.
    int saved_at = -1;
    for (size_t limit = 0; limit <= needed; ++limit) {
        MIniDocument *document = Edited();
        {
            // The limit applies to the end of the document alone and is lifted before the file is
            // read back or rewritten.
            FileSizeLimit cap(static_cast<off_t>(limit));
            MIniEndS(document);
        }
        const std::string now = ReadFile(path_);
        if (now == saved_) {
            if (saved_at < 0) saved_at = static_cast<int>(limit);
        } else {
            // A file that is not the new text must be exactly the old one; a cut or mixed text
            // fails here.
            ASSERT_EQ(now, original_) << "limit " << limit;
        }
        ASSERT_FALSE(FileExists(temp_)) << "limit " << limit;
        if (now != original_) WriteFile(path_, original_);
    }
    // At one byte less, the new text itself would fit but its completion mark would not, and the
    // old file must stay. A save that skipped the mark would succeed too early and fail this
    // check.
    EXPECT_EQ(saved_at, static_cast<int>(needed));
}

TEST_F(DocumentSaveFaults, EveryAllocationFailureOfTheSaveIsClean) {
    const long live = LiveAllocations();
    // Fails one later allocation of the save each round, until a save completes without reaching
    // the failing one.
    for (long nth = 1;; ++nth) {
        MIniDocument *document = Edited();
        bool fired;
        {
            // Opened after the edits, so that only allocations made while the document ends are
            // counted.
            AllocationFailureScope scope(nth);
            MIniEndS(document);
            fired = AllocationFailureFired();
        }
        // The document and whatever the save allocated must be released even when the save is
        // given up halfway.
        EXPECT_EQ(LiveAllocations(), live) << nth;
        const std::string now = ReadFile(path_);
        if (!fired) {
            EXPECT_EQ(now, saved_);
            EXPECT_GT(nth, 2) << "the temporary stream and the streams of the copy back";
            break;
        }
        // A failed allocation must not cost the old text, whichever step of the save it hits.
        EXPECT_EQ(now, original_) << nth;
        // A copy back that could not start keeps the complete new text.
        if (FileExists(temp_)) {
            EXPECT_EQ(ReadFile(temp_), saved_) << nth;
        }
        // Only the document's file is put back. A temporary file left by this round is still there
        // when the next one saves.
        WriteFile(path_, original_);
    }
}

}  // namespace
