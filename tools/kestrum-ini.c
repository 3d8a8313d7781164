/*
 * kestrum-ini - reads and edits INI files through libkestrum.
 *
 *   get FILE SECTION KEY          one single-shot read (MIniReadSingleS)
 *   set FILE SECTION KEY VALUE    one single-shot write (MIniWriteSingleS)
 *   remove FILE SECTION [KEY]     a loaded document: MIniStartS, a removal
 *                                 from every header of the section
 *                                 (IniToolRemoveEvery), MIniEndS's save
 *   sections FILE                 a loaded document, enumerated with
 *                                 MIniFindFirstCategoryS/MIniFindNextCategoryS
 *   keys FILE SECTION             the engine's reading loop over the file
 *   list FILE                     (IniToolScanFile), as single-shot reads see it
 *
 * The library only says whether a call worked. The tool makes the calls
 * through the engine's interface for tools (ini/tool/tool_rules.h), which hands
 * it the status and errno of the step that failed, and takes its reasons
 * from there; it reads the file once more only to name the line at fault.
 * Its checks of a write before the write is made are the engine's own too.
 *
 * FILE "-" is standard input: the command runs over a private copy of it
 * (input_copy.h), and set and remove print the text they leave.
 */
#include <kestrum.h>

#include <errno.h>
#include <inttypes.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "ini/tool/tool_rules.h"
#include "input_copy.h"
#include "json_text.h"

enum {
    STATUS_OK = 0,      /* done */
    STATUS_MISSING = 1, /* the section or key is not there */
    STATUS_FAILED = 2   /* bad usage, or the file could not be read or written */
};

enum {
    FIRST_VALUE_SIZE = 256, /* string buffer for get, grown to the value's length */
    READ_ATTEMPTS = 4,      /* reads of a value whose length keeps changing */
    FIRST_NAME_SIZE = 64,   /* section name buffer for sections, grown on demand */
    VERSION_TEXT_SIZE = 31, /* the buffers a version record asks for */
    BUILD_DATE_SIZE = 11,
    NOTICE_TEXT_SIZE = 33
};

typedef struct Request {
    int integer;               /* --int: values are 32-bit integers */
    const char *default_value; /* --default: what get prints for a missing key, or null */
    int json;                  /* --json: print JSON */
    char **operands;           /* the arguments after the command */
    int count;
} Request;

/* The file a command works on. */
typedef struct File {
    const char *path; /* what the engine opens */
    const char *name; /* what the messages call it */
    int copy;         /* path is a copy of standard input, removed at the end */
} File;

static const char STANDARD_INPUT[] = "standard input";

static const char usage_text[] =
    "Usage: kestrum-ini [--int] [--default VALUE] [--json] get FILE SECTION KEY\n"
    "       kestrum-ini [--int] set FILE SECTION KEY VALUE\n"
    "       kestrum-ini remove FILE SECTION [KEY]\n"
    "       kestrum-ini [--json] sections FILE\n"
    "       kestrum-ini [--json] keys FILE SECTION\n"
    "       kestrum-ini [--json] list FILE\n"
    "       kestrum-ini --help | --version\n";

static const char help_text[] =
    "\n"
    "Reads and edits INI files with libkestrum. Section and key names match\n"
    "without regard to ASCII letter case and to blanks around them.\n"
    "\n"
    "  get       print the value of KEY in SECTION\n"
    "  set       write VALUE as the value of KEY in SECTION; a missing file\n"
    "            or section is created\n"
    "  remove    remove KEY from SECTION, or the whole SECTION when no KEY\n"
    "            is given; when nothing of that name is there, the file is\n"
    "            left as it was\n"
    "  sections  print the name of every section header, one a line\n"
    "  keys      print the name of every key of SECTION, one a line\n"
    "  list      print every section header as [SECTION] and every key as\n"
    "            KEY=VALUE, one a line, with names and values as get reads\n"
    "            them; comment, blank and invalid lines are left out, and\n"
    "            invalid lines are named on standard error\n"
    "\n"
    "Options may stand anywhere:\n"
    "  --int      get and set: the value is a 32-bit integer; set takes\n"
    "             -2147483648 to 4294967295 and stores negative values in\n"
    "             their unsigned form, get prints them signed and fails on a\n"
    "             value that is not an integer\n"
    "  --default VALUE, --default=VALUE\n"
    "             get: print VALUE, and exit 0, when the section or key is\n"
    "             not there (with --int, VALUE must be an integer too); a\n"
    "             file that cannot be read still fails\n"
    "  --json     get, sections, keys and list: print JSON, for programs\n"
    "             such as jq. get prints a string (with --int a number),\n"
    "             sections and keys an array of strings, list an array of\n"
    "             objects {\"section\": S, \"key\": K, \"value\": V} in file\n"
    "             order, repeats kept: a header that no key follows is one\n"
    "             object whose key and value are null, and a key before the\n"
    "             first header has a null section. Text that is not UTF-8 is\n"
    "             refused, since JSON cannot carry it.\n"
    "  --help, -h print this help\n"
    "  --version  print the versions of the tool and of the library\n"
    "  --         end the options: every later argument is an operand\n"
    "An argument that starts with '-' is an option, except '-' alone and a\n"
    "negative number such as -5; give a value such as -x after '--'.\n"
    "\n"
    "FILE '-' is standard input, a pipe or a redirected file. The command runs\n"
    "over a private copy of it; set and remove print the text they leave on\n"
    "standard output and write no file. remove that finds nothing prints the\n"
    "text as it was; a command that fails prints nothing.\n"
    "\n"
    "Everything is printed in file order. A section whose header appears\n"
    "twice is printed twice, and so is a repeated key. get returns the first\n"
    "key of that name under any header of the section; set replaces the\n"
    "first key under the first header, or adds the key there; remove takes\n"
    "out every header of the section, or the key under each of them.\n"
    "\n"
    "How the engine reads a file:\n"
    "  - A line whose first character that is not blank is '#', ';' or '*' is\n"
    "    a comment. No other text is: in 'k=v ; note' the value is 'v ; note',\n"
    "    and '[s] ; note' is not a section header at all.\n"
    "  - A header is '[', the name and ']', with nothing after the ']'.\n"
    "  - A key line is KEY=VALUE. Blanks and '=' at either end of a value are\n"
    "    not part of it, so set refuses a value that would not read back as\n"
    "    given. Quotes are ordinary characters.\n"
    "  - Key lines before the first header are in no section: get and set\n"
    "    pass over them, and remove and sections refuse the file.\n"
    "How it writes one:\n"
    "  - Every line it writes ends in CR LF; the rest is copied unchanged.\n"
    "    Where a copied stretch ends in LF alone it adds CR LF, so a file whose\n"
    "    lines end in LF gains an empty line (a lone CR LF) at every edit,\n"
    "    before the line written or where the line removed stood, and at its\n"
    "    end.\n"
    "\n"
    "Exit status: 0 on success, 1 when the section or key is not there,\n"
    "2 on bad usage or when the file cannot be read or written.\n";

