/*
 * tool_rules.h - the INI engine's rules, for the command-line tools of this
 * tree.
 *
 * The library reports a failure without a reason. kestrum-ini explains its
 * failures to a user, and to do so without a copy of the engine's rules,
 * which would drift, it asks the engine itself: the status and errno of a
 * read, a write, a removal and a document's end, as the step that failed
 * reported them (IniToolReadSingle, IniToolWriteSingle, IniToolRemoveEvery,
 * IniToolEndDocument); how the engine classifies each line of a file and
 * where its reading loop gives up (IniToolScanFile), for the messages that
 * name a line; why an invalid line is not what it looks like
 * (IniToolExplainInvalid); whether a write would read back as given
 * (IniToolCheckWrite); and what stands at the temporary name
 * (IniToolInspectTemporary).
 *
 * Codes and kinds are the engine's own values, handed on unchanged.
 *
 * A plain C interface over the engine's internal code; it is linked into the
 * tools only (kestrum_tool_rules), never into libkestrum.so.
 */
#pragma once

#include <kestrum.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status ----------------------------------------------------------- */

/* The codes the engine's steps report: 0 when a call did its work, else
 * the code of the first failure it met. */
enum {
    INI_TOOL_ERR_WRITE = 110, /* a write fell short, or the new text could not be put in place */
    INI_TOOL_ERR_READ = 111,  /* a read fell short, or a seek or a measurement failed */
    INI_TOOL_ERR_OPEN = 112,  /* the temporary file cannot be created */
    INI_TOOL_ERR_FILE = 113,  /* the file cannot be opened and locked as asked: missing, not
                                 a regular file, or something foreign at its temporary name */
    INI_TOOL_ERR_NO_MEMORY = 120,
    INI_TOOL_ERR_NOT_FOUND = 130,         /* no such section or key */
    INI_TOOL_ERR_TOO_SMALL = 131,         /* the caller's buffer cannot take the value */
    INI_TOOL_ERR_REFUSED = 140,           /* names or a value that would not read back, a path too long */
    INI_TOOL_ERR_LINE_TOO_LONG = 200,     /* a line does not fit the window or buffer */
    INI_TOOL_ERR_KEY_BEFORE_SECTION = 201 /* a document's text has a key line before any header */
};

typedef struct IniToolStatus {
    long code; /* 0, or one of the INI_TOOL_ERR_ codes */
    int error; /* with a code: errno as the failed step left it, 0 when none was set */
} IniToolStatus;

/* MIniReadSingleS with its status: 0, INI_TOOL_ERR_NOT_FOUND, or
 * INI_TOOL_ERR_TOO_SMALL with the value's length in item->size. */
IniToolStatus IniToolReadSingle(const char *path, MIniItem *item);

/* MIniWriteSingleS with its status. */
IniToolStatus IniToolWriteSingle(const char *path, MIniItem *item);

/* Removes from the document the section (key null) from every header of
 * that name, or the key from under each of them, where MIniRemoveS reaches
 * the first header only. INI_TOOL_ERR_NOT_FOUND, the document unchanged
 * and not to be saved, when there was none. */
IniToolStatus IniToolRemoveEvery(MIniDocument *document, const char *section, const char *key);

/* MIniEndS with the status of its save: 0 also when there was nothing to
 * save. The document is released either way. */
IniToolStatus IniToolEndDocument(MIniDocument *document);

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
    int64_t number;   /* line number, from 1 */
    int64_t offset;   /* file offset of its first byte */
    const char *text; /* its bytes, terminator included */
    int64_t length;
    const char *name; /* section or key name; null for other kinds */
    int64_t name_length;
    const char *value; /* a key's value; null for other kinds */
    int64_t value_length;
} IniToolLine;

/* Called for each line in file order; a result other than 0 ends the scan. */
typedef int (*IniToolLineVisitor)(void *context, const IniToolLine *line);

/* How a scan ended. status.code is 0 when every line was read or the
 * visitor ended it, else what stopped the reading loop: the open's code
 * (INI_TOOL_ERR_FILE and its errno), INI_TOOL_ERR_LINE_TOO_LONG,
 * INI_TOOL_ERR_READ (the file ended before its measured size) or
 * INI_TOOL_ERR_NO_MEMORY. */
