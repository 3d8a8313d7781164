// The vector path of each UTF-8/16 conversion: sixteen bytes at a time over
// ASCII and over two- and three-byte sequences, and the scalar step of
// utf_internal.h for everything else, so that every result is the scalar
// model's.
//
// Decoding terminated text classifies a block's bytes, checks that every
// continuation byte stands where a lead byte announced one and nowhere
// else, and decodes each unit at the last byte of its sequence by looking
// one and two bytes back. A sequence may run into the next block. Whatever
// the check refuses (a stray continuation, a lead byte of four bytes or
// more, a sequence cut short, a zero byte) is left to the step, with the
// units before it decoded. The counted decoder refuses nothing: every byte
// is a lead to it, so it follows its sequences from one to the next
// through a table, and decodes each unit at its first byte by looking one
// and two bytes on.
//
// Encoding computes each unit's bytes and place in the block's output in
// vectors, and takes ASCII in runs of four blocks.
//
// Outside ASCII, how long a block's output is depends on how many bytes
// each of its units or sequences takes. Where the machine has byte
// shuffles (chosen at run time on x86-64), the output is packed to the
// front of two vectors by shuffles looked up by those lengths, and stored
// straight into the destination, two blocks late (see HeldBack).
// Elsewhere it is put together with one store a unit or lane in a staging
// buffer that stays in the cache and may be written past its contents;
// only what it holds goes to the destination, in whole vectors.
// Either way the destination is never left written past the result, nor
// read.
#include "text/utf_vector.h"

#include "text/utf_internal.h"

#if KESTRUM_UTF_VECTOR

#include <stdint.h>
#include <string.h>

namespace kestrum::utf {
namespace vector {
namespace {

// The most a block of eight units takes in UTF-8, and the bytes of the
// word that each unit is stored as.
constexpr int64_t MAX_ENCODED_BLOCK = 3 * BLOCK_UNITS;
constexpr int64_t WORD_BYTES = 4;

constexpr uint32_t ALL_LANES = (1u << BLOCK_BYTES) - 1;

// Set bits in the low sixteen, without the population-count instruction
// that the base x86-64 instruction set lacks.
constexpr int CountBits(uint32_t bits) {
    bits = bits - ((bits >> 1) & 0x5555);
    bits = (bits & 0x3333) + ((bits >> 2) & 0x3333);
    bits = (bits + (bits >> 4)) & 0x0F0F;
    return static_cast<int>((bits + (bits >> 8)) & 0x1F);
}

// Keeps the compiler from reading a small array lane by lane out of the
// vector register it was stored from, which costs more than a load each.
inline void KeepInMemory(const void *at) { __asm__ volatile("" : : "r"(at) : "memory"); }

// Copies bytes exactly, never past them, and inline: a call of the C
// library's copy for the few bytes that end a short text costs as much as
// the conversion. Sixteen bytes at a time, the last copy overlapping the
// one before so that it ends at the last byte; fewer than sixteen in two
// overlapping copies (from the front and from the back) of the largest
// width that fits.
inline void CopyExactly(uint8_t *to, const uint8_t *from, int64_t bytes) {
    if (bytes >= BLOCK_BYTES) {
        // The barrier keeps the compiler from turning the loop into a call
        // of memcpy.
        for (int64_t k = 0; k + BLOCK_BYTES < bytes; k += BLOCK_BYTES) {
            Store(to + k, LoadBytes(from + k));
            KeepInMemory(to + k);
        }
        Store(to + bytes - BLOCK_BYTES, LoadBytes(from + bytes - BLOCK_BYTES));
        return;
    }
    const auto copy = [&](auto width) {
        memcpy(to, from, sizeof width);
        memcpy(to + bytes - sizeof width, from + bytes - sizeof width, sizeof width);
    };
    if (bytes >= 8) {
        copy(uint64_t{});
    } else if (bytes >= 4) {
        copy(uint32_t{});
    } else if (bytes >= 2) {
        copy(uint16_t{});
    } else if (bytes == 1) {
        *to = *from;
    }
}

// Output held back for the destination, which gets it in whole copies:
// when the next block might not fit, and from the last Flush(), which the
// owner calls once its run is over. The stores of a block may run up to
// SPARE elements past what it holds.
template <typename T, int64_t HELD, int64_t SPARE>
class Staging {
public:
    explicit Staging(T *out) : out_(out) {}
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // Where the next block's output goes, after a flush if fewer than
    // `most` elements are free.
    T *Next(int64_t most) {
        if (held_ + most > HELD) Flush();
        return elements_ + held_;
    }
    void Hold(int64_t count) { held_ += count; }

    // Copies what is held to the destination, exactly.
    void Flush() {
        CopyExactly(reinterpret_cast<uint8_t *>(out_), reinterpret_cast<const uint8_t *>(elements_),
                    held_ * static_cast<int64_t>(sizeof(T)));
        out_ += held_;
        held_ = 0;
    }

private:
    T *out_;
    int64_t held_ = 0;
    T elements_[HELD + SPARE];
};

// One block's output packed to the front of two vectors: `placed`
// elements in the first, `count` in both.
struct Packed {
    Bytes first, last;
    int64_t placed, count;
};

// Stores a packed block with two whole vectors, which may write up to a
// vector past its count.
template <typename T>
inline void StorePacked(T *out, const Packed &block) {
    Store(reinterpret_cast<uint8_t *>(out), block.first);
    Store(reinterpret_cast<uint8_t *>(out + block.placed), block.last);
}

// The buffer that the last blocks of a run are stored through: the two
// held and the one that ends the run. A block outputs at most sixteen
// units or twenty-four bytes, and its stores end at most sixteen units or
// thirty-two bytes after its start, so the three fit in 16 + 16 + 16 units
// or 24 + 24 + 32 bytes.
constexpr int64_t HELD_BYTES = 6 * BLOCK_BYTES;

// Packed output on its way to the destination, each block held back until
// two more are converted. A block's stores run past its output by at most
// eight units or sixteen bytes, and the two blocks after it output at least
// ten units (sixteen bytes end at least five) or sixteen bytes (eight units
// take at least eight): their stores, which come later, overwrite whatever
// the block wrote past its end, so the destination ends up exact. Only the
// blocks still held when the run ends, and the one that ends it, are
// stored exactly, through a buffer, by Finish(), which the owner calls
// once its run is over.
template <typename T>
class HeldBack {
public:
    explicit HeldBack(T *out) : out_(out) {}
    HeldBack(const HeldBack &) = delete;
    HeldBack &operator=(const HeldBack &) = delete;

