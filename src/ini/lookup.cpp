// Reading, writing, removing and enumerating the entries of a loaded
// document. Nothing here touches the file: edits change entries, their
// states and the document's dirty flag, which the save turns into lines.
//
// Lookups are linear walks. Each search rule lives in one function below,
// so that an index can take its place without the callers changing.
#include "ini/ini_internal.h"

namespace kestrum::ini {

namespace {

bool IsRemoved(int64_t state) { return state == ENTRY_REMOVED || state == ENTRY_ADDED_REMOVED; }

bool NameMatches(const char *stored, const char *wanted) { return MSCsICmp(stored, wanted) == 0; }

// ---------------------------------------------------------------------------
// Search rules
// ---------------------------------------------------------------------------

// First section (writes, removals): the first section of that name in list
// order, whatever its state.
IniSection *FindFirstSection(const MIniDocument *document, const char *name) {
    for (IniSection *section = document->first_section; section != nullptr; section = section->next) {
        if (NameMatches(section->name, name)) return section;
    }
    return nullptr;
}

// The first key of the section that holds a text of that name, whatever its
// state (writes).
IniKey *FindFirstKey(const IniSection *section, const char *name) {
    for (IniKey *key = section->first_key; key != nullptr; key = key->next) {
        if (key->text != nullptr && NameMatches(key->text, name)) return key;
    }
    return nullptr;
}

// Live search (reads): the first live key of that name in the first live
// section of that name that has one; later sections of the same name are
// searched when an earlier one lacks the key.
IniKey *FindLiveKey(const MIniDocument *document, const char *section_name, const char *key_name) {
    for (IniSection *section = document->first_section; section != nullptr; section = section->next) {
        if (IsRemoved(section->state) || !NameMatches(section->name, section_name)) continue;
        for (IniKey *key = section->first_key; key != nullptr; key = key->next) {
            if (!IsRemoved(key->state) && key->text != nullptr && NameMatches(key->text, key_name)) return key;
        }
    }
    return nullptr;
}

// Enumeration: the first section from cursor on that is live.
IniSection *NextLiveSection(IniSection *cursor) {
    while (cursor != nullptr && (IsRemoved(cursor->state) || cursor->name == nullptr)) cursor = cursor->next;
    return cursor;
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

template <typename Entry>
Entry *LastOf(Entry *entry) {
    while (entry != nullptr && entry->next != nullptr) entry = entry->next;
    return entry;
}

// The section a write goes to: found, or created at the end of the list.
// A new section whose header could never be written is refused, so that
// the document's other changes still save.
IniSection *SectionForWrite(MIniDocument *document, const char *name) {
    IniSection *section = FindFirstSection(document, name);
    if (section != nullptr) return section;
    const int64_t length = MSCsLen(name);
    if (length > INI_SECTION_NAME_LIMIT) return nullptr;
    auto *copy = static_cast<char *>(MMemAlloc(nullptr, length + 1));
    if (copy == nullptr) return nullptr;
    MSCsCpy(copy, name);
    IniSection *last = LastOf(document->first_section);
    section = IniAppendSection(document, &last, copy, 0, 0);
    if (section == nullptr) {
        MMemFree(nullptr, copy);
        return nullptr;
    }
    section->state = ENTRY_ADDED;
    return section;
}

// The key a write goes to: found, or a new entry without text. A new key
// takes the offsets of the section that follows its own, so that the save
// writes it just before that section's header.
IniKey *KeyForWrite(MIniDocument *document, IniSection *section, const char *name) {
    IniKey *key = FindFirstKey(section, name);
    if (key != nullptr) return key;
    const IniSection *following = section->next;
    IniKey *last = LastOf(section->first_key);
    return IniAppendKey(document, section, &last, nullptr, nullptr, ENTRY_ADDED,
                        following != nullptr ? following->start : 0, following != nullptr ? following->end : 0);
}

// One allocation holding name, NUL, value, NUL.
char *NewKeyText(const char *name, const char *value, int64_t value_length) {
    const int64_t name_length = MSCsLen(name);
    auto *text = static_cast<char *>(MMemAlloc(nullptr, name_length + value_length + 2));
    if (text == nullptr) return nullptr;
    MMemCpy(text, name, name_length + 1);
    MMemCpy(text + name_length + 1, value, value_length + 1);
    return text;
}

// Stores value into the key, reusing its allocation when the value fits.
// The stored name keeps its letter case. False when memory ran out; the key
// is unchanged then.
bool StoreValue(IniKey *key, const char *name, const char *value) {
    const int64_t length = MSCsLen(value);
    if (key->text == nullptr) {
        key->text = NewKeyText(name, value, length);
        if (key->text == nullptr) return false;
        key->value = key->text + MSCsLen(name) + 1;
        return true;
    }
    if (length > MSCsLen(key->value)) {
        char *text = NewKeyText(key->text, value, length);
        if (text == nullptr) return false;
        key->value = text + (key->value - key->text);
        MMemFree(nullptr, key->text);
        key->text = text;
    } else {
        MMemCpy(key->value, value, length + 1);
    }
    if (key->state == ENTRY_LOADED || key->state == ENTRY_REMOVED) key->state = ENTRY_MODIFIED;
    if (key->state == ENTRY_ADDED_REMOVED) key->state = ENTRY_ADDED;
    return true;
}

void ReviveSection(IniSection *section) {
    if (section->state == ENTRY_REMOVED) section->state = ENTRY_LOADED;
    if (section->state == ENTRY_ADDED_REMOVED) section->state = ENTRY_ADDED;
}

void RemoveKey(IniKey *key) {
    if (key->state == ENTRY_LOADED || key->state == ENTRY_MODIFIED) key->state = ENTRY_REMOVED;
    if (key->state == ENTRY_ADDED) key->state = ENTRY_ADDED_REMOVED;
}

void RemoveSection(IniSection *section) {
    for (IniKey *key = section->first_key; key != nullptr; key = key->next) RemoveKey(key);
    if (section->state == ENTRY_LOADED) section->state = ENTRY_REMOVED;
    if (section->state == ENTRY_ADDED) section->state = ENTRY_ADDED_REMOVED;
}

// ---------------------------------------------------------------------------
// The operations on a working copy
// ---------------------------------------------------------------------------

int64_t Read(const MIniDocument *document, MIniItem *work) {
    const IniKey *key = FindLiveKey(document, work->section, work->key);
    if (key == nullptr) return 0;
    if (work->type == INI_ITEM_STRING) {
        const int64_t length = MSCsLen(key->value);
        if (!IniStoreString(work, key->value, length)) return 0;
        work->size = static_cast<uint32_t>(length);
        return 1;
    }
    IniTextToInteger(key->value, work);
    return 1;
}

// A write that fails after the section was found or created leaves it so:
// created, or revived.
int64_t Write(MIniDocument *document, const MIniItem *work) {
    if (!IniItemWritable(work)) return 0;
    IniSection *section = SectionForWrite(document, work->section);
    if (section == nullptr) return 0;
    ReviveSection(section);
    IniKey *key = KeyForWrite(document, section, work->key);
    if (key == nullptr) return 0;
    const char *value = static_cast<const char *>(work->data);
    if (work->type == INI_ITEM_INTEGER) {
        IniIntegerToText(work, document->buffer);
        value = document->buffer;
    }
    if (MSCsLen(work->key) + MSCsLen(value) > INI_KEY_VALUE_LIMIT) return 0;
    if (!StoreValue(key, work->key, value)) return 0;
    document->dirty = 1;
    return 1;
}

int64_t Remove(MIniDocument *document, const MIniItem *work) {
    IniSection *section = FindFirstSection(document, work->section);
    if (section == nullptr) return 0;
    if (work->key == nullptr) {
        RemoveSection(section);
    } else {
        for (IniKey *key = section->first_key; key != nullptr; key = key->next) {
            if (key->text != nullptr && NameMatches(key->text, work->key)) RemoveKey(key);
        }
    }
    document->dirty = 1;
    return 1;
}

// Lists the section at the enumeration cursor. On success the cursor moves
// on; a buffer too small leaves it, so the caller can ask again.
int64_t NextCategory(MIniDocument *document, char *buffer, int64_t *length) {
    IniSection *section = NextLiveSection(document->enum_cursor);
    document->enum_cursor = section;
    if (section == nullptr) {
        if (*length >= 1) buffer[0] = '\0';
        return 0;
    }
    const int64_t needed = MSCsLen(section->name) + 1;
    const int64_t capacity = *length;
    *length = needed;
    if (capacity < needed) return 0;
    MMemCpy(buffer, section->name, needed);
    document->enum_cursor = section->next;
    return 1;
}

}  // namespace

}  // namespace kestrum::ini

using namespace kestrum::ini;

extern "C" {

int64_t MIniReadS(MIniDocument *document, MIniItem *item) {
    if (document == nullptr || item == nullptr || !IniCheckItem(item) || document->source == nullptr) return 0;
    IniWorkingCopy work(item);
    return work.get() != nullptr ? Read(document, work.get()) : 0;
}

int64_t MIniWriteS(MIniDocument *document, MIniItem *item) {
    if (document == nullptr || item == nullptr || !IniCheckItem(item) || document->source == nullptr) return 0;
    IniWorkingCopy work(item);
    return work.get() != nullptr ? Write(document, work.get()) : 0;
}

int64_t MIniRemoveS(MIniDocument *document, MIniItem *item) {
    if (document == nullptr || item == nullptr || item->section == nullptr) return 0;
    IniWorkingCopy work(item);
    if (work.get() == nullptr || document->source == nullptr) return 0;
    return Remove(document, work.get());
}

int64_t MIniFindFirstCategoryS(MIniDocument *document, char *buffer, int64_t *length) {
    if (document == nullptr || buffer == nullptr || length == nullptr) return 0;
    if (document->first_section == nullptr) return 0;
    document->enum_cursor = document->first_section;
    return NextCategory(document, buffer, length);
}

int64_t MIniFindNextCategoryS(MIniDocument *document, char *buffer, int64_t *length) {
    if (document == nullptr || buffer == nullptr || length == nullptr) return 0;
    return NextCategory(document, buffer, length);
}

}  // extern "C"
