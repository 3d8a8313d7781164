/*
 * tool_rules.h - the INI engine's rules, for the command-line tools of this
 * tree.
 *
 * The library reports a failure without a reason. kestrum-ini explains its
 * failures to a user, and to do so without a copy of the engine's rules,
 * which would drift, it asks the engine itself: how the engine classifies
 * each line of a file and where its reading loop gives up (IniToolScanFile),
 * why an invalid line is not what it looks like (IniToolExplainInvalid),
 * whether a write would read back as given (IniToolCheckWrite), and what
 * stands at the temporary name (IniToolInspectTemporary).
 *
 * A plain C interface over the engine's internal code; it is linked into the
 * tools only (kestrum_tool_rules), never into libkestrum.so.
 */
#ifndef KESTRUM_INI_TOOL_RULES_H
#define KESTRUM_INI_TOOL_RULES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lines ------------------------------------------------------------ */

/* The kinds of a complete line, as the engine's classifier tells them. */
typedef enum IniToolLineKind {
    INI_TOOL_LINE_SECTION = 10, /* a section header */
    INI_TOOL_LINE_KEY = 11,     /* a key line */
    INI_TOOL_LINE_COMMENT = 20, /* a comment line */
    INI_TOOL_LINE_BLANK = 30,   /* nothing but blanks */
    INI_TOOL_LINE_INVALID = 40  /* none of these: passed over by every reader */
} IniToolLineKind;

/* One line of a file as the engine's reading loop hands it out. The
 * pointers lie in the engine's window and are valid during the visit only;
 * none of the texts is NUL-terminated. */
typedef struct IniToolLine {
    IniToolLineKind kind;
    int64_t number;       /* line number, from 1 */
    int64_t offset;       /* file offset of its first byte */
    const char *text;     /* its bytes, terminator included */
    int64_t length;
    const char *name;     /* section or key name; null for other kinds */
    int64_t name_length;
    const char *value;    /* a key's value; null for other kinds */
    int64_t value_length;
} IniToolLine;

/* Called for each line in file order; a result other than 0 ends the scan. */
typedef int (*IniToolLineVisitor)(void *context, const IniToolLine *line);

/* How a scan ended. */
typedef enum IniToolScanStatus {
    INI_TOOL_SCAN_DONE,       /* every line was visited */
    INI_TOOL_SCAN_STOPPED,    /* the visitor ended it */
    INI_TOOL_SCAN_NO_FILE,    /* the file could not be opened or locked (error) */
    INI_TOOL_SCAN_TOO_LONG,   /* a line does not fit the reading window */
    INI_TOOL_SCAN_SHRANK,     /* the file ended before its measured size */
    INI_TOOL_SCAN_NO_MEMORY
} IniToolScanStatus;

typedef struct IniToolScanResult {
    IniToolScanStatus status;
    int error;       /* NO_FILE: the errno value, 0 when unknown */
    int64_t line;    /* TOO_LONG, SHRANK: the number of the line at fault */
    int64_t length;  /* TOO_LONG: its length, terminator included */
    int64_t limit;   /* TOO_LONG: the longest line of its kind the loop takes */
} IniToolScanResult;

/* Reads the file at path as every reader of the engine does: under its
 * shared lock, after finishing a copy back that a crash interrupted, line
 * by line through the engine's window, and calls visit (which may be null)
 * with each line. An empty file has no lines. */
IniToolScanResult IniToolScanFile(const char *path, IniToolLineVisitor visit, void *context);

/* Why a line of kind INI_TOOL_LINE_INVALID is invalid. */
typedef enum IniToolInvalidReason {
    INI_TOOL_INVALID_TEXT_AFTER_HEADER, /* "[name] more": a header line holds nothing after "]" */
    INI_TOOL_INVALID_NO_CLOSING,        /* "[name": no "]" ends the header */
    INI_TOOL_INVALID_NO_KEY_NAME,       /* "=value": nothing before the "=" */
    INI_TOOL_INVALID_NO_EQUALS          /* neither a header, a comment nor a key: no "=" */
} IniToolInvalidReason;

