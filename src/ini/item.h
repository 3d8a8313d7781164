// INI item requests: the checks that the exported functions make, the
// working copy with trimmed names that every read, write and removal works
// on, and how integer and string values travel between a caller's data and
// INI text (item.cpp). Shared by single-shot access and the documents.
#pragma once

#include <kestrum.h>

#include "ini/names.h"
#include "ini/status.h"

namespace kestrum::ini {

// Bytes of the name block of a request: room for the section (or
// "default") and the key, untrimmed, each with its NUL.
int64_t IniNameBlockSize(const MIniItem *item);

// Fills work from item with trimmed names in block, which holds
// IniNameBlockSize(item) bytes: the section first ("default" for a null
// section), then the key (null for a null key).
void IniPrepareItemIn(const MIniItem *item, MIniItem *work, char *block);

// The same in a name block from the heap, which work->section points to.
// Returns 0, or INI_ERR_NO_MEMORY when the block cannot be allocated
// (work->section is then null).
long IniPrepareItem(const MIniItem *item, MIniItem *work);

// Copies source to target without leading and trailing spaces and tabs.
void IniTrimName(const char *source, char *target);

// The name trimmed as IniTrimName trims it, where it lies.
IniName IniTrimmedName(const char *name);

// The section a request names, trimmed: "default" for a null section.
IniName IniRequestSection(const MIniItem *item);

// Whether a read or write request names a key, has data, a known type and
// a size other than 0.
bool IniCheckItem(const MIniItem *item);

// The working copy of one call, on the caller's stack: the names of most
// requests fit inside it, and only longer ones take a heap block, which
// the destructor frees. A call that changes work.size hands it back to the
// caller's record itself (HandBackSize).
class IniWorkingCopy {
public:
    explicit IniWorkingCopy(MIniItem *item);
    ~IniWorkingCopy();
    IniWorkingCopy(const IniWorkingCopy &) = delete;
    IniWorkingCopy &operator=(const IniWorkingCopy &) = delete;

    // The prepared copy, or null when the names' block could not be
    // allocated.
    MIniItem *get() { return ready_ ? &work_ : nullptr; }

    // Writes work.size into the caller's record; while the copy is not
    // prepared, that is the record's own size.
    void HandBackSize() { item_->size = work_.size; }

private:
    static constexpr int64_t INNER_NAMES = 256;

    MIniItem *item_;  // the caller's record
    MIniItem work_;   // the copy
    char *block_;     // the names: inner_, or a heap block; null when that failed
    bool ready_;
    char inner_[INNER_NAMES];
};

// Why the trimmed names of a write request would not be written as a header
// and a key line that read back as the same section and key, or why its
// string value would add a line of its own.
enum class IniItemProblem {
    NONE,                // the request can be written
    SECTION_LINE_BREAK,  // CR or LF in the section name
    SECTION_BRACKET,     // the section name begins or ends with "]"
    KEY_EMPTY,           // no key, or only blanks
    KEY_LINE_BREAK,      // CR or LF in the key
    KEY_START,           // the key begins with "[", "#", ";" or "*"
    KEY_EQUALS,          // the key holds "="
    VALUE_LINE_BREAK,    // CR or LF in a string value
};

// The first problem of work, in the order of the list above.
IniItemProblem IniFindItemProblem(const MIniItem *work);

// Whether IniFindItemProblem finds none.
bool IniItemWritable(const MIniItem *work);

// Room for the text of any integer value, its NUL included.
constexpr int64_t INI_INTEGER_TEXT_SIZE = 16;

// Formats the low min(size, 4) bytes of work.data as an unsigned decimal
// into text (INI_INTEGER_TEXT_SIZE bytes).
void IniIntegerToText(const MIniItem *work, char *text);

// Converts the NUL-terminated text and stores the first min(size, 4) bytes
// of the result into work.data.
void IniTextToInteger(const char *text, const MIniItem *work);

// Stores length bytes of value and a NUL into work.data when they fit
// (length below work.size) and returns 0; else touches nothing and returns
// INI_ERR_TOO_SMALL. work.size is left to the caller.
long IniStoreString(const MIniItem *work, const char *value, int64_t length);

}  // namespace kestrum::ini
