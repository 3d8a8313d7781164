/*
 * line_check.c - finds the line of an INI file that the engine refuses.
 *
 * The engine reads through a window of 2048 bytes. A line ended by CR LF may
 * fill it; a line ended by LF alone needs one byte more to be seen as ended,
 * and the last line of the file two more, since the engine pretends the file
 * ends with CR LF. Blanks are space, tab and a CR that no LF follows.
 */
#include "line_check.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

enum {
    WINDOW_SIZE = 2048,      /* the engine's reading window */
    CHUNK_SIZE = 4096        /* how much of the file is read at a time */
};

typedef enum LineEnd { END_NONE, END_LF, END_CRLF } LineEnd;

/* What is known of the line being scanned. */
typedef struct LineState {
    int64_t number;    /* line number, from 1 */
    int64_t length;    /* bytes so far, line end excluded */
    int first;         /* first byte that is not blank, or -1 */
    int last;          /* last byte that is not blank, or -1 */
    int has_equals;    /* an "=" follows the first byte */
    int pending_cr;    /* the previous byte was a CR, not yet counted */
} LineState;

typedef struct Scan {
    LineState line;
    int64_t offset;           /* file offset of the line's first byte */
    int64_t file_size;
    int keys_need_section;
    int seen_section;
    LineReport report;
} Scan;

static int IsBlank(int byte) { return byte == ' ' || byte == '\t' || byte == '\r'; }

static int64_t LimitFor(LineEnd end, int is_last) {
    if (end == END_CRLF) return WINDOW_SIZE;
    if (end == END_LF && !is_last) return WINDOW_SIZE - 1;
    return WINDOW_SIZE - 2;
}

static void StartLine(LineState *line, int64_t number) {
    line->number = number;
    line->length = 0;
    line->first = -1;
    line->last = -1;
    line->has_equals = 0;
    line->pending_cr = 0;
}

static void AddByte(LineState *line, int byte) {
    ++line->length;
    if (IsBlank(byte)) return;
    if (line->first < 0)
        line->first = byte;
    else if (byte == '=')
        line->has_equals = 1;
    line->last = byte;
}

static int IsKeyLine(const LineState *line) {
    return line->first >= 0 && strchr("[=#*;", line->first) == NULL && line->has_equals;
}

static int IsSectionLine(const LineState *line) { return line->first == '[' && line->last == ']'; }

/* Judges the line just ended; returns 1 when it is the one to report. */
static int EndLine(Scan *scan, LineEnd end) {
    LineState *line = &scan->line;
    const int64_t length = line->length + (end == END_CRLF ? 2 : end == END_LF ? 1 : 0);
    const int is_last = scan->offset + length >= scan->file_size;
    const int64_t limit = LimitFor(end, is_last);
    if (length > limit) {
        scan->report = (LineReport){LINE_PROBLEM_TOO_LONG, line->number, length, limit, 0};
        return 1;
    }
    if (IsSectionLine(line)) scan->seen_section = 1;
    if (scan->keys_need_section && !scan->seen_section && IsKeyLine(line)) {
        scan->report = (LineReport){LINE_PROBLEM_KEY_FIRST, line->number, length, 0, 0};
        return 1;
    }
    scan->offset += length;
    StartLine(line, line->number + 1);
    return 0;
}

/* Feeds one byte of the file; returns 1 once a problem is found. */
static int Feed(Scan *scan, int byte) {
    LineState *line = &scan->line;
    if (line->pending_cr) {
        line->pending_cr = 0;
        if (byte == '\n') return EndLine(scan, END_CRLF);
        AddByte(line, '\r');
    }
    if (byte == '\r') {
        line->pending_cr = 1;
        return 0;
    }
    if (byte == '\n') return EndLine(scan, END_LF);
    AddByte(line, byte);
    return 0;
}

static void Finish(Scan *scan) {
    LineState *line = &scan->line;
    if (line->pending_cr) AddByte(line, '\r');
    if (line->length > 0) EndLine(scan, END_NONE);
}

LineReport CheckLines(const char *path, int keys_need_section) {
    Scan scan = {.keys_need_section = keys_need_section, .report = {LINE_PROBLEM_NONE, 0, 0, 0, 0}};
    StartLine(&scan.line, 1);
    FILE *file = fopen(path, "rb");
    struct stat status;
    if (file == NULL || fstat(fileno(file), &status) != 0) {
        scan.report.problem = LINE_PROBLEM_UNREADABLE;
        scan.report.error = errno;
        if (file != NULL) fclose(file);
        return scan.report;
    }
    scan.file_size = (int64_t)status.st_size;
    unsigned char chunk[CHUNK_SIZE];
    size_t count;
    int found = 0;
    while (!found && (count = fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (size_t i = 0; i < count && !found; ++i) found = Feed(&scan, chunk[i]);
    }
    if (!found && ferror(file)) {
        scan.report.problem = LINE_PROBLEM_UNREADABLE;
        scan.report.error = EIO;
    } else if (!found) {
        Finish(&scan);
    }
    fclose(file);
    return scan.report;
}

void PrintLineReport(FILE *stream, const char *path, const LineReport *report) {
    switch (report->problem) {
    case LINE_PROBLEM_TOO_LONG:
        fprintf(stream, "kestrum-ini: %s:%lld: line too long (%lld bytes, at most %lld here)\n", path,
                (long long)report->line, (long long)report->length, (long long)report->limit);
        break;
    case LINE_PROBLEM_KEY_FIRST:
        fprintf(stream, "kestrum-ini: %s:%lld: key line before the first section header\n", path,
                (long long)report->line);
        break;
    case LINE_PROBLEM_UNREADABLE:
        fprintf(stream, "kestrum-ini: %s: %s\n", path, strerror(report->error));
        break;
    case LINE_PROBLEM_NONE:
        break;
    }
}