/* ---- Messages --------------------------------------------------------- */

static void Note(FILE *to, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void NoteList(FILE *to, const char *format, va_list arguments) {
    fputs("kestrum-ini: ", to);
    vfprintf(to, format, arguments);
    fputc('\n', to);
}

/* A message to a stream of its own, printed later. */
static void Note(FILE *to, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NoteList(to, format, arguments);
    va_end(arguments);
}

static void Say(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NoteList(stderr, format, arguments);
    va_end(arguments);
}

static int Fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NoteList(stderr, format, arguments);
    va_end(arguments);
    return STATUS_FAILED;
}

/* Text of the file for "%.*s". */
static int Width(int64_t length) { return length > INT32_MAX ? INT32_MAX : (int)length; }

/* The line without its line end, for quoting it. */
static int64_t Visible(const IniToolLine *line) {
    int64_t length = line->length;
    while (length > 0 && (line->text[length - 1] == '\n' || line->text[length - 1] == '\r')) --length;
    return length;
}

static const char *InvalidReason(IniToolInvalidReason reason) {
    switch (reason) {
        case INI_TOOL_INVALID_TEXT_AFTER_HEADER:
            return "not a section header (text after ']')";
        case INI_TOOL_INVALID_NO_CLOSING:
            return "not a section header (no ']' at its end)";
        case INI_TOOL_INVALID_NO_KEY_NAME:
            return "not a key line (no key name before '=')";
        case INI_TOOL_INVALID_NO_EQUALS:
            break;
    }
    return "not a key line (no '=')";
}

/* Names an invalid line of file and says why the engine passes over it. */
static void NoteInvalid(FILE *to, const File *file, const IniToolLine *line, const char *consequence) {
    const IniToolInvalid why = IniToolExplainInvalid(line);
    Note(to, "%s:%" PRId64 ": '%.*s' is %s%s", file->name, line->number, Width(Visible(line)), line->text,
         InvalidReason(why.reason), consequence);
}

/* ---- Why a call failed ------------------------------------------------ */

static int FailStatus(const File *file, IniToolStatus status, int writing);

/* Says why a scan of file ended early; 1 when it did. */
static int SayScanFault(const File *file, const IniToolScanResult *result) {
    switch (result->status.code) {
        case 0:
            return 0;
        case INI_TOOL_ERR_LINE_TOO_LONG:
            Fail("%s:%" PRId64 ": line too long (%" PRId64 " bytes, at most %" PRId64 " here)", file->name,
                 result->line, result->length, result->limit);
            return 1;
        case INI_TOOL_ERR_READ:
            if (result->line > 0) {
                Fail("%s:%" PRId64 ": the file became shorter while it was read", file->name, result->line);
                return 1;
            }
            break;
    }
    FailStatus(file, result->status, 0);
    return 1;
}

/* The engine found a line too long: which one. */
static void SayLongLine(const File *file) {
    const IniToolScanResult result = IniToolScanFile(file->path, NULL, NULL);
    if (!SayScanFault(file, &result)) Fail("%s: a line is too long", file->name);
}

/* Says what stands at the temporary name when it is what stopped a call;
 * 1 when it said so. A write keeps off anything that no write of this
 * user's left there, and every call off what may be another user's
 * unfinished write. */
static int SayTemporaryInTheWay(const File *file, int writing) {
    char *temporary = NULL;
    const IniToolTemporary found = IniToolInspectTemporary(file->path, &temporary);
    const char *name = temporary != NULL ? temporary : "the temporary file";
    int said = 1;
    if (found == INI_TOOL_TEMPORARY_SUSPECT)
        Say("%s is in the way: it may hold another user's unfinished write, so the file is neither read "
            "nor written",
            name);
    else if (found == INI_TOOL_TEMPORARY_FOREIGN && writing)
        Say("%s is in the way: it is not a temporary file that this user's writes left, so no write "
            "touches it",
            name);
    else
        said = 0;
    MMemFree(NULL, temporary);
    return said;
}

/* After a failed write: where the new text is, if the engine kept it. A
 * copy of standard input goes, with what is beside it. */
static void NoteKeptText(const File *file) {
    if (file->copy) return;
    char *temporary = NULL;
    if (IniToolInspectTemporary(file->path, &temporary) == INI_TOOL_TEMPORARY_COMPLETE)
        Say("the new text is kept in %s; the next call on %s copies it back", temporary, file->name);
    MMemFree(NULL, temporary);
}

/* The engine could not open and lock the file. The temporary name and the
 * kind of file come first: a failed check of either leaves the errno of an
 * earlier step, and a link to a pipe (/dev/stdin) leads the engine to a
 * name that is not there. */
