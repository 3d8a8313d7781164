/*
 * kestrum-ini - reads and edits INI files through libkestrum.
 *
 *   get FILE SECTION KEY          one single-shot read (MIniReadSingleS)
 *   set FILE SECTION KEY VALUE    one single-shot write (MIniWriteSingleS)
 *   remove FILE SECTION [KEY]     a loaded document: MIniStartS, MIniRemoveS,
 *                                 MIniEndS, which saves it
 *   sections FILE                 a loaded document, enumerated with
 *                                 MIniFindFirstCategoryS/MIniFindNextCategoryS
 *   keys FILE SECTION             the engine's reading loop over the file
 *   list FILE                     (IniToolScanFile), as single-shot reads see it
 *
 * The library only says whether a call worked. The reasons in the messages
 * come from the engine's own rules (ini/tool_rules.h): its checks of a write
 * before the write is made, and its reading of the file after a call failed.
 * The tool repeats none of them.
 */
#include <kestrum.h>

#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini/tool_rules.h"

enum {
    STATUS_OK = 0,       /* done */
    STATUS_MISSING = 1,  /* the section or key is not there */
    STATUS_FAILED = 2    /* bad usage, or the file could not be read or written */
};

enum {
    FIRST_VALUE_SIZE = 256,  /* string buffer for get, grown on demand */
    FIRST_NAME_SIZE = 64,    /* section name buffer for sections, grown on demand */
    DIGEST_CHUNK = 4096,
    VERSION_TEXT_SIZE = 31,  /* the buffers a version record asks for */
    BUILD_DATE_SIZE = 11,
    NOTICE_TEXT_SIZE = 33
};

typedef struct Request {
    int integer;        /* --int: values are 32-bit integers */
    char **operands;    /* the arguments after the command */
    int count;
} Request;

static const char usage_text[] =
    "Usage: kestrum-ini [--int] get FILE SECTION KEY\n"
    "       kestrum-ini [--int] set FILE SECTION KEY VALUE\n"
    "       kestrum-ini remove FILE SECTION [KEY]\n"
    "       kestrum-ini sections FILE\n"
    "       kestrum-ini keys FILE SECTION\n"
    "       kestrum-ini list FILE\n"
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
    "            is given\n"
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
    "  --help     print this help\n"
    "  --version  print the versions of the tool and of the library\n"
    "  --         end the options: every later argument is an operand\n"
    "An argument that starts with '-' is an option, except '-' alone and a\n"
    "negative number such as -5; give a value such as -x after '--'.\n"
    "\n"
    "Everything is printed in file order. A section whose header appears\n"
    "twice is printed twice, and so is a repeated key. get returns the first\n"
    "key of that name under any header of the section; set replaces the\n"
    "first key under the first header, or adds the key there; remove reaches\n"
    "the first header only.\n"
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

static void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void SayList(const char *format, va_list arguments) {
    fputs("kestrum-ini: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
}

static void Say(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    SayList(format, arguments);
    va_end(arguments);
}

static int Fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    SayList(format, arguments);
    va_end(arguments);
    return STATUS_FAILED;
}

static int FailErrno(const char *path, int error) { return Fail("%s: %s", path, strerror(error)); }

static int Missing(const char *path, const char *section, const char *key) {
    if (key != NULL)
        Say("%s: no key '%s' in section [%s]", path, key, section);
    else
        Say("%s: no section [%s]", path, section);
    return STATUS_MISSING;
}

/* Text of the file for "%.*s". */
static int Width(int64_t length) { return length > INT32_MAX ? INT32_MAX : (int)length; }

/* The line without its line end, for quoting it. */
static int64_t Visible(const IniToolLine *line) {
    int64_t length = line->length;
    while (length > 0 && (line->text[length - 1] == '\n' || line->text[length - 1] == '\r')) --length;
    return length;
}

