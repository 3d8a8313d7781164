/*
 * kestrum-ini - reads and edits INI files through libkestrum.
 *
 *   get FILE SECTION KEY          one single-shot read (MIniReadSingleS)
 *   set FILE SECTION KEY VALUE    one single-shot write (MIniWriteSingleS)
 *   remove FILE SECTION [KEY]     a loaded document: MIniStartS, MIniRemoveS,
 *                                 MIniEndS, which saves it
 *   sections FILE                 a loaded document, enumerated with
 *                                 MIniFindFirstCategoryS/MIniFindNextCategoryS
 *
 * The library only says whether a call worked. The reasons in the messages
 * come from the tool's own checks: of the arguments before a call, and of
 * the file after a call failed.
 */
#include <kestrum.h>

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "line_check.h"

enum {
    STATUS_OK = 0,       /* done */
    STATUS_MISSING = 1,  /* the section or key is not there */
    STATUS_FAILED = 2    /* bad usage, or the file could not be read or written */
};

enum {
    MAX_KEY_LINE = 2044,       /* key and value together, as the engine writes them */
    MAX_SECTION_NAME = 2042,   /* longest name the engine writes a header for */
    FIRST_VALUE_SIZE = 256,    /* string buffer for get, grown on demand */
    FIRST_NAME_SIZE = 64,      /* section name buffer for sections, grown on demand */
    DIGEST_CHUNK = 4096
};

/* The engine's sibling file: the path with this suffix. */
#define TEMPORARY_SUFFIX "_tmp"

typedef struct Request {
    int integer;       /* --int: values are 32-bit integers */
    char **operands;   /* the arguments after the command */
    int count;
} Request;

static const char usage_text[] =
    "Usage: kestrum-ini [--int] get FILE SECTION KEY\n"
    "       kestrum-ini [--int] set FILE SECTION KEY VALUE\n"
    "       kestrum-ini remove FILE SECTION [KEY]\n"
    "       kestrum-ini sections FILE\n"
    "       kestrum-ini --help\n";

static const char help_text[] =
    "\n"
    "Reads and edits INI files with libkestrum. Section and key names are\n"
    "matched without regard to ASCII letter case.\n"
    "\n"
    "  get       print the value of KEY in SECTION\n"
    "  set       write VALUE as the value of KEY in SECTION; a missing file\n"
    "            or section is created\n"
    "  remove    remove KEY from SECTION, or the whole SECTION when no KEY\n"
    "            is given\n"
    "  sections  list the section names of FILE, one a line\n"
    "\n"
    "  --int     get and set: the value is a 32-bit integer (set accepts\n"
    "            -2147483648 to 4294967295; negative values are stored as\n"
    "            their unsigned form, and get prints them signed)\n"
    "  --help    print this help\n"
    "\n"
    "Exit status: 0 on success, 1 when the section or key is not there,\n"
    "2 on bad usage or when the file cannot be read or written.\n";

static int Fail(const char *format, const char *argument) {
    fputs("kestrum-ini: ", stderr);
    fprintf(stderr, format, argument);
    fputc('\n', stderr);
    return STATUS_FAILED;
}

static int FailErrno(const char *path, int error) {
    fprintf(stderr, "kestrum-ini: %s: %s\n", path, strerror(error));
    return STATUS_FAILED;
}

static int Missing(const char *path, const char *section, const char *key) {
    if (key != NULL)
        fprintf(stderr, "kestrum-ini: %s: no key '%s' in section [%s]\n", path, key, section);
    else
        fprintf(stderr, "kestrum-ini: %s: no section [%s]\n", path, section);
    return STATUS_MISSING;
}

/* ---- Checks of the file ---------------------------------------------- */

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

/* Says why the engine could not read path: a line it refuses, or nothing
 * found. Returns 1 when it printed a reason. */
