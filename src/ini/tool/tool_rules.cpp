// The engine's rules for the command-line tools (tool_rules.h): the same
// calls, reading loop, classifier, checks and writers that the library
// runs, with their findings handed out instead of a bare failure.
#include "ini/tool/tool_rules.h"

#include <errno.h>
#include <sys/stat.h>

#include "ini/document/document.h"
#include "ini/file/file_guard.h"
#include "ini/item.h"
#include "ini/line/line_format.h"
#include "ini/names.h"
#include "ini/single.h"
#include "memory/heap_block.h"
#include "stream/owned_stream.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;

// The interface hands the engine's codes and kinds on as they are.
static_assert(INI_TOOL_ERR_WRITE == INI_ERR_WRITE && INI_TOOL_ERR_READ == INI_ERR_READ &&
              INI_TOOL_ERR_OPEN == INI_ERR_OPEN && INI_TOOL_ERR_FILE == INI_ERR_FILE &&
              INI_TOOL_ERR_NO_MEMORY == INI_ERR_NO_MEMORY && INI_TOOL_ERR_NOT_FOUND == INI_ERR_NOT_FOUND &&
              INI_TOOL_ERR_TOO_SMALL == INI_ERR_TOO_SMALL && INI_TOOL_ERR_REFUSED == INI_ERR_REFUSED &&
              INI_TOOL_ERR_LINE_TOO_LONG == INI_ERR_LINE_TOO_LONG &&
              INI_TOOL_ERR_KEY_BEFORE_SECTION == INI_ERR_KEY_BEFORE_SECTION);
// ToolLine casts the classifier's kind straight to IniToolLineKind, so these values must stay
// equal; a kind renumbered on one side stops the build here.
static_assert(INI_TOOL_LINE_SECTION == LINE_SECTION && INI_TOOL_LINE_KEY == LINE_KEY &&
              INI_TOOL_LINE_COMMENT == LINE_COMMENT && INI_TOOL_LINE_BLANK == LINE_BLANK &&
              INI_TOOL_LINE_INVALID == LINE_INVALID);
// ToolCheckWrite casts what IniFindItemProblem finds in the same way. The tool's own problems,
// from INI_TOOL_WRITE_PATH_TOO_LONG on, have no counterpart in this list and so stand after the
// engine's in the enum; one inserted among the first eight would shift the numbers and fail here.
static_assert(INI_TOOL_WRITE_OK == static_cast<int>(IniItemProblem::NONE) &&
              INI_TOOL_WRITE_SECTION_LINE_BREAK == static_cast<int>(IniItemProblem::SECTION_LINE_BREAK) &&
              INI_TOOL_WRITE_SECTION_BRACKET == static_cast<int>(IniItemProblem::SECTION_BRACKET) &&
              INI_TOOL_WRITE_KEY_EMPTY == static_cast<int>(IniItemProblem::KEY_EMPTY) &&
              INI_TOOL_WRITE_KEY_LINE_BREAK == static_cast<int>(IniItemProblem::KEY_LINE_BREAK) &&
              INI_TOOL_WRITE_KEY_START == static_cast<int>(IniItemProblem::KEY_START) &&
              INI_TOOL_WRITE_KEY_EQUALS == static_cast<int>(IniItemProblem::KEY_EQUALS) &&
              INI_TOOL_WRITE_VALUE_LINE_BREAK == static_cast<int>(IniItemProblem::VALUE_LINE_BREAK));
// These let ToolInspectTemporary hand on IniInspectTemporary's answer with a plain cast.
static_assert(INI_TOOL_TEMPORARY_NONE == static_cast<int>(IniTemporary::NONE) &&
              INI_TOOL_TEMPORARY_LEFTOVER == static_cast<int>(IniTemporary::LEFTOVER) &&
              INI_TOOL_TEMPORARY_STALE == static_cast<int>(IniTemporary::STALE) &&
              INI_TOOL_TEMPORARY_COMPLETE == static_cast<int>(IniTemporary::COMPLETE) &&
              INI_TOOL_TEMPORARY_SUSPECT == static_cast<int>(IniTemporary::SUSPECT) &&
              INI_TOOL_TEMPORARY_FOREIGN == static_cast<int>(IniTemporary::FOREIGN) &&
              INI_TOOL_TEMPORARY_UNKNOWN == static_cast<int>(IniTemporary::UNKNOWN));

constexpr char CR = '\r';
constexpr char LF = '\n';
// The CR LF pair that EndedLine and HeaderBeforeLastBracket put after their copies; both add it to
// the block size and to the length they pass on.
constexpr int64_t LINE_END_LENGTH = 2;