    void Finish() {
        T buffer[HELD_BYTES / sizeof(T)];
        int64_t count = StoreHeld(buffer);
        StorePacked(buffer + count, last_);
        count += last_.count;
        CopyExactly(reinterpret_cast<uint8_t *>(out_), reinterpret_cast<const uint8_t *>(buffer),
                    count * static_cast<int64_t>(sizeof(T)));
    }

    void Push(const Packed &block) {
        if (held_ == 2) {
            StorePacked(out_, older_);
            out_ += older_.count;
        } else {
            ++held_;
        }
        older_ = newer_;
        newer_ = block;
    }
    // A block of a whole vector and more whose stores write its output
    // and nothing past it: it covers what the stores of the blocks held
    // run past, so they go first, straight to the destination, and it
    // after them.
    void PushWhole(const Packed &block) {
        out_ += StoreHeld(out_);
        held_ = 0;
        StorePacked(out_, block);
        out_ += block.count;
    }
    // The block that ends the run, stored only with the ones held.
    void PushLast(const Packed &block) { last_ = block; }

private:
    // Stores the blocks held, in order, from at on; how many elements
    // they output.
    int64_t StoreHeld(T *at) const {
        int64_t count = 0;
        if (held_ == 2) {
            StorePacked(at, older_);
            count = older_.count;
        }
        if (held_ >= 1) {
            StorePacked(at + count, newer_);
            count += newer_.count;
        }
        return count;
    }

    T *out_;
    int held_ = 0;
    Packed older_ = {}, newer_ = {}, last_ = {};
};

// The lanes of a block that the check refuses, and those where a unit
// ends, from the block's bytes and those one and two places back. A lead
// of four bytes or more (F0 and up) is refused, so the run stops at it;
// what it does to the classes of the lanes after it never matters, and
// here it expects continuations as a lead of three does.
struct BlockLanes {
    uint32_t refused;
    uint32_t ending;
};

BlockLanes ClassifyLanes(Bytes bytes, Bytes back1, Bytes back2) {
    const Bytes continuation = Equal(bytes & SplatBytes(0xC0), SplatBytes(CONTINUATION_MARK));
    const Bytes expected = AtLeast(back1, 0xC0) | AtLeast(back2, 0xE0);
    const Bytes refused = (continuation ^ expected) | AtLeast(bytes, 0xF0);
    // A lead, or the second byte of three, ends no unit.
    const Bytes unended = AtLeast(bytes, 0xC0) | AtLeast(back1, 0xE0);
    return {TopBits(refused), ~TopBits(unended) & ALL_LANES};
}

// The units that end at each lane, low and high bytes apart, from the
// block's bytes and those one and two places back: ASCII as it stands, a
// continuation byte with the bits of the one or two before it.
void UnitsEndingAt(Bytes bytes, Bytes back1, Bytes back2, Bytes &low, Bytes &high) {
    const Bytes marks = SplatBytes(0xC0), mark = SplatBytes(CONTINUATION_MARK);
    const Bytes continuation = Equal(bytes & marks, mark);
    // Third bytes of three: the byte before is a continuation too.
    const Bytes third = Equal(back1 & marks, mark);
    // A continuation byte loses its mark and takes the low two bits of
    // the byte before as its top two.
    low = bytes ^ (continuation & (mark ^ (ShiftLeft<6>(back1))));
    // The high byte takes bits 2 to 5 of the byte before, and for a third
    // byte the lead's four bits above them. A lead of two (110xxxxx) has
    // bit 5 clear, so the one four-bit mask serves a lead and a
    // continuation alike.
    high = continuation & ((ShiftRight<2>(back1) & SplatBytes(0x0F)) | (third & ShiftLeft<4>(back2)));
}

// Stores the units that end at the lanes in ends, in order, from out on,
// and returns how many there are. Every lane stores, not only the ending
// ones, so that no store waits on another: a lane's slot is the number of
// units ending before it, so the lanes of one sequence share a slot and
// the last of them, which holds the unit, stores there last. The lanes
// after the last unit write the slot after it.
int64_t Scatter(MWChar *out, uint32_t ends, Bytes low, Bytes high) {
    const Bytes zero = SplatBytes(0);
    const Bytes ones = Lanes(ends) & SplatBytes(1);
    Bytes sums = ones + Back<1>(zero, ones);
    sums = sums + Back<2>(zero, sums);
    sums = sums + Back<4>(zero, sums);
    sums = sums + Back<8>(zero, sums);
    uint8_t slots[BLOCK_BYTES];
    MWChar values[BLOCK_BYTES];
    Store(slots, sums - ones);
    StoreUnits(values, low, high);
    KeepInMemory(slots);
#pragma GCC unroll 16
    for (int k = 0; k < BLOCK_BYTES; ++k) out[slots[k]] = values[k];
    return slots[BLOCK_BYTES - 1] + (ends >> (BLOCK_BYTES - 1));
}

// Shuffles that pack lanes to the front of a vector, zeros after them.
struct PackTable {
    uint8_t indices[256][BLOCK_BYTES];
    uint8_t lengths[256];
};

// Two vectors packed by the table's entries for them.
KESTRUM_UTF_SHUFFLES inline Packed PackBy(const PackTable &table, Bytes first, uint32_t first_mask,
                                          Bytes last, uint32_t last_mask) {
    const int64_t placed = table.lengths[first_mask];
    return {Shuffle(first, LoadBytes(table.indices[first_mask])),
            Shuffle(last, LoadBytes(table.indices[last_mask])), placed, placed + table.lengths[last_mask]};
}

// Indexed by a mask of eight unit lanes: the shuffle that packs the units
// (byte pairs) of the lanes in the mask to the front.
constexpr PackTable PackUnitsTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int lane = 0; lane < BLOCK_UNITS; ++lane) {
            if ((mask >> lane & 1) == 0) continue;
            table.indices[mask][at++] = static_cast<uint8_t>(2 * lane);
            table.indices[mask][at++] = static_cast<uint8_t>(2 * lane + 1);
        }
        table.lengths[mask] = static_cast<uint8_t>(at / 2);
        while (at < BLOCK_BYTES) table.indices[mask][at++] = 0x80;
    }
    return table;
}
alignas(BLOCK_BYTES) constexpr PackTable PACK_UNITS = PackUnitsTable();

