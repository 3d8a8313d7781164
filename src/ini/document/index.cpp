// The name index of a loaded document: open-addressing hash tables with
// linear probing, for sections, for the loaded keys of each section and for
// the keys that writes add.
//
// A table holds the first entry of each name; the sections of a name are
// chained in list order, and the later loaded keys of a name are found by
// looking further on in their section's run, which lies in list order. The
// added keys of a section have names of their own, since a write finds the
// key it would duplicate. Nothing is ever deleted, so no tombstone can break
// a probe. The loaded keys of a section come before its added keys, as in
// its list.
#include "ini/document/index.h"

namespace kestrum::ini {

namespace {

// Section numbers are stored plus one in 32 bits, keeping 0 for a free slot.
constexpr int64_t MAX_ENTRIES = int64_t{UINT32_MAX} - 1;
// The longest runs whose positions plus one fit a slot of one, two or four
// bytes beside the slot's top bit.
constexpr int64_t ONE_BYTE_RUN = 0x7f;
constexpr int64_t TWO_BYTE_RUN = 0x7fff;
constexpr int64_t MAX_RUN = 0x7ffffffe;
// A section's table of run positions has this many slots for each key.
constexpr int64_t RUN_SLOTS_PER_KEY = 2;
constexpr int BITS_PER_BYTE = 8;

// 2^64 divided by the golden ratio, made odd: multiplying by it spreads the
// small numbers of sections over all 64 bits.
constexpr uint64_t GOLDEN = 0x9e3779b97f4a7c15u;
// The bits of a hash as the tables keep it.
constexpr int HASH_BITS = 32;

// The hash of a name as the tables keep it: 32 of the bits that
// IniNameHash mixed.
uint32_t HashOf(IniName name) { return static_cast<uint32_t>(IniNameHash(name)); }

uint32_t AddedKeyHash(uint32_t section, uint64_t name_hash) {
    return static_cast<uint32_t>(names_detail::Mix(name_hash ^ ((uint64_t{section} + 1) * GOLDEN)));
}

IniName NameOf(const IniKey *key) { return IniName{key->text, key->name_length}; }

bool SameName(const IniKey *key, IniName name) { return IniSameName(key->text, key->name_length, name); }

bool SameName(const IniIndexedSection &entry, IniName name) {
    return IniSameName(entry.section->name, entry.name_length, name);
}

// ---------------------------------------------------------------------------
// Probing
// ---------------------------------------------------------------------------
//
// Every table is probed alike: from the home slot of a hash, one slot on
// at a time, from the last slot round to the first, up to a free slot. The
// home slot scales the hash to the table's size rather than masking it,
// since the tables of run positions have no size of a power of two.

int64_t HomeSlot(uint32_t hash, int64_t size) {
    return static_cast<int64_t>((uint64_t{hash} * static_cast<uint64_t>(size)) >> HASH_BITS);
}

int64_t NextSlot(int64_t at, int64_t size) { return at + 1 == size ? 0 : at + 1; }

// ---------------------------------------------------------------------------
// Tables that grow: sections and added keys
// ---------------------------------------------------------------------------
//
// A slot of the section table is a 64-bit word: the hash of the folded
// name in the high 32 bits and the number of the first section of that
// name plus one in the low 32, so that a free slot is 0. Later sections of
// the name are chained from the first (next_same).
//
// A slot of the table of added keys is an IniKeySlot (index.h), whose hash
// mixes the section's number into the folded name's; a slot without a key
// is free.

uint64_t SectionSlot(uint32_t hash, int64_t number) {
    return uint64_t{hash} << HASH_BITS | static_cast<uint64_t>(number + 1);
}
bool IsFree(uint64_t slot) { return slot == 0; }
bool IsFree(const IniKeySlot &slot) { return slot.key == nullptr; }
uint32_t HashOf(uint64_t slot) { return static_cast<uint32_t>(slot >> HASH_BITS); }
uint32_t HashOf(const IniKeySlot &slot) { return slot.hash; }
int64_t NumberOf(uint64_t slot) { return static_cast<int64_t>(slot & UINT32_MAX) - 1; }

// A table stays at most three quarters full, so probes stay short and
// always end at a free slot.
constexpr bool Fits(int64_t count, int64_t slots) { return count == 0 || count * 4 <= slots * 3; }

static_assert(Fits(INI_INDEX_INNER_SECTIONS, INI_INDEX_INNER_SECTION_SLOTS));

int64_t SlotsFor(int64_t count, int64_t slots) {
    while (!Fits(count, slots)) slots *= 2;
    return slots;
}

template <typename Slot>
Slot *NewSlots(int64_t count) {
    auto *slots = static_cast<Slot *>(MMemAlloc(nullptr, count * static_cast<int64_t>(sizeof(Slot))));
    if (slots != nullptr) MMemSet(slots, 0, count * static_cast<int64_t>(sizeof(Slot)));
    return slots;
}

template <typename Slot>
void Insert(Slot *slots, int64_t count, const Slot &slot) {
    int64_t at = HomeSlot(HashOf(slot), count);
    while (!IsFree(slots[at])) at = NextSlot(at, count);
    slots[at] = slot;
}

// Re-files the old slots into the new table. Starting just after a free
// slot visits each cluster from its beginning, so entries of one name would
// keep their order; the old table always has a free slot.
template <typename Slot>
void Refile(const Slot *old_slots, int64_t old_count, Slot *new_slots, int64_t new_count) {
    int64_t at = 0;
    while (!IsFree(old_slots[at])) ++at;
    for (int64_t step = 0; step < old_count; ++step) {
        at = NextSlot(at, old_count);
        if (!IsFree(old_slots[at])) Insert(new_slots, new_count, old_slots[at]);
    }
}

// The number of the first section of the name, or -1 when there is none.
int64_t FirstOfName(const IniIndex *index, uint32_t hash, IniName name) {
    const int64_t size = index->section_slot_count;
    for (int64_t at = HomeSlot(hash, size); !IsFree(index->section_slots[at]); at = NextSlot(at, size)) {
        const uint64_t slot = index->section_slots[at];
        if (HashOf(slot) == hash && SameName(index->sections[NumberOf(slot)], name)) return NumberOf(slot);
    }
    return -1;
}

// The same for a lookup: the section found last is tried first.
int64_t FirstOfName(const IniIndex *index, IniName name) {
    if (index->recent >= 0 && SameName(index->sections[index->recent], name)) return index->recent;
    const int64_t number = FirstOfName(index, HashOf(name), name);
    if (number >= 0) index->recent = number;
    return number;
}

// Frees a table unless it is one inside the index.
void FreeTable(void *table, const void *inner) {
    if (table != inner) MMemFree(nullptr, table);
}

// A copy of count entries in a new array of capacity; null when memory ran
// out.
template <typename Entry>
Entry *Enlarged(const Entry *entries, int64_t count, int64_t capacity) {
    auto *enlarged = static_cast<Entry *>(MMemAlloc(nullptr, capacity * static_cast<int64_t>(sizeof(Entry))));
    if (enlarged != nullptr && count > 0)
        MMemCpy(enlarged, entries, count * static_cast<int64_t>(sizeof(Entry)));
    return enlarged;
}

// What a reservation needs, allocated before anything is replaced so that a
// failure leaves the index as it was.
struct Growth {
    IniIndexedSection *sections = nullptr;
    int64_t section_capacity = 0;
    uint64_t *section_slots = nullptr;
    int64_t section_slot_count = 0;
    IniKeySlot *key_slots = nullptr;
    int64_t key_slot_count = 0;

