// The name index of a loaded document (index.cpp).
//
// Finds sections and keys by name without walking the lists, so that a
// program reading every key of a large file stays linear. Names are hashed
// with ASCII letters folded, as MSCsICmp compares them. Sections are
// numbered in list order; entries of equal names are found in list order.
// Entries never leave the index: a search reports every state and its
// caller decides.
//
// The keys of a file cost the index little: the keys of one section's lines
// lie next to each other in the entry blocks, so when the load reaches the
// end of a section, while its names are still at hand, the section gets a
// small table of positions in that run, one to four bytes a slot, carved
// from the document's arena. Keys that writes add go to a table of their own. A table holds the
// first entry of each name only; later ones are chained (sections) or
// looked for further on in the run (keys), so that a file repeating one
// name many times still loads in linear time.
//
// Growth happens only in the reserving calls, so an operation can make room
// first and then change the document knowing that filing cannot fail.
#pragma once

#include <kestrum.h>

#include "ini/document/arena.h"
#include "ini/document/entries.h"
#include "ini/names.h"
#include "ini/status.h"

namespace kestrum::ini {

struct IniIndexedSection {
    IniSection *section;      // the section with this number
    int64_t name_length;      // of its name, up to a NUL of the name's own
    IniAddedKey *last_added;  // tail of the keys added to it, with text or not; null while none
    int64_t run_start;        // number of its first loaded key in the order of the entry blocks
    int64_t run_count;        // its loaded keys
    unsigned char *table;     // its table of run positions, in the arena; null without loaded keys
    int64_t table_size;       // slots of that table; 0 without loaded keys
    int64_t next_same;        // number of the next section of the same name, or -1
    int64_t last_same;        // in the first section of a name: the last one of it
};

struct IniKeySlot {
    IniKey *key;       // null while the slot is free
    uint32_t hash;     // of the section's number and the folded name
    uint32_t section;  // the key's section number
};

// Tables inside the index itself, big enough for what the entry blocks
// inside the document hold, so that a small file needs no allocation for
// its index.
constexpr int64_t INI_INDEX_INNER_SECTIONS = INI_SECTIONS_PER_BLOCK;
constexpr int64_t INI_INDEX_INNER_SECTION_SLOTS = 16;
constexpr int64_t INI_INDEX_INNER_BLOCKS = 2;
constexpr int64_t INI_INDEX_INNER_KEY_SLOTS = 64;

struct IniIndex {
    IniIndexedSection *sections;  // by number, that is in list order
    int64_t section_count;
    int64_t section_capacity;
    uint64_t *section_slots;     // the section table: the first section of each name
    int64_t section_slot_count;  // its slots, doubled as it grows
    IniKeyBlock **blocks;        // the key blocks that hold loaded keys, in order
    int64_t block_count;
    int64_t block_capacity;
    int64_t loaded_keys;        // keys filed while loading
    uint32_t *run_hashes;       // while loading: the hashes of the names of the open run
    int64_t run_hash_capacity;  // entries there
    IniKeySlot *key_slots;      // keys that writes gave a text
    int64_t key_count;
    int64_t key_slot_count;  // its slots, doubled as it grows
    mutable int64_t recent;  // the section of the last name looked up, or -1: a
                             // caller reading a section's keys in turn names it
                             // again and again
    IniIndexedSection inner_sections[INI_INDEX_INNER_SECTIONS];
    uint64_t inner_section_slots[INI_INDEX_INNER_SECTION_SLOTS];
    IniKeyBlock *inner_blocks[INI_INDEX_INNER_BLOCKS];
    IniKeySlot inner_key_slots[INI_INDEX_INNER_KEY_SLOTS];
};

// An empty index in its inner tables. The index must not move afterwards.
void IniIndexInit(IniIndex *index);

// Frees the index's memory and leaves it empty; the entries are not touched.
void IniIndexRelease(IniIndex *index);

// Makes room for that many more sections and added keys. Returns 0, or
// INI_ERR_NO_MEMORY with the index unchanged.
long IniIndexReserve(IniIndex *index, int64_t sections, int64_t keys);

// Files a section just appended to the document's list and returns its
// number. Needs reserved room.
int64_t IniIndexAddSection(IniIndex *index, IniSection *section);

// While loading: makes room for one more loaded key. Returns 0 or
// INI_ERR_NO_MEMORY.
long IniIndexReserveLoadedKey(IniIndex *index);

// While loading: counts the key just taken from block, whose name is name,
// for the last section filed. Keys must come in the order of the blocks,
// each section's together. Needs reserved room. The name is hashed where
// the caller read it: a read of the bytes just copied into the key's text
// would wait for the stores that wrote them.
void IniIndexAddLoadedKey(IniIndex *index, IniKeyBlock *block, IniName name);

// While loading: ends the run of the last section filed, before the next
// section, by building its table of run positions in arena. Returns 0 or
// INI_ERR_NO_MEMORY.
long IniIndexEndRun(IniIndex *index, IniArena *arena);

// Ends the load: ends the last run and frees what only the load needed.
// Returns 0 or INI_ERR_NO_MEMORY.
long IniIndexFinishLoad(IniIndex *index, IniArena *arena);

// Files a key of section number that a write has just given its text; keys
// of one section are filed in their list order. Needs reserved room.
void IniIndexAddKey(IniIndex *index, int64_t section, IniKey *key);

inline IniSection *IniIndexSection(const IniIndex *index, int64_t number) {
    return index->sections[number].section;
}

// Where the tail of the keys added to the section is kept, for
// IniAppendAddedKey.
inline IniAddedKey **IniIndexLastAdded(IniIndex *index, int64_t number) {
    return &index->sections[number].last_added;
}

// The loaded key of that number in the order of the entry blocks.
inline IniKey *IniIndexLoadedKey(const IniIndex *index, int64_t number) {
    // Numbers are never negative: as unsigned, the division is a shift.
    const auto at = static_cast<uint64_t>(number);
    return &index->blocks[at / INI_KEYS_PER_BLOCK]->entries[at % INI_KEYS_PER_BLOCK];
}

// The keys of a section in its list order, whatever their state: the run
// of those loaded with it, then those that edits added.
class IniSectionKeys {
public:
    IniSectionKeys(const IniIndex *index, const IniSection *section)
        : index_(index),
          at_(index->sections[section->number].run_start),
          end_(at_ + index->sections[section->number].run_count),
          added_(section->first_added) {}
    // The next key, or null after the last.
    IniKey *Next() {
        if (at_ < end_) return IniIndexLoadedKey(index_, at_++);
        if (added_ == nullptr) return nullptr;
        IniKey *key = &added_->key;
        added_ = added_->next;
        return key;
    }

private:
    const IniIndex *index_;
    int64_t at_;          // the next loaded key's number
    int64_t end_;         // past the section's last loaded key
    IniAddedKey *added_;  // the next added key
};

// The last section of the list, or null.
inline IniSection *IniIndexLastSection(const IniIndex *index) {
    return index->section_count == 0 ? nullptr : index->sections[index->section_count - 1].section;
}

// The numbers of the sections of one name, in list order, whatever their
// state.
class IniSectionMatches {
public:
    IniSectionMatches(const IniIndex *index, IniName name);
    // The next number, or -1 after the last.
    int64_t Next();

private:
    const IniIndex *index_;
    int64_t number_;  // the number to report next; -1 when done
};

// The keys of one name in one section that have a text, in list order,
// whatever their state: the loaded ones, then the added ones.
class IniKeyMatches {
public:
    IniKeyMatches(const IniIndex *index, int64_t section, IniName name);
    // The next key, or null after the last.
    IniKey *Next();

private:
    void StartAdded();
    IniKey *NextLoaded();
    IniKey *NextAdded();

    const IniIndex *index_;
    IniName name_;
    uint64_t name_hash_;
    uint32_t section_;
    uint32_t hash_;    // in the table of added keys
    bool loaded_;      // still in the section's run
    int64_t slot_;     // the slot to look at next; -1 when done
    int64_t further_;  // in the run: the position to look at next, or -1 before the first
};

// The number of the first section of the name in list order, whatever its
// state, or -1 when there is none: the section that writes and removals
// act on.
int64_t IniIndexFirstSection(const IniIndex *index, IniName name);

// The first key with a text of that name in the section, whatever its
// state, or null when there is none: the key a write stores into.
IniKey *IniIndexFirstKey(const IniIndex *index, int64_t section, IniName name);

// The live search of reads: the first live key with a text of that name in
// the first live section of that name that has one (a later section of the
// name is searched when an earlier one lacks the key), or null.
IniKey *IniIndexLiveKey(const IniIndex *index, IniName section_name, IniName key_name);

}  // namespace kestrum::ini