// Where decoded units go. Each kind takes a block of ASCII whole, or the
// units of the lanes in `ending`, low and high bytes apart; the block
// marked last ends the run. Finish() writes what is still held and must
// end every run.
//
// Counting only.
class CountedUnits {
public:
    static constexpr bool WRITES = false;
    explicit CountedUnits(MWChar *) {}
    void Ascii(Bytes) {}
    int64_t Take(uint32_t ending, Bytes, Bytes, bool) { return CountBits(ending); }
    void Finish() {}
};

// Into a staging buffer, a lane at a time.
class ScatteredUnits {
public:
    static constexpr bool WRITES = true;
    explicit ScatteredUnits(MWChar *out) : staging_(out) {}
    void Ascii(Bytes bytes) {
        StoreUnits(staging_.Next(BLOCK_BYTES), bytes, SplatBytes(0));
        staging_.Hold(BLOCK_BYTES);
    }
    int64_t Take(uint32_t ending, Bytes low, Bytes high, bool) {
        MWChar *const at = staging_.Next(BLOCK_BYTES);
        int64_t found = BLOCK_BYTES;
        if (ending == ALL_LANES) {
            StoreUnits(at, low, high);
        } else {
            found = Scatter(at, ending, low, high);
        }
        staging_.Hold(found);
        return found;
    }
    void Finish() { staging_.Flush(); }

private:
    // Eight blocks of units; a block's last lanes may store one slot past.
    Staging<MWChar, 8 * BLOCK_BYTES, 1> staging_;
};

// Packed by shuffles, and held back.
class PackedUnits {
public:
    static constexpr bool WRITES = true;
    explicit PackedUnits(MWChar *out) : held_(out) {}
    void Ascii(Bytes bytes) {
        const Bytes zero = SplatBytes(0);
        held_.PushWhole({FirstUnits(bytes, zero), LastUnits(bytes, zero), BLOCK_UNITS, BLOCK_BYTES});
    }
    KESTRUM_UTF_SHUFFLES int64_t Take(uint32_t ending, Bytes low, Bytes high, bool last) {
        const Packed block = PackBy(PACK_UNITS, FirstUnits(low, high), ending & 0xFF, LastUnits(low, high),
                                    ending >> BLOCK_UNITS);
        if (last) {
            held_.PushLast(block);
        } else {
            held_.Push(block);
        }
        return block.count;
    }
    void Finish() { held_.Finish(); }

private:
    HeldBack<MWChar> held_;
};

// A run of blocks of terminated text decoded into output: the units so
// far, the end of the last sequence decoded, and whether the block before
// left a sequence to finish.
template <typename Output>
struct DecodeRun {
    Output &output;
    int64_t &units;
    const uint8_t *decoded;
    bool open;

    // Decodes the live lanes of the block at `block`, whose bytes are
    // given with those one and two places back; false when something in
    // it ends the run.
    bool Block(const uint8_t *block, Bytes bytes, Bytes back1, Bytes back2, uint32_t live) {
        const uint32_t zeros = TopBits(Equal(bytes, SplatBytes(0))) & live;
        // ASCII throughout, all live, with no terminator and no sequence
        // left open by the block before: the bytes are the units.
        if ((TopBits(bytes) | zeros | (live ^ ALL_LANES) | static_cast<uint32_t>(open)) == 0) {
            output.Ascii(bytes);
            units += BLOCK_BYTES;
            decoded = block + BLOCK_BYTES;
            return true;
        }
        const BlockLanes lanes = ClassifyLanes(bytes, back1, back2);
        const uint32_t refused = (lanes.refused | zeros) & live;
        const int stop = __builtin_ctz(refused | (1u << BLOCK_BYTES));
        const uint32_t ending = lanes.ending & live & ((1u << stop) - 1);
        Bytes low, high;
        UnitsEndingAt(bytes, back1, back2, low, high);
        units += output.Take(ending, low, high, stop < BLOCK_BYTES);
        if (ending != 0) decoded = block + (31 - __builtin_clz(ending)) + 1;
        open = (ending >> (BLOCK_BYTES - 1)) == 0;
        return stop == BLOCK_BYTES;
    }
};

// Decodes whole sequences from lane `first` of block on, block after block
// while admit(block) lets the next one in, into output, and adds to
// units. Returns the end of the last sequence decoded. A block with
// anything the check refuses is decoded up to the sequence before it and
// ends the run; a zero byte is refused, so no block after the
// terminator's is read.
template <typename Output, typename Admit>
const uint8_t *DecodeBlocks(const uint8_t *block, int first, Output &output, int64_t &units, Admit admit) {
    DecodeRun<Output> run = {output, units, block + first, false};
    if (!admit(block)) return run.decoded;
    // The first block looks back at nothing, and its lanes before `first`
    // are behind the cursor: they read as zeros, which begin no sequence,
    // and as no terminator, since they are not live.
    const Bytes zero = SplatBytes(0);
    const uint32_t live = ALL_LANES & (ALL_LANES << first);
    const Bytes bytes = AndNot(LoadAlignedBytes(block), Lanes(ALL_LANES ^ live));
    if (!run.Block(block, bytes, Back<1>(zero, bytes), Back<2>(zero, bytes), live)) return run.decoded;
    // The blocks after it get the bytes one and two places back from
    // unaligned loads that reach into the block before. Those two bytes
    // must be the text's own; when the text begins at the last lane, the
    // one two back is not, so the run ends after the first block and the
    // step goes on.
    for (block += BLOCK_BYTES; first < BLOCK_BYTES - 1 && admit(block); block += BLOCK_BYTES) {
        if (!run.Block(block, LoadAlignedBytes(block), LoadBack(block - 1), LoadBack(block - 2), ALL_LANES))
            break;
    }
    return run.decoded;
}

