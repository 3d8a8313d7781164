// How the INI engine's steps report success, and the codes they report,
// shared by every piece of the engine (the file guard included), so they
// live apart from any one of them.
//
// A step that can fail returns a long status: 0 when it did its work, else
// the INI_ERR_ code of the first failure it met. Its caller tests it
// against 0 and hands a code on unchanged, or, in a pass of many steps
// such as the save, keeps the first code and runs nothing after it. (The
// reading loop also answers INI_END_OF_FILE, which is no failure: there is
// no further line.) A pure predicate returns bool. A search returns what
// it found, or -1 (a pointer: null) when there is none, as its comment
// says; a function that makes something returns it, or null (a
// descriptor: -1) when it cannot. Only the exported functions turn a
// status into their public result.
#pragma once

#include <stdint.h>

namespace kestrum::ini {

constexpr long INI_ERR_WRITE = 110;          // a write fell short, or the new text could not be put in place
constexpr long INI_ERR_READ = 111;           // a counted read fell short, or a seek or a measurement failed
constexpr long INI_ERR_OPEN = 112;           // the temporary file cannot be created
constexpr long INI_ERR_FILE = 113;           // the file cannot be opened and locked as asked: missing, not a
                                             // regular file, or something foreign at its temporary name
constexpr long INI_ERR_NO_MEMORY = 120;      // an allocation failed, or a table would outgrow
                                             // its numbering
constexpr long INI_ERR_NOT_FOUND = 130;      // no such section or key, or no further section
constexpr long INI_ERR_TOO_SMALL = 131;      // the caller's buffer cannot take the value or name
constexpr long INI_ERR_REFUSED = 140;        // names or a value that would not read back, or a
                                             // path too long
constexpr long INI_ERR_LINE_TOO_LONG = 200;  // a line does not fit the window or buffer
constexpr long INI_ERR_KEY_BEFORE_SECTION = 201;  // a document's text has a key line before any header

// What an exported function that answers 1 or 0 answers for a status.
inline int64_t IniAnswer(long status) { return status == 0 ? 1 : 0; }

}  // namespace kestrum::ini
