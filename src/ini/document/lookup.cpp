// Reading and enumerating the entries of a loaded document.
//
// Lookups go through the document's name index, which finds entries in
// list order as a walk would; every edit files what it creates there
// (edits.cpp).
#include "ini/document/document.h"
#include "ini/item.h"

namespace kestrum::ini {

namespace {

// The first section from cursor on that is live, for the enumeration.
IniSection *NextLiveSection(IniSection *cursor) {
    while (cursor != nullptr && (IsRemoved(cursor->state) || cursor->name == nullptr)) cursor = cursor->next;
    return cursor;
}

// Reads into work, a copy of the caller's request, by names trimmed where
// the caller keeps them: a read copies nothing but the value.
long Read(const MIniDocument *document, IniName section, IniName key_name, MIniItem *work) {
    const IniKey *key = IniIndexLiveKey(&document->index, section, key_name);
    if (key == nullptr) return INI_ERR_NOT_FOUND;
    if (work->type == INI_ITEM_STRING) {
        const int64_t length = MSCsLen(key->value());
        if (const long status = IniStoreString(work, key->value(), length); status != 0) return status;
        work->size = static_cast<uint32_t>(length);
        return 0;
    }
    IniTextToInteger(key->value(), work);
    return 0;
}

// Lists the section at the enumeration cursor. On success the cursor moves
// on; a buffer too small (INI_ERR_TOO_SMALL) leaves it, so the caller can
// ask again.
long NextCategory(MIniDocument *document, char *buffer, int64_t *length) {
    IniSection *section = NextLiveSection(document->enum_cursor);
    document->enum_cursor = section;
    if (section == nullptr) {
        if (*length >= 1) buffer[0] = '\0';
        return INI_ERR_NOT_FOUND;
    }
    const int64_t needed = MSCsLen(section->name) + 1;
    const int64_t capacity = *length;
    *length = needed;
    if (capacity < needed) return INI_ERR_TOO_SMALL;
    MMemCpy(buffer, section->name, needed);
    document->enum_cursor = section->next;
    return 0;
}

}  // namespace

}  // namespace kestrum::ini

extern "C" {

int64_t MIniReadS(MIniDocument *document, MIniItem *item) {
    if (document == nullptr || item == nullptr || !kestrum::ini::IniCheckItem(item)) return 0;
    if (document->source == nullptr) return 0;
    MIniItem work = *item;
    const int64_t answer = kestrum::ini::IniAnswer(kestrum::ini::Read(
        document, kestrum::ini::IniRequestSection(item), kestrum::ini::IniTrimmedName(item->key), &work));
    item->size = work.size;
    return answer;
}

int64_t MIniFindFirstCategoryS(MIniDocument *document, char *buffer, int64_t *length) {
    if (document == nullptr || buffer == nullptr || length == nullptr) return 0;
    if (document->first_section == nullptr) return 0;
    document->enum_cursor = document->first_section;
    return kestrum::ini::IniAnswer(kestrum::ini::NextCategory(document, buffer, length));
}

int64_t MIniFindNextCategoryS(MIniDocument *document, char *buffer, int64_t *length) {
    if (document == nullptr || buffer == nullptr || length == nullptr) return 0;
    return kestrum::ini::IniAnswer(kestrum::ini::NextCategory(document, buffer, length));
}

}  // extern "C"
