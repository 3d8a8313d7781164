// The hash of a file's text, by which a document's stamp and the mark of a
// complete temporary file know it.
#pragma once

#include <stdint.h>

namespace kestrum::ini {

// The bytes of a block of the hash.
constexpr int64_t INI_TEXT_HASH_BLOCK = 32;

// Taken piece by piece in the text's order: what pieces the text comes in
// makes no difference.
class IniTextHash {
public:
    IniTextHash();
    void Add(const char *bytes, int64_t count);
    uint64_t Finish() const;

private:
    uint64_t lanes_[4];
    char pending_[INI_TEXT_HASH_BLOCK];  // the start of a block not yet hashed
    int64_t pending_count_;
    int64_t length_;  // of all the bytes added
};

}  // namespace kestrum::ini