static int ExplainUnreadable(const char *path, int keys_need_section) {
    const LineReport report = CheckLines(path, keys_need_section);
    if (report.problem == LINE_PROBLEM_NONE) return 0;
    PrintLineReport(stderr, path, &report);
    return 1;
}

/* When the copy over path fails, the engine keeps the complete new text in
 * the sibling file; the user should know where it is. */
static void NoteKeptText(const char *path) {
    const size_t length = strlen(path) + sizeof TEMPORARY_SUFFIX;
    char *temporary = malloc(length);
    if (temporary == NULL) return;
    snprintf(temporary, length, "%s%s", path, TEMPORARY_SUFFIX);
    struct stat status;
    if (stat(temporary, &status) == 0) fprintf(stderr, "kestrum-ini: the new text is kept in %s\n", temporary);
    free(temporary);
}

/* Says why path cannot be written, if a permission says so; returns 1 when
 * it printed a reason. The engine writes a sibling file first and copies it
 * over path, so both the directory and the file must allow writing. */
static int ExplainNotWritable(const char *path) {
    const char *slash = strrchr(path, '/');
    char *directory = slash == NULL ? strdup(".") : strndup(path, slash == path ? 1 : (size_t)(slash - path));
    if (directory == NULL) {
        Fail("%s", "out of memory");
        return 1;
    }
    const int locked = access(directory, W_OK | X_OK) != 0;
    if (locked)
        fprintf(stderr, "kestrum-ini: cannot create the temporary file in %s: %s\n", directory, strerror(errno));
    free(directory);
    if (locked) return 1;
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        FailErrno(path, errno);
        NoteKeptText(path);
        return 1;
    }
    return 0;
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

/* ---- Checks of the arguments ----------------------------------------- */

static int HasLineBreak(const char *text) { return strpbrk(text, "\r\n") != NULL; }

static const char *SkipBlanks(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

static size_t TrimmedLength(const char *text) {
    text = SkipBlanks(text);
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
    return length;
}

/* A name or value with a line break would end its line early and leave the
 * rest as a line of its own; a key that would read back as another kind of
 * line is refused as well. */
static int CheckWritable(const char *section, const char *key, const char *value) {
    if (HasLineBreak(section)) return Fail("%s", "section name with a line break refused");
    if (HasLineBreak(key)) return Fail("%s", "key with a line break refused");
    if (HasLineBreak(value)) return Fail("%s", "value with a line break refused");
    const char *start = SkipBlanks(key);
    if (*start == '\0') return Fail("%s", "empty key refused");
    if (strchr("[#;*", *start) != NULL) return Fail("key starting with '%.1s' refused", start);
    if (strchr(key, '=') != NULL) return Fail("%s", "key with '=' refused");
    const size_t length = TrimmedLength(key) + strlen(value);
    if (length > MAX_KEY_LINE) {
        fprintf(stderr, "kestrum-ini: key and value too long (%zu bytes together, at most %d)\n", length,
                MAX_KEY_LINE);
        return STATUS_FAILED;
    }
    return 0;
}

/* Parses a 32-bit integer given in signed or unsigned form. */
static int ParseInteger(const char *text, uint32_t *value) {
    char *end = NULL;
    errno = 0;
    const long long number = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < INT32_MIN || number > (long long)UINT32_MAX)
        return Fail("not a 32-bit integer: '%s'", text);
    *value = (uint32_t)number;
    return 0;
}

/* ---- Commands -------------------------------------------------------- */