// The status of a step that returned code; errno counts only with a code,
// and the caller cleared it before the step.
IniToolStatus StatusOf(long code) { return IniToolStatus{code, code != 0 ? errno : 0}; }

// Reads errno through StatusOf, so call it before anything else that may set errno. The line,
// length and limit start at 0 and are filled in by the caller where they apply.
IniToolScanResult ScanResult(long code) { return IniToolScanResult{StatusOf(code), 0, 0, 0, 0}; }

// The line at offset that the loop refused: its length up to and with its
// LF (or to the end of the file), and the longest line of its kind.
void MeasureRefusedLine(MStream *source, int64_t offset, int64_t file_size, char *buffer,
                        IniToolScanResult *result) {
    // The last two bytes are kept across reads, so a CR at the end of one block and the LF at the
    // start of the next still count as a CR LF ending. When the seek fails, the length stays 0 and
    // the last line's limit is reported.
    int64_t length = 0;
    char before_last = 0;
    char last = 0;
    bool ended = false;
    if (MStreamSeek(source, STREAM_SEEK_BEGIN, offset) == 0) {
        while (!ended) {
            // Reads over the buffer that the reader used as its window, so the reader cannot go on
            // afterwards; ScanSource returns right after this call.
            const int64_t count = MStreamRead(source, buffer, INI_LINE_BUFFER_SIZE);
            if (count <= 0) break;
            for (int64_t i = 0; i < count && !ended; ++i) {
                before_last = last;
                last = buffer[i];
                ++length;
                ended = last == LF;
            }
        }
    }
    result->length = length;
    if (ended && before_last == CR) {
        result->limit = INI_CRLF_LINE_LIMIT;
    } else if (ended && offset + length < file_size) {
        // A line ended by a bare LF gets this limit when more bytes follow it. At offset 100 with
        // length 50, a file of 200 bytes takes this branch, while one of 150 bytes ends with the
        // line and takes the last line's limit.
        result->limit = INI_LF_LINE_LIMIT;
    } else {
        result->limit = INI_LAST_LINE_LIMIT;
    }
}

// Turns the scan's offsets, which count from the start of the line, into pointers into the
// reader's window; nothing is copied, so the next IniReaderNext may overwrite what they show.
IniToolLine ToolLine(const IniReader &reader, const IniLineScan &scan, int64_t number) {
    const char *text = reader.buffer + reader.window_start;
    IniToolLine line{static_cast<IniToolLineKind>(scan.kind),
                     number,
                     reader.line_offset,
                     text,
                     scan.length,
                     nullptr,
                     0,
                     nullptr,
                     0};
    if (scan.kind == LINE_SECTION || scan.kind == LINE_KEY) {
        line.name = text + scan.name_start;
        // The end offset is that of the last character, hence the 1: a name from 0 to 3 is 4 bytes
        // long. An end one below its start gives length 0.
        line.name_length = scan.name_end - scan.name_start + 1;
    }
    if (scan.kind == LINE_KEY) {
        line.value = text + scan.value_start;
        line.value_length = scan.value_end - scan.value_start + 1;
    }
    return line;
}

IniToolScanResult ScanSource(MStream *source, IniToolLineVisitor visit, void *context) {
    const int64_t size = MStreamGetSize(source);
    if (size < 0) return ScanResult(INI_ERR_READ);
    // An empty file is a success without lines, answered before a buffer is allocated or the
    // visitor called.
    if (size == 0) return ScanResult(0);
    HeapBlock buffer(INI_LINE_BUFFER_SIZE);
    if (buffer.get() == nullptr) return ScanResult(INI_ERR_NO_MEMORY);
    IniReader reader;
    IniReaderStart(&reader, source, buffer.get(), size);
    IniLineScan scan;
    // The loop has no condition of its own: it ends at the end of the file, at a failure or when
    // the visitor asks. The number counts each line read, so at a failure it names the line that
    // could not be handed out.
    for (int64_t number = 1;; ++number) {
        const long code = IniReaderNext(&reader, &scan);
        if (code == INI_END_OF_FILE) return ScanResult(0);
        if (code != 0) {
            // Built before the line is measured, so that the seek and reads of MeasureRefusedLine
            // cannot change the errno reported.
            IniToolScanResult result = ScanResult(code);
            result.line = number;
            if (code == INI_ERR_LINE_TOO_LONG)
                MeasureRefusedLine(source, reader.line_offset, size, buffer.get(), &result);
            return result;
        }
        const IniToolLine line = ToolLine(reader, scan, number);
        // Without a visitor the scan still reads and classifies to the end, which tells whether
        // the engine can read the whole file.
        if (visit != nullptr && visit(context, &line) != 0) {
            IniToolScanResult result = ScanResult(0);
            result.stopped = 1;
            return result;
        }
    }
}

