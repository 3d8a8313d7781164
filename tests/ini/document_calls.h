// Short forms of the document and single-shot calls for the INI tests, and
// access to the entries behind a handle.
#pragma once

#include <kestrum.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ini/document/document.h"

namespace ini_test {

using kestrum::ini::IniKey;
using kestrum::ini::IniSection;

inline int64_t WriteInt(MIniDocument *document, const char *section, const char *key, int32_t value) {
    MIniItem item{section, key, &value, INI_ITEM_INTEGER, sizeof value};
    return MIniWriteS(document, &item);
}

inline int64_t WriteString(MIniDocument *document, const char *section, const char *key, const char *value) {
    MIniItem item{section, key, const_cast<char *>(value), INI_ITEM_STRING, 1};
    return MIniWriteS(document, &item);
}

// Removes the key, or the whole section when key is null.
inline int64_t Remove(MIniDocument *document, const char *section, const char *key) {
    MIniItem item{section, key, nullptr, 0, 0};
    return MIniRemoveS(document, &item);
}

inline std::optional<std::string> ReadString(MIniDocument *document, const char *section, const char *key) {
    char buffer[4096];
    MIniItem item{section, key, buffer, INI_ITEM_STRING, sizeof buffer};
    if (MIniReadS(document, &item) != 1) return std::nullopt;
    return std::string(buffer, item.size);
}

inline int64_t WriteSingle(const std::string &path, const char *section, const char *key,
                           const std::string &value) {
    MIniItem item{section, key, const_cast<char *>(value.c_str()), INI_ITEM_STRING, 1};
    return MIniWriteSingleS(path.c_str(), &item);
}

inline std::optional<std::string> ReadSingle(const std::string &path, const char *section, const char *key) {
    char buffer[4096];
    MIniItem item{section, key, buffer, INI_ITEM_STRING, sizeof buffer};
    if (MIniReadSingleS(path.c_str(), &item) != 1) return std::nullopt;
    return std::string(buffer, item.size);
}

// The names the enumeration lists, in its order.
inline std::vector<std::string> Sections(MIniDocument *document) {
    std::vector<std::string> names;
    char buffer[4096];
    int64_t length = sizeof buffer;
    for (int64_t found = MIniFindFirstCategoryS(document, buffer, &length); found == 1;
         found = MIniFindNextCategoryS(document, buffer, &length)) {
        names.emplace_back(buffer);
        length = sizeof buffer;
    }
    return names;
}

// The nth section entry of the list (0 is the first), whatever its state.
inline IniSection *SectionAt(MIniDocument *document, int n) {
    IniSection *section = document->first_section;
    while (section != nullptr && n-- > 0) section = section->next;
    return section;
}

// The section's key entries in list order, whatever their state.
inline std::vector<IniKey *> KeysOf(const MIniDocument *document, const IniSection *section) {
    std::vector<IniKey *> keys;
    kestrum::ini::IniSectionKeys walk(&document->index, section);
    for (IniKey *key; (key = walk.Next()) != nullptr;) keys.push_back(key);
    return keys;
}

// The first key entry of the section whose stored name is name.
inline IniKey *KeyNamed(const MIniDocument *document, IniSection *section, const std::string &name) {
    for (IniKey *key : KeysOf(document, section)) {
        if (key->text != nullptr && name == std::string(key->text, key->name_length)) return key;
    }
    return nullptr;
}

}  // namespace ini_test