static int GetString(const char *path, MIniItem *item) {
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
            return Fail("%s", "out of memory");
        }
        buffer = grown;
        item->data = buffer;
        item->size = capacity;
        if (MIniReadSingleS(path, item) == 1) {
            printf("%s\n", buffer);
            free(buffer);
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

static int GetInteger(const char *path, MIniItem *item) {
    int32_t value = 0;
    item->data = &value;
    item->size = sizeof value;
    if (MIniReadSingleS(path, item) != 1) return STATUS_MISSING;
    printf("%" PRId32 "\n", value);
    return STATUS_OK;
}

static int CommandGet(const Request *request) {
    const char *path = request->operands[0];
    MIniItem item = {request->operands[1], request->operands[2], NULL,
                     request->integer ? INI_ITEM_INTEGER : INI_ITEM_STRING, 0};
    if (CheckReadable(path) != 0) return STATUS_FAILED;
    const int status = request->integer ? GetInteger(path, &item) : GetString(path, &item);
    if (status != STATUS_MISSING) return status;
    if (ExplainUnreadable(path, 0)) return STATUS_FAILED;
    return Missing(path, item.section, item.key);
}

static int CommandSet(const Request *request) {
    const char *path = request->operands[0];
    const char *section = request->operands[1];
    const char *key = request->operands[2];
    const char *text = request->operands[3];
    uint32_t number = 0;
    char digits[16];
    if (request->integer) {
        if (ParseInteger(text, &number) != 0) return STATUS_FAILED;
        snprintf(digits, sizeof digits, "%" PRIu32, number);
        text = digits;
    }
    if (CheckWritable(section, key, text) != 0) return STATUS_FAILED;
    struct stat status;
    if (stat(path, &status) == 0) {
        if (CheckReadable(path) != 0) return STATUS_FAILED;
    } else if (errno != ENOENT) {
        return FailErrno(path, errno);
    }

    MIniItem item = {section, key, NULL, INI_ITEM_STRING, 1};
    if (request->integer) {
        item.type = INI_ITEM_INTEGER;
        item.data = &number;
        item.size = sizeof number;
    } else {
        item.data = (void *)request->operands[3];
    }
    if (MIniWriteSingleS(path, &item) == 1) return STATUS_OK;
    /* A line too long stops the write only if the scan reaches it, but a
     * permission stops it always: that is reported first. */
    if (ExplainNotWritable(path) || ExplainUnreadable(path, 0)) return STATUS_FAILED;
    if (TrimmedLength(section) > MAX_SECTION_NAME) {
        fprintf(stderr, "kestrum-ini: section name too long for a new section (at most %d bytes)\n",
                MAX_SECTION_NAME);
        return STATUS_FAILED;
    }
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
    if (key != NULL && !HasKey(document, section, key)) {
        status = Missing(path, section, key);
    } else if (MIniRemoveS(document, &item) != 1) {
        status = Missing(path, section, NULL);
    } else if (key != NULL && HasKey(document, section, key)) {
        /* Removal reaches only the first section of a name; the key lives in
         * a later one. */
        fprintf(stderr, "kestrum-ini: %s: no key '%s' in the first section [%s]\n", path, key, section);
        status = STATUS_MISSING;
    }
    MIniEndS(document);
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
    int status = name != NULL ? STATUS_OK : Fail("%s", "out of memory");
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
                status = Fail("%s", "out of memory");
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

/* ---- Command line ---------------------------------------------------- */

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
};

static int Usage(const char *problem, const char *argument) {
    if (problem != NULL) {
        fputs("kestrum-ini: ", stderr);
        fprintf(stderr, problem, argument);
        fputc('\n', stderr);
    }
    fputs(usage_text, stderr);
    fputs("Try 'kestrum-ini --help' for more information.\n", stderr);
    return STATUS_FAILED;
}

static int Run(int argc, char **argv) {
    Request request = {0, NULL, 0};
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage_text, stdout);
            fputs(help_text, stdout);
            return STATUS_OK;
        }
        if (strcmp(argv[i], "--int") != 0) return Usage("unknown option '%s'", argv[i]);
        request.integer = 1;
    }
    if (i == argc) return Usage("missing command", NULL);
    const char *name = argv[i];
    request.operands = argv + i + 1;
    request.count = argc - i - 1;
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
    if (fflush(stdout) != 0 || ferror(stdout)) status = Fail("%s", "cannot write to standard output");
    return status;
}