    void Free() {
        MMemFree(nullptr, sections);
        MMemFree(nullptr, section_slots);
        MMemFree(nullptr, key_slots);
    }
};

long Allocate(const IniIndex *index, int64_t section_total, int64_t key_total, Growth *growth) {
    if (section_total > index->section_capacity) {
        int64_t capacity = index->section_capacity;
        while (capacity < section_total) capacity *= 2;
        growth->sections = Enlarged(index->sections, index->section_count, capacity);
        if (growth->sections == nullptr) return INI_ERR_NO_MEMORY;
        growth->section_capacity = capacity;
    }
    if (!Fits(section_total, index->section_slot_count)) {
        growth->section_slot_count = SlotsFor(section_total, index->section_slot_count);
        growth->section_slots = NewSlots<uint64_t>(growth->section_slot_count);
        if (growth->section_slots == nullptr) return INI_ERR_NO_MEMORY;
    }
    if (!Fits(key_total, index->key_slot_count)) {
        growth->key_slot_count = SlotsFor(key_total, index->key_slot_count);
        growth->key_slots = NewSlots<IniKeySlot>(growth->key_slot_count);
        if (growth->key_slots == nullptr) return INI_ERR_NO_MEMORY;
    }
    return 0;
}

// Takes over what Allocate made, moving the filed entries across.
void Commit(IniIndex *index, Growth *growth) {
    if (growth->sections != nullptr) {
        FreeTable(index->sections, index->inner_sections);
        index->sections = growth->sections;
        index->section_capacity = growth->section_capacity;
    }
    if (growth->section_slots != nullptr) {
        Refile(index->section_slots, index->section_slot_count, growth->section_slots,
               growth->section_slot_count);
        FreeTable(index->section_slots, index->inner_section_slots);
        index->section_slots = growth->section_slots;
        index->section_slot_count = growth->section_slot_count;
    }
    if (growth->key_slots != nullptr) {
        Refile(index->key_slots, index->key_slot_count, growth->key_slots, growth->key_slot_count);
        FreeTable(index->key_slots, index->inner_key_slots);
        index->key_slots = growth->key_slots;
        index->key_slot_count = growth->key_slot_count;
    }
}

// ---------------------------------------------------------------------------
// Tables of run positions: the loaded keys of one section
// ---------------------------------------------------------------------------
//
// A slot holds the key's position in the section's run plus one, so that a
// free slot is 0, in as few bytes as the run needs (one, two or four,
// unaligned), and no hash: every probe compares names, and a table twice
// the size of its run keeps probes short. The slot's top bit says that
// later keys of the run have the same name.

int64_t RunSlotWidth(int64_t run_count) {
    if (run_count <= ONE_BYTE_RUN) return 1;
    return run_count <= TWO_BYTE_RUN ? 2 : 4;
}

int64_t RunTableBytes(int64_t run_count) { return RUN_SLOTS_PER_KEY * run_count * RunSlotWidth(run_count); }

// Slots of two and four bytes may lie unaligned; they are copied whole.
uint32_t ReadRunSlot(const unsigned char *table, int64_t width, int64_t at) {
    if (width == 1) return table[at];
    if (width == 2) {
        uint16_t slot;
        MMemCpy(&slot, table + at * width, width);
        return slot;
    }
    uint32_t slot;
    MMemCpy(&slot, table + at * width, width);
    return slot;
}

void WriteRunSlot(unsigned char *table, int64_t width, int64_t at, uint32_t value) {
    if (width == 1) {
        table[at] = static_cast<unsigned char>(value);
    } else if (width == 2) {
        const auto slot = static_cast<uint16_t>(value);
        MMemCpy(table + at * width, &slot, width);
    } else {
        MMemCpy(table + at * width, &value, width);
    }
}

uint32_t RepeatedFlag(int64_t width) { return uint32_t{1} << (BITS_PER_BYTE * width - 1); }

int64_t PositionOf(uint32_t slot, int64_t width) {
    return static_cast<int64_t>(slot & ~RepeatedFlag(width)) - 1;
}

// The names' hashes, kept as the keys were added, tell most names apart
// without a look at the names themselves.
void FillRunTable(const IniIndex *index, const IniIndexedSection &entry) {
    unsigned char *table = entry.table;
    const uint32_t *hashes = index->run_hashes;
    const int64_t width = RunSlotWidth(entry.run_count);
    for (int64_t position = 0; position < entry.run_count; ++position) {
        const uint32_t hash = hashes[position];
        int64_t at = HomeSlot(hash, entry.table_size);
        uint32_t slot;
        while ((slot = ReadRunSlot(table, width, at)) != 0) {
            const int64_t filed = PositionOf(slot, width);
            if (hashes[filed] == hash &&
                SameName(IniIndexLoadedKey(index, entry.run_start + filed),
                         NameOf(IniIndexLoadedKey(index, entry.run_start + position)))) {
                break;
            }
            at = NextSlot(at, entry.table_size);
        }
        const uint32_t filed = slot == 0 ? static_cast<uint32_t>(position + 1) : slot | RepeatedFlag(width);
        WriteRunSlot(table, width, at, filed);
    }
}

}  // namespace

void IniIndexInit(IniIndex *index) {
    index->sections = index->inner_sections;
    index->section_count = 0;
    index->section_capacity = INI_INDEX_INNER_SECTIONS;
    index->section_slots = index->inner_section_slots;
    index->section_slot_count = INI_INDEX_INNER_SECTION_SLOTS;
    index->blocks = index->inner_blocks;
    index->block_count = 0;
    index->block_capacity = INI_INDEX_INNER_BLOCKS;
    index->loaded_keys = 0;
    index->run_hashes = nullptr;
    index->run_hash_capacity = 0;
    index->key_slots = index->inner_key_slots;
    index->key_count = 0;
    index->key_slot_count = INI_INDEX_INNER_KEY_SLOTS;
    index->recent = -1;
    MMemSet(index->inner_section_slots, 0, sizeof index->inner_section_slots);
    MMemSet(index->inner_key_slots, 0, sizeof index->inner_key_slots);
}

void IniIndexRelease(IniIndex *index) {
    FreeTable(index->sections, index->inner_sections);
    FreeTable(index->section_slots, index->inner_section_slots);
    FreeTable(index->blocks, index->inner_blocks);
    FreeTable(index->key_slots, index->inner_key_slots);
    MMemFree(nullptr, index->run_hashes);
    IniIndexInit(index);
}

long IniIndexReserve(IniIndex *index, int64_t sections, int64_t keys) {
    const int64_t section_total = index->section_count + sections;
    const int64_t key_total = index->key_count + keys;
    if (section_total > MAX_ENTRIES || key_total > MAX_ENTRIES) return INI_ERR_NO_MEMORY;
    if (section_total <= index->section_capacity && Fits(section_total, index->section_slot_count) &&
        Fits(key_total, index->key_slot_count)) {
        return 0;
    }
    Growth growth;
    if (const long status = Allocate(index, section_total, key_total, &growth); status != 0) {
        growth.Free();
        return status;
    }
    Commit(index, &growth);
    return 0;
}

int64_t IniIndexAddSection(IniIndex *index, IniSection *section) {
    const int64_t number = index->section_count++;
    section->number = number;
    index->sections[number] = IniIndexedSection{.section = section,
                                                .name_length = MSCsLen(section->name),
                                                .last_added = nullptr,
                                                .run_start = 0,
                                                .run_count = 0,
                                                .table = nullptr,
                                                .table_size = 0,
                                                .next_same = -1,
                                                .last_same = number};
    const IniName name{section->name, index->sections[number].name_length};
    const uint32_t hash = HashOf(name);
    const int64_t first = FirstOfName(index, hash, name);
    if (first < 0) {
        Insert(index->section_slots, index->section_slot_count, SectionSlot(hash, number));
    } else {
        index->sections[index->sections[first].last_same].next_same = number;
        index->sections[first].last_same = number;
    }
    return number;
}

// The hashes of a run grow with it; a file of small sections keeps one
// small array for the whole load.
long ReserveRunHash(IniIndex *index, int64_t run_count) {
    if (run_count < index->run_hash_capacity) return 0;
    const int64_t capacity =
        index->run_hash_capacity == 0 ? INI_KEYS_PER_BLOCK : 2 * index->run_hash_capacity;
    uint32_t *hashes = Enlarged(index->run_hashes, run_count, capacity);
    if (hashes == nullptr) return INI_ERR_NO_MEMORY;
    MMemFree(nullptr, index->run_hashes);
    index->run_hashes = hashes;
    index->run_hash_capacity = capacity;
    return 0;
}

long IniIndexReserveLoadedKey(IniIndex *index) {
    const int64_t run_count = index->sections[index->section_count - 1].run_count;
    if (index->loaded_keys >= MAX_ENTRIES || run_count >= MAX_RUN) return INI_ERR_NO_MEMORY;
    if (const long status = ReserveRunHash(index, run_count); status != 0) return status;
    if (index->loaded_keys / INI_KEYS_PER_BLOCK < index->block_capacity) return 0;
    const int64_t capacity = 2 * index->block_capacity;
    IniKeyBlock **blocks = Enlarged(index->blocks, index->block_count, capacity);
    if (blocks == nullptr) return INI_ERR_NO_MEMORY;
    FreeTable(index->blocks, index->inner_blocks);
    index->blocks = blocks;
    index->block_capacity = capacity;
    return 0;
}

void IniIndexAddLoadedKey(IniIndex *index, IniKeyBlock *block, IniName name) {
    const int64_t number = index->loaded_keys++;
    if (number / INI_KEYS_PER_BLOCK == index->block_count) index->blocks[index->block_count++] = block;
    IniIndexedSection &entry = index->sections[index->section_count - 1];
    index->run_hashes[entry.run_count] = HashOf(name);
    if (entry.run_count++ == 0) entry.run_start = number;
}

long IniIndexEndRun(IniIndex *index, IniArena *arena) {
    if (index->section_count == 0) return 0;
    IniIndexedSection &entry = index->sections[index->section_count - 1];
    if (entry.run_count == 0 || entry.table != nullptr) return 0;
    const int64_t bytes = RunTableBytes(entry.run_count);
    auto *table = reinterpret_cast<unsigned char *>(IniArenaTake(arena, bytes));
    if (table == nullptr) return INI_ERR_NO_MEMORY;
    MMemSet(table, 0, bytes);
    entry.table = table;
    entry.table_size = RUN_SLOTS_PER_KEY * entry.run_count;
    FillRunTable(index, entry);
    return 0;
}

long IniIndexFinishLoad(IniIndex *index, IniArena *arena) {
    const long status = IniIndexEndRun(index, arena);
    MMemFree(nullptr, index->run_hashes);
    index->run_hashes = nullptr;
    index->run_hash_capacity = 0;
    return status;
}

void IniIndexAddKey(IniIndex *index, int64_t section, IniKey *key) {
    const auto number = static_cast<uint32_t>(section);
    Insert(index->key_slots, index->key_slot_count,
           IniKeySlot{key, AddedKeyHash(number, IniNameHash(NameOf(key))), number});
    ++index->key_count;
}

IniSectionMatches::IniSectionMatches(const IniIndex *index, IniName name)
    : index_(index), number_(FirstOfName(index, name)) {}

int64_t IniSectionMatches::Next() {
    const int64_t number = number_;
    if (number >= 0) number_ = index_->sections[number].next_same;
    return number;
}

IniKeyMatches::IniKeyMatches(const IniIndex *index, int64_t section, IniName name)
    : index_(index),
      name_(name),
      name_hash_(IniNameHash(name)),
      section_(static_cast<uint32_t>(section)),
      hash_(0),
      loaded_(index->sections[section].table_size > 0),
      slot_(loaded_ ? HomeSlot(static_cast<uint32_t>(name_hash_), index->sections[section].table_size) : -1),
      further_(-1) {
    if (!loaded_) StartAdded();
}

// The table of added keys is looked at only once the loaded ones are
// done, which a read that finds its key never gets to.
void IniKeyMatches::StartAdded() {
    loaded_ = false;
    hash_ = AddedKeyHash(section_, name_hash_);
    slot_ = HomeSlot(hash_, index_->key_slot_count);
}

IniKey *IniKeyMatches::Next() {
    if (loaded_) {
        if (IniKey *key = NextLoaded(); key != nullptr) return key;
        StartAdded();
    }
    return NextAdded();
}

// The first key of the name through the table, then the later ones by
// looking further on in the run, when the table says there are any.
IniKey *IniKeyMatches::NextLoaded() {
    const IniIndexedSection &entry = index_->sections[section_];
    if (further_ < 0) {
        const unsigned char *table = entry.table;
        const int64_t width = RunSlotWidth(entry.run_count);
        further_ = entry.run_count;
        for (uint32_t slot; (slot = ReadRunSlot(table, width, slot_)) != 0;) {
            slot_ = NextSlot(slot_, entry.table_size);
            const int64_t position = PositionOf(slot, width);
            IniKey *key = IniIndexLoadedKey(index_, entry.run_start + position);
            if (!SameName(key, name_)) continue;
            if ((slot & RepeatedFlag(width)) != 0) further_ = position + 1;
            return key;
        }
        return nullptr;
    }
    while (further_ < entry.run_count) {
        IniKey *key = IniIndexLoadedKey(index_, entry.run_start + further_++);
        if (SameName(key, name_)) return key;
    }
    return nullptr;
}

IniKey *IniKeyMatches::NextAdded() {
    if (slot_ < 0) return nullptr;
    for (const IniKeySlot *slot; !IsFree(*(slot = &index_->key_slots[slot_]));) {
        slot_ = NextSlot(slot_, index_->key_slot_count);
        if (slot->hash == hash_ && slot->section == section_ && SameName(slot->key, name_)) {
            return slot->key;
        }
    }
    slot_ = -1;
    return nullptr;
}

int64_t IniIndexFirstSection(const IniIndex *index, IniName name) {
    return IniSectionMatches(index, name).Next();
}

IniKey *IniIndexFirstKey(const IniIndex *index, int64_t section, IniName name) {
    return IniKeyMatches(index, section, name).Next();
}

IniKey *IniIndexLiveKey(const IniIndex *index, IniName section_name, IniName key_name) {
    IniSectionMatches sections(index, section_name);
    for (int64_t number; (number = sections.Next()) >= 0;) {
        if (IsRemoved(IniIndexSection(index, number)->state)) continue;
        IniKeyMatches keys(index, number, key_name);
        for (IniKey *key; (key = keys.Next()) != nullptr;) {
            if (!IsRemoved(key->state)) return key;
        }
    }
    return nullptr;
}

}  // namespace kestrum::ini
