// Single-shot access: one key of an INI file per call, with no document.
//
// A read streams through the file once under a shared lock. A write holds
// the exclusive lock while it scans the file once for the place of the key
// and builds the complete new text in the "_tmp" sibling from the file's
// bytes and the one changed line, which then replaces the file's text
// (file_guard.h). So a write is one step for every other caller of the
// library: two writers of different keys both get theirs.
#include "ini/single.h"
#include "ini/item.h"
#include "memory/heap_block.h"
#include "stream/owned_stream.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;
using kestrum::stream::OwnedStream;

// Compares the name that scan delimits in line with name, through a NUL
// written just after it; the byte is put back, so the line can be copied.
bool NameMatches(char *line, const IniLineScan &scan, const char *name) {
    char *after = line + scan.name_end + 1;
    char saved = *after;
    *after = '\0';
    bool equal = MSCsICmp(line + scan.name_start, name) == 0;
    *after = saved;
    return equal;
}

char *CurrentLine(const IniReader &reader) { return reader.buffer + reader.window_start; }

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Runs the reader to the first key of that name in any section of that
// name. Returns 0 with scan on the key, INI_ERR_NOT_FOUND, or the reader's
// code.
long FindKey(IniReader *reader, const MIniItem *work, IniLineScan *scan) {
    bool in_section = false;
    for (;;) {
        const long status = IniReaderNext(reader, scan);
        if (status == INI_END_OF_FILE) return INI_ERR_NOT_FOUND;
        if (status != 0) return status;
        char *line = CurrentLine(*reader);
        if (scan->kind == LINE_SECTION) {
            in_section = NameMatches(line, *scan, work->section);
        } else if (scan->kind == LINE_KEY && in_section && NameMatches(line, *scan, work->key)) {
            return 0;
        }
    }
}

// Hands the value of the key line to the caller's data. A string reports
// its length through work.size whether it fitted or not.
long StoreFoundValue(char *line, const IniLineScan &scan, MIniItem *work) {
    int64_t length = scan.value_end - scan.value_start + 1;
    if (work->type == INI_ITEM_STRING) {
        const long status = IniStoreString(work, line + scan.value_start, length);
        work->size = static_cast<uint32_t>(length);
        return status;
    }
    line[scan.value_end + 1] = '\0';
    IniTextToInteger(line + scan.value_start, work);
    return 0;
}

// Reads into work, the prepared copy of the caller's request.
long ReadPrepared(const char *path, MIniItem *work) {
    IniLockedFile file;
    if (const long status = file.Open(path, IniAccess::READ); status != 0) return status;
    OwnedStream source(file.OpenReader());
    if (source.get() == nullptr) return INI_ERR_READ;
    int64_t size = MStreamGetSize(source.get());
    if (size < 0) return INI_ERR_READ;
    if (size == 0) return INI_ERR_NOT_FOUND;
    // A small file is read whole into a window of its size, with room for
    // the CR LF that the end of the file reads as.
    const int64_t wanted = size + 2 < INI_WIDE_WINDOW_SIZE ? size + 2 : INI_WIDE_WINDOW_SIZE;
    const int64_t capacity = wanted > INI_LINE_BUFFER_SIZE ? wanted : INI_LINE_BUFFER_SIZE;
    HeapBlock buffer(capacity);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;

    IniReader reader;
    IniReaderStart(&reader, source.get(), buffer.get(), size, capacity);
    IniLineScan scan;
    if (const long status = FindKey(&reader, work, &scan); status != 0) return status;
    if (const long status = file.CheckUndisturbed(); status != 0) return status;
    return StoreFoundValue(CurrentLine(reader), scan, work);
}