// The counted decoder takes every byte as the lead of as many bytes as its
// top bits announce, so its sequences start wherever the one before ends,
// whatever the bytes: the lanes of a block where they start follow from
// where its first one does. A table walks that chain a group of four bytes
// at a time. It is indexed by the group's lengths: bit k is set when byte
// k announces two bytes or more, bit 4 + k when it announces three. An
// entry has a sixteen-bit field for each lane (0 to 2) at which the chain
// may enter the group, holding the lanes where sequences start (bits 0 to
// 3) and, times sixteen, the lane of the next group at which the chain
// enters it (bits 4 and 5). Times sixteen is the shift that picks the next
// group's field, so each step of the walk, which every group waits for,
// is just a shift and a mask.
constexpr int GROUP_BYTES = 4;
constexpr int ENTRY_BITS = 16;
constexpr uint64_t STARTS_OF_ENTRY = 0x0F;
constexpr uint64_t NEXT_OF_ENTRY = 0x30;

struct ChainTable {
    uint64_t entries[256];
};

constexpr ChainTable ChainTableOf() {
    ChainTable table{};
    for (uint32_t lengths = 0; lengths < 256; ++lengths) {
        for (uint32_t entry = 0; entry < 3; ++entry) {
            uint64_t starts = 0, at = entry;
            for (; at < GROUP_BYTES; at += 1 + (lengths >> at & 1) + (lengths >> (at + GROUP_BYTES) & 1))
                starts |= 1u << at;
            table.entries[lengths] |= (starts | (at - GROUP_BYTES) * ENTRY_BITS) << (ENTRY_BITS * entry);
        }
    }
    return table;
}
alignas(64) constexpr ChainTable CHAIN = ChainTableOf();

// The lengths of a block's four groups, a byte each, in the chain table's
// layout, from its bytes and the mask of its lanes that announce three
// bytes. Interleaving the two four lanes at a time puts each group's four
// top bits (two bytes or more) next to its four lanes of the mask, so that
// one top-bit gather gives each group's index as a byte.
inline uint32_t GroupLengths(Bytes bytes, Bytes three) {
    return TopBits(FirstWordPairs(bytes, three)) | TopBits(LastWordPairs(bytes, three)) << BLOCK_BYTES;
}

// The lanes of a block where sequences start, from the lane where the first
// one does, which becomes that of the next block.
inline uint32_t ChainStarts(uint32_t lengths, uint32_t &entry) {
    uint32_t starts = 0;
    uint64_t shift = entry * ENTRY_BITS;
#pragma GCC unroll 4
    for (int group = 0; group < BLOCK_BYTES; group += GROUP_BYTES) {
        const uint64_t found = CHAIN.entries[lengths >> (2 * group) & 0xFF] >> shift;
        starts |= static_cast<uint32_t>(found & STARTS_OF_ENTRY) << group;
        shift = found & NEXT_OF_ENTRY;
    }
    entry = static_cast<uint32_t>(shift / ENTRY_BITS);
    return starts;
}

// The unit of a sequence starting at each lane, low and high bytes apart,
// from the block's bytes and those one and two places on, by the lanes
// that announce two bytes or more and three.
void UnitsStartingAt(Bytes bytes, Bytes next1, Bytes next2, Bytes longer, Bytes three, Bytes &low,
                     Bytes &high) {
    const Bytes bits = SplatBytes(CONTINUATION_BITS);
    // The low byte: the last byte's six bits, with the two low bits of the
    // byte before above them.
    const Bytes two_low = (next1 & bits) | ShiftLeft<6>(bytes);
    const Bytes three_low = (next2 & bits) | ShiftLeft<6>(next1);
    low = Select(three, three_low, Select(longer, two_low, bytes));
    const Bytes two_high = ShiftRight<2>(bytes) & SplatBytes(0x07);
    const Bytes three_high = ShiftLeft<4>(bytes) | (ShiftRight<2>(next1) & SplatBytes(0x0F));
    high = Select(three, three_high, longer & two_high);
}

// Lanes announcing three bytes: bits 7 and 5 set.
inline Bytes ThreeByteLeads(Bytes bytes) {
    const Bytes marks = SplatBytes(0xA0);
    return Equal(bytes & marks, marks);
}

// Counted text decoded block by block into output, with the lane of the
// next block at which the chain enters it. A block's last sequence may
// take the two bytes after it, which the caller keeps within the count.
template <typename Output>
struct WidenRun {
    Output &output;
    uint32_t entry;

    // The lanes where sequences start, or all for a block of ASCII.
    uint32_t Starts(Bytes bytes, Bytes &three) {
        const uint32_t longer = TopBits(bytes);
        if ((longer | entry) == 0) return ALL_LANES;
        three = ThreeByteLeads(bytes);
        return ChainStarts(GroupLengths(bytes, three), entry);
    }
    // The units of the sequences starting at the lanes in `taken`.
    int64_t Take(const uint8_t *block, Bytes bytes, Bytes three, uint32_t taken) {
        Bytes low, high;
        UnitsStartingAt(bytes, LoadBytes(block + 1), LoadBytes(block + 2), AtLeast(bytes, 0x80), three, low,
                        high);
        return output.Take(taken, low, high, false);
    }
};