static void SayNotOpened(const File *file, int error, int writing) {
    if (SayTemporaryInTheWay(file, writing)) return;
    struct stat status;
    const int found = stat(file->path, &status) == 0;
    if (found && S_ISDIR(status.st_mode)) {
        Fail("%s: %s", file->name, strerror(EISDIR));
    } else if (found && !S_ISREG(status.st_mode)) {
        Fail("%s: not a regular file (FILE '-' reads standard input)", file->name);
    } else if (error != 0) {
        Fail("%s: %s", file->name, strerror(error));
        NoteKeptText(file);
    } else {
        Fail("%s: could not be opened and locked", file->name);
    }
}

/* The temporary file, beside the file that the path names, could not be
 * created. */
static void SayNoTemporary(const File *file, int error) {
    char *temporary = NULL;
    IniToolInspectTemporary(file->path, &temporary);
    const char *slash = temporary != NULL ? strrchr(temporary, '/') : NULL;
    if (temporary == NULL)
        Fail("cannot create the temporary file of %s: %s", file->name, strerror(error));
    else if (slash == NULL)
        Fail("cannot create the temporary file in .: %s", strerror(error));
    else
        Fail("cannot create the temporary file in %.*s: %s",
             slash == temporary ? 1 : (int)(slash - temporary), temporary, strerror(error));
    MMemFree(NULL, temporary);
}

/* A write that the engine began failed. The file itself was opened for
 * writing, so a permission missing can only be the temporary file's. */
static void SayNotWritten(const File *file, int error) {
    if (error == EACCES || error == EPERM)
        SayNoTemporary(file, error);
    else if (error != 0)
        Fail("%s: could not be written: %s", file->name, strerror(error));
    else
        Fail("%s: could not be written", file->name);
    NoteKeptText(file);
}

static void ExplainUnloadable(const File *file);

/* Says why a call on file failed, from the engine's status; writing tells
 * a write or save from a read. */
static int FailStatus(const File *file, IniToolStatus status, int writing) {
    switch (status.code) {
        case INI_TOOL_ERR_FILE:
            SayNotOpened(file, status.error, writing);
            break;
        case INI_TOOL_ERR_OPEN:
            SayNoTemporary(file, status.error);
            break;
        case INI_TOOL_ERR_WRITE:
            SayNotWritten(file, status.error);
            break;
        case INI_TOOL_ERR_READ:
            if (status.error != 0)
                Fail("%s: could not be read: %s", file->name, strerror(status.error));
            else
                Fail("%s: could not be read", file->name);
            break;
        case INI_TOOL_ERR_NO_MEMORY:
            Fail("out of memory");
            break;
        case INI_TOOL_ERR_LINE_TOO_LONG:
            SayLongLine(file);
            break;
        case INI_TOOL_ERR_KEY_BEFORE_SECTION:
            ExplainUnloadable(file);
            break;
        default:
            Fail("%s: refused (engine status %ld)", file->name, status.code);
            break;
    }
    return STATUS_FAILED;
}

/* ---- Lines the engine would not take ---------------------------------- */

/* An invalid line, kept beyond its visit. */
typedef struct KeptLine {
    int64_t number; /* 0 while none is kept */
    IniToolInvalidReason reason;
    char *text; /* its visible text (heap), or null */
    int length;
} KeptLine;

static void KeepLine(KeptLine *kept, const IniToolLine *line, IniToolInvalidReason reason) {
    free(kept->text);
    kept->number = line->number;
    kept->reason = reason;
    kept->length = Width(Visible(line));
    kept->text = malloc((size_t)kept->length + 1);
    if (kept->text != NULL) memcpy(kept->text, line->text, (size_t)kept->length);
}

/* A document refuses a key line before the first header. The cause is often
 * a header that the engine does not take for one, such as "[s] ; note". */
typedef struct FirstSection {
    int seen_section;     /* a header was read */
    int64_t key_line;     /* a key line before any header, or 0 */
    KeptLine header_like; /* the last invalid "[" line before it */
} FirstSection;

/* The load stops at the first line it refuses, so the scan does too: at a
 * key line before any header, or where the reading loop gives up. */
static int VisitBeforeFirstSection(void *context, const IniToolLine *line) {
    FirstSection *state = context;
    if (state->seen_section) return 0;
    if (line->kind == INI_TOOL_LINE_SECTION) {
        state->seen_section = 1;
        return 0;
    }
    if (line->kind == INI_TOOL_LINE_KEY) {
        state->key_line = line->number;
        return 1;
    }
    if (line->kind == INI_TOOL_LINE_INVALID) {
        const IniToolInvalid why = IniToolExplainInvalid(line);
        if (why.reason == INI_TOOL_INVALID_TEXT_AFTER_HEADER || why.reason == INI_TOOL_INVALID_NO_CLOSING)
            KeepLine(&state->header_like, line, why.reason);
    }
    return 0;
}

/* A document could not be loaded (MIniStartS answers null alone): says why
 * the engine refuses the file, a line it cannot read or a key line before
 * the first header, in one scan. */
static void ExplainUnloadable(const File *file) {
    FirstSection state = {0, 0, {0, INI_TOOL_INVALID_NO_EQUALS, NULL, 0}};
    const IniToolScanResult result = IniToolScanFile(file->path, VisitBeforeFirstSection, &state);
    if (result.status.code != 0) {
        SayScanFault(file, &result);
    } else if (state.key_line == 0) {
        Fail("%s: could not be loaded", file->name);
    } else {
        Say("%s:%" PRId64 ": key line before the first section header, which a document cannot hold",
            file->name, state.key_line);
        const KeptLine *kept = &state.header_like;
        if (kept->number != 0 && kept->text != NULL)
            Say("%s:%" PRId64 ": '%.*s' is %s, so line %" PRId64 " is in no section", file->name,
                kept->number, kept->length, kept->text, InvalidReason(kept->reason), state.key_line);
    }
    free(state.header_like.text);
}

