// Loaded INI documents: the record behind an MIniDocument handle and what
// the document's files share.
//
//   document.cpp  the entry blocks, loading and release
//   lookup.cpp    reading and enumerating
//   edits.cpp     writing and removing
//   merge.cpp     bringing a document's changes to a later text of its file
//   save.cpp      saving a document through the temporary sibling
#pragma once

#include <kestrum.h>

#include "ini/document/arena.h"
#include "ini/document/entries.h"
#include "ini/document/index.h"
#include "ini/file/file_guard.h"
#include "ini/item.h"

// The record behind an MIniDocument handle.
struct MIniDocument {
    MStream *source;                                         // the file, open while the document lives
    char integer_text[kestrum::ini::INI_INTEGER_TEXT_SIZE];  // the text of an integer that a write formats
    char *path;                                              // the file's path as the caller gave it
    kestrum::ini::IniSection *first_section;                 // head of the section list
    kestrum::ini::IniSection *enum_cursor;                   // next section to enumerate
    kestrum::ini::IniSectionBlock section_block;             // first block of sections
    kestrum::ini::IniKeyBlock key_block;                     // first block of loaded keys
    kestrum::ini::IniAddedKeyBlock added_block;              // first block of added keys
    kestrum::ini::IniSectionBlock *current_section_block;    // where the next section comes from
    kestrum::ini::IniKeyBlock *current_key_block;            // where the next loaded key comes from
    kestrum::ini::IniAddedKeyBlock *current_added_block;     // where the next added key comes from
    int64_t section_block_used;                              // 0 to INI_SECTIONS_PER_BLOCK
    int64_t key_block_used;                                  // 0 to INI_KEYS_PER_BLOCK
    int64_t added_block_used;                                // 0 to INI_ADDED_KEYS_PER_BLOCK
    bool dirty;                                              // once a write or removal succeeded
    kestrum::ini::IniFileStamp stamp;                        // the file's text as loaded
    kestrum::ini::IniIndex index;                            // the entries by name, kept by every edit
    kestrum::ini::IniArena arena;                            // section names and the file's key texts
    int64_t own_texts;                                       // key texts in heap blocks of their own
};

namespace kestrum::ini {

// Writes a key's text into text, which holds name_length + value_length + 1
// bytes: the name, the value, NUL. The name holds no NUL.
void IniWriteKeyText(char *text, const char *name, int64_t name_length, const char *value,
                     int64_t value_length);

// A key's text in a heap block of its own (MMemAlloc); null when memory ran
// out.
char *IniNewKeyText(const char *name, int64_t name_length, const char *value, int64_t value_length);

// Gives the key the text, whose name has name_length bytes before its
// value; own_text says that it is a heap block of its own, which the key now owns.
void IniSetKeyText(IniKey *key, char *text, int64_t name_length, bool own_text);

// Takes a section entry (state ENTRY_LOADED) from the document's blocks and
// adds it at the end of the document's list, after *last (null for an
// empty list), making it *last and, for an empty list, the head. name lives
// in the document's arena. Returns the entry, or null when a new block
// could not be allocated.
IniSection *IniAppendSection(MIniDocument *document, IniSection **last, char *name, int64_t start,
                             int64_t end);

// Takes an added key entry without text in that state and adds it at the
// end of the keys added to section number, after those the index keeps.
// The save writes it before the header line that lies from header_start to
// header_end, that of the section after number (both 0 when that section
// has no line in the file, or there is none: then after the file's text).
// Returns the key, or null when a new block could not be allocated.
IniKey *IniAppendAddedKey(MIniDocument *document, int64_t number, int64_t state, int64_t header_start,
                          int64_t header_end);

// Sets *loaded to a document of the text that source reads from its start,
// without a path; the document takes source over (closed on
// failure too). Returns 0, or the load's code with *loaded null.
long IniLoadSource(MStream *source, MIniDocument **loaded);

// Writes and removes as MIniWriteS and MIniRemoveS do, with a prepared
// working copy (IniWorkingCopy). Return 0 where those answer 1; else
// INI_ERR_REFUSED (a write that would not read back), INI_ERR_LINE_TOO_LONG,
// INI_ERR_NO_MEMORY or INI_ERR_NOT_FOUND (a removal from no such section).
long IniDocumentWrite(MIniDocument *document, const MIniItem *work);
long IniDocumentRemove(MIniDocument *document, const MIniItem *work);

// Removes what a prepared working copy names from every section of that
// name, not from the first one only: each such section, or each key of
// that name in each of them. Returns 0, or INI_ERR_NOT_FOUND with the
// document unchanged (not even marked changed) when there was nothing
// live to remove.
long IniDocumentRemoveEvery(MIniDocument *document, const MIniItem *work);

// A removal as IniDocumentRemove makes it, from the section of that name
// that comes after occurrence others of the name in list order (0: the
// first, where IniDocumentRemove removes). INI_ERR_NOT_FOUND when the
// document has no such section.
long IniDocumentRemoveIn(MIniDocument *document, const MIniItem *work, int64_t occurrence);

// The parts of a write that stand without a value, for bringing changes
// to a later text: IniDocumentAddSection finds or creates the section as a
// write would; IniDocumentAddPlace adds to the first section of that name
// a key without text in state ENTRY_ADDED_REMOVED, which writes no line
// but ends the copied stretch where an added key would (INI_ERR_NOT_FOUND
// when there is no such section). Return 0, or INI_ERR_NO_MEMORY or
// INI_ERR_LINE_TOO_LONG with nothing changed.
long IniDocumentAddSection(MIniDocument *document, const char *name);
long IniDocumentAddPlace(MIniDocument *document, const char *section);

// Applies the changes of changed, a document whose file changed after it
// was loaded, to current, a document of the file's text now, as further
// writes and removals: the final value of every key it wrote, and the
// removal of every key and section it removed. Returns 0, or the code of
// the first write that failed.
long IniReplayChanges(const MIniDocument *changed, MIniDocument *current);

// Frees the key texts of their own, closes source if still open, frees the
// path, the further blocks, the arena and the record. Writes no file.
void IniReleaseDocument(MIniDocument *document);

// What MIniEndS does: saves a changed document (save.cpp) and releases it.
// Returns the save's status (0 when there was nothing to save), with errno
// as the failed save left it.
long IniEndDocument(MIniDocument *document);

}  // namespace kestrum::ini