// The size goes back to the caller whatever the outcome: a string's length
// is reported there even when the string did not fit.
long ReadSingle(const char *path, MIniItem *item) {
    IniWorkingCopy copy(item);
    MIniItem *work = copy.get();
    const long status = work == nullptr ? INI_ERR_NO_MEMORY : ReadPrepared(path, work);
    copy.HandBackSize();
    return status;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Where the key goes: after the scan, point is the offset of the line to
// replace (replaced_length above 0) or of the insert point.
struct KeyPlace {
    bool section_found;
    int64_t point;
    int64_t replaced_length;
};

// Only the first section of that name is searched; its key is replaced,
// or the new key goes just before the next header or at the end.
long FindKeyPlace(IniReader *reader, const MIniItem *work, KeyPlace *place) {
    *place = {false, reader->file_size, 0};
    IniLineScan scan;
    for (;;) {
        const long status = IniReaderNext(reader, &scan);
        if (status == INI_END_OF_FILE) return 0;
        if (status != 0) return status;
        char *line = CurrentLine(*reader);
        if (scan.kind == LINE_SECTION) {
            if (place->section_found) {
                place->point = reader->line_offset;
                return 0;
            }
            place->section_found = NameMatches(line, scan, work->section);
        } else if (scan.kind == LINE_KEY && place->section_found && NameMatches(line, scan, work->key)) {
            place->point = reader->line_offset;
            place->replaced_length = scan.length;
            return 0;
        }
    }
}

// Copies count bytes of source (none without a source) and writes the key
// line with the value as text.
long WriteKeyLine(char *buffer, const MIniItem *work, MStream *source, MStream *target, int64_t count) {
    bool integer = work->type == INI_ITEM_INTEGER;
    const char *data = static_cast<const char *>(work->data);
    HeapBlock value(integer ? INI_INTEGER_TEXT_SIZE : MSCsLen(data) + 1);
    if (value.get() == nullptr) return INI_ERR_NO_MEMORY;
    if (integer) {
        IniIntegerToText(work, value.get());
    } else {
        MSCsCpy(value.get(), data);
    }
    return IniCopyAndWriteKey(buffer, work->key, value.get(), source, target, count);
}

// The existing file with the key replaced, inserted, or appended in a new
// section at the end.
long WriteChangedFile(char *buffer, const MIniItem *work, MStream *source, MStream *target) {
    int64_t size = MStreamGetSize(source);
    if (size < 0) return INI_ERR_READ;
    IniReader reader;
    IniReaderStart(&reader, source, buffer, size);
    KeyPlace place;
    if (const long status = FindKeyPlace(&reader, work, &place); status != 0) return status;
    if (MStreamSeek(source, STREAM_SEEK_BEGIN, 0) != 0) return INI_ERR_READ;
    int64_t count = place.point;
    if (!place.section_found) {
        long status = IniCopyRemainder(buffer, source, target);
        if (status == 0) status = IniWriteSectionHeader(buffer, work->section, target);
        if (status != 0) return status;
        count = 0;
    }
    if (const long status = WriteKeyLine(buffer, work, source, target, count); status != 0) return status;
    if (place.replaced_length > 0 && MStreamSeek(source, STREAM_SEEK_CURRENT, place.replaced_length) != 0) {
        return INI_ERR_READ;
    }
    return IniCopyRemainder(buffer, source, target);
}

// The new text is built from the file's under the exclusive lock, so no
// other writer's change falls between the read and the rewrite.
long WriteSingle(const char *path, MIniItem *item) {
    IniWorkingCopy copy(item);
    MIniItem *work = copy.get();
    if (work == nullptr) return INI_ERR_NO_MEMORY;
    if (!IniItemWritable(work)) return INI_ERR_REFUSED;
    HeapBlock buffer(INI_LINE_BUFFER_SIZE);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;
    if (MSCsLen(path) > INI_WRITE_PATH_LIMIT) return INI_ERR_REFUSED;

    // The file is opened for writing before anything else, so that a write
    // that cannot succeed leaves no temporary file.
    IniLockedFile file;
    if (const long status = file.Open(path, IniAccess::WRITE); status != 0) return status;
    IniRewrite rewrite(&file);
    MStream *target = nullptr;
    if (const long status = rewrite.Begin(&target); status != 0) return status;
    OwnedStream source(file.OpenReader());
    const long status =
        source.get() == nullptr ? INI_ERR_READ : WriteChangedFile(buffer.get(), work, source.get(), target);
    if (status != 0) {
        rewrite.Abandon();
        return status;
    }
    return rewrite.Commit();
}

}  // namespace

// The exported calls with the status of the step that failed, which the
// tools' interface reports (tool_rules.cpp); a request the exported calls
// refuse outright is INI_ERR_REFUSED.
long IniReadSingle(const char *path, MIniItem *item) {
    if (path == nullptr || !IniCheckItem(item)) return INI_ERR_REFUSED;
    return ReadSingle(path, item);
}

long IniWriteSingle(const char *path, MIniItem *item) {
    if (path == nullptr || !IniCheckItem(item)) return INI_ERR_REFUSED;
    return WriteSingle(path, item);
}

}  // namespace kestrum::ini

extern "C" {

int64_t MIniReadSingleS(const char *path, MIniItem *item) {
    return kestrum::ini::IniAnswer(kestrum::ini::IniReadSingle(path, item));
}

int64_t MIniWriteSingleS(const char *path, MIniItem *item) {
    return kestrum::ini::IniAnswer(kestrum::ini::IniWriteSingle(path, item));
}

}  // extern "C"
