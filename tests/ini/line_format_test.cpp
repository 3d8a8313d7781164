// The line classifier and the reading loop over real files.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <random>
#include <string>
#include <vector>

#include "ini/line/line_format.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum::ini;
using kestrum_test::TempDirTest;

struct ClassifyCase {
    const char *label;
    std::string window;
    long kind;
    int64_t length;
    std::string name;   // checked for sections and keys
    std::string value;  // checked for keys
};

// Unless a case says otherwise, the window holds one more byte after the
// line, as it does in the middle of a file.
const ClassifyCase kClassifyCases[] = {
    {"section", "[Main]\r\nX", LINE_SECTION, 8, "Main", ""},
    {"section with blanks", "  [ Main Sect ]  \r\nX", LINE_SECTION, 19, "Main Sect", ""},
    {"bracket inside the name", "[a]b]\nX", LINE_SECTION, 6, "a]b", ""},
    {"empty section", "[]\nX", LINE_SECTION, 3, "", ""},
    {"blank section", "[ ]\nX", LINE_SECTION, 4, "", ""},
    {"text after the bracket", "[a] x\nX", LINE_INVALID, 6, "", ""},
    {"unclosed section", "[a\nX", LINE_INVALID, 3, "", ""},
    {"key", "key=value\r\nX", LINE_KEY, 11, "key", "value"},
    {"blanks around name and value", "\tmy key = some value \r\nX", LINE_KEY, 23, "my key", "some value"},
    {"repeated equals", "k==v=\nX", LINE_KEY, 6, "k", "v"},
    {"equals inside the value", "k = = a=b = \nX", LINE_KEY, 13, "k", "a=b"},
    {"no comment inside a line", "k=v ; note\nX", LINE_KEY, 11, "k", "v ; note"},
    {"lone CR inside the value", "k=a\rb\r\nX", LINE_KEY, 7, "k", "a\rb"},
    {"empty value", "k=\nX", LINE_KEY, 3, "k", ""},
    {"blank value", "k = \t\nX", LINE_KEY, 6, "k", ""},
    {"key starting with a bracket", "]x=1\nX", LINE_KEY, 5, "]x", "1"},
    {"key without equals", "k\nX", LINE_INVALID, 2, "", ""},
    {"equals first", "=v\nX", LINE_INVALID, 3, "", ""},
    {"equals after blanks", "  =v\nX", LINE_INVALID, 5, "", ""},
    {"semicolon comment", "; note\nX", LINE_COMMENT, 7, "", ""},
    {"star comment", "*x\nX", LINE_COMMENT, 3, "", ""},
    {"hash comment", "#x\r\nX", LINE_COMMENT, 4, "", ""},
    {"blank line", "   \r\nX", LINE_BLANK, 5, "", ""},
    {"lone CR is blank", "\r\r\nX", LINE_BLANK, 3, "", ""},
    {"CR LF as the window's last bytes", "k=v\r\n", LINE_KEY, 5, "k", "v"},
    {"LF as the window's last byte", "abc\n", LINE_INCOMPLETE, 4, "", ""},
    {"no line end", "[abc] x", LINE_INCOMPLETE, 7, "", ""},
    {"CR without its LF yet", "k=v\r", LINE_INCOMPLETE, 4, "", ""},
    {"empty window", "", LINE_INCOMPLETE, 0, "", ""},
    {"one byte", "a", LINE_INCOMPLETE, 1, "", ""},
};

std::string Field(const std::string &text, int64_t start, int64_t end) {
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
}

TEST(IniClassifyLine, EveryKindAndPosition) {
    for (const ClassifyCase &c : kClassifyCases) {
        SCOPED_TRACE(c.label);
        // An exact-size heap copy, so that a read past length is caught.
        std::vector<char> window(c.window.begin(), c.window.end());
        IniLineScan scan;
        EXPECT_EQ(IniClassifyLine(window.data(), static_cast<int64_t>(window.size()), &scan), c.kind);
        EXPECT_EQ(scan.kind, c.kind);
        EXPECT_EQ(scan.length, c.length);
        if (c.kind == LINE_SECTION || c.kind == LINE_KEY) {
            EXPECT_EQ(Field(c.window, scan.name_start, scan.name_end), c.name);
        }
        if (c.kind == LINE_KEY) {
            EXPECT_EQ(Field(c.window, scan.value_start, scan.value_end), c.value);
        }
    }
}

TEST(IniClassifyLine, BytesAboveAsciiAndNulAreOrdinary) {
    const std::string window("\xC3\xA9\0k=\xFF\0v\nX", 10);
    IniLineScan scan;
    ASSERT_EQ(IniClassifyLine(window.data(), static_cast<int64_t>(window.size()), &scan), LINE_KEY);
    EXPECT_EQ(Field(window, scan.name_start, scan.name_end), std::string("\xC3\xA9\0k", 4));
    EXPECT_EQ(Field(window, scan.value_start, scan.value_end), std::string("\xFF\0v", 3));
}