/* Lines that look like the section or key that was not found, noted as the
 * scan meets them and printed after the message that says what is missing. */
typedef struct LookAlikes {
    const File *file;
    const char *section;
    const char *key; /* null when a section was asked for */
    int in_section;
    int found_section;
    FILE *header_notes; /* "[section] more" lines */
    FILE *key_notes;    /* lines without "=" in the section that start with the key */
} LookAlikes;

/* The first word of an invalid line: what a user meant as a key name. */
static int64_t FirstWordLength(const char *text, int64_t length) {
    int64_t n = 0;
    while (n < length && strchr(" \t:\r\n", text[n]) == NULL) ++n;
    return n;
}

static int VisitLookAlikes(void *context, const IniToolLine *line) {
    LookAlikes *state = context;
    if (line->kind == INI_TOOL_LINE_SECTION) {
        state->in_section = IniToolSameName(state->section, line->name, line->name_length);
        state->found_section |= state->in_section;
        return 0;
    }
    if (line->kind != INI_TOOL_LINE_INVALID) return 0;
    const IniToolInvalid why = IniToolExplainInvalid(line);
    if (why.reason == INI_TOOL_INVALID_TEXT_AFTER_HEADER &&
        IniToolSameName(state->section, why.header_name, why.header_name_length)) {
        NoteInvalid(state->header_notes, state->file, line, "");
    } else if (state->key != NULL && state->in_section && why.reason == INI_TOOL_INVALID_NO_EQUALS) {
        const char *word = line->text + why.first;
        const int64_t length = FirstWordLength(word, line->length - why.first);
        if (IniToolSameName(state->key, word, length)) NoteInvalid(state->key_notes, state->file, line, "");
    }
    return 0;
}

/* Copies what was noted in a memory stream to standard error. */
static void PrintNotes(char *text, size_t size) {
    if (text != NULL) fwrite(text, 1, size, stderr);
    free(text);
}

/* Reports a missing section or key (a key of a missing section as the
 * section), and the lines that look like what was asked for, from one scan
 * of the file; with stand_in, which takes the place of what is missing,
 * only those lines. */
static int ReportMissing(const File *file, const char *section, const char *key, int stand_in) {
    char *header_text = NULL;
    char *key_text = NULL;
    size_t header_size = 0;
    size_t key_size = 0;
    LookAlikes state = {file,
                        section,
                        key,
                        0,
                        0,
                        open_memstream(&header_text, &header_size),
                        open_memstream(&key_text, &key_size)};
    if (state.header_notes != NULL && state.key_notes != NULL)
        IniToolScanFile(file->path, VisitLookAlikes, &state);
    if (state.header_notes != NULL) fclose(state.header_notes);
    if (state.key_notes != NULL) fclose(state.key_notes);
    if (key != NULL && state.found_section) {
        if (!stand_in) Say("%s: no key '%s' in section [%s]", file->name, key, section);
        PrintNotes(key_text, key_size);
        free(header_text);
    } else {
        if (!stand_in) Say("%s: no section [%s]", file->name, section);
        PrintNotes(header_text, header_size);
        free(key_text);
    }
    return STATUS_MISSING;
}

/* ---- Checks of the arguments ------------------------------------------ */

/* Refuses, with the engine's reason, a write that would not read back as
 * given. Returns 0 when the write may go ahead; *check is kept for what a
 * failed write may need to explain. */
static int CheckWrite(const File *file, const char *section, const char *key, const char *value,
                      IniToolWriteCheck *check) {
    *check = IniToolCheckWrite(file->path, section, key, value);
    switch (check->problem) {
        case INI_TOOL_WRITE_OK:
            return 0;
        case INI_TOOL_WRITE_PATH_TOO_LONG:
            return Fail("%s: path too long for a write (%" PRId64 " bytes, at most %" PRId64 ")", file->name,
                        check->length, check->limit);
        case INI_TOOL_WRITE_SECTION_LINE_BREAK:
            return Fail("section name with a line break refused");
        case INI_TOOL_WRITE_SECTION_BRACKET:
            return Fail(
                "section name starting or ending with ']' refused: its header would name another section");
        case INI_TOOL_WRITE_KEY_EMPTY:
            return Fail("empty key refused");
        case INI_TOOL_WRITE_KEY_LINE_BREAK:
            return Fail("key with a line break refused");
        case INI_TOOL_WRITE_KEY_START:
            return Fail("key starting with '%c' refused: its line would read as a %s", check->first_character,
                        check->first_character == '[' ? "header or an invalid line" : "comment");
        case INI_TOOL_WRITE_KEY_EQUALS:
            return Fail("key with '=' refused: a key ends at the first '=' of its line");
        case INI_TOOL_WRITE_KEY_CHANGES:
            return Fail("key refused: its line would not read back as this key");
        case INI_TOOL_WRITE_VALUE_LINE_BREAK:
            return Fail("value with a line break refused");
        case INI_TOOL_WRITE_VALUE_CHANGES:
            return Fail(
                "value refused: it would read back as '%.*s' (blanks and '=' at either end of a value are "
                "not part of it)",
                Width(check->read_back_length), check->read_back);
        case INI_TOOL_WRITE_TOO_LONG:
            return Fail("key and value too long (%" PRId64 " bytes together, at most %" PRId64 ")",
                        check->length, check->limit);
        case INI_TOOL_WRITE_NO_MEMORY:
            return Fail("out of memory");
    }
    return Fail("write refused");
}

/* Parses a 32-bit integer given in signed or unsigned form: decimal digits
 * with an optional sign, nothing else. Returns 0, or -1 when text is not
 * one (*out_of_range telling why). */