// A complete line copied with CR LF after it, so that the classifier sees
// it ended even when it is the file's unterminated last line.
class EndedLine {
public:
    // Copies the line with whatever terminator it has and adds another: "[a" with its LF is 3
    // bytes and becomes 5. After a failed allocation get() returns null, which the user of the
    // class must test.
    explicit EndedLine(const IniToolLine &line) : block_(line.length + LINE_END_LENGTH) {
        if (block_.get() == nullptr) return;
        MMemCpy(block_.get(), line.text, line.length);
        block_.get()[line.length] = CR;
        block_.get()[line.length + 1] = LF;
    }
    const char *get() const { return block_.get(); }

private:
    HeapBlock block_;
};

// The header that "[..." makes when everything after its last "]" goes.
bool HeaderBeforeLastBracket(const IniToolLine &line, const char *ended, int64_t first, IniToolInvalid *why) {
    // Starts at the line's own last byte, before the added CR LF, and stops at first, where the
    // "[" stands; reaching it means that there is no "]" at all.
    int64_t bracket = line.length - 1;
    while (bracket > first && ended[bracket] != ']') --bracket;
    if (bracket == first) return false;
    // For "[name] more" the bracket is at 5, so the block takes 8 bytes: 0 to 5 are "[name]", 6 is
    // CR and 7 is LF.
    HeapBlock header(bracket + 1 + LINE_END_LENGTH);
    if (header.get() == nullptr) return false;
    MMemCpy(header.get(), ended, bracket + 1);
    header.get()[bracket + 1] = CR;
    header.get()[bracket + 2] = LF;
    IniLineScan scan;
    // The classifier has the last word on whether the shortened text is a header. If it is not, or
    // if memory ran out above, the caller reports a missing "]" instead.
    if (IniClassifyLine(header.get(), bracket + 1 + LINE_END_LENGTH, &scan) != LINE_SECTION) return false;
    // The copy begins at the line's first byte, so its offsets hold for line.text too. The pointer
    // must go there because the copy is freed on return.
    why->header_name = line.text + scan.name_start;
    why->header_name_length = scan.name_end - scan.name_start + 1;
    return true;
}

// Runs a line writer into line (INI_LINE_BUFFER_SIZE bytes) through a
// stream over it; the writer's code, and in *length the bytes it wrote.
template <typename Writer>
long WriteIntoLine(char *line, int64_t *length, Writer writer) {
    // The stream is bounded by the buffer's size. If it cannot be opened, *length is left
    // untouched, which is why the callers set theirs to 0 first.
    MStream *stream = MStreamOpenFromMemoryBlock(line, INI_LINE_BUFFER_SIZE);
    if (stream == nullptr) return INI_ERR_WRITE;
    const long code = writer(stream);
    *length = MStreamTell(stream);
    MStreamClose(stream);
    return code;
}

// Whether the written text of length bytes at line reads back as what was
// given at given; when not, *read_back and *read_length say what a read
// finds, within given (first_written: where given begins in the line).
bool ReadsBack(const char *line, int64_t start, int64_t end, const char *given, int64_t first_written,
               IniToolWriteCheck *check) {
    // Lengths are compared first, so the bytes are compared over equal lengths, and two empty
    // texts match without a comparison.
    const int64_t length = end - start + 1;
    const int64_t given_length = MSCsLen(given);
    if (length == given_length && (length == 0 || MMemCmp(line + start, given, length) == 0)) return true;
    // Moves the finding from the line into the given text. With key "ab" the value is written from
    // offset 3; if the classifier finds it from 4 to 4, read_back is given + 1 with length 1. An
    // empty finding points at given itself, so start is not used.
    check->read_back = length > 0 ? given + (start - first_written) : given;
    check->read_back_length = length;
    return false;
}

