// The INI line classifier and the line reading loop over arbitrary bytes.
//
// The classifier gets a heap copy of exactly the bytes it may read, so a
// read past its window is caught; it must find the first line end the way
// the window rules say, and the kind, name and value of a plain reading.
// The reading loop runs over a fixed memory stream of the input: the lines
// it hands out must tile the input, match the plain reading one by one, and
// the loop must fail exactly where a line does not fit the window. Told a
// size beyond the data (a file that shrank), it must fail, not spin.
#include <kestrum.h>

#include "ini/line/line_format.h"
#include "ini_reference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kestrum::ini;
using namespace kestrum_fuzz;

namespace {

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "INI line property broken: %s\n", what);
    abort();
}

void Check(bool condition, const char *what) {
    if (!condition) {
        Fail(what);
    }
}

class HeapCopy {
public:
    HeapCopy(const char *bytes, size_t size) {
        data_ = static_cast<char *>(malloc(size));
        if (bytes != nullptr && size > 0) {
            memcpy(data_, bytes, size);
        }
    }
    ~HeapCopy() { free(data_); }
    HeapCopy(const HeapCopy &) = delete;
    HeapCopy &operator=(const HeapCopy &) = delete;
    char *get() { return data_; }

private:
    char *data_;
};

std::string Field(const char *text, int64_t start, int64_t end) {
    return std::string(text + start, static_cast<size_t>(end - start + 1));
}

// The name and value a scan reports for a complete line must be the ones
// of the plain reading of its bytes.
void CheckScanAgainstReference(const char *line_bytes, const IniLineScan &scan, const ReferenceLine &line) {
    Check(scan.kind == line.kind, "the kind differs from a plain reading");
    if (scan.kind == LINE_SECTION || scan.kind == LINE_KEY) {
        Check(scan.name_start >= 0 && scan.name_end < scan.length && scan.name_end - scan.name_start >= -1,
              "the name lies outside the line");
        Check(Field(line_bytes, scan.name_start, scan.name_end) == line.name,
              "the name differs from a plain reading");
    }
    if (scan.kind == LINE_KEY) {
        Check(
            scan.value_start >= 0 && scan.value_end < scan.length && scan.value_end - scan.value_start >= -1,
            "the value lies outside the line");
        Check(Field(line_bytes, scan.value_start, scan.value_end) == line.value,
              "the value differs from a plain reading");
    }
}

// A window of exactly size bytes: a line end is an LF before the last byte,
// or an LF in the last byte right after a CR.
void FuzzClassifier(const std::string &text) {
    HeapCopy window(text.data(), text.size());
    IniLineScan scan;
    long kind = IniClassifyLine(window.get(), static_cast<int64_t>(text.size()), &scan);
    Check(kind == scan.kind, "the result differs from the scan's kind");
    Check(memcmp(window.get(), text.data(), text.size()) == 0, "the classifier changed its window");
    size_t size = text.size();
    size_t lf = text.find('\n');
    bool complete = lf != std::string::npos && (lf + 1 < size || (lf >= 1 && text[lf - 1] == '\r'));
    if (!complete) {
        Check(kind == LINE_INCOMPLETE, "a line without an end in the window was not incomplete");
        Check(scan.length == static_cast<int64_t>(size), "an incomplete line's length is not the window's");
        return;
    }
    Check(scan.length == static_cast<int64_t>(lf + 1), "the line's length is not up to its first LF");
    // A line by itself: the mark is only passed over at the file's start.
    std::vector<ReferenceLine> lines = SplitLinesFrom(text.substr(0, lf + 1), 0);
    CheckScanAgainstReference(window.get(), scan, lines[0]);
}

// Runs the loop over a memory stream of text with a window of capacity
// bytes, told that the file has file_size bytes; returns the loop's last
// code and checks every line.
long RunReader(const std::string &text, int64_t capacity, int64_t file_size,
               const std::vector<ReferenceLine> &lines, size_t *lines_seen) {
    HeapCopy data(text.data(), text.size());
    MStream *stream = MStreamOpenFromMemoryBlock(data.get(), static_cast<int64_t>(text.size()));
    Check(stream != nullptr, "a fixed memory stream could not be opened");
    HeapCopy buffer(nullptr, static_cast<size_t>(capacity));
    IniReader reader;
    IniReaderStart(&reader, stream, buffer.get(), file_size, capacity);
    IniLineScan scan;
    int64_t offset = StartsWithMark(text) ? static_cast<int64_t>(kByteOrderMarkLength) : 0;
    size_t seen = 0;
    long code;
    while ((code = IniReaderNext(&reader, &scan)) == 0) {
        Check(seen < lines.size() + 1, "the loop hands out more lines than the text has");
        Check(reader.line_offset == offset, "the line offset is not the sum of the lengths before it");
        Check(reader.window_start >= 0 && reader.window_start + scan.length <= capacity,
              "the line lies outside the buffer");
        Check(scan.length > 0 && offset + scan.length <= static_cast<int64_t>(text.size()),
              "a line runs past the data");
        const char *line_bytes = buffer.get() + reader.window_start;
        Check(memcmp(line_bytes, text.data() + offset, static_cast<size_t>(scan.length)) == 0,
              "a line's bytes in the window are not the file's");
        Check(seen < lines.size() && scan.length == static_cast<int64_t>(lines[seen].length),
              "a line's length differs from a plain reading");
        CheckScanAgainstReference(line_bytes, scan, lines[seen]);
        offset += scan.length;
        seen++;
    }
    MStreamClose(stream);
    *lines_seen = seen;
    return code;
}

// The writers' window, one a little wider whose edge falls elsewhere, and
// the wide window of the loaders: the limits are the same in all three.
void FuzzReader(const std::string &text) {
    if (text.empty()) {
        return;  // the readers of a document never run the loop on an empty file
    }
    std::vector<ReferenceLine> lines = SplitLines(text);
    size_t fitting = LinesThatFit(lines);
    const int64_t capacities[] = {INI_LINE_BUFFER_SIZE,
                                  INI_LINE_BUFFER_SIZE + 1 + static_cast<int64_t>(text.size() % 977),
                                  INI_WIDE_WINDOW_SIZE};
    for (int64_t capacity : capacities) {
        size_t seen = 0;
        long code = RunReader(text, capacity, static_cast<int64_t>(text.size()), lines, &seen);
        if (fitting == lines.size()) {
            Check(code == INI_END_OF_FILE, "the loop failed on a text whose lines all fit");
            Check(seen == lines.size(), "the loop did not hand out every line");
        } else {
            Check(code != INI_END_OF_FILE, "the loop accepted a line longer than the window allows");
            Check(seen == fitting, "the loop failed at another line than the one too long");
        }
        // A file that became shorter than its measured size must end the
        // loop with a failure once the data runs out.
        code =
            RunReader(text, capacity, static_cast<int64_t>(text.size() + 1 + text.size() % 3), lines, &seen);
        Check(code != 0 && code != INI_END_OF_FILE, "the loop did not fail on a file shorter than its size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    FuzzClassifier(text);
    FuzzReader(text);
    return 0;
}