/* Names an invalid line of path and says why the engine passes over it. */
static void SayInvalid(const char *path, const IniToolLine *line, const char *consequence) {
    const IniToolInvalid why = IniToolExplainInvalid(line);
    const char *reason = "not a key line (no '=')";
    switch (why.reason) {
    case INI_TOOL_INVALID_TEXT_AFTER_HEADER:
        reason = "not a section header (text after ']')";
        break;
    case INI_TOOL_INVALID_NO_CLOSING:
        reason = "not a section header (no ']' at its end)";
        break;
    case INI_TOOL_INVALID_NO_KEY_NAME:
        reason = "not a key line (no key name before '=')";
        break;
    case INI_TOOL_INVALID_NO_EQUALS:
        break;
    }
    Say("%s:%" PRId64 ": '%.*s' is %s%s", path, line->number, Width(Visible(line)), line->text, reason,
        consequence);
}

/* ---- What the engine makes of the file -------------------------------- */

/* Says why a scan of path ended early; 1 when it did. */
static int SayScanFault(const char *path, const IniToolScanResult *result) {
    switch (result->status) {
    case INI_TOOL_SCAN_DONE:
    case INI_TOOL_SCAN_STOPPED:
        return 0;
    case INI_TOOL_SCAN_NO_FILE:
        if (result->error != 0)
            FailErrno(path, result->error);
        else
            Fail("%s: could not be opened", path);
        return 1;
    case INI_TOOL_SCAN_TOO_LONG:
        Fail("%s:%" PRId64 ": line too long (%" PRId64 " bytes, at most %" PRId64 " here)", path, result->line,
             result->length, result->limit);
        return 1;
    case INI_TOOL_SCAN_SHRANK:
        Fail("%s:%" PRId64 ": the file became shorter while it was read", path, result->line);
        return 1;
    case INI_TOOL_SCAN_NO_MEMORY:
        Fail("out of memory");
        return 1;
    }
    return 0;
}

/* A document refuses a key line before the first header. The cause is often
 * a header that the engine does not take for one, such as "[s] ; note". */
typedef struct FirstSection {
    int64_t key_line;     /* a key line before any header, or 0 */
    int64_t header_like;  /* the last invalid "[" line before it, or 0 */
} FirstSection;

static int VisitBeforeFirstSection(void *context, const IniToolLine *line) {
    FirstSection *state = context;
    if (line->kind == INI_TOOL_LINE_SECTION) return 1;
    if (line->kind == INI_TOOL_LINE_KEY) {
        state->key_line = line->number;
        return 1;
    }
    if (line->kind == INI_TOOL_LINE_INVALID) {
        const IniToolInvalid why = IniToolExplainInvalid(line);
        if (why.reason == INI_TOOL_INVALID_TEXT_AFTER_HEADER || why.reason == INI_TOOL_INVALID_NO_CLOSING)
            state->header_like = line->number;
    }
    return 0;
}

/* Names one line of a file as invalid. */
typedef struct NamedLine {
    const char *path;
    int64_t number;
    const char *consequence;
} NamedLine;

static int VisitNamedLine(void *context, const IniToolLine *line) {
    const NamedLine *named = context;
    if (line->number < named->number) return 0;
    SayInvalid(named->path, line, named->consequence);
    return 1;
}

/* Says why the engine could not read path: a line it refuses, or (with
 * keys_need_section, for a document) a key line before the first header.
 * Returns 1 when it printed a reason. */
static int ExplainUnreadable(const char *path, int keys_need_section) {
    const IniToolScanResult result = IniToolScanFile(path, NULL, NULL);
    if (SayScanFault(path, &result)) return 1;
    if (!keys_need_section) return 0;
    FirstSection state = {0, 0};
    IniToolScanFile(path, VisitBeforeFirstSection, &state);
    if (state.key_line == 0) return 0;
    Say("%s:%" PRId64 ": key line before the first section header, which a document cannot hold", path,
        state.key_line);
    if (state.header_like != 0) {
        char consequence[64];
        snprintf(consequence, sizeof consequence, ", so line %" PRId64 " is in no section", state.key_line);
        NamedLine named = {path, state.header_like, consequence};
        IniToolScanFile(path, VisitNamedLine, &named);
    }
    return 1;
}

