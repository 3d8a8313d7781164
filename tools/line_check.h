/*
 * line_check.h - reasons why the INI engine refuses a file.
 *
 * The library reports failures without reasons, so kestrum-ini looks at the
 * file itself after a call fails, to tell the user which line is at fault.
 */
#ifndef KESTRUM_TOOLS_LINE_CHECK_H
#define KESTRUM_TOOLS_LINE_CHECK_H

#include <stdint.h>
#include <stdio.h>

/* What a scan of the file's lines found. */
typedef enum LineProblem {
    LINE_PROBLEM_NONE,          /* every line is acceptable */
    LINE_PROBLEM_UNREADABLE,    /* the file could not be read (errno is set) */
    LINE_PROBLEM_TOO_LONG,      /* a line does not fit the engine's window */
    LINE_PROBLEM_KEY_FIRST      /* a key line comes before the first section */
} LineProblem;

typedef struct LineReport {
    LineProblem problem; /* the first problem met, in file order */
    int64_t line;        /* its line number, from 1 */
    int64_t length;      /* bytes of that line, line end included */
    int64_t limit;       /* for a line too long: the most its kind may have */
    int error;           /* for an unreadable file: the errno value */
} LineReport;

/* Scans the file at path for the first line the engine cannot read; with
 * keys_need_section, a key line before any section header counts too (a
 * loaded document refuses it, a single-shot read passes over it). */
LineReport CheckLines(const char *path, int keys_need_section);

/* Prints a line about report's problem to stream, naming path. */
void PrintLineReport(FILE *stream, const char *path, const LineReport *report);

#endif
