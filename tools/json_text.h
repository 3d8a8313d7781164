/*
 * json_text.h - JSON output for kestrum-ini --json.
 *
 * A JSON string is Unicode text, and INI names and values are bytes. Text
 * that is valid UTF-8 is written as it is, with '"', '\' and the control
 * characters U+0000 to U+001F escaped (\u00XX); text that is not is never
 * written, since any escape of its bytes would stand for other text: the
 * caller checks it first (JsonIsUtf8) and refuses it.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>

/* 1 when the length bytes at text are valid UTF-8: every sequence in its
 * shortest form, no surrogate halves, nothing past U+10FFFF; else 0. */
int JsonIsUtf8(const char *text, int64_t length);

/* Writes the length bytes at text, which are valid UTF-8, as a JSON
 * string with its quotes. */
void JsonWriteString(FILE *out, const char *text, int64_t length);

/* An array written an element a line, "[]" when it stays empty. */
typedef struct JsonArray {
    FILE *out;
    int64_t count; /* elements so far */
} JsonArray;

void JsonArrayBegin(JsonArray *array, FILE *out);

/* Starts the next element; the caller writes it. */
void JsonArrayNext(JsonArray *array);

void JsonArrayEnd(JsonArray *array);
