// Classifying INI lines and the line reading loop.
//
// The classifier works on a window that may end in the middle of a line: it
// never treats the window's last byte as a character, only as the LF that
// may follow a CR, so a line is complete only when its terminator lies
// wholly inside the window. The refill keeps that window over the file and
// makes the end of the file look like a CR LF, so the last line is found
// whether it has a terminator or not.
#include "ini/line/line_format.h"

#include <string.h>

#include "ini/file/text_hash.h"

namespace kestrum::ini {

namespace {

constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;

// The window being classified. Positions below last are characters; the
// byte at last is only ever looked at as the LF after a CR.
struct Window {
    const unsigned char *bytes;
    int64_t last;

    // Length of the line if a terminator starts at j (j below last), else 0.
    int64_t EndAt(int64_t j) const {
        if (bytes[j] == LF) return j + 1;
        if (bytes[j] == CR && bytes[j + 1] == LF) return j + 2;
        return 0;
    }

    // A space, a tab, or a CR that does not end the line.
    bool BlankAt(int64_t j) const {
        return bytes[j] == ' ' || bytes[j] == '\t' || (bytes[j] == CR && bytes[j + 1] != LF);
    }
};

// Inside a line's content, the bytes before its terminator, no CR can be
// followed by LF (that CR would belong to the terminator): every CR there
// is blank.
bool IsContentBlank(unsigned char c) { return c == ' ' || c == '\t' || c == CR; }

long Finish(IniLineScan *scan, long kind, int64_t length) {
    scan->kind = kind;
    scan->length = length;
    return kind;
}

// After the "[" at i: the line is a section when its last byte that is not
// blank is a "]" after it; the name lies between the first and the last
// byte after the "[" that is neither blank nor "]".
long ClassifySection(const unsigned char *bytes, int64_t i, int64_t content, IniLineScan *scan,
                     int64_t length) {
    int64_t last = content - 1;
    while (IsContentBlank(bytes[last])) --last;  // stops at the "[" at the latest
    if (last == i || bytes[last] != ']') return Finish(scan, LINE_INVALID, length);
    int64_t first = i + 1;
    while (first < last && (IsContentBlank(bytes[first]) || bytes[first] == ']')) ++first;
    int64_t end = last;  // just past the name
    while (end > first && (IsContentBlank(bytes[end - 1]) || bytes[end - 1] == ']')) --end;
    if (first < end) {
        scan->name_start = first;
        scan->name_end = end - 1;
    }
    return Finish(scan, LINE_SECTION, length);
}

// From the key's first character at i: the name ends before the first "=",
// the value runs between the first and last bytes after it that are neither
// blank nor "=".
long ClassifyKey(const unsigned char *bytes, int64_t i, int64_t content, IniLineScan *scan, int64_t length) {
    scan->name_start = i;
    scan->name_end = i;
    const int64_t found = IniFindByte(bytes + i + 1, content - i - 1, '=');
    if (found < 0) return Finish(scan, LINE_INVALID, length);
    const int64_t equals = i + 1 + found;
    int64_t name_end = equals - 1;
    while (IsContentBlank(bytes[name_end])) --name_end;  // stops at i at the latest
    scan->name_end = name_end;
    int64_t value_start = equals + 1;
    while (value_start < content && (IsContentBlank(bytes[value_start]) || bytes[value_start] == '=')) {
        ++value_start;
    }
    if (value_start < content) {
        int64_t value_end = content - 1;
        while (IsContentBlank(bytes[value_end]) || bytes[value_end] == '=') --value_end;
        scan->value_start = value_start;
        scan->value_end = value_end;
    }
    return Finish(scan, LINE_KEY, length);
}

// Classifies a complete line of length bytes whose first content bytes
// come before its terminator.
long ClassifyContent(const unsigned char *bytes, int64_t content, int64_t length, IniLineScan *scan) {
    int64_t i = 0;
    while (i < content && IsContentBlank(bytes[i])) ++i;
    if (i == content) return Finish(scan, LINE_BLANK, length);
    switch (bytes[i]) {
        case '#':
        case '*':
        case ';':
            return Finish(scan, LINE_COMMENT, length);
        case '=':
            return Finish(scan, LINE_INVALID, length);
        case '[':
            return ClassifySection(bytes, i, content, scan, length);
        default:
            return ClassifyKey(bytes, i, content, scan, length);
    }
}

// Whether the complete line of length bytes at line fits the reading loop.
// The narrowest window, of INI_LINE_BUFFER_SIZE bytes, cannot hold a longer
// one at all; a wider window could, and must refuse it all the same.
bool FitsTheLimits(const char *line, int64_t length) {
    if (length <= INI_LF_LINE_LIMIT) return true;
    return length <= INI_CRLF_LINE_LIMIT && line[length - 2] == static_cast<char>(CR);
}

}  // namespace

// The window's first LF decides: one before the last byte ends the line,
// and so does one in the last byte right after a CR; any other window has
// no complete line. Everything before the terminator is then classified as
// a whole, so the line is searched a word at a time rather than byte by
// byte.
long IniClassifyLine(const char *text, int64_t length, IniLineScan *scan) {
    scan->name_start = 0;
    scan->name_end = -1;
    scan->value_start = 0;
    scan->value_end = -1;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const int64_t lf = IniFindByte(bytes, length, LF);
    if (lf < 0) return Finish(scan, LINE_INCOMPLETE, length);
    const bool after_cr = lf >= 1 && bytes[lf - 1] == CR;
    if (lf == length - 1 && !after_cr) return Finish(scan, LINE_INCOMPLETE, length);
    return ClassifyContent(bytes, after_cr ? lf - 1 : lf, lf + 1, scan);
}

int64_t IniFirstCharacter(const char *text, int64_t length) {
    const Window w{reinterpret_cast<const unsigned char *>(text), length - 1};
    for (int64_t i = 0; i < w.last; ++i) {
        if (w.EndAt(i) != 0) return -1;
        if (!w.BlankAt(i)) return i;
    }
    return -1;
}

long IniRefillWindow(MStream *stream, char *buffer, int64_t capacity, int64_t pending, int64_t line_offset,
                     int64_t file_size, int64_t *window_start, int64_t *window_count, IniTextHash *hash) {
    // No line end in this many bytes: no line the loop accepts is as long.
    if (pending >= INI_CRLF_LINE_LIMIT) return INI_ERR_LINE_TOO_LONG;
    if (line_offset + pending >= file_size) {
        if (pending > INI_LAST_LINE_LIMIT) return INI_ERR_LINE_TOO_LONG;
        if (*window_start + pending + 2 > capacity) {
            MMemMove(buffer, buffer + *window_start, pending);
            *window_start = 0;
        }
        buffer[*window_start + pending] = static_cast<char>(CR);
        buffer[*window_start + pending + 1] = static_cast<char>(LF);
        *window_count = pending + 2;
        return 0;
    }
    if (*window_start + pending == capacity) {
        MMemMove(buffer, buffer + *window_start, pending);
        *window_start = 0;
        // Never past the measured size, so the window holds no byte that a
        // line's clamped length would not account for.
        int64_t room = capacity - pending;
        int64_t left = file_size - line_offset - pending;
        const int64_t read = MStreamRead(stream, buffer + pending, left < room ? left : room);
        if (hash != nullptr && read > 0) hash->Add(buffer + pending, read);
        *window_count = pending + read;
    }
    return 0;
}

void IniReaderStart(IniReader *reader, MStream *stream, char *buffer, int64_t file_size, int64_t capacity,
                    IniTextHash *hash) {
    reader->stream = stream;
    reader->buffer = buffer;
    reader->capacity = capacity;
    reader->file_size = file_size;
    reader->window_start = 0;
    reader->line_offset = 0;
    reader->last_length = -1;
    reader->hash = hash;
    int64_t first = file_size < capacity ? file_size : capacity;
    reader->window_count = first > 0 ? MStreamRead(stream, buffer, first) : 0;
    if (hash != nullptr && reader->window_count > 0) hash->Add(buffer, reader->window_count);
    if (reader->window_count >= INI_BYTE_ORDER_MARK_LENGTH &&
        MMemCmp(buffer, INI_BYTE_ORDER_MARK, INI_BYTE_ORDER_MARK_LENGTH) == 0) {
        reader->window_start = INI_BYTE_ORDER_MARK_LENGTH;
        reader->window_count -= INI_BYTE_ORDER_MARK_LENGTH;
        reader->line_offset = INI_BYTE_ORDER_MARK_LENGTH;
    }
}

long IniReaderNext(IniReader *reader, IniLineScan *scan) {
    // A file of a byte order mark alone has no line (an empty one has one
    // empty line, as every file ends in one).
    if (reader->last_length < 0 && reader->line_offset > 0 && reader->line_offset >= reader->file_size) {
        return INI_END_OF_FILE;
    }
    if (reader->last_length >= 0) {
        reader->line_offset += reader->last_length;
        if (reader->line_offset >= reader->file_size) return INI_END_OF_FILE;
        reader->window_start += reader->last_length;
        reader->window_count -= reader->last_length;
    }
    for (;;) {
        const char *line = reader->buffer + reader->window_start;
        IniClassifyLine(line, reader->window_count, scan);
        // The CR LF appended at the end of the file is not part of the file.
        if (reader->line_offset + scan->length > reader->file_size) {
            scan->length = reader->file_size - reader->line_offset;
        }
        if (scan->kind != LINE_INCOMPLETE) {
            if (!FitsTheLimits(line, scan->length)) return INI_ERR_LINE_TOO_LONG;
            reader->last_length = scan->length;
            return 0;
        }
        int64_t before = reader->window_count;
        const long status = IniRefillWindow(reader->stream, reader->buffer, reader->capacity, scan->length,
                                            reader->line_offset, reader->file_size, &reader->window_start,
                                            &reader->window_count, reader->hash);
        if (status != 0) return status;
        // No new bytes: the file ended before its measured size, and the
        // same window would be classified again for ever.
        if (reader->window_count <= before) return INI_ERR_READ;
    }
}

}  // namespace kestrum::ini