// The word-at-a-time search finds the first byte at every length and
// place, reads nothing past the bytes it was given (an exact-size heap
// copy, under AddressSanitizer), and is not fooled by neighbouring bytes
// one below or above the one searched for.
TEST(IniFindByte, FirstMatchAtEveryLengthAndPlace) {
    for (const unsigned char wanted : {'=', '\n', '\0', '\xFF'}) {
        for (int64_t length = 0; length <= 40; ++length) {
            for (int64_t first = -1; first < length; ++first) {
                std::vector<unsigned char> bytes(static_cast<size_t>(length));
                for (int64_t i = 0; i < length; ++i) {
                    bytes[i] = static_cast<unsigned char>(i % 2 == 0 ? wanted + 1 : wanted - 1);
                }
                if (first >= 0) {
                    bytes[first] = wanted;
                    if (first + 3 < length) bytes[first + 3] = wanted;
                }
                ASSERT_EQ(IniFindByte(bytes.data(), length, wanted), first)
                    << "byte " << int{wanted} << ", length " << length;
            }
        }
    }
}

// One line as the reading loop handed it out.
struct ReadLine {
    long kind;
    int64_t offset;
    std::string bytes;  // the line's bytes from the window
};

// Runs the loop over the file at path; returns the loop's final code
// (INI_END_OF_FILE when it reached the end) and the lines.
long ReadAllLines(const std::string &path, int64_t capacity, std::vector<ReadLine> *lines,
                  int64_t size_bias) {
    MStream *stream = MStreamOpenFromFileS(path.c_str(), STREAM_MODE_READ);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return -1;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    IniReader reader;
    IniReaderStart(&reader, stream, buffer.data(), MStreamGetSize(stream) + size_bias, capacity);
    IniLineScan scan;
    long code;
    while ((code = IniReaderNext(&reader, &scan)) == 0) {
        const char *line = reader.buffer + reader.window_start;
        lines->push_back(
            {scan.kind, reader.line_offset, std::string(line, static_cast<size_t>(scan.length))});
    }
    MStreamClose(stream);
    return code;
}

// Every reader test runs over the writers' window and over a wide one: the
// lines, their limits and the failures must be the same.
class IniReaderTest : public TempDirTest, public testing::WithParamInterface<int64_t> {
protected:
    long ReadFileLines(const std::string &bytes, std::vector<ReadLine> *lines, int64_t size_bias = 0) {
        const std::string path = dir_.Path("lines.ini");
        kestrum_test::WriteFile(path, bytes);
        return ReadAllLines(path, GetParam(), lines, size_bias);
    }
};

INSTANTIATE_TEST_SUITE_P(Windows, IniReaderTest, testing::Values(INI_LINE_BUFFER_SIZE, INI_WIDE_WINDOW_SIZE));

TEST_P(IniReaderTest, LastLineWithoutTerminatorKeepsItsTrueLength) {
    std::vector<ReadLine> lines;
    ASSERT_EQ(ReadFileLines("[s]\r\nk=v\nlast=1", &lines), INI_END_OF_FILE);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].bytes, "[s]\r\n");
    EXPECT_EQ(lines[1].bytes, "k=v\n");
    EXPECT_EQ(lines[2].kind, LINE_KEY);
    EXPECT_EQ(lines[2].offset, 9);
    EXPECT_EQ(lines[2].bytes, "last=1");
}

TEST_P(IniReaderTest, EmptyFileYieldsOneEmptyBlankLine) {
    std::vector<ReadLine> lines;
    ASSERT_EQ(ReadFileLines("", &lines), INI_END_OF_FILE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, LINE_BLANK);
    EXPECT_EQ(lines[0].bytes, "");
}

// A key line of exactly length bytes, terminator included.
std::string KeyLine(size_t length, const std::string &terminator) {
    return "k=" + std::string(length - 2 - terminator.size(), 'v') + terminator;
}

struct LongestLineCase {
    const char *label;
    std::string terminator;
    bool last;       // the line ends the file
    size_t longest;  // accepted; one byte more is refused
};

const LongestLineCase kLongestLineCases[] = {
    {"CR LF, more after", "\r\n", false, 2048}, {"CR LF, last line", "\r\n", true, 2048},
    {"LF, more after", "\n", false, 2047},      {"LF, last line", "\n", true, 2046},
    {"no terminator", "", true, 2046},
};