static int ParseInteger(const char *text, uint32_t *value, int *out_of_range) {
    *out_of_range = 0;
    const char *digits = text + (text[0] == '-' || text[0] == '+');
    if (*digits < '0' || *digits > '9') return -1;
    char *end = NULL;
    errno = 0;
    const long long number = strtoll(text, &end, 10);
    if (*end != '\0') return -1;
    if (errno != 0 || number < INT32_MIN || number > (long long)UINT32_MAX) {
        *out_of_range = 1;
        return -1;
    }
    *value = (uint32_t)number;
    return 0;
}

/* ---- Commands --------------------------------------------------------- */

/* Reads the value of item as a string into a heap buffer. A value longer
 * than the buffer gives its length, and the read is made again. */
static IniToolStatus ReadString(const File *file, MIniItem *item, char **value) {
    uint32_t capacity = FIRST_VALUE_SIZE;
    IniToolStatus status = {INI_TOOL_ERR_TOO_SMALL, 0};
    char *buffer = NULL;
    for (int attempt = 0; attempt < READ_ATTEMPTS && status.code == INI_TOOL_ERR_TOO_SMALL; ++attempt) {
        char *grown = realloc(buffer, capacity);
        if (grown == NULL) {
            status.code = INI_TOOL_ERR_NO_MEMORY;
            break;
        }
        buffer = grown;
        item->data = buffer;
        item->size = capacity;
        status = IniToolReadSingle(file->path, item);
        capacity = item->size < UINT32_MAX ? item->size + 1 : UINT32_MAX;
    }
    if (status.code == 0)
        *value = buffer;
    else
        free(buffer);
    return status;
}

/* An integer is read as the engine reads it, once its text is known to be
 * one: the engine itself takes "dark" for 0 and "12abc" for 12. */
static int PrintInteger(const File *file, MIniItem *item, const char *text) {
    uint32_t ignored = 0;
    int out_of_range = 0;
    if (ParseInteger(text, &ignored, &out_of_range) != 0)
        return Fail("%s: the value of '%s' in [%s] is not %s: '%s'", file->name, item->key, item->section,
                    out_of_range ? "a 32-bit integer" : "an integer", text);
    int32_t value = 0;
    item->type = INI_ITEM_INTEGER;
    item->data = &value;
    item->size = sizeof value;
    const IniToolStatus status = IniToolReadSingle(file->path, item);
    if (status.code == INI_TOOL_ERR_NOT_FOUND) return ReportMissing(file, item->section, item->key, 0);
    if (status.code != 0) return FailStatus(file, status, 0);
    printf("%" PRId32 "\n", value);
    return STATUS_OK;
}

/* Prints a string as get prints a value: as it is, or with --json as a
 * JSON string, which carries UTF-8 text only. Returns -1 when it cannot. */
static int PrintValue(const Request *request, const char *value, int64_t length) {
    if (!request->json) {
        printf("%s\n", value);
        return 0;
    }
    if (!JsonIsUtf8(value, length)) return -1;
    JsonWriteString(stdout, value, length);
    putchar('\n');
    return 0;
}

/* --default: what stands in for a missing key, printed as get prints a
 * value (an integer signed), once the file was read. */
static int PrintDefault(const Request *request, const File *file, const MIniItem *item) {
    ReportMissing(file, item->section, item->key, 1);
    if (!request->integer) {
        if (PrintValue(request, request->default_value, (int64_t)strlen(request->default_value)) != 0)
            return Fail("the value of --default is not UTF-8 text, which --json cannot carry");
        return STATUS_OK;
    }
    uint32_t number = 0;
    int out_of_range = 0;
    ParseInteger(request->default_value, &number, &out_of_range);
    printf("%" PRId64 "\n",
           number > INT32_MAX ? (int64_t)number - ((int64_t)UINT32_MAX + 1) : (int64_t)number);
    return STATUS_OK;
}

static int CommandGet(const Request *request, const File *file) {
    uint32_t ignored = 0;
    int out_of_range = 0;
    if (request->default_value != NULL && request->integer &&
        ParseInteger(request->default_value, &ignored, &out_of_range) != 0)
        return Fail("--default with --int takes a 32-bit integer: '%s'", request->default_value);
    MIniItem item = {request->operands[1], request->operands[2], NULL, INI_ITEM_STRING, 0};
    char *value = NULL;
    const IniToolStatus status = ReadString(file, &item, &value);
    if (status.code == INI_TOOL_ERR_NOT_FOUND && request->default_value != NULL)
        return PrintDefault(request, file, &item);
    if (status.code == INI_TOOL_ERR_NOT_FOUND) return ReportMissing(file, item.section, item.key, 0);
    if (status.code != 0) return FailStatus(file, status, 0);
    int result = STATUS_OK;
    if (request->integer)
        result = PrintInteger(file, &item, value);
    else if (PrintValue(request, value, item.size) != 0)
        result = Fail("%s: the value of '%s' in [%s] is not UTF-8 text, which --json cannot carry",
                      file->name, item.key, item.section);
    free(value);
    return result;
}

static int CommandSet(const Request *request, const File *file) {
    const char *section = request->operands[1];
    const char *key = request->operands[2];
    const char *text = request->operands[3];
    uint32_t number = 0;
    char digits[16];
    if (request->integer) {
        int out_of_range = 0;
        if (ParseInteger(text, &number, &out_of_range) != 0) return Fail("not a 32-bit integer: '%s'", text);
        snprintf(digits, sizeof digits, "%" PRIu32, number);
        text = digits;
    }
    IniToolWriteCheck check;
    if (CheckWrite(file, section, key, text, &check) != 0) return STATUS_FAILED;

    MIniItem item = {section, key, (void *)text, INI_ITEM_STRING, 1};
    if (request->integer) {
        item.type = INI_ITEM_INTEGER;
        item.data = &number;
        item.size = sizeof number;
    }
    const IniToolStatus status = IniToolWriteSingle(file->path, &item);
    if (status.code == 0) return STATUS_OK;
    if (status.code != INI_TOOL_ERR_LINE_TOO_LONG) return FailStatus(file, status, 1);
    /* A line too long is one of the file's, or the header of a new section. */
    const IniToolScanResult result = IniToolScanFile(file->path, NULL, NULL);
    if (SayScanFault(file, &result)) return STATUS_FAILED;
    if (!check.header_fits)
        return Fail("section name too long for a new section (%" PRId64 " bytes, at most %" PRId64 ")",
                    check.section_length, check.section_limit);
    return Fail("%s: a line is too long", file->name);
}

