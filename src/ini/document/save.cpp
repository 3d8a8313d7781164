// Saving a document: one front-to-back pass over the file that builds the
// new text, which then replaces the file's text (IniRewrite, file_guard.h),
// all under the file's exclusive lock. The pass reads the file as it is
// now and hashes all it reads, skipped lines too: when that is not the
// text the document loaded, the new text is dropped and the document's
// changes are made to the text as it is now (merge.cpp) instead.
//
// The walk follows the lists: sections of the file in file order, then the
// added ones, and in each section its loaded keys, then its added ones. So
// every stretch copied from the file starts where the last one ended, and
// once the rest of the file has been copied every later step only appends.
#include "ini/document/document.h"

#include <errno.h>

#include "ini/file/file_guard.h"
#include "ini/line/line_format.h"
#include "memory/heap_block.h"
#include "stream/owned_stream.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;

// The scratch buffer of the pass: the file is copied in pieces of the
// file layer's bulk size, in few enough calls while the whole document is
// held beside it.
constexpr int64_t COPY_BUFFER_SIZE = INI_BULK_BUFFER_SIZE;

// What the pass keeps while it runs.
struct Save {
    const IniIndex *index;  // the document's, whose keys the pass walks
    char *buffer;           // COPY_BUFFER_SIZE bytes of scratch for the writers
    MStream *source;        // the file's text, read from its start
    MStream *target;        // the new text
    long status;            // 0, or the first code a step reported; nothing runs after one
    int64_t consumed;       // file offset up to which bytes were copied or skipped
    bool tail_pending;      // the rest of the file has not been copied yet
};

void Note(Save *save, long status) {
    if (save->status == 0) save->status = status;
}

// Copies the file from consumed up to offset and writes the key line, if
// key is not null.
void CopyTo(Save *save, int64_t offset, const IniKey *key) {
    if (save->status != 0) return;
    Note(save, IniCopyAndWriteKey(save->buffer, key != nullptr ? key->text : nullptr,
                                  key != nullptr ? key->value() : nullptr, save->source, save->target,
                                  offset - save->consumed, COPY_BUFFER_SIZE,
                                  key != nullptr ? key->name_length : -1));
}

// Passes over a line of the file without copying it.
void Skip(Save *save, int64_t start, int64_t end) {
    if (save->status != 0) return;
    if (MStreamSeek(save->source, STREAM_SEEK_CURRENT, end - start) != 0) Note(save, INI_ERR_READ);
    save->consumed = end;
}

// Copies the rest of the file once, before the first line that goes after
// all of its text.
void CopyTail(Save *save) {
    if (save->status != 0 || !save->tail_pending) return;
    save->tail_pending = false;
    Note(save, IniCopyRemainder(save->buffer, save->source, save->target, COPY_BUFFER_SIZE));
}

void SaveKey(Save *save, const IniKey *key) {
    if (key->state == ENTRY_LOADED) return;  // goes out with the next copied stretch
    if (key->after_file_text()) CopyTail(save);
    const bool written = (key->state == ENTRY_MODIFIED || key->state == ENTRY_ADDED) && key->text != nullptr;
    CopyTo(save, key->place, written ? key : nullptr);
    if (save->status != 0) return;
    save->consumed = key->place;
    if (key->state == ENTRY_MODIFIED || key->state == ENTRY_REMOVED) Skip(save, key->place, key->line_end());
}

void SaveSection(Save *save, const IniSection *section) {
    if (section->end == 0 && section->state == ENTRY_ADDED) {
        CopyTail(save);
        if (save->status == 0) Note(save, IniWriteSectionHeader(save->buffer, section->name, save->target));
    }
    if (section->state == ENTRY_REMOVED) {
        CopyTo(save, section->start, nullptr);
        Skip(save, section->start, section->end);
    }
    IniSectionKeys keys(save->index, section);
    for (const IniKey *key; save->status == 0 && (key = keys.Next()) != nullptr;) SaveKey(save, key);
}

// Writes the new text of the document, built from source, the text it
// was loaded from, into target.
long WriteDocument(const MIniDocument *document, MStream *source, MStream *target) {
    HeapBlock buffer(COPY_BUFFER_SIZE);
    if (buffer.get() == nullptr) return INI_ERR_NO_MEMORY;
    if (MStreamSeek(source, STREAM_SEEK_BEGIN, 0) != 0) return INI_ERR_READ;
    Save save{&document->index, buffer.get(), source, target, 0, 0, true};
    for (const IniSection *section = document->first_section; section != nullptr && save.status == 0;
         section = section->next)
        SaveSection(&save, section);
    CopyTail(&save);
    return save.status;
}

// Writes the document's new text from the file's text as it is now into
// target, and sets *loaded to whether that text is the one the document
// loaded. A file of another size cannot be; it is not read.
long WriteOverLoadedText(const MIniDocument *document, IniLockedFile *file, MStream *target, bool *loaded) {
    *loaded = false;
    if (const long status = file->Remeasure(); status != 0) return status;
    if (file->size() != document->stamp.size) return 0;
    IniTextHash hash;
    kestrum::stream::OwnedStream source(file->OpenReader(&hash));
    if (source.get() == nullptr) return INI_ERR_NO_MEMORY;
    const long status = WriteDocument(document, source.get(), target);
    *loaded = status == 0 && file->ReadWhole() && hash.Finish() == document->stamp.hash;
    return status;
}

// The file changed after the load: its text now, with the document's
// changes made to it, replaces it.
long WriteOverChangedText(const MIniDocument *document, IniLockedFile *file, MStream *target) {
    MStream *source = file->OpenSource();
    if (source == nullptr) return INI_ERR_READ;
    MIniDocument *current = nullptr;
    if (const long status = IniLoadSource(source, &current); status != 0) return status;
    long status = IniReplayChanges(document, current);
    if (status == 0) status = WriteDocument(current, current->source, target);
    IniReleaseDocument(current);
    return status;
}

// Writes the document's changes into its file under the exclusive lock.
long SaveToFile(const MIniDocument *document) {
    IniLockedFile file;
    if (const long status = file.Open(document->path, IniAccess::WRITE); status != 0) return status;
    IniRewrite rewrite(&file);
    MStream *target = nullptr;
    if (const long status = rewrite.Begin(&target); status != 0) return status;
    bool loaded = false;
    long status = WriteOverLoadedText(document, &file, target, &loaded);
    if (status == 0 && !loaded) {
        rewrite.Restart();
        status = WriteOverChangedText(document, &file, target);
    }
    if (status != 0) {
        rewrite.Abandon();
        return status;
    }
    return rewrite.Commit();
}

}  // namespace

// The release closes descriptors and frees memory, which may change errno:
// the save's own is put back for a caller that reports its cause.
long IniEndDocument(MIniDocument *document) {
    const long status = document->source != nullptr && document->dirty ? SaveToFile(document) : 0;
    const int error = errno;
    IniReleaseDocument(document);
    errno = error;
    return status;
}

}  // namespace kestrum::ini

// MIniEndS returns nothing, so a failed save's status goes no further.
extern "C" void MIniEndS(MIniDocument *document) {
    if (document == nullptr) return;
    kestrum::ini::IniEndDocument(document);
}