// Block after block while the count holds the block and the two bytes
// that its last sequence may take past it, and while the capacity holds
// sixteen more units, the most a block can add (one a byte).
template <typename Output>
void WidenBlocks(WidenCursor &c, MWChar *out, int64_t capacity) {
    const int64_t room = capacity - c.written - BLOCK_BYTES;
    const int64_t whole = c.end - c.in - BLOCK_BYTES - 2;
    const int64_t last = room < whole ? room : whole;
    if (last < 0) return;
    Output output(out + c.written);
    WidenRun<Output> run = {output, 0};
    int64_t written = c.written, at = 0;
    for (; at <= last; at += BLOCK_BYTES) {
        const uint8_t *const block = c.in + at;
        const Bytes bytes = LoadBytes(block);
        Bytes three;
        const uint32_t starts = run.Starts(bytes, three);
        if (starts == ALL_LANES && run.entry == 0 && TopBits(bytes) == 0) {
            output.Ascii(bytes);
            written += BLOCK_BYTES;
        } else {
            written += run.Take(block, bytes, three, starts);
        }
    }
    c.in += at + run.entry;
    c.written = written;
    output.Finish();
}

// A block adds at most sixteen units (one a byte), and the total must stay
// below limit - 1 to leave room for the terminator, so a block is let in
// only while the bytes before it, which bound the units so far, and
// sixteen more stay within that.
template <typename Output>
void DecodeTerminatedBlocks(DecodeCursor &c, MWChar *out, int64_t limit) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(c.in) % BLOCK_BYTES;
    const uint8_t *const start = c.in;
    const int64_t room = limit - 1 - c.total - BLOCK_BYTES;
    Output output(out == nullptr ? nullptr : out + c.total);
    c.in = DecodeBlocks(c.in - offset, static_cast<int>(offset), output, c.total,
                        [=](const uint8_t *block) { return block - start <= room; });
    output.Finish();
}

// Units of one byte: 0x0001 to 0x007F.
Units OneByteUnits(Units units) {
    const Units zero = SplatUnits(0);
    return AndNot(Equal(units & SplatUnits(0xFF80), zero), Equal(units, zero));
}

Units BelowThreeByteUnits(Units units) { return Equal(units & SplatUnits(0xF800), SplatUnits(0)); }

// Each unit's length is 3 plus its two masks, whose set lanes are -1: 1
// for a unit of one byte, 2 of two, 3 of three. Returns the block's total;
// with starts, also where each unit's bytes start (the lengths before it).
uint16_t EncodedLengths(Units one, Units below_three, Units *starts) {
    const Units lengths = SplatUnits(3) + one + below_three;
    Units sums = lengths + LanesUp<1>(lengths);
    sums = sums + LanesUp<2>(sums);
    sums = sums + LanesUp<4>(sums);
    if (starts != nullptr) *starts = sums - lengths;
    return Lane<BLOCK_UNITS - 1>(sums);
}

// The UTF-8 forms of eight units, a word each: the first two bytes of
// each in firsts, the third in thirds.
struct Forms {
    Units one, below_three, firsts, thirds;
};

Forms FormsOf(Units units) {
    const Units one = OneByteUnits(units);
    const Units below_three = BelowThreeByteUnits(units);
    const Units low_continuation = (units & SplatUnits(CONTINUATION_BITS)) | SplatUnits(CONTINUATION_MARK);
    const Units mid_continuation =
        (ShiftRight<6>(units) & SplatUnits(CONTINUATION_BITS)) | SplatUnits(CONTINUATION_MARK);
    // The first two bytes of a two- and a three-byte form; a unit 0 takes
    // the two-byte one, C0 80.
    const Units two = (ShiftRight<6>(units) | SplatUnits(0xC0)) | ShiftLeft<8>(low_continuation);
    const Units three = (ShiftRight<12>(units) | SplatUnits(0xE0)) | ShiftLeft<8>(mid_continuation);
    return {one, below_three, Select(one, units, Select(below_three, two, three)),
            AndNot(low_continuation, below_three)};
}

int64_t CountEncoded(Units units) {
    return EncodedLengths(OneByteUnits(units), BelowThreeByteUnits(units), nullptr);
}

// By the lanes of four units whose forms are longer than one byte (bits 0
// to 3) and three bytes (bits 4 to 7): the bytes of those forms, from words
// of four bytes a unit.
constexpr PackTable PackFormsTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int unit = 0; unit < 4; ++unit) {
            const int length = 1 + (mask >> unit & 1) + (mask >> (unit + 4) & 1);
            for (int k = 0; k < length; ++k)
                table.indices[mask][at++] = static_cast<uint8_t>(WORD_BYTES * unit + k);
        }
        table.lengths[mask] = static_cast<uint8_t>(at);
        while (at < BLOCK_BYTES) table.indices[mask][at++] = 0x80;
    }
    return table;
}
alignas(BLOCK_BYTES) constexpr PackTable PACK_FORMS = PackFormsTable();

// The bytes of the forms of a block's first `lanes` units.
int64_t PrefixLength(Units units, int lanes) {
    const uint32_t longer = ~LaneBits(OneByteUnits(units), BelowThreeByteUnits(units));
    const uint32_t first = (1u << lanes) - 1;
    return lanes + CountBits(longer & first) + CountBits(longer >> BLOCK_UNITS & first);
}

// Where encoded bytes go; each kind takes a block of eight units, or its
// first units as the last block of the run, and gives the length of their
// forms. Finish() writes what is still held and must end every run.
//
// Counting only.
class CountedBytes {
public:
    static constexpr bool WRITES = false;
    explicit CountedBytes(uint8_t *) {}
    int64_t Take(Units units) { return CountEncoded(units); }
    int64_t TakeFirst(Units units, int lanes) { return PrefixLength(units, lanes); }
    int64_t TakeLatin(Units units) { return Take(units); }
    void Ascii(Bytes, Bytes) {}
    void Finish() {}
};

