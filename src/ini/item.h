// INI item requests: the checks that the exported functions make, the
// working copy with trimmed names that every read, write and removal works
// on, and how integer and string values travel between a caller's data and
// INI text (item.cpp). Shared by single-shot access and the documents.
#ifndef KESTRUM_INI_ITEM_H
#define KESTRUM_INI_ITEM_H

#include <kestrum.h>

#include "ini/status.h"

namespace kestrum::ini {

// Fills work from item with trimmed names in one name block (section first,
// "default" for a null section; key null for a null key). Returns 0, or
// INI_ERR_NO_MEMORY when the name block cannot be allocated (work->section
// is then null).
long IniPrepareItem(const MIniItem *item, MIniItem *work);

// Copies source to target without leading and trailing spaces and tabs.
void IniTrimName(const char *source, char *target);

// Whether a read or write request names a key, has data, a known type and
// a size other than 0.
bool IniCheckItem(const MIniItem *item);

// The working copy of one call: allocates the record and its name block,
// and on destruction frees both and hands work.size back to the caller's
// record (only if the record was allocated).
class IniWorkingCopy {
public:
    explicit IniWorkingCopy(MIniItem *item);
    ~IniWorkingCopy();
    IniWorkingCopy(const IniWorkingCopy &) = delete;
    IniWorkingCopy &operator=(const IniWorkingCopy &) = delete;

    // The prepared copy, or null when an allocation failed.
    MIniItem *get() const { return ready_ ? work_ : nullptr; }

private:
    MIniItem *item_;  // the caller's record
    MIniItem *work_;  // heap copy, or null
    bool ready_;      // the name block was allocated too
};

// Why the trimmed names of a write request would not be written as a header
// and a key line that read back as the same section and key, or why its
// string value would add a line of its own.
enum class IniItemProblem {
    NONE,              // the request can be written
    SECTION_LINE_BREAK,  // CR or LF in the section name
    SECTION_BRACKET,    // the section name begins or ends with "]"
    KEY_EMPTY,          // no key, or only blanks
    KEY_LINE_BREAK,      // CR or LF in the key
    KEY_START,          // the key begins with "[", "#", ";" or "*"
    KEY_EQUALS,         // the key holds "="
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

#endif  // KESTRUM_INI_ITEM_H