/* Opens file as a document; the path must name an existing file, since a
 * document would create a missing one. */
static MIniDocument *OpenDocument(const File *file) {
    struct stat status;
    if (stat(file->path, &status) != 0) {
        Fail("%s: %s", file->name, strerror(errno));
        return NULL;
    }
    MIniDocument *document = MIniStartS(file->path);
    if (document == NULL) ExplainUnloadable(file);
    return document;
}

/* Every section of the name goes, or the key from under every header of
 * the section, in one save: afterwards get, keys and list find none of it.
 * When nothing is there, nothing is saved and the file stays as it was. */
static int CommandRemove(const Request *request, const File *file) {
    const char *section = request->operands[1];
    const char *key = request->count > 2 ? request->operands[2] : NULL;
    MIniDocument *document = OpenDocument(file);
    if (document == NULL) return STATUS_FAILED;
    const IniToolStatus removed = IniToolRemoveEvery(document, section, key);
    const IniToolStatus ended = IniToolEndDocument(document);
    if (removed.code == INI_TOOL_ERR_NOT_FOUND) return ReportMissing(file, section, key, 0);
    if (removed.code != 0) return FailStatus(file, removed, 1);
    if (ended.code != 0) return FailStatus(file, ended, 1);
    return STATUS_OK;
}

/* Gathers what a command prints, so that a failure half-way prints
 * nothing, and prints it once all is known. */
typedef struct Output {
    FILE *out;
    char *text;
    size_t size;
} Output;

static int OpenOutput(Output *output) {
    output->text = NULL;
    output->size = 0;
    output->out = open_memstream(&output->text, &output->size);
    return output->out != NULL ? 0 : Fail("out of memory");
}

/* Prints what was gathered when status is STATUS_OK; returns status. */
static int CloseOutput(Output *output, int status) {
    if (fclose(output->out) != 0 && status == STATUS_OK) status = Fail("out of memory");
    if (status == STATUS_OK) fwrite(output->text, 1, output->size, stdout);
    free(output->text);
    return status;
}

static int CommandSections(const Request *request, const File *file) {
    Output output;
    if (OpenOutput(&output) != 0) return STATUS_FAILED;
    MIniDocument *document = OpenDocument(file);
    if (document == NULL) return CloseOutput(&output, STATUS_FAILED);
    int64_t capacity = FIRST_NAME_SIZE;
    char *name = malloc((size_t)capacity);
    int status = name != NULL ? STATUS_OK : Fail("out of memory");
    int64_t length = capacity;
    int64_t found = name != NULL ? MIniFindFirstCategoryS(document, name, &length) : 0;
    JsonArray array;
    if (request->json) JsonArrayBegin(&array, output.out);
    while (status == STATUS_OK) {
        if (found == 1 && !request->json) {
            fprintf(output.out, "%s\n", name);
        } else if (found == 1 && JsonIsUtf8(name, (int64_t)strlen(name))) {
            JsonArrayNext(&array);
            JsonWriteString(output.out, name, (int64_t)strlen(name));
        } else if (found == 1) {
            status = Fail("%s: the section name '%s' is not UTF-8 text, which --json cannot carry",
                          file->name, name);
        } else if (length > capacity) {
            /* The name did not fit: length says what it needs, and the
             * enumeration stays on it. */
            char *grown = realloc(name, (size_t)length);
            if (grown == NULL) {
                status = Fail("out of memory");
                break;
            }
            name = grown;
            capacity = length;
        } else {
            break;
        }
        length = capacity;
        found = MIniFindNextCategoryS(document, name, &length);
    }
    if (status == STATUS_OK && request->json) JsonArrayEnd(&array);
    free(name);
    IniToolEndDocument(document);
    return CloseOutput(&output, status);
}

/* What keys and list print, gathered first: a file that the engine stops
 * reading half-way prints nothing, and neither does a section that is not
 * there or, with --json, text that JSON cannot carry. */
typedef struct Listing {
    const File *file;
    const char *section; /* keys: the section asked for */
    int json;            /* --json */
    int in_section;
    int found_section;
    int seen_section;
    FILE *out;
    JsonArray array;          /* --json: the array being written */
    int64_t refused_line;     /* --json: the line whose text is not UTF-8, or 0 */
    const char *refused_part; /* what of it */
    int no_memory;
    char *header; /* list --json: the name of the section the keys are in (heap) */
    int64_t header_length;
    int header_listed; /* an object of that section was written */
} Listing;

static void PrintText(FILE *out, const char *text, int64_t length) { fwrite(text, 1, (size_t)length, out); }

/* --json carries UTF-8 text only: 1 when text, a part of the line, is
 * that; else 0, and the scan is to stop at the line. */
static int TakeText(Listing *listing, const IniToolLine *line, const char *part, const char *text,
                    int64_t length) {
    if (JsonIsUtf8(text, length)) return 1;
    listing->refused_line = line->number;
    listing->refused_part = part;
    return 0;
}

static int VisitKeys(void *context, const IniToolLine *line) {
    Listing *listing = context;
    if (line->kind == INI_TOOL_LINE_SECTION) {
        listing->in_section = IniToolSameName(listing->section, line->name, line->name_length);
        listing->found_section |= listing->in_section;
    } else if (line->kind == INI_TOOL_LINE_KEY && listing->in_section && !listing->json) {
        PrintText(listing->out, line->name, line->name_length);
        fputc('\n', listing->out);
    } else if (line->kind == INI_TOOL_LINE_KEY && listing->in_section) {
        if (!TakeText(listing, line, "key name", line->name, line->name_length)) return 1;
        JsonArrayNext(&listing->array);
        JsonWriteString(listing->out, line->name, line->name_length);
    }
    return 0;
}