// Into a staging buffer: each unit's form is stored as a whole four-byte
// word at its place, and the next unit's word overwrites its spare bytes.
class WordBytes {
public:
    static constexpr bool WRITES = true;
    explicit WordBytes(uint8_t *out) : staging_(out) {}
    int64_t Take(Units units) {
        const int64_t length = Stage(units);
        staging_.Hold(length);
        return length;
    }
    int64_t TakeLatin(Units units) { return Take(units); }
    int64_t TakeFirst(Units units, int lanes) {
        Stage(units);
        const int64_t length = PrefixLength(units, lanes);
        staging_.Hold(length);
        return length;
    }
    void Ascii(Bytes first, Bytes last) {
        uint8_t *const out = staging_.Next(2 * BLOCK_BYTES);
        Store(out, first);
        Store(out + BLOCK_BYTES, last);
        staging_.Hold(2 * BLOCK_BYTES);
    }
    void Finish() { staging_.Flush(); }

private:
    // Puts the forms in the staging buffer, not yet held; their length.
    int64_t Stage(Units units) {
        uint8_t *const out = staging_.Next(MAX_ENCODED_BLOCK);
        const Units one = OneByteUnits(units);
        if (All(one)) {
            StoreLowBytes(out, units);
            return BLOCK_UNITS;
        }
        const Forms forms = FormsOf(units);
        uint32_t words[BLOCK_UNITS];
        StoreWords(words, forms.firsts, forms.thirds);
        Units starts;
        const int64_t length = EncodedLengths(forms.one, forms.below_three, &starts);
        uint16_t at[BLOCK_UNITS];
        Store(at, starts);
        KeepInMemory(at);
        for (int k = 0; k < BLOCK_UNITS; ++k) memcpy(out + at[k], &words[k], WORD_BYTES);
        return length;
    }

    // Eight blocks of bytes at the most; the last word runs three bytes
    // past the form.
    Staging<uint8_t, 8 * MAX_ENCODED_BLOCK, WORD_BYTES - 1> staging_;
};

// By the lanes of eight units whose forms take two bytes: the bytes of
// those forms, from words of two bytes a unit.
constexpr PackTable PackPairsTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        int at = 0;
        for (int unit = 0; unit < BLOCK_UNITS; ++unit) {
            for (int k = 0; k <= (mask >> unit & 1); ++k)
                table.indices[mask][at++] = static_cast<uint8_t>(2 * unit + k);
        }
        table.lengths[mask] = static_cast<uint8_t>(at);
        while (at < BLOCK_BYTES) table.indices[mask][at++] = 0x80;
    }
    return table;
}
alignas(BLOCK_BYTES) constexpr PackTable PACK_PAIRS = PackPairsTable();

// Packed by shuffles, and held back.
class PackedBytes {
public:
    static constexpr bool WRITES = true;
    explicit PackedBytes(uint8_t *out) : held_(out) {}
    KESTRUM_UTF_SHUFFLES int64_t Take(Units units) {
        const Packed block = Pack(units);
        held_.Push(block);
        return block.count;
    }
    KESTRUM_UTF_SHUFFLES int64_t TakeLatin(Units units) {
        const Packed block = PackLatin(units);
        held_.Push(block);
        return block.count;
    }
    // Stored exactly, through a buffer, so the stores may run past the
    // first units' forms.
    KESTRUM_UTF_SHUFFLES int64_t TakeFirst(Units units, int lanes) {
        Packed block = Pack(units);
        block.count = PrefixLength(units, lanes);
        held_.PushLast(block);
        return block.count;
    }
    void Ascii(Bytes first, Bytes last) { held_.PushWhole({first, last, BLOCK_BYTES, 2 * BLOCK_BYTES}); }
    void Finish() { held_.Finish(); }

private:
    KESTRUM_UTF_SHUFFLES static Packed Pack(Units units) {
        if (All(OneByteUnits(units))) {
            const Bytes bytes = LowBytes(units);
            return {bytes, bytes, BLOCK_UNITS, BLOCK_UNITS};
        }
        const Forms forms = FormsOf(units);
        // Longer than one byte in bits 0 to 7, three bytes in bits 8 to 15,
        // regrouped below into the table's index for each four units.
        const uint32_t longer = ~LaneBits(forms.one, forms.below_three);
        const uint32_t first = (longer & 0x0F) | (longer >> 4 & 0xF0);
        const uint32_t second = (longer >> 4 & 0x0F) | (longer >> 8 & 0xF0);
        return PackBy(PACK_FORMS, FirstWords(forms.firsts, forms.thirds), first,
                      LastWords(forms.firsts, forms.thirds), second);
    }
    // Units below 0x800, whose forms of one or two bytes fit one vector.
    KESTRUM_UTF_SHUFFLES static Packed PackLatin(Units units) {
        const Units one = OneByteUnits(units);
        const Units low_continuation =
            (units & SplatUnits(CONTINUATION_BITS)) | SplatUnits(CONTINUATION_MARK);
        const Units two = ShiftRight<6>(units) | SplatUnits(0xC0) | ShiftLeft<8>(low_continuation);
        const uint32_t longer = ~LaneBits(one, one) & 0xFF;
        const int64_t count = PACK_PAIRS.lengths[longer];
        const Bytes forms = Shuffle(AsBytes(Select(one, units, two)), LoadBytes(PACK_PAIRS.indices[longer]));
        return {forms, SplatBytes(0), count, count};
    }

    HeldBack<uint8_t> held_;
};

// ASCII comes in runs: four blocks at a time, the most that stays within
// a line of the cache (and so a page) when it is aligned to one.
constexpr int64_t RUN_UNITS = 4 * BLOCK_UNITS;
constexpr uintptr_t RUN_ALIGNMENT = RUN_UNITS * sizeof(MWChar);

// A block on its own, where runs do not fit: at the ends of a text, and
// all of a short one.
template <typename Output>
int64_t TakeBlock(Output &output, Units units) {
    return All(BelowThreeByteUnits(units)) ? output.TakeLatin(units) : output.Take(units);
}