// The key line of work with value as the engine writes it, classified.
void CheckKeyLine(const MIniItem *work, const char *value, char *scratch, char *line,
                  IniToolWriteCheck *check) {
    int64_t written = 0;
    const long code = WriteIntoLine(line, &written, [&](MStream *target) {
        return IniCopyAndWriteKey(scratch, work->key, value, nullptr, target, 0);
    });
    // The length reported leaves out the "=", as it is set against a limit on key and value
    // together.
    if (code == INI_ERR_LINE_TOO_LONG) {
        check->problem = INI_TOOL_WRITE_TOO_LONG;
        check->length = MSCsLen(work->key) + MSCsLen(value);
        check->limit = INI_KEY_VALUE_LIMIT;
        return;
    }
    IniLineScan scan;
    // Any other failure of the writer, including a stream that could not be opened, is reported as
    // a lack of memory. The scan is filled in the next test, so it must not be read before that.
    if (code != 0) {
        check->problem = INI_TOOL_WRITE_NO_MEMORY;
    } else if (IniClassifyLine(line, written, &scan) != LINE_KEY ||
               !ReadsBack(line, scan.name_start, scan.name_end, work->key, 0, check)) {
        // The request checks leave nothing that gets here; the key's text
        // is the working copy's, which does not outlive the check.
        check->problem = INI_TOOL_WRITE_KEY_CHANGES;
        check->read_back = nullptr;
        check->read_back_length = 0;
    } else if (!ReadsBack(line, scan.value_start, scan.value_end, value, MSCsLen(work->key) + 1, check)) {
        check->problem = INI_TOOL_WRITE_VALUE_CHANGES;
    }
}

}  // namespace

IniToolStatus ToolReadSingle(const char *path, MIniItem *item) {
    // Successful calls do not reset errno, so without this an older value could be reported as the
    // cause of a failure here.
    errno = 0;
    return StatusOf(IniReadSingle(path, item));
}

IniToolStatus ToolWriteSingle(const char *path, MIniItem *item) {
    errno = 0;
    return StatusOf(IniWriteSingle(path, item));
}

// As MIniRemoveS checks and prepares its request.
IniToolStatus ToolRemoveEvery(MIniDocument *document, const char *section, const char *key) {
    if (document == nullptr || section == nullptr || document->source == nullptr)
        return IniToolStatus{INI_ERR_REFUSED, 0};
    MIniItem item{section, key, nullptr, INI_ITEM_STRING, 0};
    IniWorkingCopy work(&item);
    // ToolRemoveEvery does not clear errno, so its statuses name the error themselves: ENOMEM
    // here, 0 for a refusal or for the removal's own code.
    if (work.get() == nullptr) return IniToolStatus{INI_ERR_NO_MEMORY, ENOMEM};
    return IniToolStatus{IniDocumentRemoveEvery(document, work.get()), 0};
}

IniToolStatus ToolEndDocument(MIniDocument *document) {
    // Ending a null document is a success with nothing to do.
    if (document == nullptr) return IniToolStatus{0, 0};
    errno = 0;
    return StatusOf(IniEndDocument(document));
}

IniToolScanResult ToolScanFile(const char *path, IniToolLineVisitor visit, void *context) {
    IniLockedFile file;
    errno = 0;
    if (const long code = file.Open(path, IniAccess::READ); code != 0) return ScanResult(code);
    // Declared after file and so destroyed before it: the stream is gone while the locked file
    // still exists. The result holds plain numbers and outlives both.
    kestrum::stream::OwnedStream source(file.OpenSource());
    return source.get() != nullptr ? ScanSource(source.get(), visit, context) : ScanResult(INI_ERR_READ);
}

IniToolInvalid ToolExplainInvalid(const IniToolLine *line) {
    // This default also stands when the copy cannot be allocated or no character is found. The
    // line must be one the scan called invalid: a valid "a=b" would get the same reason, since the
    // "=" is not looked for again.
    IniToolInvalid why{INI_TOOL_INVALID_NO_EQUALS, 0, nullptr, 0};
    const EndedLine ended(*line);
    if (ended.get() == nullptr) return why;
    const int64_t first = IniFirstCharacter(ended.get(), line->length + LINE_END_LENGTH);
    if (first < 0) return why;
    why.first = first;
    // The first character decides. Its offset in the copy is also its offset in the line, so it
    // can be handed out as it is.
    if (ended.get()[first] == '=') {
        why.reason = INI_TOOL_INVALID_NO_KEY_NAME;
    } else if (ended.get()[first] == '[') {
        why.reason = HeaderBeforeLastBracket(*line, ended.get(), first, &why)
                         ? INI_TOOL_INVALID_TEXT_AFTER_HEADER
                         : INI_TOOL_INVALID_NO_CLOSING;
    }
    return why;
}

int ToolSameName(const char *request, const char *name, int64_t length) {
    // Blanks are trimmed from the request alone; name is compared as given, which suits the names
    // that a scan hands out.
    return IniSameName(name, length, IniTrimmedName(request)) ? 1 : 0;
}