static void WriteStringOrNull(FILE *out, const char *text, int64_t length) {
    if (text != NULL)
        JsonWriteString(out, text, length);
    else
        fputs("null", out);
}

/* One object of list --json, in the section of the keys that follow the
 * last header (null before any). */
static void ListObject(Listing *listing, const char *key, int64_t key_length, const char *value,
                       int64_t value_length) {
    JsonArrayNext(&listing->array);
    fputs("{\"section\": ", listing->out);
    WriteStringOrNull(listing->out, listing->header, listing->header_length);
    fputs(", \"key\": ", listing->out);
    WriteStringOrNull(listing->out, key, key_length);
    fputs(", \"value\": ", listing->out);
    WriteStringOrNull(listing->out, value, value_length);
    fputc('}', listing->out);
    listing->header_listed = 1;
}

/* A header that no key followed still appears, with a null key. */
static void ListHeaderWithoutKeys(Listing *listing) {
    if (listing->header != NULL && !listing->header_listed) ListObject(listing, NULL, 0, NULL, 0);
}

/* list --json: the header's name is kept for the keys after it. */
static int ListJsonHeader(Listing *listing, const IniToolLine *line) {
    if (!TakeText(listing, line, "section name", line->name, line->name_length)) return 1;
    ListHeaderWithoutKeys(listing);
    char *header = realloc(listing->header, (size_t)line->name_length + 1);
    if (header == NULL) {
        listing->no_memory = 1;
        return 1;
    }
    memcpy(header, line->name, (size_t)line->name_length);
    listing->header = header;
    listing->header_length = line->name_length;
    listing->header_listed = 0;
    return 0;
}

static int ListJsonKey(Listing *listing, const IniToolLine *line) {
    if (!TakeText(listing, line, "key name", line->name, line->name_length) ||
        !TakeText(listing, line, "value", line->value, line->value_length))
        return 1;
    ListObject(listing, line->name, line->name_length, line->value, line->value_length);
    return 0;
}

static int VisitList(void *context, const IniToolLine *line) {
    Listing *listing = context;
    switch (line->kind) {
        case INI_TOOL_LINE_SECTION:
            listing->seen_section = 1;
            if (listing->json) return ListJsonHeader(listing, line);
            fputc('[', listing->out);
            PrintText(listing->out, line->name, line->name_length);
            fputs("]\n", listing->out);
            break;
        case INI_TOOL_LINE_KEY:
            if (!listing->seen_section)
                Say("%s:%" PRId64 ": key line before the first section header: in no section",
                    listing->file->name, line->number);
            if (listing->json) return ListJsonKey(listing, line);
            PrintText(listing->out, line->name, line->name_length);
            fputc('=', listing->out);
            PrintText(listing->out, line->value, line->value_length);
            fputc('\n', listing->out);
            break;
        case INI_TOOL_LINE_INVALID:
            NoteInvalid(stderr, listing->file, line, ": passed over");
            break;
        case INI_TOOL_LINE_COMMENT:
        case INI_TOOL_LINE_BLANK:
            break;
    }
    return 0;
}

/* Scans the file with visit and prints what it gathered if the whole file
 * was read and all of it can be printed. STATUS_MISSING (nothing printed)
 * when keys finds no header of its section. */
static int PrintListing(Listing *listing, IniToolLineVisitor visit) {
    Output output;
    if (OpenOutput(&output) != 0) return STATUS_FAILED;
    listing->out = output.out;
    if (listing->json) JsonArrayBegin(&listing->array, output.out);
    const IniToolScanResult result = IniToolScanFile(listing->file->path, visit, listing);
    int status = SayScanFault(listing->file, &result) ? STATUS_FAILED : STATUS_OK;
    if (status == STATUS_OK && listing->no_memory) status = Fail("out of memory");
    if (status == STATUS_OK && listing->refused_line != 0)
        status = Fail("%s:%" PRId64 ": the %s is not UTF-8 text, which --json cannot carry",
                      listing->file->name, listing->refused_line, listing->refused_part);
    if (status == STATUS_OK && listing->section != NULL && !listing->found_section) status = STATUS_MISSING;
    if (status == STATUS_OK && listing->json) {
        ListHeaderWithoutKeys(listing);
        JsonArrayEnd(&listing->array);
    }
    free(listing->header);
    return CloseOutput(&output, status);
}

static int CommandKeys(const Request *request, const File *file) {
    Listing listing = {
        file, request->operands[1], request->json, 0, 0, 0, NULL, {NULL, 0}, 0, NULL, 0, NULL, 0, 0};
    const int status = PrintListing(&listing, VisitKeys);
    if (status != STATUS_MISSING) return status;
    return ReportMissing(file, listing.section, NULL, 0);
}

static int CommandList(const Request *request, const File *file) {
    Listing listing = {file, NULL, request->json, 0, 0, 0, NULL, {NULL, 0}, 0, NULL, 0, NULL, 0, 0};
    return PrintListing(&listing, VisitList);
}

/* ---- Command line ----------------------------------------------------- */

/* The options that apply to some commands only. */
enum {
    TAKES_INT = 1,     /* --int */
    TAKES_DEFAULT = 2, /* --default */
    TAKES_JSON = 4     /* --json */
};

typedef struct Command {
    const char *name;
    int min_operands;
    int max_operands;
    int options; /* TAKES_ flags */
    int edits;   /* it changes the file, which "-" prints instead */
    int (*run)(const Request *request, const File *file);
} Command;