// Four blocks into output, as one run of ASCII if they are; the bytes
// written. The caller makes sure the longest output of four blocks fits.
// Latin text, without forms of three bytes, is told from other text four
// blocks at a time, since deciding a block at a time mispredicts too often
// in mixed text. Each test starts from the OR of all four blocks, which
// settles most text with one check.
template <typename Output>
int64_t TakeRun(Output &output, const Units (&units)[4]) {
    const Units any = units[0] | units[1] | units[2] | units[3];
    const Units zero = SplatUnits(0);
    if (All(BelowThreeByteUnits(any))) {
        // A 0 unit takes two bytes, so it is not ASCII here: 0 - 1 wraps
        // round to 0xFFFF, which the 0xFF80 mask catches.
        const Units one = SplatUnits(1);
        const Units before = (units[0] - one) | (units[1] - one) | (units[2] - one) | (units[3] - one);
        if (All(Equal((any | before) & SplatUnits(0xFF80), zero))) {
            output.Ascii(LowBytes(units[0], units[1]), LowBytes(units[2], units[3]));
            return RUN_UNITS;
        }
        int64_t written = 0;
        for (const Units &block : units) written += output.TakeLatin(block);
        return written;
    }
    int64_t written = 0;
    for (const Units &block : units) written += output.Take(block);
    return written;
}

// A block is taken only while its longest output still leaves room for
// the terminator, so every unit of it fits. Only the count and the
// capacity stop the blocks, so the step takes the rest.
template <typename Output>
void NarrowBlocks(NarrowCursor &c, uint8_t *out, int64_t capacity) {
    Output output(out + c.written);
    while (c.end - c.in >= RUN_UNITS && capacity - c.written > 4 * MAX_ENCODED_BLOCK) {
        const Units units[4] = {LoadUnits(c.in), LoadUnits(c.in + BLOCK_UNITS),
                                LoadUnits(c.in + 2 * BLOCK_UNITS), LoadUnits(c.in + 3 * BLOCK_UNITS)};
        c.written += TakeRun(output, units);
        c.in += RUN_UNITS;
    }
    while (c.end - c.in >= BLOCK_UNITS && capacity - c.written > MAX_ENCODED_BLOCK) {
        c.written += TakeBlock(output, LoadUnits(c.in));
        c.in += BLOCK_UNITS;
    }
    output.Finish();
}

// Whole aligned blocks only, so that no load reaches a page past the
// terminator's: text that starts unaligned is left to the step, a unit at
// a time, up to its first aligned unit. The block with the terminator ends
// the run with the units before it, and the step takes the terminator. A
// block is taken only while the total is more than a block's longest
// output below the limit, so the total stays below it.
template <typename Output>
void EncodeTerminatedBlocks(EncodeCursor &c, uint8_t *out, int64_t limit) {
    if (reinterpret_cast<uintptr_t>(c.in) % BLOCK_BYTES != 0) return;
    Output output(out == nullptr ? nullptr : out + c.total);
    const Units zero = SplatUnits(0);
    while (limit - c.total > MAX_ENCODED_BLOCK) {
        if (reinterpret_cast<uintptr_t>(c.in) % RUN_ALIGNMENT == 0 &&
            limit - c.total > 4 * MAX_ENCODED_BLOCK) {
            const Units units[4] = {LoadAlignedUnits(c.in), LoadAlignedUnits(c.in + BLOCK_UNITS),
                                    LoadAlignedUnits(c.in + 2 * BLOCK_UNITS),
                                    LoadAlignedUnits(c.in + 3 * BLOCK_UNITS)};
            const Units zeros =
                Equal(units[0], zero) | Equal(units[1], zero) | Equal(units[2], zero) | Equal(units[3], zero);
            if (!Any(zeros)) {
                c.total += TakeRun(output, units);
                c.in += RUN_UNITS;
                continue;
            }
        }
        const Units units = LoadAlignedUnits(c.in);
        const uint32_t zeros = LaneBits(Equal(units, zero), zero) & 0xFF;
        if (zeros != 0) {
            // The units before the terminator end the run.
            const int lanes = __builtin_ctz(zeros);
            if (lanes > 0) c.total += output.TakeFirst(units, lanes);
            c.in += lanes;
            break;
        }
        c.total += TakeBlock(output, units);
        c.in += BLOCK_UNITS;
    }
    output.Finish();
}

template <typename Output>
int64_t EncodeVector(const MWChar *in, uint8_t *out, int64_t limit) {
    EncodeCursor c{in, 0};
    do EncodeTerminatedBlocks<Output>(c, out, limit);
    while (EncodeStep<Output::WRITES>(c, out, limit));
    return c.total;
}

template <typename Output>
int64_t DecodeVector(const uint8_t *in, MWChar *out, int64_t limit) {
    DecodeCursor c{in, 0};
    do DecodeTerminatedBlocks<Output>(c, out, limit);
    while (DecodeStep<Output::WRITES>(c, out, limit));
    return c.total;
}

// Nothing stops the blocks but the count and the capacity, so the step
// takes the rest.
template <typename Output>
int64_t WidenVector(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    WidenCursor c{in, in + count, 0};
    WidenBlocks<Output>(c, out, capacity);
    while (WidenStep(c, out, capacity)) {
    }
    return c.written;
}

template <typename Output>
int64_t NarrowVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    NarrowCursor c{in, in + count, 0};
    NarrowBlocks<Output>(c, out, capacity);
    while (NarrowStep(c, out, capacity)) {
    }
    out[c.written] = 0;
    return c.written;
}

// A null destination only counts, through the same blocks.
template <typename Writing>
int64_t EncodeOrCount(const MWChar *in, uint8_t *out, int64_t limit) {
    return out == nullptr ? EncodeVector<CountedBytes>(in, nullptr, limit)
                          : EncodeVector<Writing>(in, out, limit);
}

template <typename Writing>
int64_t DecodeOrCount(const uint8_t *in, MWChar *out, int64_t limit) {
    return out == nullptr ? DecodeVector<CountedUnits>(in, nullptr, limit)
                          : DecodeVector<Writing>(in, out, limit);
}

