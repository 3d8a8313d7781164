// The entries of a loaded document: one record per section header and per
// key line, kept in lists and taken from blocks of entries.
//
// The document owns these records (document.h) and the name index files
// them (index.h). The document's record holds its index, so the index
// header cannot include the document's; both include this one instead.
#ifndef KESTRUM_INI_ENTRIES_H
#define KESTRUM_INI_ENTRIES_H

#include <kestrum.h>

namespace kestrum::ini {

constexpr int64_t INI_SECTIONS_PER_BLOCK = 8;
constexpr int64_t INI_KEYS_PER_BLOCK = 128;

// Entry states of sections and keys.
constexpr int64_t ENTRY_LOADED = 0;
constexpr int64_t ENTRY_MODIFIED = 1;  // keys only
constexpr int64_t ENTRY_ADDED = 2;
constexpr int64_t ENTRY_REMOVED = 3;
constexpr int64_t ENTRY_ADDED_REMOVED = 4;

// Whether an entry in that state is gone for reads, enumeration and saving.
inline bool IsRemoved(int64_t state) { return state == ENTRY_REMOVED || state == ENTRY_ADDED_REMOVED; }

struct IniKey {
    char *text;     // name, NUL, value, NUL in one allocation; null for a key never stored
    char *value;    // into text, just past the name's NUL
    int64_t start;  // loaded: file offset of the line; added: start of the following section
    int64_t end;    // loaded: offset past the line; added: end of the following section, or 0
    int64_t state;  // ENTRY_ state
    IniKey *next;   // next key of the section
};

struct IniSection {
    char *name;          // owned, never null
    int64_t start;       // file offset of the header line; 0 for an added section
    int64_t end;         // offset past the header line; 0 for an added section
    int64_t state;       // ENTRY_ state
    IniKey *first_key;   // head of the key list
    IniSection *next;    // next section of the document
};

struct IniSectionBlock {
    IniSection entries[INI_SECTIONS_PER_BLOCK];
    IniSectionBlock *next;
};

struct IniKeyBlock {
    IniKey entries[INI_KEYS_PER_BLOCK];
    IniKeyBlock *next;
};

}  // namespace kestrum::ini

#endif  // KESTRUM_INI_ENTRIES_H
