// A file that begins with the UTF-8 byte order mark, as some editors save
// it: the mark is no part of the first line, so the first section is found
// by every call, and every write keeps the mark where it is, the rest of
// the file following the rules of any other file.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <functional>
#include <string>

#include "ini/document_calls.h"
#include "support/temp_dir.h"

namespace {

using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

const std::string kMark = "\xEF\xBB\xBF";

class IniByteOrderMark : public TempDirTest {
protected:
    std::string path_ = dir_.Path("settings.ini");
};

TEST_F(IniByteOrderMark, FirstSectionIsFoundByEveryRead) {
    WriteFile(path_, kMark + "[core]\r\nname=first\r\n[other]\r\nx=1\r\n");
    EXPECT_EQ(ini_test::ReadSingle(path_, "core", "name").value_or("(none)"), "first");
    MIniDocument *document = MIniStartS(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(ini_test::Sections(document), (std::vector<std::string>{"core", "other"}));
    EXPECT_EQ(ini_test::ReadString(document, "core", "name").value_or("(none)"), "first");
    EXPECT_EQ(ini_test::SectionAt(document, 0)->start, 3);
    MIniEndS(document);
}

// Each write starts from the file before it and must give the file after it.
TEST_F(IniByteOrderMark, WritesKeepTheMarkAndAddNoSecondSection) {
    using Call = std::function<void(const std::string &path)>;
    const struct {
        const char *label;
        std::string before;
        Call call;
        std::string after;
    } cases[] = {
        {"single-shot write of a key of the first section", kMark + "[core]\r\nk=1\r\n",
         [](const std::string &path) { EXPECT_EQ(ini_test::WriteSingle(path, "core", "k", "2"), 1); },
         kMark + "[core]\r\nk=2\r\n"},
        {"single-shot write of a new key", kMark + "[core]\r\nk=1\r\n",
         [](const std::string &path) { EXPECT_EQ(ini_test::WriteSingle(path, "core", "j", "3"), 1); },
         kMark + "[core]\r\nk=1\r\nj=3\r\n"},
        {"single-shot write into a file of the mark alone", kMark,
         [](const std::string &path) { EXPECT_EQ(ini_test::WriteSingle(path, "s", "k", "v"), 1); },
         kMark + "[s]\r\nk=v\r\n"},
        {"document removing the first section", kMark + "[core]\r\nk=1\r\n[b]\r\nj=2\r\n",
         [](const std::string &path) {
             MIniDocument *document = MIniStartS(path.c_str());
             ASSERT_NE(document, nullptr);
             EXPECT_EQ(ini_test::Remove(document, "core", nullptr), 1);
             MIniEndS(document);
         },
         kMark + "[b]\r\nj=2\r\n"},
        {"document writing the first section's key", kMark + "[core]\n k = 1\n",
         [](const std::string &path) {
             MIniDocument *document = MIniStartS(path.c_str());
             ASSERT_NE(document, nullptr);
             EXPECT_EQ(ini_test::WriteString(document, "core", "k", "5"), 1);
             MIniEndS(document);
         },
         kMark + "[core]\n\r\nk=5\r\n"},
        // Only the start of the file: elsewhere the bytes are text like any.
        {"a mark further on is part of its line", "[a]\r\nx=1\r\n" + kMark + "[b]\r\n",
         [](const std::string &path) { EXPECT_EQ(ini_test::WriteSingle(path, "b", "k", "v"), 1); },
         "[a]\r\nx=1\r\n" + kMark + "[b]\r\n[b]\r\nk=v\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(path_, c.before);
        c.call(path_);
        EXPECT_EQ(ReadFile(path_), c.after);
    }
}

// The mark hides nothing that would make a load fail either.
TEST_F(IniByteOrderMark, KeyBeforeTheFirstHeaderStillFailsTheLoad) {
    WriteFile(path_, kMark + "k=1\r\n[a]\r\n");
    EXPECT_EQ(MIniStartS(path_.c_str()), nullptr);
    EXPECT_EQ(ini_test::ReadSingle(path_, "a", "k"), std::nullopt);
}

}  // namespace
