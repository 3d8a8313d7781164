// Saving a document: one front-to-back pass over the file that builds the
// new text in the temporary sibling, which then replaces the file's text
// (file_guard.h), all under the file's exclusive lock. A file that changed
// since the load gets the document's changes made to its text as it is now
// (merge.cpp) instead.
//
// The walk follows the lists: sections of the file in file order, then the
// added ones, and in each section its loaded keys, then its added ones. So
// every stretch copied from the file starts where the last one ended, and
// once the rest of the file has been copied every later step only appends.
#include "ini/document.h"
#include "ini/file_guard.h"
#include "ini/line_format.h"
#include "memory/heap_block.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;

// The scratch buffer of the pass: the file is copied in pieces this large.
constexpr int64_t COPY_BUFFER_SIZE = INI_WIDE_WINDOW_SIZE;

// What the pass keeps while it runs.
struct Save {
    MIniDocument *document;
    char *buffer;        // COPY_BUFFER_SIZE bytes of scratch for the writers
    MStream *target;     // the temporary file
    long status;         // 0, or the first code a step reported; nothing runs after one
    int64_t consumed;    // file offset up to which bytes were copied or skipped
    bool tail_pending;   // the rest of the file has not been copied yet
    int64_t unchanged;   // leading bytes of the new text that are the file's as they
                         // stand, or -1 while everything so far was copied
};

void Note(Save *save, long status) {
    if (save->status == 0) save->status = status;
}

// Up to the end of the first stretch copied before anything else is
// written or skipped, the new text is the file's: the copy back need not
// write those bytes again.
void NoteDeparture(Save *save, int64_t offset) {
    if (save->unchanged < 0) save->unchanged = offset;
}

// Copies the file from consumed up to offset and writes the key line, if any.
void CopyTo(Save *save, int64_t offset, const char *key, const char *value) {
    if (save->status != 0) return;
    Note(save, IniCopyAndWriteKey(save->buffer, key, value, save->document->source, save->target,
                                  offset - save->consumed, COPY_BUFFER_SIZE));
    NoteDeparture(save, offset > save->consumed ? offset : save->consumed);
}

// Passes over a line of the file without copying it.
void Skip(Save *save, int64_t start, int64_t end) {
    if (save->status != 0) return;
    if (MStreamSeek(save->document->source, STREAM_SEEK_CURRENT, end - start) != 0) Note(save, INI_ERR_READ);
    save->consumed = end;
}

// Copies the rest of the file once, before the first line that goes after
// all of its text.
void CopyTail(Save *save) {
    if (save->status != 0 || !save->tail_pending) return;
    save->tail_pending = false;
    Note(save, IniCopyRemainder(save->buffer, save->document->source, save->target, COPY_BUFFER_SIZE));
    if (save->status == 0) NoteDeparture(save, MStreamTell(save->document->source));
}

void SaveKey(Save *save, const IniKey *key) {
    if (key->state == ENTRY_LOADED) return;  // goes out with the next copied stretch
    if (key->end() == 0) CopyTail(save);
    const bool written = (key->state == ENTRY_MODIFIED || key->state == ENTRY_ADDED) && key->text != nullptr;
    CopyTo(save, key->start, written ? key->text : nullptr, written ? key->value() : nullptr);
    if (save->status != 0) return;
    save->consumed = key->start;
    if (key->state == ENTRY_MODIFIED || key->state == ENTRY_REMOVED) Skip(save, key->start, key->end());
}

void SaveSection(Save *save, const IniSection *section) {
    if (section->end == 0 && section->state == ENTRY_ADDED) {
        CopyTail(save);
        if (save->status == 0) Note(save, IniWriteSectionHeader(save->buffer, section->name, save->target));
    }
    if (section->state == ENTRY_REMOVED) {
        CopyTo(save, section->start, nullptr, nullptr);
        Skip(save, section->start, section->end);
    }
    for (const IniKey *key = section->first_key; key != nullptr && save->status == 0; key = key->next)
        SaveKey(save, key);
}

// A document to write, and where the pass leaves how many leading bytes of
// the new text are the file's (IniLockedFile::Replace).
struct SaveRequest {
    MIniDocument *document;
    int64_t unchanged;
};

// Writes the new text of the request's document into target.
long WriteNewText(void *context, MStream *target) {
    auto *request = static_cast<SaveRequest *>(context);
    MIniDocument *document = request->document;
    HeapBlock buffer(COPY_BUFFER_SIZE);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;
    if (MStreamSeek(document->source, STREAM_SEEK_BEGIN, 0) != 0) return INI_ERR_READ;
    Save save{document, buffer.get(), target, 0, 0, true, -1};
    for (const IniSection *section = document->first_section; section != nullptr && save.status == 0;
         section = section->next)
        SaveSection(&save, section);
    CopyTail(&save);
    request->unchanged = save.unchanged;
    return save.status;
}

// Puts the document's new text in place of the file's, which the document
// was read from.
long ReplaceText(MIniDocument *document, IniLockedFile *file) {
    SaveRequest request{document, 0};
    return file->Replace(WriteNewText, &request, &request.unchanged);
}

// The file changed after the load: its text now, with the document's
// changes made to it, replaces it; nothing is written when they change
// nothing.
long SaveOverChangedFile(const MIniDocument *document, IniLockedFile *file) {
    MStream *source = file->OpenSource();
    if (source == nullptr) return INI_ERR_READ;
    MIniDocument *current = nullptr;
    if (const long status = IniLoadSource(source, &current); status != 0) return status;
    long status = IniReplayChanges(document, current);
    if (status == 0 && current->dirty) status = ReplaceText(current, file);
    IniReleaseDocument(current);
    return status;
}

// Writes the document's changes into its file under the exclusive lock.
long SaveToFile(MIniDocument *document) {
    const int64_t length = MSCsLen(document->temp_path) - MSCsLen(INI_TEMP_SUFFIX);
    if (length < 0) return INI_ERR_FILE;  // never: the load made the name so
    HeapBlock path(length + 1);
    if (path.get() == nullptr) return INI_ERR_NO_MEMORY;
    MMemCpy(path.get(), document->temp_path, length);
    path.get()[length] = '\0';
    IniLockedFile file;
    if (const long status = file.Open(path.get(), document->temp_path, IniAccess::WRITE); status != 0) {
        return status;
    }
    bool unchanged = false;
    if (const long status = file.CheckStamp(document->stamp, &unchanged); status != 0) return status;
    return unchanged ? ReplaceText(document, &file) : SaveOverChangedFile(document, &file);
}

// Saves the changes and closes the file. MIniEndS returns nothing, so a
// failed save's status goes no further.
void SaveDocument(MIniDocument *document) {
    SaveToFile(document);
    MStreamClose(document->source);
    document->source = nullptr;
}

}  // namespace

}  // namespace kestrum::ini

extern "C" void MIniEndS(MIniDocument *document) {
    if (document == nullptr) return;
    if (document->source != nullptr && document->dirty) kestrum::ini::SaveDocument(document);
    kestrum::ini::IniReleaseDocument(document);
}