IniToolWriteCheck ToolCheckWrite(const char *path, const char *section, const char *key, const char *value) {
    // The section limit is set at once and so holds on an early return too, where header_fits and
    // section_length are still 0.
    IniToolWriteCheck check{INI_TOOL_WRITE_OK, 0, 0, nullptr, 0, 0, 0, 0, INI_SECTION_NAME_LIMIT};
    // Tested before anything is allocated; a null path skips the test and the names and value are
    // still checked.
    if (path != nullptr && MSCsLen(path) > INI_WRITE_PATH_LIMIT) {
        check.problem = INI_TOOL_WRITE_PATH_TOO_LONG;
        check.length = MSCsLen(path);
        check.limit = INI_WRITE_PATH_LIMIT;
        return check;
    }
    MIniItem item{section, key, const_cast<char *>(value), INI_ITEM_STRING, 1};
    IniWorkingCopy copy(&item);
    const MIniItem *work = copy.get();
    HeapBlock scratch(INI_LINE_BUFFER_SIZE);
    HeapBlock line(INI_LINE_BUFFER_SIZE);
    if (work == nullptr || scratch.get() == nullptr || line.get() == nullptr) {
        check.problem = INI_TOOL_WRITE_NO_MEMORY;
        return check;
    }
    check.section_length = MSCsLen(work->section);
    int64_t written = 0;
    // Tried whatever the request's problem turns out to be, since it matters just when the section
    // has to be added. The text is thrown away, and CheckKeyLine uses both buffers again.
    check.header_fits = WriteIntoLine(line.get(), &written, [&](MStream *target) {
                            return IniWriteSectionHeader(scratch.get(), work->section, target);
                        }) == 0;
    check.problem = static_cast<IniToolWriteProblem>(IniFindItemProblem(work));
    if (check.problem == INI_TOOL_WRITE_KEY_START) check.first_character = work->key[0];
    // The key line is tried when the request itself passes. The caller's value is passed, not the
    // working copy's, because read_back may point into it after the copy is gone.
    if (check.problem == INI_TOOL_WRITE_OK) CheckKeyLine(work, value, scratch.get(), line.get(), &check);
    return check;
}

// The file's identity decides whether a complete temporary file is its
// own; one marked for another file, or a missing file, makes it stale.
IniToolTemporary ToolInspectTemporary(const char *path, char **name) {
    char *temp_path = IniTemporaryPathOf(path);
    // Stored before the null test, so the caller sees null when the name could not be made. From
    // here the name is the caller's to release; without a place to store it, it is freed below,
    // after its last use.
    if (name != nullptr) *name = temp_path;
    if (temp_path == nullptr) return INI_TOOL_TEMPORARY_UNKNOWN;
    // Stays zero when stat fails. As stat follows symbolic links, the identity is that of the file
    // a link leads to.
    IniFileId id{0, 0};
    struct stat status;
    if (stat(path, &status) == 0)
        id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    const IniTemporary found = IniInspectTemporary(temp_path, id);
    if (name == nullptr) MMemFree(nullptr, temp_path);
    return static_cast<IniToolTemporary>(found);
}

}  // namespace kestrum::ini

extern "C" {

// These wrappers give the tools C names and add no checks; what a null argument does is settled in
// the functions they call.
IniToolStatus IniToolReadSingle(const char *path, MIniItem *item) {
    return kestrum::ini::ToolReadSingle(path, item);
}

IniToolStatus IniToolWriteSingle(const char *path, MIniItem *item) {
    return kestrum::ini::ToolWriteSingle(path, item);
}

IniToolStatus IniToolRemoveEvery(MIniDocument *document, const char *section, const char *key) {
    return kestrum::ini::ToolRemoveEvery(document, section, key);
}

IniToolStatus IniToolEndDocument(MIniDocument *document) { return kestrum::ini::ToolEndDocument(document); }

IniToolScanResult IniToolScanFile(const char *path, IniToolLineVisitor visit, void *context) {
    return kestrum::ini::ToolScanFile(path, visit, context);
}

IniToolInvalid IniToolExplainInvalid(const IniToolLine *line) {
    return kestrum::ini::ToolExplainInvalid(line);
}

int IniToolSameName(const char *request, const char *name, int64_t length) {
    return kestrum::ini::ToolSameName(request, name, length);
}

IniToolWriteCheck IniToolCheckWrite(const char *path, const char *section, const char *key,
                                    const char *value) {
    return kestrum::ini::ToolCheckWrite(path, section, key, value);
}

IniToolTemporary IniToolInspectTemporary(const char *path, char **name) {
    return kestrum::ini::ToolInspectTemporary(path, name);
}

}  // extern "C"
