// The INI line format: classifying lines, the line reading loop and the
// line writers.
//
//   line_format.cpp   classifying lines and the reading loop
//   line_writers.cpp  the line writers
//
// The engine never holds a whole file: it reads through a window, of
// INI_WIDE_WINDOW_SIZE bytes where a reader owns one and of
// INI_LINE_BUFFER_SIZE where it shares the writers' scratch, and builds new
// text by copying byte ranges of the file and writing the lines it formats
// itself.
#pragma once

#include <kestrum.h>
#include <string.h>

#include "ini/status.h"

namespace kestrum::ini {

// The room of one line: the narrowest reading window, whose size sets the
// line limits below, and the line writers' scratch.
constexpr int64_t INI_LINE_BUFFER_SIZE = 2048;

// The UTF-8 byte order mark that some editors put at the start of a file.
// There, and only there, it is no part of the first line: the reader starts
// the first line after it, and a write copies it with the text it stands
// before, so it stays where it is.
constexpr char INI_BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
constexpr int64_t INI_BYTE_ORDER_MARK_LENGTH = 3;

// Byte searches inside a line, a word at a time: lines are short, and a
// call of memchr costs more than the search itself there.
namespace line_detail {

constexpr uint64_t EVERY_BYTE = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;
constexpr int64_t WORD = 8;
constexpr int64_t HALF = 4;

// The high bit of each zero byte of word, and perhaps of bytes above the
// lowest one (a borrow may reach them): only the lowest bit is exact.
constexpr uint64_t ZeroBytes(uint64_t word) { return (word - EVERY_BYTE) & ~word & HIGH_BITS; }

}  // namespace line_detail

// The position of the first byte c among the length bytes at bytes, or -1.
// Only those bytes are read: the last word of a search overlaps the one
// before it, whose bytes held no c, and a search of fewer than eight
// bytes takes them as two halves that may overlap.
inline int64_t IniFindByte(const unsigned char *bytes, int64_t length, unsigned char c) {
    using namespace line_detail;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t pattern = EVERY_BYTE * c;
    if (length >= WORD) {
        int64_t at = 0;
        for (;; at += WORD) {
            if (at + WORD > length) at = length - WORD;
            uint64_t word;
            memcpy(&word, bytes + at, WORD);
            const uint64_t found = ZeroBytes(word ^ pattern);
            if (found != 0) return at + __builtin_ctzll(found) / 8;
            if (at + WORD == length) return -1;
        }
    }
    if (length >= HALF) {
        uint32_t low, high;
        memcpy(&low, bytes, HALF);
        memcpy(&high, bytes + length - HALF, HALF);
        const uint64_t found = ZeroBytes((low | uint64_t{high} << 32) ^ pattern);
        if (found == 0) return -1;
        const int64_t lane = __builtin_ctzll(found) / 8;
        return lane < HALF ? lane : length - WORD + lane;
    }
    for (int64_t at = 0; at < length; ++at) {
        if (bytes[at] == c) return at;
    }
    return -1;
#else
    const void *found = length > 0 ? memchr(bytes, c, static_cast<size_t>(length)) : nullptr;
    return found == nullptr ? -1 : static_cast<const unsigned char *>(found) - bytes;
#endif
}

// Kinds of line, as IniClassifyLine reports them.
constexpr long LINE_SECTION = 10;
constexpr long LINE_KEY = 11;
constexpr long LINE_COMMENT = 20;
constexpr long LINE_BLANK = 30;
constexpr long LINE_INVALID = 40;
constexpr long LINE_INCOMPLETE = 50;  // no line end in the window: read more

// What IniClassifyLine found; positions are relative to the classified text.
struct IniLineScan {
    long kind;            // one of the LINE_ kinds
    int64_t length;       // bytes of the line with its terminator (LINE_INCOMPLETE: the window)
    int64_t name_start;   // first byte of the section or key name; 0 while unset
    int64_t name_end;     // last byte of the name; -1 while unset
    int64_t value_start;  // first byte of a key's value; 0 while unset
    int64_t value_end;    // last byte of the value; -1 while unset
};

// Classifies the line at text, of which length bytes are valid; fills scan
// and returns the kind. Reads at most length bytes and changes none.
long IniClassifyLine(const char *text, int64_t length, IniLineScan *scan);

// The position of the first byte of the complete line at text (length
// bytes, its terminator included) that is not blank: the byte that decides
// its kind. -1 for a blank line.
int64_t IniFirstCharacter(const char *text, int64_t length);

// The longest lines the reading loop takes, terminator included. A line
// ended by CR LF may fill the window; one ended by LF alone needs one byte
// after it in the window, since the classifier never takes the window's
// last byte for a character; the last line of the file needs room for the
// CR LF that the refill appends after it.
constexpr int64_t INI_CRLF_LINE_LIMIT = INI_LINE_BUFFER_SIZE;
constexpr int64_t INI_LF_LINE_LIMIT = INI_LINE_BUFFER_SIZE - 1;
constexpr int64_t INI_LAST_LINE_LIMIT = INI_LINE_BUFFER_SIZE - 2;

class IniTextHash;

// Keeps the window, a buffer of capacity bytes (at least
// INI_LINE_BUFFER_SIZE), filled when the line at window_start (pending
// bytes) has no end in it; at the end of the file appends CR LF. The line
// limits stay those of INI_LINE_BUFFER_SIZE: a wider window only means
// fewer, larger reads. The bytes read from the stream also go to hash,
// unless it is null. Returns 0 or INI_ERR_LINE_TOO_LONG.
long IniRefillWindow(MStream *stream, char *buffer, int64_t capacity, int64_t pending, int64_t line_offset,
                     int64_t file_size, int64_t *window_start, int64_t *window_count, IniTextHash *hash);

// A window for readers that own a buffer of their own rather than the
// scratch buffer of the writers: the same lines, read in fewer calls.
constexpr int64_t INI_WIDE_WINDOW_SIZE = 65536;

// The line reading loop over a stream opened for reading, in the caller's
// frame. The current line lies at buffer + window_start and at file offset
// line_offset.
struct IniReader {
    MStream *stream;       // the file being read
    char *buffer;          // capacity bytes, owned by the caller
    int64_t capacity;      // INI_LINE_BUFFER_SIZE or more
    int64_t file_size;     // as measured when the stream was opened
    int64_t window_start;  // buffer offset of the current line
    int64_t window_count;  // valid bytes from window_start on
    int64_t line_offset;   // file offset of the current line
    int64_t last_length;   // length of the line handed out last; -1 before the first
    IniTextHash *hash;     // takes every byte read from the file, or null
};

constexpr long INI_END_OF_FILE = 1;  // IniReaderNext: no more lines

// Reads the first window of the stream into buffer, of capacity bytes. A
// reader that reads the whole file can hash its text on the way (hash). A
// byte order mark at the start of the file is passed over: the first line
// starts at file offset 3.
void IniReaderStart(IniReader *reader, MStream *stream, char *buffer, int64_t file_size,
                    int64_t capacity = INI_LINE_BUFFER_SIZE, IniTextHash *hash = nullptr);

// Moves past the line handed out last and classifies the next one. Returns
// 0 with scan describing a complete line (its length clamped to the file),
// INI_END_OF_FILE after the last line, or an error code: the line is too
// long, or the file ended before its measured size.
long IniReaderNext(IniReader *reader, IniLineScan *scan);

// The line writers; buffer is scratch of INI_LINE_BUFFER_SIZE bytes (or of
// the capacity a copy is given) and must not hold the key, value or name.

// Copies count bytes from source to target (adding CR LF when the copy does
// not end with it), then writes "key=value\r\n" unless key is null.
// Returns 0, INI_ERR_READ, INI_ERR_WRITE or INI_ERR_LINE_TOO_LONG. A
// caller with a larger buffer gives its capacity: the copy then takes
// pieces of that size, and the limit of a key line stays the same.
// A key that is not terminated where its name ends gives its name's
// length (key_length), else -1.
long IniCopyAndWriteKey(char *buffer, const char *key, const char *value, MStream *source, MStream *target,
                        int64_t count, int64_t capacity = INI_LINE_BUFFER_SIZE, int64_t key_length = -1);

// Writes "[name]\r\n". Returns 0, INI_ERR_WRITE or INI_ERR_LINE_TOO_LONG.
long IniWriteSectionHeader(char *buffer, const char *name, MStream *target);

// The longest section name that IniWriteSectionHeader writes, and the
// longest key and value together that IniCopyAndWriteKey writes.
constexpr int64_t INI_SECTION_NAME_LIMIT = INI_LINE_BUFFER_SIZE - 6;
constexpr int64_t INI_KEY_VALUE_LIMIT = INI_LINE_BUFFER_SIZE - 4;

// Copies the rest of source to target, adding CR LF when it does not end
// with it. Returns 0, INI_ERR_WRITE, or INI_ERR_READ when the copy ends
// before the source's size.
long IniCopyRemainder(char *buffer, MStream *source, MStream *target,
                      int64_t capacity = INI_LINE_BUFFER_SIZE);

}  // namespace kestrum::ini