// The entry points of the shuffled forms. Each is compiled whole for its
// instruction set (flatten inlines everything it calls), so that the
// shuffles and the rest of each loop are compiled for it too.
#define KESTRUM_UTF_SHUFFLED KESTRUM_UTF_SHUFFLES __attribute__((flatten))

#if defined(__x86_64__) || defined(__i386__)
// The same sixteen-byte blocks compiled for AVX2 and the bit instructions
// that come with it: three-operand forms drop the register copies of the
// two-operand ones, and the lane masks take single bit instructions.
#define KESTRUM_UTF_WIDE_SET "avx2,bmi,bmi2,popcnt"
#define KESTRUM_UTF_WIDE     __attribute__((target(KESTRUM_UTF_WIDE_SET), flatten))
#endif

// One line each, kept from the formatter, so that the forms and the
// conversions read as a table.
// clang-format off
KESTRUM_UTF_SHUFFLED int64_t WidenShuffled(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) { return WidenVector<PackedUnits>(in, count, out, capacity); }
KESTRUM_UTF_SHUFFLED int64_t NarrowShuffled(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) { return NarrowVector<PackedBytes>(in, count, out, capacity); }
KESTRUM_UTF_SHUFFLED int64_t EncodeShuffled(const MWChar *in, uint8_t *out, int64_t limit) { return EncodeOrCount<PackedBytes>(in, out, limit); }
KESTRUM_UTF_SHUFFLED int64_t DecodeShuffled(const uint8_t *in, MWChar *out, int64_t limit) { return DecodeOrCount<PackedUnits>(in, out, limit); }
#if defined(__x86_64__) || defined(__i386__)
KESTRUM_UTF_WIDE int64_t WidenWide(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) { return WidenVector<PackedUnits>(in, count, out, capacity); }
KESTRUM_UTF_WIDE int64_t NarrowWide(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) { return NarrowVector<PackedBytes>(in, count, out, capacity); }
KESTRUM_UTF_WIDE int64_t EncodeWide(const MWChar *in, uint8_t *out, int64_t limit) { return EncodeOrCount<PackedBytes>(in, out, limit); }
KESTRUM_UTF_WIDE int64_t DecodeWide(const uint8_t *in, MWChar *out, int64_t limit) { return DecodeOrCount<PackedUnits>(in, out, limit); }
#endif
// clang-format on

}  // namespace
}  // namespace vector

VectorPath MachineVectorPath() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt"))
        return VectorPath::WIDE;
    return __builtin_cpu_supports("ssse3") ? VectorPath::SHUFFLED : VectorPath::PLAIN;
#else
    return VectorPath::SHUFFLED;
#endif
}

// Only x86-64 has a wide form; elsewhere every path but PLAIN runs the
// shuffled one.
int64_t WidenCountedVectorOn(VectorPath path, const uint8_t *in, int64_t count, MWChar *out,
                             int64_t capacity) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == VectorPath::WIDE) return vector::WidenWide(in, count, out, capacity);
#endif
    if (path != VectorPath::PLAIN) return vector::WidenShuffled(in, count, out, capacity);
    return vector::WidenVector<vector::ScatteredUnits>(in, count, out, capacity);
}

int64_t NarrowCountedVectorOn(VectorPath path, const MWChar *in, int64_t count, uint8_t *out,
                              int64_t capacity) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == VectorPath::WIDE) return vector::NarrowWide(in, count, out, capacity);
#endif
    if (path != VectorPath::PLAIN) return vector::NarrowShuffled(in, count, out, capacity);
    return vector::NarrowVector<vector::WordBytes>(in, count, out, capacity);
}

int64_t EncodeTerminatedVectorOn(VectorPath path, const MWChar *in, uint8_t *out, int64_t limit) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == VectorPath::WIDE) return vector::EncodeWide(in, out, limit);
#endif
    if (path != VectorPath::PLAIN) return vector::EncodeShuffled(in, out, limit);
    return vector::EncodeOrCount<vector::WordBytes>(in, out, limit);
}

int64_t DecodeTerminatedVectorOn(VectorPath path, const uint8_t *in, MWChar *out, int64_t limit) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == VectorPath::WIDE) return vector::DecodeWide(in, out, limit);
#endif
    if (path != VectorPath::PLAIN) return vector::DecodeShuffled(in, out, limit);
    return vector::DecodeOrCount<vector::ScatteredUnits>(in, out, limit);
}

}  // namespace kestrum::utf

#else  // no vector unit: the scalar model serves

namespace kestrum::utf {

VectorPath MachineVectorPath() { return VectorPath::PLAIN; }

int64_t WidenCountedVectorOn(VectorPath, const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    return WidenCountedScalar(in, count, out, capacity);
}

int64_t NarrowCountedVectorOn(VectorPath, const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    return NarrowCountedScalar(in, count, out, capacity);
}

int64_t EncodeTerminatedVectorOn(VectorPath, const MWChar *in, uint8_t *out, int64_t limit) {
    return EncodeTerminatedScalar(in, out, limit);
}

int64_t DecodeTerminatedVectorOn(VectorPath, const uint8_t *in, MWChar *out, int64_t limit) {
    return DecodeTerminatedScalar(in, out, limit);
}

}  // namespace kestrum::utf

#endif

namespace kestrum::utf {

int64_t WidenCountedVector(const uint8_t *in, int64_t count, MWChar *out, int64_t capacity) {
    return WidenCountedVectorOn(MachineVectorPath(), in, count, out, capacity);
}

int64_t NarrowCountedVector(const MWChar *in, int64_t count, uint8_t *out, int64_t capacity) {
    return NarrowCountedVectorOn(MachineVectorPath(), in, count, out, capacity);
}

int64_t EncodeTerminatedVector(const MWChar *in, uint8_t *out, int64_t limit) {
    return EncodeTerminatedVectorOn(MachineVectorPath(), in, out, limit);
}

int64_t DecodeTerminatedVector(const uint8_t *in, MWChar *out, int64_t limit) {
    return DecodeTerminatedVectorOn(MachineVectorPath(), in, out, limit);
}

}  // namespace kestrum::utf