TEST_P(IniReaderTest, LongestAcceptedLines) {
    // A first line moves the long one away from the buffer's start, so the
    // refill has to move it.
    const std::string before = "[section]\r\n";
    const std::string after = "x=1\r\n";
    for (const LongestLineCase &c : kLongestLineCases) {
        for (size_t length : {c.longest, c.longest + 1}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(length));
            const std::string line = KeyLine(length, c.terminator);
            std::vector<ReadLine> lines;
            long code = ReadFileLines(before + line + (c.last ? "" : after), &lines);
            if (length == c.longest) {
                ASSERT_EQ(code, INI_END_OF_FILE);
                ASSERT_EQ(lines.size(), c.last ? 2u : 3u);
                EXPECT_EQ(lines[1].kind, LINE_KEY);
                EXPECT_EQ(lines[1].bytes, line);
            } else {
                EXPECT_EQ(code, INI_ERR_LINE_TOO_LONG);
            }
        }
    }
}

TEST_P(IniReaderTest, FileShorterThanMeasuredFailsInsteadOfLooping) {
    for (int64_t bias : {1, 100, 5000}) {
        SCOPED_TRACE(bias);
        std::vector<ReadLine> lines;
        std::string file = "[s]\r\n";
        while (file.size() < 3000) file += "k=v\r\n";
        EXPECT_EQ(ReadFileLines(file, &lines, bias), INI_ERR_READ);
    }
}

// The file grew after its size was taken: the loop reads nothing past that
// size, so a line the size cuts is classified from its bytes before the cut,
// in the first window and after a refill alike.
TEST_P(IniReaderTest, BytesPastTheMeasuredSizeAreNeverRead) {
    // The cut line then starts two bytes before the buffer's end.
    std::string filler;
    for (size_t left = static_cast<size_t>(GetParam()) - 7; left > 0;) {
        const size_t line = left > 2000 ? 1000 : left;
        filler += "; " + std::string(line - 4, 'c') + "\r\n";
        left -= line;
    }
    const struct {
        const char *label;
        std::string before;  // the lines up to the cut one
    } cases[] = {{"first window", "[s]\r\n"}, {"after a refill", "[s]\r\n" + filler}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<ReadLine> lines;
        const int64_t bias = -static_cast<int64_t>(std::string(" x\r\nk=v\r\n").size());
        ASSERT_EQ(ReadFileLines(c.before + "[t] x\r\nk=v\r\n", &lines, bias), INI_END_OF_FILE);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().kind, LINE_SECTION);
        EXPECT_EQ(lines.back().bytes, "[t]");
        EXPECT_EQ(lines.back().offset, static_cast<int64_t>(c.before.size()));
    }
}

// Lines of every length and terminator crossing the window's edge in every
// way: each must come out with the file's own bytes at its own offset.
TEST_P(IniReaderTest, LinesAcrossManyWindowsMatchTheFile) {
    std::mt19937 random(7);
    const char *terminators[] = {"\n", "\r\n", "\r\r\n"};
    std::string file;
    std::vector<std::string> expected;
    while (file.size() < 200000) {
        std::string line = "k" + std::string(random() % 700, '\t') + "=v";
        line += terminators[random() % 3];
        expected.push_back(line);
        file += line;
    }
    std::vector<ReadLine> lines;
    ASSERT_EQ(ReadFileLines(file, &lines), INI_END_OF_FILE);
    ASSERT_EQ(lines.size(), expected.size());
    int64_t offset = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].offset, offset) << "line " << i;
        ASSERT_EQ(lines[i].bytes, expected[i]) << "line " << i;
        ASSERT_EQ(lines[i].kind, LINE_KEY) << "line " << i;
        offset += static_cast<int64_t>(expected[i].size());
    }
}

TEST(IniRefillWindow, LimitsAndMovesInTheNarrowestWindow) {
    std::vector<char> buffer(INI_LINE_BUFFER_SIZE, 'x');
    int64_t start = 0;
    int64_t count = INI_LINE_BUFFER_SIZE;
    // No case reads from the stream, so there is none.
    auto refill = [&](int64_t pending, int64_t line_offset, int64_t file_size) {
        return IniRefillWindow(nullptr, buffer.data(), INI_LINE_BUFFER_SIZE, pending, line_offset, file_size,
                               &start, &count, nullptr);
    };
    // A line that fills the buffer cannot end inside it.
    EXPECT_EQ(refill(INI_LINE_BUFFER_SIZE, 0, 10000), INI_ERR_LINE_TOO_LONG);
    // The last line needs room for the appended CR LF.
    start = 1;
    count = 2047;
    EXPECT_EQ(refill(2047, 0, 2047), INI_ERR_LINE_TOO_LONG);
    // The last 2046 bytes at the buffer's end move to its start.
    buffer[2] = 'a';
    start = 2;
    count = 2046;
    ASSERT_EQ(refill(2046, 500, 2546), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 2048);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(std::string(&buffer[2046], 2), "\r\n");
    // A line that does not reach the buffer's end needs nothing.
    start = 100;
    count = 50;
    ASSERT_EQ(refill(50, 0, 10000), 0);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(count, 50);
}

}  // namespace