/* Lines that look like the section or key that was not found. */
typedef struct LookAlikes {
    const char *path;
    const char *section;
    const char *key;     /* null when the section itself was not found */
    int in_section;
    int found_section;
    int quiet;           /* only find out whether the section is there */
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
    if (line->kind != INI_TOOL_LINE_INVALID || state->quiet) return 0;
    const IniToolInvalid why = IniToolExplainInvalid(line);
    if (state->key == NULL && why.reason == INI_TOOL_INVALID_TEXT_AFTER_HEADER &&
        IniToolSameName(state->section, why.header_name, why.header_name_length)) {
        SayInvalid(state->path, line, "");
    } else if (state->key != NULL && state->in_section && why.reason == INI_TOOL_INVALID_NO_EQUALS) {
        const char *word = line->text + why.first;
        const int64_t length = FirstWordLength(word, line->length - why.first);
        if (IniToolSameName(state->key, word, length)) SayInvalid(state->path, line, "");
    }
    return 0;
}

/* Reports a missing section or key (a key of a missing section as the
 * section), and the lines that look like what was asked for. */
static int MissingWithLookAlikes(const char *path, const char *section, const char *key) {
    LookAlikes state = {path, section, NULL, 0, 0, 1};
    if (key != NULL) {
        IniToolScanFile(path, VisitLookAlikes, &state);
        if (state.found_section) state.key = key;
    }
    Missing(path, section, state.key);
    state.quiet = 0;
    IniToolScanFile(path, VisitLookAlikes, &state);
    return STATUS_MISSING;
}

/* 0 when path is a regular file that opens for reading; otherwise says why. */
static int CheckReadable(const char *path) {
    struct stat status;
    if (stat(path, &status) != 0) return FailErrno(path, errno);
    if (S_ISDIR(status.st_mode)) return FailErrno(path, EISDIR);
    FILE *file = fopen(path, "rb");
    if (file == NULL) return FailErrno(path, errno);
    fclose(file);
    return 0;
}

/* After a failed write: where the new text is, if the engine kept it. */
static void NoteKeptText(const char *path) {
    char *temporary = NULL;
    if (IniToolInspectTemporary(path, &temporary) == INI_TOOL_TEMPORARY_COMPLETE)
        Say("the new text is kept in %s; the next call on %s copies it back", temporary, path);
    MMemFree(NULL, temporary);
}

/* Says why path cannot be written, if a permission or the temporary name
 * says so; returns 1 when it printed a reason. The engine opens path for
 * writing and builds the new text in a file beside it. */
static int ExplainNotWritable(const char *path) {
    const char *slash = strrchr(path, '/');
    char *directory = slash == NULL ? strdup(".") : strndup(path, slash == path ? 1 : (size_t)(slash - path));
    if (directory == NULL) {
        Fail("out of memory");
        return 1;
    }
    const int locked = access(directory, W_OK | X_OK) != 0;
    if (locked) Say("cannot create the temporary file in %s: %s", directory, strerror(errno));
    free(directory);
    if (locked) return 1;
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        FailErrno(path, errno);
        NoteKeptText(path);
        return 1;
    }
    char *temporary = NULL;
    const int foreign = IniToolInspectTemporary(path, &temporary) == INI_TOOL_TEMPORARY_FOREIGN;
    if (foreign)
        Say("%s is in the way: it is not a temporary file that this user's writes left, so no write "
            "touches it",
            temporary != NULL ? temporary : "the temporary file");
    MMemFree(NULL, temporary);
    return foreign;
}

/* For a write that nothing visible forbade: the disk is the likely cause. */
static int FailUnexplainedWrite(const char *path) {
    Fail("%s: could not be written (is the disk full?)", path);
    NoteKeptText(path);
    return STATUS_FAILED;
}

/* A digest of the file's bytes, to learn whether a save changed it (the
 * document's end reports nothing). Returns 0, or -1 when it cannot be read. */
static int DigestFile(const char *path, uint64_t *digest) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return -1;
    uint64_t hash = 14695981039346656037u; /* 64-bit FNV-1a */
    unsigned char chunk[DIGEST_CHUNK];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (size_t i = 0; i < count; ++i) hash = (hash ^ chunk[i]) * 1099511628211u;
    }
    const int failed = ferror(file);
    fclose(file);
    *digest = hash;
    return failed ? -1 : 0;
}

