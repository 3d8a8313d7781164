// The entries of a loaded document: one record per section header and per
// key line, kept in lists and taken from blocks of entries.
//
// The document owns these records (document.h) and the name index files
// them (index.h). The document's record holds its index, so the index
// header cannot include the document's; both include this one instead.
#pragma once

#include <kestrum.h>

#include "ini/line/line_format.h"

namespace kestrum::ini {

constexpr int64_t INI_SECTIONS_PER_BLOCK = 8;
constexpr int64_t INI_KEYS_PER_BLOCK = 128;
constexpr int64_t INI_ADDED_KEYS_PER_BLOCK = 16;

// Entry states of sections and keys.
constexpr int64_t ENTRY_LOADED = 0;
constexpr int64_t ENTRY_MODIFIED = 1;  // keys only
constexpr int64_t ENTRY_ADDED = 2;
constexpr int64_t ENTRY_REMOVED = 3;
constexpr int64_t ENTRY_ADDED_REMOVED = 4;

// Whether an entry in that state is gone for reads, enumeration and saving.
inline bool IsRemoved(int64_t state) { return state == ENTRY_REMOVED || state == ENTRY_ADDED_REMOVED; }

// One key line. The record is kept small, since a large file has many:
// two words, the text and the key's place packed into one. The value
// follows the name in the text, which has no NUL between them: the name's
// length tells where it ends. A section's list is not linked through its
// keys: the keys loaded with it lie in a run of the entry blocks (index.h),
// and the keys that edits add to it follow in a chain of their own
// (IniAddedKey).
//
// place and span are what the save needs to know where the key goes, and
// mean one thing for a key of the file and another for an added key: a
// loaded key's line lies from place for span bytes, which the save copies
// up to and passes over when it rewrites or removes the key; an added key
// goes just before the header line of the section that follows its own,
// which lies there, or after the file's whole text when that section has
// no line in the file (place and span 0).
constexpr int INI_KEY_PLACE_BITS = 36;
constexpr int INI_KEY_SPAN_BITS = 12;
constexpr int INI_KEY_NAME_BITS = 12;
// Past the last file offset a key can record: a document holds files of up
// to 64 GiB.
constexpr int64_t INI_KEY_OFFSET_LIMIT = int64_t{1} << INI_KEY_PLACE_BITS;

struct IniKey {
    char *text;                                // name, value, NUL; null for a key never stored
    uint64_t place : INI_KEY_PLACE_BITS;       // file offset at which the save writes the key, or
                                               // copies the file up to
    uint32_t span : INI_KEY_SPAN_BITS;         // bytes of the line at place, or 0
    uint32_t name_length : INI_KEY_NAME_BITS;  // bytes of the name, which holds no NUL
    uint32_t state : 3;                        // ENTRY_ state
    uint32_t own_text : 1;                     // text is a heap block of its own, not part of the
                                               // document's arena

    char *value() const { return text + name_length; }
    // Whether an edit added the key after the load; the states of a key
    // keep that apart.
    bool added() const { return state == ENTRY_ADDED || state == ENTRY_ADDED_REMOVED; }
    // A loaded key: the file offset past its line.
    int64_t line_end() const { return static_cast<int64_t>(place + span); }
    // An added key: whether it goes after the file's whole text.
    bool after_file_text() const { return added() && place == 0 && span == 0; }
};

static_assert(sizeof(IniKey) <= 16, "a key record of two words");
// Every line the reading loop takes, and so every header a key can go
// before, fits the span, and every name the name's length.
static_assert(INI_CRLF_LINE_LIMIT < int64_t{1} << INI_KEY_SPAN_BITS);
static_assert(INI_CRLF_LINE_LIMIT < int64_t{1} << INI_KEY_NAME_BITS);
static_assert(ENTRY_ADDED_REMOVED < 8);

// A key that an edit added after the load, linked after the section's
// earlier ones.
struct IniAddedKey {
    IniKey key;
    IniAddedKey *next;  // next added key of the section
};

struct IniSection {
    char *name;                // in the document's arena, never null
    int64_t start;             // file offset of the header line; 0 for an added section
    int64_t end;               // offset past the header line; 0 for an added section
    int64_t state;             // ENTRY_ state
    int64_t number;            // in the index: the section's place in list order
    IniAddedKey *first_added;  // head of the keys added to it
    IniSection *next;          // next section of the document
};

struct IniSectionBlock {
    IniSection entries[INI_SECTIONS_PER_BLOCK];
    IniSectionBlock *next;
};

struct IniKeyBlock {
    IniKey entries[INI_KEYS_PER_BLOCK];
    IniKeyBlock *next;
};

struct IniAddedKeyBlock {
    IniAddedKey entries[INI_ADDED_KEYS_PER_BLOCK];
    IniAddedKeyBlock *next;
};

}  // namespace kestrum::ini
