// The name index of a loaded document: open-addressing hash tables with
// linear probing, one for sections and one for keys.
//
// Order is what makes the lists' semantics hold: equal names have the same
// home slot, and a later entry probes past every earlier one, so a probe
// from home meets entries of one name in the order they were filed. Nothing
// is ever deleted, so no tombstone can break a probe; growth re-files every
// slot cluster by cluster, which keeps that order.
#include "ini/ini_internal.h"

#include "text/ascii_case.h"

namespace kestrum::ini {

namespace {

constexpr int64_t kMinSlots = INI_INDEX_INNER_SECTION_SLOTS;
// Section numbers are stored plus one in 32 bits, keeping 0 for a free slot.
constexpr int64_t kMaxEntries = int64_t{UINT32_MAX} - 1;

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325u;
constexpr uint64_t kFnvPrime = 0x100000001b3u;
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15u;

bool IsRemoved(int64_t state) {
    return state == ENTRY_REMOVED || state == ENTRY_ADDED_REMOVED;
}

// FNV-1a over the name with ASCII letters folded.
uint64_t NameHash(const char *name) {
    uint64_t hash = kFnvOffset;
    for (auto *byte = reinterpret_cast<const unsigned char *>(name); *byte != 0; ++byte) {
        hash = (hash ^ ToAsciiLower(*byte)) * kFnvPrime;
    }
    return hash;
}

// Spreads every input bit over the low 32 bits, which pick the slot.
uint32_t Finish(uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53u;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
}

uint32_t SectionHash(const char *name) {
    return Finish(NameHash(name));
}

uint32_t KeyHash(uint32_t section, const char *name) {
    return Finish(NameHash(name) ^ ((uint64_t{section} + 1) * kGolden));
}

// Equal as MSCsICmp finds names equal.
bool FoldedEqual(const char *first, const char *second) {
    auto *a = reinterpret_cast<const unsigned char *>(first);
    auto *b = reinterpret_cast<const unsigned char *>(second);
    for (;; ++a, ++b) {
        if (ToAsciiLower(*a) != ToAsciiLower(*b)) return false;
        if (*a == 0) return true;
    }
}

uint64_t SectionSlot(uint32_t hash, int64_t number) {
    return uint64_t{hash} << 32 | static_cast<uint64_t>(number + 1);
}
bool IsFree(uint64_t slot) {
    return slot == 0;
}
bool IsFree(const IniKeySlot &slot) {
    return slot.key == nullptr;
}
uint32_t HashOf(uint64_t slot) {
    return static_cast<uint32_t>(slot >> 32);
}
uint32_t HashOf(const IniKeySlot &slot) {
    return slot.hash;
}
int64_t NumberOf(uint64_t slot) {
    return static_cast<int64_t>(slot & UINT32_MAX) - 1;
}

// A table stays at most three quarters full, so probes stay short and
// always end at a free slot.
constexpr bool Fits(int64_t count, int64_t slots) {
    return count == 0 || count * 4 <= slots * 3;
}

static_assert(Fits(INI_INDEX_INNER_SECTIONS, INI_INDEX_INNER_SECTION_SLOTS));
static_assert(Fits(INI_KEYS_PER_BLOCK, INI_INDEX_INNER_KEY_SLOTS));

int64_t SlotsFor(int64_t count) {
    int64_t slots = kMinSlots;
    while (count * 4 > slots * 3) slots *= 2;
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
    const int64_t mask = count - 1;
    int64_t at = HashOf(slot) & mask;
    while (!IsFree(slots[at])) at = (at + 1) & mask;
    slots[at] = slot;
}

// Re-files the old slots into the new table. Starting just after a free
// slot visits each cluster from its beginning, so entries of one name keep
// their order; the old table always has a free slot.
template <typename Slot>
void Refile(const Slot *old_slots, int64_t old_count, Slot *new_slots, int64_t new_count) {
    const int64_t mask = old_count - 1;
    int64_t free = 0;
    while (!IsFree(old_slots[free])) ++free;
    for (int64_t step = 1; step <= old_count; ++step) {
        const Slot &slot = old_slots[(free + step) & mask];
        if (!IsFree(slot)) Insert(new_slots, new_count, slot);
    }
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

bool Allocate(const IniIndex *index, int64_t section_total, int64_t key_total, Growth *growth) {
    if (section_total > index->section_capacity) {
        int64_t capacity = index->section_capacity;
        while (capacity < section_total) capacity *= 2;
        growth->sections = static_cast<IniIndexedSection *>(
            MMemAlloc(nullptr, capacity * static_cast<int64_t>(sizeof(IniIndexedSection))));
        if (growth->sections == nullptr) return false;
        growth->section_capacity = capacity;
    }
    if (!Fits(section_total, index->section_slot_count)) {
        const int64_t slots = SlotsFor(section_total);
        growth->section_slots = NewSlots<uint64_t>(slots);
        if (growth->section_slots == nullptr) return false;
        growth->section_slot_count = slots;
    }
    if (!Fits(key_total, index->key_slot_count)) {
        const int64_t slots = SlotsFor(key_total);
        growth->key_slots = NewSlots<IniKeySlot>(slots);
        if (growth->key_slots == nullptr) return false;
        growth->key_slot_count = slots;
    }
    return true;
}

// Frees a table unless it is one inside the index.
void FreeTable(void *table, const void *inner) {
    if (table != inner) MMemFree(nullptr, table);
}

// Takes over what Allocate made, moving the filed entries across.
void Commit(IniIndex *index, Growth *growth) {
    if (growth->sections != nullptr) {
        if (index->section_count > 0) {
            MMemCpy(growth->sections, index->sections,
                    index->section_count * static_cast<int64_t>(sizeof(IniIndexedSection)));
        }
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

}  // namespace

void IniIndexInit(IniIndex *index) {
    index->sections = index->inner_sections;
    index->section_count = 0;
    index->section_capacity = INI_INDEX_INNER_SECTIONS;
    index->section_slots = index->inner_section_slots;
    index->section_slot_count = INI_INDEX_INNER_SECTION_SLOTS;
    index->key_slots = index->inner_key_slots;
    index->key_count = 0;
    index->key_slot_count = INI_INDEX_INNER_KEY_SLOTS;
    MMemSet(index->inner_section_slots, 0, sizeof index->inner_section_slots);
    MMemSet(index->inner_key_slots, 0, sizeof index->inner_key_slots);
}

void IniIndexRelease(IniIndex *index) {
    FreeTable(index->sections, index->inner_sections);
    FreeTable(index->section_slots, index->inner_section_slots);
    FreeTable(index->key_slots, index->inner_key_slots);
    IniIndexInit(index);
}

bool IniIndexReserve(IniIndex *index, int64_t sections, int64_t keys) {
    const int64_t section_total = index->section_count + sections;
    const int64_t key_total = index->key_count + keys;
    if (section_total > kMaxEntries || key_total > kMaxEntries) return false;
    if (section_total <= index->section_capacity && Fits(section_total, index->section_slot_count) &&
        Fits(key_total, index->key_slot_count)) {
        return true;
    }
    Growth growth;
    if (!Allocate(index, section_total, key_total, &growth)) {
        growth.Free();
        return false;
    }
    Commit(index, &growth);
    return true;
}

int64_t IniIndexAddSection(IniIndex *index, IniSection *section) {
    const int64_t number = index->section_count++;
    index->sections[number] = IniIndexedSection{section, nullptr};
    Insert(index->section_slots, index->section_slot_count, SectionSlot(SectionHash(section->name), number));
    return number;
}

void IniIndexAddKey(IniIndex *index, int64_t section, IniKey *key) {
    const auto number = static_cast<uint32_t>(section);
    Insert(index->key_slots, index->key_slot_count, IniKeySlot{key, KeyHash(number, key->text), number});
    ++index->key_count;
}

IniSectionMatches::IniSectionMatches(const IniIndex *index, const char *name)
    : index_(index), name_(name), hash_(SectionHash(name)), slot_(hash_ & (index->section_slot_count - 1)) {}

int64_t IniSectionMatches::Next() {
    if (slot_ < 0) return -1;
    const int64_t mask = index_->section_slot_count - 1;
    for (uint64_t slot; !IsFree(slot = index_->section_slots[slot_]);) {
        slot_ = (slot_ + 1) & mask;
        if (HashOf(slot) != hash_) continue;
        const int64_t number = NumberOf(slot);
        if (FoldedEqual(index_->sections[number].section->name, name_)) return number;
    }
    slot_ = -1;
    return -1;
}

IniKeyMatches::IniKeyMatches(const IniIndex *index, int64_t section, const char *name)
    : index_(index),
      name_(name),
      section_(static_cast<uint32_t>(section)),
      hash_(KeyHash(section_, name)),
      slot_(hash_ & (index->key_slot_count - 1)) {}

IniKey *IniKeyMatches::Next() {
    if (slot_ < 0) return nullptr;
    const int64_t mask = index_->key_slot_count - 1;
    for (const IniKeySlot *slot; !IsFree(*(slot = &index_->key_slots[slot_]));) {
        slot_ = (slot_ + 1) & mask;
        if (slot->hash == hash_ && slot->section == section_ && FoldedEqual(slot->key->text, name_)) {
            return slot->key;
        }
    }
    slot_ = -1;
    return nullptr;
}

int64_t IniIndexFirstSection(const IniIndex *index, const char *name) {
    return IniSectionMatches(index, name).Next();
}

IniKey *IniIndexFirstKey(const IniIndex *index, int64_t section, const char *name) {
    return IniKeyMatches(index, section, name).Next();
}

IniKey *IniIndexLiveKey(const IniIndex *index, const char *section_name, const char *key_name) {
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
