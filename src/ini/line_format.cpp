// Classifying INI lines and the line reading loop.
//
// The classifier works on a window that may end in the middle of a line: it
// never treats the window's last byte as a character, only as the LF that
// may follow a CR, so a line is complete only when its terminator lies
// wholly inside the window. The refill keeps that window over the file and
// makes the end of the file look like a CR LF, so the last line is found
// whether it has a terminator or not.
#include "ini/line_format.h"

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

long Finish(IniLineScan *scan, long kind, int64_t length) {
    scan->kind = kind;
    scan->length = length;
    return kind;
}

// From j on, to the line end: comment and invalid lines need nothing else.
long ScanToEnd(const Window &w, int64_t j, long kind, IniLineScan *scan, int64_t length) {
    for (; j < w.last; ++j) {
        if (int64_t end = w.EndAt(j)) return Finish(scan, kind, end);
    }
    return Finish(scan, LINE_INCOMPLETE, length);
}

// After "[": the line is a section when its last byte that is neither blank
// nor the line end is "]"; the name lies between the first and the last
// byte that is neither blank nor "]".
long ScanSection(const Window &w, int64_t j, IniLineScan *scan, int64_t length) {
    long pending = LINE_INVALID;
    for (; j < w.last; ++j) {
        if (int64_t end = w.EndAt(j)) return Finish(scan, pending, end);
        if (w.BlankAt(j)) continue;
        if (w.bytes[j] == ']') {
            pending = LINE_SECTION;
            continue;
        }
        if (scan->name_start == 0) scan->name_start = j;
        scan->name_end = j;
        pending = LINE_INVALID;
    }
    return Finish(scan, LINE_INCOMPLETE, length);
}

// From the key's first character at i: the name ends before the first "=",
// the value runs between the first and last bytes after it that are neither
// blank nor "=".
long ScanKey(const Window &w, int64_t i, IniLineScan *scan, int64_t length) {
    long pending = LINE_INVALID;
    scan->name_start = i;
    scan->name_end = i;
    for (int64_t j = i + 1; j < w.last; ++j) {
        if (int64_t end = w.EndAt(j)) return Finish(scan, pending, end);
        if (w.BlankAt(j)) continue;
        if (w.bytes[j] == '=') {
            pending = LINE_KEY;
        } else if (pending == LINE_KEY) {
            if (scan->value_start == 0) scan->value_start = j;
            scan->value_end = j;
        } else {
            scan->name_end = j;
        }
    }
    return Finish(scan, LINE_INCOMPLETE, length);
}

}  // namespace

long IniClassifyLine(const char *text, int64_t length, IniLineScan *scan) {
    scan->name_start = 0;
    scan->name_end = -1;
    scan->value_start = 0;
    scan->value_end = -1;
    const Window w{reinterpret_cast<const unsigned char *>(text), length - 1};
    int64_t i = 0;
    for (;; ++i) {
        if (i >= w.last) return Finish(scan, LINE_INCOMPLETE, length);
        if (int64_t end = w.EndAt(i)) return Finish(scan, LINE_BLANK, end);
        if (!w.BlankAt(i)) break;
    }
    switch (w.bytes[i]) {
    case '#':
    case '*':
    case ';':
        return ScanToEnd(w, i + 1, LINE_COMMENT, scan, length);
    case '=':
        return ScanToEnd(w, i + 1, LINE_INVALID, scan, length);
    case '[':
        return ScanSection(w, i + 1, scan, length);
    default:
        return ScanKey(w, i, scan, length);
    }
}

int64_t IniFirstCharacter(const char *text, int64_t length) {
    const Window w{reinterpret_cast<const unsigned char *>(text), length - 1};
    for (int64_t i = 0; i < w.last; ++i) {
        if (w.EndAt(i) != 0) return -1;
        if (!w.BlankAt(i)) return i;
    }
    return -1;
}

long IniRefillBuffer(MStream *stream, char *buffer, int64_t pending, int64_t line_offset,
                     int64_t file_size, int64_t *window_start, int64_t *window_count) {
    if (pending >= INI_BUFFER_SIZE) return INI_ERR_LINE_TOO_LONG;
    if (line_offset + pending >= file_size) {
        if (pending > INI_LAST_LINE_LIMIT) return INI_ERR_LINE_TOO_LONG;
        if (*window_start + pending > INI_LAST_LINE_LIMIT) {
            MMemMove(buffer, buffer + *window_start, pending);
            *window_start = 0;
        }
        buffer[*window_start + pending] = static_cast<char>(CR);
        buffer[*window_start + pending + 1] = static_cast<char>(LF);
        *window_count = pending + 2;
        return 0;
    }
    if (*window_start + pending == INI_BUFFER_SIZE) {
        MMemMove(buffer, buffer + *window_start, pending);
        *window_start = 0;
        // Never past the measured size, so the window holds no byte that a
        // line's clamped length would not account for.
        int64_t room = INI_BUFFER_SIZE - pending;
        int64_t left = file_size - line_offset - pending;
        *window_count = pending + MStreamRead(stream, buffer + pending, left < room ? left : room);
    }
    return 0;
}

void IniReaderStart(IniReader *reader, MStream *stream, char *buffer, int64_t file_size) {
    reader->stream = stream;
    reader->buffer = buffer;
    reader->file_size = file_size;
    reader->window_start = 0;
    reader->line_offset = 0;
    reader->last_length = -1;
    int64_t first = file_size < INI_BUFFER_SIZE ? file_size : INI_BUFFER_SIZE;
    reader->window_count = first > 0 ? MStreamRead(stream, buffer, first) : 0;
}

long IniReaderNext(IniReader *reader, IniLineScan *scan) {
    if (reader->last_length >= 0) {
        reader->line_offset += reader->last_length;
        if (reader->line_offset >= reader->file_size) return INI_END_OF_FILE;
        reader->window_start += reader->last_length;
        reader->window_count -= reader->last_length;
    }
    for (;;) {
        IniClassifyLine(reader->buffer + reader->window_start, reader->window_count, scan);
        // The CR LF appended at the end of the file is not part of the file.
        if (reader->line_offset + scan->length > reader->file_size) {
            scan->length = reader->file_size - reader->line_offset;
        }
        if (scan->kind != LINE_INCOMPLETE) {
            reader->last_length = scan->length;
            return 0;
        }
        int64_t before = reader->window_count;
        const long status = IniRefillBuffer(reader->stream, reader->buffer, scan->length, reader->line_offset,
                                            reader->file_size, &reader->window_start, &reader->window_count);
        if (status != 0) return status;
        // No new bytes: the file ended before its measured size, and the
        // same window would be classified again for ever.
        if (reader->window_count <= before) return INI_ERR_READ;
    }
}

}  // namespace kestrum::ini