/* ---- Checks of the arguments ------------------------------------------ */

/* Refuses, with the engine's reason, a write that would not read back as
 * given. Returns 0 when the write may go ahead; *check is kept for what a
 * failed write may need to explain. */
static int CheckWrite(const char *path, const char *section, const char *key, const char *value,
                      IniToolWriteCheck *check) {
    *check = IniToolCheckWrite(path, section, key, value);
    switch (check->problem) {
    case INI_TOOL_WRITE_OK:
        return 0;
    case INI_TOOL_WRITE_PATH_TOO_LONG:
        return Fail("%s: path too long for a write (%" PRId64 " bytes, at most %" PRId64 ")", path, check->length,
                    check->limit);
    case INI_TOOL_WRITE_SECTION_LINE_BREAK:
        return Fail("section name with a line break refused");
    case INI_TOOL_WRITE_SECTION_BRACKET:
        return Fail("section name starting or ending with ']' refused: its header would name another section");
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
        return Fail("value refused: it would read back as '%.*s' (blanks and '=' at either end of a value are "
                    "not part of it)",
                    Width(check->read_back_length), check->read_back);
    case INI_TOOL_WRITE_TOO_LONG:
        return Fail("key and value too long (%" PRId64 " bytes together, at most %" PRId64 ")", check->length,
                    check->limit);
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

/* Reads the value of item as a string into a heap buffer; STATUS_MISSING
 * when there is none. */
static int ReadString(const char *path, MIniItem *item, char **value) {
    /* A failed read reports the value's length in size; a size equal to the
     * capacity means the value has exactly that length or is not there, so
     * one more byte settles it. */
    uint32_t capacity = FIRST_VALUE_SIZE;
    int probed = 0;
    char *buffer = NULL;
    for (;;) {
        char *grown = realloc(buffer, capacity);
        if (grown == NULL) {
            free(buffer);
            return Fail("out of memory");
        }
        buffer = grown;
        item->data = buffer;
        item->size = capacity;
        if (MIniReadSingleS(path, item) == 1) {
            *value = buffer;
            return STATUS_OK;
        }
        if (item->size > capacity) {
            capacity = item->size + 1;
        } else if (!probed) {
            probed = 1;
            capacity += 1;
        } else {
            free(buffer);
            return STATUS_MISSING;
        }
    }
}

/* An integer is read as the engine reads it, once its text is known to be
 * one: the engine itself takes "dark" for 0 and "12abc" for 12. */
static int PrintInteger(const char *path, MIniItem *item, const char *text) {
    uint32_t ignored = 0;
    int out_of_range = 0;
    if (ParseInteger(text, &ignored, &out_of_range) != 0)
        return Fail("%s: the value of '%s' in [%s] is not %s: '%s'", path, item->key, item->section,
                    out_of_range ? "a 32-bit integer" : "an integer", text);
    int32_t value = 0;
    item->type = INI_ITEM_INTEGER;
    item->data = &value;
    item->size = sizeof value;
    if (MIniReadSingleS(path, item) != 1) return STATUS_MISSING;
    printf("%" PRId32 "\n", value);
    return STATUS_OK;
}

static int CommandGet(const Request *request) {
    const char *path = request->operands[0];
    MIniItem item = {request->operands[1], request->operands[2], NULL, INI_ITEM_STRING, 0};
    if (CheckReadable(path) != 0) return STATUS_FAILED;
    char *value = NULL;
    int status = ReadString(path, &item, &value);
    if (status == STATUS_OK) {
        if (request->integer)
            status = PrintInteger(path, &item, value);
        else
            printf("%s\n", value);
        free(value);
    }
    if (status != STATUS_MISSING) return status;
    if (ExplainUnreadable(path, 0)) return STATUS_FAILED;
    return MissingWithLookAlikes(path, request->operands[1], request->operands[2]);
}

static int CommandSet(const Request *request) {
    const char *path = request->operands[0];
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
    if (CheckWrite(path, section, key, text, &check) != 0) return STATUS_FAILED;
    struct stat status;
    if (stat(path, &status) == 0) {
        if (CheckReadable(path) != 0) return STATUS_FAILED;
    } else if (errno != ENOENT) {
        return FailErrno(path, errno);
    }

    MIniItem item = {section, key, (void *)text, INI_ITEM_STRING, 1};
    if (request->integer) {
        item.type = INI_ITEM_INTEGER;
        item.data = &number;
        item.size = sizeof number;
    }
    if (MIniWriteSingleS(path, &item) == 1) return STATUS_OK;
    /* A line too long stops the write only if the scan reaches it, but a
     * permission stops it always: that is reported first. */
    if (ExplainNotWritable(path) || ExplainUnreadable(path, 0)) return STATUS_FAILED;
    if (!check.header_fits)
        return Fail("section name too long for a new section (%" PRId64 " bytes, at most %" PRId64 ")",
                    check.section_length, check.section_limit);
    return FailUnexplainedWrite(path);
}

/* Opens path as a document; the path must name an existing file, since a
 * document would create a missing one. */
static MIniDocument *OpenDocument(const char *path) {
    if (CheckReadable(path) != 0) return NULL;
    MIniDocument *document = MIniStartS(path);
    if (document == NULL && !ExplainUnreadable(path, 1)) Fail("%s: could not be loaded", path);
    return document;
}

/* 1 when the document holds a live key of that name in that section. */
static int HasKey(MIniDocument *document, const char *section, const char *key) {
    int32_t ignored = 0;
    MIniItem probe = {section, key, &ignored, INI_ITEM_INTEGER, sizeof ignored};
    return MIniReadS(document, &probe) == 1;
}

static int CommandRemove(const Request *request) {
    const char *path = request->operands[0];
    const char *section = request->operands[1];
    const char *key = request->count > 2 ? request->operands[2] : NULL;
    uint64_t before = 0;
    uint64_t after = 0;
    MIniDocument *document = OpenDocument(path);
    if (document == NULL) return STATUS_FAILED;
    if (DigestFile(path, &before) != 0) {
        const int error = errno;
        MIniEndS(document);
        return FailErrno(path, error);
    }

    MIniItem item = {section, key, NULL, INI_ITEM_STRING, 0};
    int status = STATUS_OK;
    int missing = 0;
    if (key != NULL && !HasKey(document, section, key)) {
        missing = 1;
    } else if (MIniRemoveS(document, &item) != 1) {
        missing = 1;
        key = NULL;
    } else if (key != NULL && HasKey(document, section, key)) {
        /* Removal reaches only the first section of a name; the key lives in
         * a later one. */
        Say("%s: no key '%s' in the first section [%s]", path, key, section);
        status = STATUS_MISSING;
    }
    MIniEndS(document);
    if (missing) return MissingWithLookAlikes(path, section, key);
    if (status != STATUS_OK) return status;
    /* A removal always takes a line out, so an unchanged file means the save
     * failed. */
    if (DigestFile(path, &after) != 0) return FailErrno(path, errno);
    if (after == before) return ExplainNotWritable(path) ? STATUS_FAILED : FailUnexplainedWrite(path);
    return STATUS_OK;
}

static int CommandSections(const Request *request) {
    MIniDocument *document = OpenDocument(request->operands[0]);
    if (document == NULL) return STATUS_FAILED;
    int64_t capacity = FIRST_NAME_SIZE;
    char *name = malloc((size_t)capacity);
    int status = name != NULL ? STATUS_OK : Fail("out of memory");
    int64_t length = capacity;
    int64_t found = name != NULL ? MIniFindFirstCategoryS(document, name, &length) : 0;
    while (status == STATUS_OK) {
        if (found == 1) {
            printf("%s\n", name);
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
    free(name);
    MIniEndS(document);
    return status;
}

/* What keys and list print, gathered first: a file that the engine stops
 * reading half-way prints nothing. */
typedef struct Listing {
    const char *path;
    const char *section;  /* keys: the section asked for */
    int in_section;
    int found_section;
    int seen_section;
    FILE *out;
} Listing;

static void PrintText(FILE *out, const char *text, int64_t length) { fwrite(text, 1, (size_t)length, out); }

static int VisitKeys(void *context, const IniToolLine *line) {
    Listing *listing = context;
    if (line->kind == INI_TOOL_LINE_SECTION) {
        listing->in_section = IniToolSameName(listing->section, line->name, line->name_length);
        listing->found_section |= listing->in_section;
    } else if (line->kind == INI_TOOL_LINE_KEY && listing->in_section) {
        PrintText(listing->out, line->name, line->name_length);
        fputc('\n', listing->out);
    }
    return 0;
}

static int VisitList(void *context, const IniToolLine *line) {
    Listing *listing = context;
    switch (line->kind) {
    case INI_TOOL_LINE_SECTION:
        listing->seen_section = 1;
        fputc('[', listing->out);
        PrintText(listing->out, line->name, line->name_length);
        fputs("]\n", listing->out);
        break;
    case INI_TOOL_LINE_KEY:
        if (!listing->seen_section)
            Say("%s:%" PRId64 ": key line before the first section header: in no section", listing->path,
                line->number);
        PrintText(listing->out, line->name, line->name_length);
        fputc('=', listing->out);
        PrintText(listing->out, line->value, line->value_length);
        fputc('\n', listing->out);
        break;
    case INI_TOOL_LINE_INVALID:
        SayInvalid(listing->path, line, ": passed over");
        break;
    case INI_TOOL_LINE_COMMENT:
    case INI_TOOL_LINE_BLANK:
        break;
    }
    return 0;
}

/* Scans the file with visit and prints what it gathered if the whole file
 * was read. */
static int PrintListing(Listing *listing, IniToolLineVisitor visit) {
    if (CheckReadable(listing->path) != 0) return STATUS_FAILED;
    char *text = NULL;
    size_t size = 0;
    listing->out = open_memstream(&text, &size);
    if (listing->out == NULL) return Fail("out of memory");
    const IniToolScanResult result = IniToolScanFile(listing->path, visit, listing);
    const int closed = fclose(listing->out);
    int status = STATUS_OK;
    if (SayScanFault(listing->path, &result))
        status = STATUS_FAILED;
    else if (closed != 0)
        status = Fail("out of memory");
    else
        fwrite(text, 1, size, stdout);
    free(text);
    return status;
}

static int CommandKeys(const Request *request) {
    Listing listing = {request->operands[0], request->operands[1], 0, 0, 0, NULL};
    const int status = PrintListing(&listing, VisitKeys);
    if (status != STATUS_OK || listing.found_section) return status;
    return MissingWithLookAlikes(listing.path, listing.section, NULL);
}

static int CommandList(const Request *request) {
    Listing listing = {request->operands[0], NULL, 0, 0, 0, NULL};
    return PrintListing(&listing, VisitList);
}

/* ---- Command line ----------------------------------------------------- */

typedef struct Command {
    const char *name;
    int min_operands;
    int max_operands;
    int takes_int;
    int (*run)(const Request *request);
} Command;

static const Command commands[] = {
    {"get", 3, 3, 1, CommandGet},
    {"set", 4, 4, 1, CommandSet},
    {"remove", 2, 3, 0, CommandRemove},
    {"sections", 1, 1, 0, CommandSections},
    {"keys", 2, 2, 0, CommandKeys},
    {"list", 1, 1, 0, CommandList},
};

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

/* An option is an argument that starts with "-", but not "-" itself nor a
 * negative number, which are operands. */
static int IsOption(const char *argument) {
    return argument[0] == '-' && argument[1] != '\0' && (argument[1] < '0' || argument[1] > '9');
}

static int Run(int argc, char **argv) {
    Request request = {0, NULL, 0};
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
        if (request.integer && !command->takes_int) return Usage("--int does not apply to %s", name);
        if (request.count < command->min_operands) return Usage("too few arguments for %s", name);
        if (request.count > command->max_operands) return Usage("too many arguments for %s", name);
        return command->run(&request);
    }
    return Usage("unknown command '%s'", name);
}

int main(int argc, char **argv) {
    int status = Run(argc, argv);
    if (fflush(stdout) != 0 || ferror(stdout)) status = Fail("cannot write to standard output");
    return status;
}