typedef struct IniToolScanResult {
    IniToolStatus status;
    int stopped;    /* 1 when the visitor ended the scan */
    int64_t line;   /* LINE_TOO_LONG, READ: the number of the line at fault */
    int64_t length; /* LINE_TOO_LONG: its length, terminator included */
    int64_t limit;  /* LINE_TOO_LONG: the longest line of its kind the loop takes */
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

/* Why a single-shot write of a string value would not read back as given:
 * first the engine's own request checks, in their order, then what the
 * line as written would read back as. */
typedef enum IniToolWriteProblem {
    INI_TOOL_WRITE_OK,
    INI_TOOL_WRITE_SECTION_LINE_BREAK, /* CR or LF in the section name */
    INI_TOOL_WRITE_SECTION_BRACKET,    /* the section name begins or ends with "]" */
    INI_TOOL_WRITE_KEY_EMPTY,          /* the key is empty or blanks */
    INI_TOOL_WRITE_KEY_LINE_BREAK,     /* CR or LF in the key */
    INI_TOOL_WRITE_KEY_START,          /* the key begins with "[", "#", ";" or "*" */
    INI_TOOL_WRITE_KEY_EQUALS,         /* the key holds "=" */
    INI_TOOL_WRITE_VALUE_LINE_BREAK,   /* CR or LF in the value */
    INI_TOOL_WRITE_PATH_TOO_LONG,      /* limit: the longest path a write takes */
    INI_TOOL_WRITE_KEY_CHANGES,        /* the key line would not read back as this key */
    INI_TOOL_WRITE_VALUE_CHANGES,      /* the value reads back as read_back */
    INI_TOOL_WRITE_TOO_LONG,           /* length: key and value together; limit */
    INI_TOOL_WRITE_NO_MEMORY
} IniToolWriteProblem;

typedef struct IniToolWriteCheck {
    IniToolWriteProblem problem;
    int64_t length;           /* PATH_TOO_LONG, TOO_LONG: what was asked */
    int64_t limit;            /* PATH_TOO_LONG, TOO_LONG: the most the engine takes */
    const char *read_back;    /* VALUE_CHANGES: what a read finds, within the */
    int64_t read_back_length; /* value given; not terminated */
    char first_character;     /* KEY_START: the key's first character */
    int header_fits;          /* 1 when a new section of that name can be written */
    int64_t section_length;   /* the trimmed section name's length */
    int64_t section_limit;    /* the longest name of a new section */
} IniToolWriteCheck;

/* Checks a single-shot write of value to key in section of the file at
 * path: the engine's own checks of the request, then the key line as the
 * engine's writer makes it, read back by the engine's classifier. */
IniToolWriteCheck IniToolCheckWrite(const char *path, const char *section, const char *key,
                                    const char *value);

/* ---- The temporary file ----------------------------------------------- */

/* What stands at a file's temporary name (the path and a suffix). */
typedef enum IniToolTemporary {
    INI_TOOL_TEMPORARY_NONE,     /* nothing */
    INI_TOOL_TEMPORARY_LEFTOVER, /* an incomplete one of this user's: the next write replaces it */
    INI_TOOL_TEMPORARY_STALE,    /* this user's, complete for another file: the next write replaces it */
    INI_TOOL_TEMPORARY_COMPLETE, /* a complete new text: the next call copies it back */
    INI_TOOL_TEMPORARY_SUSPECT,  /* another user's file, or one that cannot be checked: writes
                                    refuse to touch it, reads to trust the file */
    INI_TOOL_TEMPORARY_FOREIGN,  /* no temporary file (a link, a FIFO, a directory): writes refuse
                                    to touch it */
    INI_TOOL_TEMPORARY_UNKNOWN   /* it could not be looked at */
} IniToolTemporary;

/* Looks at the temporary name of path and, when name is not null, stores
 * that name there (null when there was no memory), to be released with
 * MMemFree(NULL, name). */
IniToolTemporary IniToolInspectTemporary(const char *path, char **name);

#ifdef __cplusplus
} /* extern "C" */
#endif