static const Command commands[] = {
    {"get", 3, 3, TAKES_INT | TAKES_DEFAULT | TAKES_JSON, 0, CommandGet},
    {"set", 4, 4, TAKES_INT, 1, CommandSet},
    {"remove", 2, 3, 0, 1, CommandRemove},
    {"sections", 1, 1, TAKES_JSON, 0, CommandSections},
    {"keys", 2, 2, TAKES_JSON, 0, CommandKeys},
    {"list", 1, 1, TAKES_JSON, 0, CommandList},
};

/* FILE "-": the command runs over a copy of standard input. An edit
 * prints the text it leaves, also when it found nothing to remove, and
 * nothing when it failed. SIGPIPE waits until the copy is removed, so that
 * a reader that goes away leaves no directory behind. */
static int RunOnStandardInput(const Command *command, const Request *request) {
    sigset_t pipe_signal;
    sigset_t saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &saved);
    InputCopy copy;
    int status = STATUS_FAILED;
    if (InputCopyMake(&copy) != 0) {
        Fail("%s: %s", STANDARD_INPUT, strerror(errno));
    } else {
        const File file = {copy.path, STANDARD_INPUT, 1};
        status = command->run(request, &file);
        if (command->edits && status != STATUS_FAILED && InputCopyWrite(&copy, stdout) != 0)
            status = Fail("%s: %s", STANDARD_INPUT, strerror(errno));
        fflush(stdout);
        InputCopyRemove(&copy);
    }
    sigprocmask(SIG_SETMASK, &saved, NULL);
    return status;
}

static int Usage(const char *format, const char *argument) {
    if (format != NULL) {
        fputs("kestrum-ini: ", stderr);
        fprintf(stderr, format, argument);
        fputc('\n', stderr);
    }
    fputs(usage_text, stderr);
    fputs("Try 'kestrum-ini --help' for more information.\n", stderr);
    return STATUS_FAILED;
}

static void PrintVersion(void) {
    char utility_text[VERSION_TEXT_SIZE] = "";
    char stream_text[VERSION_TEXT_SIZE] = "";
    char build_date[BUILD_DATE_SIZE] = "";
    char notice[NOTICE_TEXT_SIZE] = "";
    _tag_vxkernel_Version utility = {0, 0, 0, 0, utility_text, build_date, notice};
    _tag_vxkernel_Version stream = {0, 0, 0, 0, stream_text, build_date, notice};
    _tag_vxkernel_Version kernel = {0, 0, 0, 0, NULL, NULL, NULL};
    VXUTILITY_GetVersion(&utility);
    VXSTREAM_GetVersion(&stream);
    VXKERNEL_GetVersion(&kernel);
    printf("kestrum-ini %s\n", KESTRUM_TOOL_VERSION);
    printf("library: %s, built into the tool\n", notice);
    printf("  utility module %s (%s)\n", utility_text, build_date);
    printf("  stream module  %s\n", stream_text);
    printf("  kernel module  %" PRId64 ".%" PRId64 ".%" PRId64 ".%" PRId64 "\n", kernel.major, kernel.minor,
           kernel.revision, kernel.build);
}

static const char DEFAULT_EQUALS[] = "--default=";

/* An option is an argument that starts with "-", but not "-" itself nor a
 * negative number, which are operands. */
static int IsOption(const char *argument) {
    return argument[0] == '-' && argument[1] != '\0' && (argument[1] < '0' || argument[1] > '9');
}

static int Run(int argc, char **argv) {
    Request request = {0, NULL, 0, NULL, 0};
    /* Operands keep their order and are gathered at the front of argv. */
    char **operands = argv + 1;
    int count = 0;
    int options_ended = 0;
    for (int i = 1; i < argc; ++i) {
        char *argument = argv[i];
        if (options_ended || !IsOption(argument)) {
            operands[count++] = argument;
        } else if (strcmp(argument, "--") == 0) {
            options_ended = 1;
        } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return STATUS_OK;
        } else if (strcmp(argument, "--version") == 0) {
            PrintVersion();
            return STATUS_OK;
        } else if (strcmp(argument, "--int") == 0) {
            request.integer = 1;
        } else if (strcmp(argument, "--json") == 0) {
            request.json = 1;
        } else if (strcmp(argument, "--default") == 0) {
            /* Its value is taken as it is, a leading '-' included. */
            if (i + 1 == argc) return Usage("--default needs a value", NULL);
            request.default_value = argv[++i];
        } else if (strncmp(argument, DEFAULT_EQUALS, sizeof DEFAULT_EQUALS - 1) == 0) {
            request.default_value = argument + sizeof DEFAULT_EQUALS - 1;
        } else {
            return Usage("unknown option '%s'", argument);
        }
    }
    if (count == 0) return Usage("missing command", NULL);
    const char *name = operands[0];
    request.operands = operands + 1;
    request.count = count - 1;
    for (size_t c = 0; c < sizeof commands / sizeof commands[0]; ++c) {
        const Command *command = &commands[c];
        if (strcmp(name, command->name) != 0) continue;
        if (request.integer && !(command->options & TAKES_INT))
            return Usage("--int does not apply to %s", name);
        if (request.default_value != NULL && !(command->options & TAKES_DEFAULT))
            return Usage("--default does not apply to %s", name);
        if (request.json && !(command->options & TAKES_JSON))
            return Usage("--json does not apply to %s", name);
        if (request.count < command->min_operands) return Usage("too few arguments for %s", name);
        if (request.count > command->max_operands) return Usage("too many arguments for %s", name);
        if (strcmp(request.operands[0], "-") == 0) return RunOnStandardInput(command, &request);
        const File file = {request.operands[0], request.operands[0], 0};
        return command->run(&request, &file);
    }
    return Usage("unknown command '%s'", name);
}

int main(int argc, char **argv) {
    int status = Run(argc, argv);
    if (fflush(stdout) != 0 || ferror(stdout)) status = Fail("cannot write to standard output");
    return status;
}
