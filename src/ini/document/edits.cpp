// Writing and removing the entries of a loaded document. Nothing here
// touches the file: edits change entries, their states and the document's
// dirty flag, which the save turns into lines.
//
// Every edit that creates a section or gives a key its text files it in
// the document's name index, through which the lookups find it (lookup.cpp).
#include "ini/document/document.h"
#include "ini/item.h"
#include "ini/line/line_format.h"

namespace kestrum::ini {

namespace {

// Sets *number to the section a write goes to: found, or created at the
// end of the list. A new section whose header could never be written is
// refused (INI_ERR_LINE_TOO_LONG), so that the document's other changes
// still save. The caller has reserved room in the index.
long SectionForWrite(MIniDocument *document, IniName name, int64_t *number) {
    *number = IniIndexFirstSection(&document->index, name);
    if (*number >= 0) return 0;
    if (name.length > INI_SECTION_NAME_LIMIT) return INI_ERR_LINE_TOO_LONG;
    char *copy = IniArenaCopy(&document->arena, name.bytes, name.length);
    if (copy == nullptr) return INI_ERR_NO_MEMORY;
    IniSection *last = IniIndexLastSection(&document->index);
    IniSection *section = IniAppendSection(document, &last, copy, 0, 0);
    if (section == nullptr) return INI_ERR_NO_MEMORY;
    section->state = ENTRY_ADDED;
    *number = IniIndexAddSection(&document->index, section);
    return 0;
}

// The key a write goes to: found, or a new entry without text; null when
// memory ran out. A new key takes the place of the header of the section
// that follows its own, so that the save writes it just before that.
IniKey *AppendAddedKey(MIniDocument *document, int64_t number, int64_t state) {
    const IniSection *following = IniIndexSection(&document->index, number)->next;
    return IniAppendAddedKey(document, number, state, following != nullptr ? following->start : 0,
                             following != nullptr ? following->end : 0);
}

IniKey *KeyForWrite(MIniDocument *document, int64_t number, IniName name) {
    IniKey *key = IniIndexFirstKey(&document->index, number, name);
    return key != nullptr ? key : AppendAddedKey(document, number, ENTRY_ADDED);
}

// Gives the key a text of its own in a new heap block, freeing the one it
// replaces if that was its own too (one in the arena stays there).
long MoveToOwnText(MIniDocument *document, IniKey *key, const char *name, int64_t name_length,
                   const char *value, int64_t value_length) {
    char *text = IniNewKeyText(name, name_length, value, value_length);
    if (text == nullptr) return INI_ERR_NO_MEMORY;
    if (key->own_text) {
        MMemFree(nullptr, key->text);
        --document->own_texts;
    }
    IniSetKeyText(key, text, name_length, true);
    ++document->own_texts;
    return 0;
}

// Stores value into the key, reusing its text when the value fits. The
// stored name keeps its letter case. Returns 0, or INI_ERR_NO_MEMORY with
// the key unchanged.
long SetKeyValue(MIniDocument *document, IniKey *key, IniName name, const char *value) {
    const int64_t length = MSCsLen(value);
    if (key->text == nullptr) return MoveToOwnText(document, key, name.bytes, name.length, value, length);
    if (length > MSCsLen(key->value())) {
        // A loaded name may hold NUL bytes. The lookups see it only up to
        // the first one and the new text keeps only that much, so the value
        // now starts just after that NUL, not at its old offset.
        if (const long status = MoveToOwnText(document, key, key->text, key->name_length, value, length);
            status != 0) {
            return status;
        }
    } else {
        MMemCpy(key->value(), value, length + 1);
    }
    if (key->state == ENTRY_LOADED || key->state == ENTRY_REMOVED) key->state = ENTRY_MODIFIED;
    if (key->state == ENTRY_ADDED_REMOVED) key->state = ENTRY_ADDED;
    return 0;
}

void ReviveSection(IniSection *section) {
    if (section->state == ENTRY_REMOVED) section->state = ENTRY_LOADED;
    if (section->state == ENTRY_ADDED_REMOVED) section->state = ENTRY_ADDED;
}

void RemoveKey(IniKey *key) {
    if (key->state == ENTRY_LOADED || key->state == ENTRY_MODIFIED) key->state = ENTRY_REMOVED;
    if (key->state == ENTRY_ADDED) key->state = ENTRY_ADDED_REMOVED;
}

void RemoveSection(const MIniDocument *document, IniSection *section) {
    IniSectionKeys keys(&document->index, section);
    for (IniKey *key; (key = keys.Next()) != nullptr;) RemoveKey(key);
    if (section->state == ENTRY_LOADED) section->state = ENTRY_REMOVED;
    if (section->state == ENTRY_ADDED) section->state = ENTRY_ADDED_REMOVED;
}

}  // namespace

// A write that fails after the section was found or created leaves it so:
// created, or revived. Room in the index for a new section and key is
// made first, so that running out of it changes nothing.
long IniDocumentWrite(MIniDocument *document, const MIniItem *work) {
    if (!IniItemWritable(work)) return INI_ERR_REFUSED;
    if (const long status = IniIndexReserve(&document->index, 1, 1); status != 0) return status;
    const IniName key_name = IniNameOf(work->key);
    int64_t number = -1;
    if (const long status = SectionForWrite(document, IniNameOf(work->section), &number); status != 0) {
        return status;
    }
    ReviveSection(IniIndexSection(&document->index, number));
    IniKey *key = KeyForWrite(document, number, key_name);
    if (key == nullptr) return INI_ERR_NO_MEMORY;
    const bool unfiled = key->text == nullptr;
    const char *value = static_cast<const char *>(work->data);
    if (work->type == INI_ITEM_INTEGER) {
        IniIntegerToText(work, document->integer_text);
        value = document->integer_text;
    }
    if (key_name.length + MSCsLen(value) > INI_KEY_VALUE_LIMIT) return INI_ERR_LINE_TOO_LONG;
    if (const long status = SetKeyValue(document, key, key_name, value); status != 0) return status;
    if (unfiled) IniIndexAddKey(&document->index, number, key);
    document->dirty = true;
    return 0;
}

long IniDocumentAddSection(MIniDocument *document, const char *name) {
    if (const long status = IniIndexReserve(&document->index, 1, 0); status != 0) return status;
    int64_t number = -1;
    if (const long status = SectionForWrite(document, IniNameOf(name), &number); status != 0) return status;
    ReviveSection(IniIndexSection(&document->index, number));
    document->dirty = true;
    return 0;
}

long IniDocumentAddPlace(MIniDocument *document, const char *section) {
    const int64_t number = IniIndexFirstSection(&document->index, IniNameOf(section));
    if (number < 0) return INI_ERR_NOT_FOUND;
    if (AppendAddedKey(document, number, ENTRY_ADDED_REMOVED) == nullptr) return INI_ERR_NO_MEMORY;
    document->dirty = true;
    return 0;
}

namespace {

// Removes the section numbered number, or the keys of the request's name
// in it.
long RemoveFrom(MIniDocument *document, int64_t number, const MIniItem *work) {
    if (number < 0) return INI_ERR_NOT_FOUND;
    if (work->key == nullptr) {
        RemoveSection(document, IniIndexSection(&document->index, number));
    } else {
        IniKeyMatches keys(&document->index, number, IniNameOf(work->key));
        for (IniKey *key; (key = keys.Next()) != nullptr;) RemoveKey(key);
    }
    document->dirty = true;
    return 0;
}

}  // namespace

long IniDocumentRemove(MIniDocument *document, const MIniItem *work) {
    return RemoveFrom(document, IniIndexFirstSection(&document->index, IniNameOf(work->section)), work);
}

long IniDocumentRemoveIn(MIniDocument *document, const MIniItem *work, int64_t occurrence) {
    IniSectionMatches sections(&document->index, IniNameOf(work->section));
    int64_t number = sections.Next();
    for (int64_t skipped = 0; skipped < occurrence && number >= 0; ++skipped) number = sections.Next();
    return RemoveFrom(document, number, work);
}

long IniDocumentRemoveEvery(MIniDocument *document, const MIniItem *work) {
    bool removed = false;
    IniSectionMatches sections(&document->index, IniNameOf(work->section));
    for (int64_t number; (number = sections.Next()) >= 0;) {
        IniSection *section = IniIndexSection(&document->index, number);
        if (IsRemoved(section->state)) continue;
        if (work->key == nullptr) {
            RemoveSection(document, section);
            removed = true;
            continue;
        }
        IniKeyMatches keys(&document->index, number, IniNameOf(work->key));
        for (IniKey *key; (key = keys.Next()) != nullptr;) {
            if (IsRemoved(key->state)) continue;
            RemoveKey(key);
            removed = true;
        }
    }
    if (!removed) return INI_ERR_NOT_FOUND;
    document->dirty = true;
    return 0;
}

}  // namespace kestrum::ini

extern "C" {

int64_t MIniWriteS(MIniDocument *document, MIniItem *item) {
    if (document == nullptr || item == nullptr || !kestrum::ini::IniCheckItem(item)) return 0;
    if (document->source == nullptr) return 0;
    kestrum::ini::IniWorkingCopy work(item);
    if (work.get() == nullptr) return 0;
    return kestrum::ini::IniAnswer(kestrum::ini::IniDocumentWrite(document, work.get()));
}

int64_t MIniRemoveS(MIniDocument *document, MIniItem *item) {
    if (document == nullptr || item == nullptr || item->section == nullptr) return 0;
    kestrum::ini::IniWorkingCopy work(item);
    if (work.get() == nullptr || document->source == nullptr) return 0;
    return kestrum::ini::IniAnswer(kestrum::ini::IniDocumentRemove(document, work.get()));
}

}  // extern "C"
