// Bringing a document's changes to a later text of its file.
//
// When another caller changed the file between the load and the save, the
// offsets the document recorded no longer fit the file. The save then loads
// the file as it is now and makes the document's changes to that, through
// the same writes and removals a caller would make: a key the document
// wrote gets its value, whatever the other caller did to it, and what the
// document removed goes; everything the document left alone keeps the
// other caller's text.
#include "ini/document/document.h"
#include "ini/document/index.h"

namespace kestrum::ini {

namespace {

// A prepared request for one entry; the document's names are already
// trimmed. A removed key that was added after the load is removed too: the
// caller's last word on it was that it goes. A key's name is not
// terminated in its text: it is copied into name, of INI_LINE_BUFFER_SIZE
// bytes, which every name of a key line fits.
MIniItem RequestFor(const IniSection *section, const IniKey *key, char *name) {
    MIniItem work{section->name, nullptr, nullptr, INI_ITEM_STRING, 0};
    if (key != nullptr) {
        MMemCpy(name, key->text, key->name_length);
        name[key->name_length] = '\0';
        work.key = name;
        work.data = key->value();
        work.size = static_cast<uint32_t>(MSCsLen(key->value()) + 1);
    }
    return work;
}

// How many sections of the same name come before section in the document's
// list: a removal from the second of two sections of a name is made to the
// second in the later text too.
int64_t OccurrenceOf(const MIniDocument *document, const IniSection *section) {
    IniSectionMatches matches(&document->index, IniNameOf(section->name));
    int64_t occurrence = 0;
    for (int64_t number; (number = matches.Next()) >= 0; ++occurrence) {
        if (IniIndexSection(&document->index, number) == section) return occurrence;
    }
    return 0;
}

// A removal's status is not looked at: it fails only when the other caller
// removed the section first, which leaves what the removal wanted. A key
// the save would write no line for still ends the copied stretch where it
// stands (in a file of LF lines that adds a line end), so it leaves a place
// in the later text too.
long ReplayKeys(const MIniDocument *changed, const IniSection *section, MIniDocument *current) {
    static_assert(INI_CRLF_LINE_LIMIT <= INI_LINE_BUFFER_SIZE, "a key line's name and a NUL fit the buffer");
    char name[INI_LINE_BUFFER_SIZE];
    IniSectionKeys keys(&changed->index, section);
    for (const IniKey *key; (key = keys.Next()) != nullptr;) {
        if (key->state == ENTRY_LOADED) continue;
        if (key->text != nullptr) {
            const MIniItem work = RequestFor(section, key, name);
            if (IsRemoved(key->state)) {
                IniDocumentRemoveIn(current, &work, OccurrenceOf(changed, section));
            } else if (const long status = IniDocumentWrite(current, &work); status != 0) {
                return status;
            }
        }
        if (key->text == nullptr || key->state == ENTRY_ADDED_REMOVED) {
            if (const long status = IniDocumentAddPlace(current, section->name);
                status != 0 && status != INI_ERR_NOT_FOUND) {
                return status;
            }
        }
    }
    return 0;
}

}  // namespace

// A section the document added gets its header even when no key of it was
// written, as the save of an unchanged file would write it.
long IniReplayChanges(const MIniDocument *changed, MIniDocument *current) {
    for (const IniSection *section = changed->first_section; section != nullptr; section = section->next) {
        if (IsRemoved(section->state)) {
            const MIniItem work = RequestFor(section, nullptr, nullptr);
            IniDocumentRemoveIn(current, &work, OccurrenceOf(changed, section));
            continue;
        }
        if (section->state == ENTRY_ADDED) {
            if (const long status = IniDocumentAddSection(current, section->name); status != 0) return status;
        }
        if (const long status = ReplayKeys(changed, section, current); status != 0) return status;
    }
    return 0;
}

}  // namespace kestrum::ini
