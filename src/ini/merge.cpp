// Bringing a document's changes to a later text of its file.
//
// When another caller changed the file between the load and the save, the
// offsets the document recorded no longer fit the file. The save then loads
// the file as it is now and makes the document's changes to that, through
// the same writes and removals a caller would make: a key the document
// wrote gets its value, whatever the other caller did to it, and what the
// document removed goes; everything the document left alone keeps the
// other caller's text.
#include "ini/document.h"

namespace kestrum::ini {

namespace {

// A prepared request for one entry; the document's names are already
// trimmed. A removed key that was added after the load is removed too: the
// caller's last word on it was that it goes.
MIniItem RequestFor(const IniSection *section, const IniKey *key) {
    MIniItem work{section->name, nullptr, nullptr, INI_ITEM_STRING, 0};
    if (key != nullptr) {
        work.key = key->text;
        work.data = key->value();
        work.size = static_cast<uint32_t>(MSCsLen(key->value()) + 1);
    }
    return work;
}

// A removal's status is not looked at: it fails only when the other caller
// removed the section first, which leaves what the removal wanted.
long ReplayKeys(const IniSection *section, MIniDocument *current) {
    for (const IniKey *key = section->first_key; key != nullptr; key = key->next) {
        if (key->state == ENTRY_LOADED || key->text == nullptr) continue;
        const MIniItem work = RequestFor(section, key);
        if (IsRemoved(key->state)) {
            IniDocumentRemove(current, &work);
        } else if (const long status = IniDocumentWrite(current, &work); status != 0) {
            return status;
        }
    }
    return 0;
}

}  // namespace

long IniReplayChanges(const MIniDocument *changed, MIniDocument *current) {
    for (const IniSection *section = changed->first_section; section != nullptr; section = section->next) {
        if (IsRemoved(section->state)) {
            const MIniItem work = RequestFor(section, nullptr);
            IniDocumentRemove(current, &work);
        } else if (const long status = ReplayKeys(section, current); status != 0) {
            return status;
        }
    }
    return 0;
}

}  // namespace kestrum::ini
