// The line writers: copying byte ranges of a file into its new text and
// writing the lines that the engine formats itself.
//
// Every write is checked, the CR LF added after a copied range included: a
// short write there would run two lines together in a file that is about to
// replace the real one.
#include "ini/line/line_format.h"

namespace kestrum::ini {

namespace {

constexpr char LINE_END[] = "\r\n";
constexpr int64_t LINE_END_LENGTH = 2;

// "[" and "]\r\n" around a section name; with the longest name and its NUL
// they leave one byte of the buffer unused.
constexpr int64_t HEADER_EXTRA = 4;
static_assert(INI_SECTION_NAME_LIMIT + HEADER_EXTRA + 1 < INI_LINE_BUFFER_SIZE);
// "=" and CR LF around a key and its value.
constexpr int64_t KEY_LINE_EXTRA = 3;
// The longest key line: its NUL must fit the buffer too.
constexpr int64_t KEY_LINE_LIMIT = INI_KEY_VALUE_LIMIT + KEY_LINE_EXTRA;
static_assert(KEY_LINE_LIMIT + 1 == INI_LINE_BUFFER_SIZE);

// Follows the last two bytes of what has been copied, across pieces, and
// whether it is a byte order mark alone at the start of the file, after
// which the first line starts as after a line end.
struct Tail {
    explicit Tail(MStream *source) : from_start(MStreamTell(source) == 0) {}

    bool from_start;
    int64_t copied = 0;
    char before_last = 0;
    char last = 0;
    bool mark = false;

    void Note(const char *piece, int64_t n) {
        if (from_start && copied == 0 && n == INI_BYTE_ORDER_MARK_LENGTH) {
            mark = MMemCmp(piece, INI_BYTE_ORDER_MARK, INI_BYTE_ORDER_MARK_LENGTH) == 0;
        } else if (n > 0) {
            mark = false;
        }
        if (n >= 2) {
            before_last = piece[n - 2];
        } else if (n == 1) {
            before_last = last;
        }
        if (n > 0) last = piece[n - 1];
        copied += n;
    }

    bool EndsLine() const { return mark || (copied >= 2 && before_last == '\r' && last == '\n'); }
};

long WriteAll(MStream *target, const char *bytes, int64_t count) {
    return MStreamWrite(target, bytes, count) == count ? 0 : INI_ERR_WRITE;
}

// Lets the next line written start a line of its own.
long EndCopiedRange(const Tail &tail, MStream *target) {
    if (tail.copied == 0 || tail.EndsLine()) return 0;
    return WriteAll(target, LINE_END, LINE_END_LENGTH);
}

}  // namespace

long IniCopyAndWriteKey(char *buffer, const char *key, const char *value, MStream *source, MStream *target,
                        int64_t count, int64_t capacity, int64_t key_length) {
    Tail tail(source);
    while (count > 0) {
        int64_t n = count < capacity ? count : capacity;
        if (MStreamRead(source, buffer, n) != n) return INI_ERR_READ;
        if (const long status = WriteAll(target, buffer, n); status != 0) return status;
        tail.Note(buffer, n);
        count -= n;
    }
    if (const long status = EndCopiedRange(tail, target); status != 0) return status;
    if (key == nullptr) return 0;

    if (key_length < 0) key_length = MSCsLen(key);
    int64_t line_length = key_length + MSCsLen(value) + KEY_LINE_EXTRA;
    if (line_length > KEY_LINE_LIMIT) return INI_ERR_LINE_TOO_LONG;
    MMemCpy(buffer, key, key_length);
    MSCsCpy(buffer + key_length, "=");
    MSCsCat(buffer + key_length, value);
    MSCsCat(buffer + key_length, LINE_END);
    return WriteAll(target, buffer, line_length);
}

long IniWriteSectionHeader(char *buffer, const char *name, MStream *target) {
    int64_t name_length = MSCsLen(name);
    if (name_length > INI_SECTION_NAME_LIMIT) return INI_ERR_LINE_TOO_LONG;
    MSSprintf(buffer, "[%s]\r\n", name);
    return WriteAll(target, buffer, name_length + HEADER_EXTRA);
}

long IniCopyRemainder(char *buffer, MStream *source, MStream *target, int64_t capacity) {
    Tail tail(source);
    for (;;) {
        int64_t n = MStreamRead(source, buffer, capacity);
        if (n <= 0) break;
        if (const long status = WriteAll(target, buffer, n); status != 0) return status;
        tail.Note(buffer, n);
        if (n < capacity) break;
    }
    // A read error looks like the end of the file; only the position tells
    // them apart, and new text built from part of the file must not be used.
    if (MStreamTell(source) < MStreamGetSize(source)) return INI_ERR_READ;
    return EndCopiedRange(tail, target);
}

}  // namespace kestrum::ini
