/*
 * json_text.c - JSON strings and arrays (json_text.h).
 */
#include "json_text.h"

/* The length of the UTF-8 sequence that lead starts, or 0 when no valid
 * sequence starts with it. C0, C1 and F5 to FF start none: they could only
 * start a longer form than needed or a code point past U+10FFFF. */
static int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

/* The range the second byte of a sequence must fall in; the lead bytes
 * E0, ED, F0 and F4 narrow it, against overlong forms (E0, F0), surrogate
 * halves (ED) and code points past U+10FFFF (F4). */
static int SecondByteFits(unsigned char lead, unsigned char second) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return second >= low && second <= high;
}

static int IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

int JsonIsUtf8(const char *text, int64_t length) {
    const unsigned char *bytes = (const unsigned char *)text;
    for (int64_t at = 0; at < length;) {
        const int needed = SequenceLength(bytes[at]);
        if (needed == 0 || needed > length - at) return 0;
        if (needed > 1 && !SecondByteFits(bytes[at], bytes[at + 1])) return 0;
        for (int following = 2; following < needed; ++following)
            if (!IsContinuation(bytes[at + following])) return 0;
        at += needed;
    }
    return 1;
}

void JsonWriteString(FILE *out, const char *text, int64_t length) {
    fputc('"', out);
    for (int64_t at = 0; at < length; ++at) {
        const unsigned char byte = (unsigned char)text[at];
        if (byte == '"' || byte == '\\') {
            fputc('\\', out);
            fputc(byte, out);
        } else if (byte < 0x20) {
            fprintf(out, "\\u%04x", byte);
        } else {
            fputc(byte, out);
        }
    }
    fputc('"', out);
}

void JsonArrayBegin(JsonArray *array, FILE *out) {
    array->out = out;
    array->count = 0;
    fputc('[', out);
}

void JsonArrayNext(JsonArray *array) {
    fputs(array->count == 0 ? "\n  " : ",\n  ", array->out);
    ++array->count;
}

void JsonArrayEnd(JsonArray *array) { fputs(array->count == 0 ? "]\n" : "\n]\n", array->out); }