typedef struct IniToolInvalid {
    IniToolInvalidReason reason;
    int64_t first;              /* the line's first character that is not blank */
    const char *header_name;    /* TEXT_AFTER_HEADER: the section that the line */
    int64_t header_name_length; /* would name without what follows its last "]" */
} IniToolInvalid;

/* Explains an invalid line that a scan handed out. */
IniToolInvalid IniToolExplainInvalid(const IniToolLine *line);

/* 1 when name (length bytes) is the section or key that request names, as
 * the engine matches them: blanks around request ignored, ASCII letters in
 * either case; else 0. */
int IniToolSameName(const char *request, const char *name, int64_t length);

/* ---- Writes ----------------------------------------------------------- */

/* Why a single-shot write of a string value would not read back as given. */
typedef enum IniToolWriteProblem {
    INI_TOOL_WRITE_OK,
    INI_TOOL_WRITE_PATH_TOO_LONG,       /* limit: the longest path a write takes */
    INI_TOOL_WRITE_SECTION_LINE_BREAK,  /* CR or LF in the section name */
    INI_TOOL_WRITE_SECTION_BRACKET,     /* the section name begins or ends with "]" */
    INI_TOOL_WRITE_KEY_EMPTY,           /* the key is empty or blanks */
    INI_TOOL_WRITE_KEY_LINE_BREAK,      /* CR or LF in the key */
    INI_TOOL_WRITE_KEY_START,           /* the key begins with "[", "#", ";" or "*" */
    INI_TOOL_WRITE_KEY_EQUALS,          /* the key holds "=" */
    INI_TOOL_WRITE_KEY_CHANGES,         /* the key line would not read back as this key */
    INI_TOOL_WRITE_VALUE_LINE_BREAK,    /* CR or LF in the value */
    INI_TOOL_WRITE_VALUE_CHANGES,       /* the value reads back as read_back */
    INI_TOOL_WRITE_TOO_LONG,            /* length: key and value together; limit */
    INI_TOOL_WRITE_NO_MEMORY
} IniToolWriteProblem;

typedef struct IniToolWriteCheck {
    IniToolWriteProblem problem;
    int64_t length;             /* PATH_TOO_LONG, TOO_LONG: what was asked */
    int64_t limit;              /* PATH_TOO_LONG, TOO_LONG: the most the engine takes */
    const char *read_back;      /* VALUE_CHANGES: what a read finds, within the */
    int64_t read_back_length;   /* value given; not terminated */
    char first_character;       /* KEY_START: the key's first character */
    int header_fits;            /* 1 when a new section of that name can be written */
    int64_t section_length;     /* the trimmed section name's length */
    int64_t section_limit;      /* the longest name of a new section */
} IniToolWriteCheck;

/* Checks a single-shot write of value to key in section of the file at
 * path: the engine's own checks of the request, then the key line as the
 * engine's writer makes it, read back by the engine's classifier. */
IniToolWriteCheck IniToolCheckWrite(const char *path, const char *section, const char *key, const char *value);

/* ---- The temporary file ----------------------------------------------- */

/* What stands at a file's temporary name (the path and a suffix). */
typedef enum IniToolTemporary {
    INI_TOOL_TEMPORARY_NONE,      /* nothing */
    INI_TOOL_TEMPORARY_LEFTOVER,  /* an incomplete one of this user's: the next write replaces it */
    INI_TOOL_TEMPORARY_COMPLETE,  /* a complete new text: the next call copies it back */
    INI_TOOL_TEMPORARY_FOREIGN,   /* something else: writes refuse to touch it */
    INI_TOOL_TEMPORARY_UNKNOWN    /* it could not be looked at */
} IniToolTemporary;

/* Looks at the temporary name of path and, when name is not null, stores
 * that name there (null when there was no memory), to be released with
 * MMemFree(NULL, name). */
IniToolTemporary IniToolInspectTemporary(const char *path, char **name);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KESTRUM_INI_TOOL_RULES_H */
