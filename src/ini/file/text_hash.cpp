// The text hash: blocks of 32 bytes taken as four lanes of 8, mixed with
// the text's length at the end.
#include "ini/file/text_hash.h"

#include <string.h>

namespace kestrum::ini {

namespace {

constexpr int64_t HASH_BLOCK = INI_TEXT_HASH_BLOCK;
constexpr uint64_t HASH_PRIME_1 = 0x9E3779B185EBCA87u;
constexpr uint64_t HASH_PRIME_2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t HASH_PRIME_3 = 0x165667B19E3779F9u;

uint64_t RotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

uint64_t Round(uint64_t lane, uint64_t input) {
    return RotateLeft(lane + input * HASH_PRIME_2, 31) * HASH_PRIME_1;
}

void AddBlocks(uint64_t (&lanes)[4], const char *bytes, int64_t count) {
    for (int64_t at = 0; at < count; at += HASH_BLOCK) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            memcpy(&word, bytes + at + 8 * lane, sizeof word);
            lanes[lane] = Round(lanes[lane], word);
        }
    }
}

}  // namespace

IniTextHash::IniTextHash()
    : lanes_{HASH_PRIME_1 + HASH_PRIME_2, HASH_PRIME_2, 0, 0 - HASH_PRIME_1},
      pending_{},
      pending_count_(0),
      length_(0) {}

// Whole blocks go straight from the caller's bytes; only the bytes of a
// block that a piece leaves unfinished wait in pending_.
void IniTextHash::Add(const char *bytes, int64_t count) {
    length_ += count;
    if (pending_count_ > 0) {
        const int64_t taken = HASH_BLOCK - pending_count_ < count ? HASH_BLOCK - pending_count_ : count;
        memcpy(pending_ + pending_count_, bytes, static_cast<size_t>(taken));
        pending_count_ += taken;
        bytes += taken;
        count -= taken;
        if (pending_count_ < HASH_BLOCK) return;
        AddBlocks(lanes_, pending_, HASH_BLOCK);
        pending_count_ = 0;
    }
    const int64_t whole = count / HASH_BLOCK * HASH_BLOCK;
    AddBlocks(lanes_, bytes, whole);
    memcpy(pending_, bytes + whole, static_cast<size_t>(count - whole));
    pending_count_ = count - whole;
}

// A last block that the text does not fill is padded with zeros.
uint64_t IniTextHash::Finish() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    if (pending_count_ > 0) {
        char last[HASH_BLOCK] = {};
        memcpy(last, pending_, static_cast<size_t>(pending_count_));
        AddBlocks(lanes, last, HASH_BLOCK);
    }
    uint64_t value = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) +
                     RotateLeft(lanes[3], 18);
    value ^= static_cast<uint64_t>(length_) * HASH_PRIME_3;
    value ^= value >> 33;
    value *= HASH_PRIME_2;
    value ^= value >> 29;
    value *= HASH_PRIME_3;
    return value ^ (value >> 32);
}

}  // namespace kestrum::ini
