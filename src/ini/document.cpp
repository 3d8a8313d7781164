// Loaded INI documents: the entry blocks, loading a file into sections and
// keys that remember the byte range of their line, and the release.
//
// A document reads its file once, through the window of INI_BUFFER_SIZE
// bytes, and copies out only names and values; everything else the save
// copies from the file by offset.
#include "ini/file_guard.h"
#include "ini/ini_internal.h"

namespace kestrum::ini {

namespace {

// Takes the next entry of a chain of blocks, adding a block when the current
// one is full. Null when that block cannot be allocated; nothing changes then.
template <typename Block, int64_t kCapacity>
auto *TakeEntry(Block **current, int64_t *used) {
    using Entry = decltype(&(*current)->entries[0]);
    if (*used == kCapacity) {
        auto *block = static_cast<Block *>(MMemAlloc(nullptr, sizeof(Block)));
        if (block == nullptr) return static_cast<Entry>(nullptr);
        block->next = nullptr;
        (*current)->next = block;
        *current = block;
        *used = 0;
    }
    return &(*current)->entries[(*used)++];
}

// Links entry after *cursor, or makes it *cursor when that is null.
template <typename Entry>
void LinkAfter(Entry **cursor, Entry *entry) {
    if (*cursor == nullptr) {
        *cursor = entry;
        return;
    }
    entry->next = (*cursor)->next;
    (*cursor)->next = entry;
}

// Frees the blocks that follow an embedded first block.
template <typename Block>
void FreeChain(Block *block) {
    while (block != nullptr) {
        Block *next = block->next;
        MMemFree(nullptr, block);
        block = next;
    }
}

// A heap copy of length bytes at from, terminated.
char *CopyText(const char *from, int64_t length) {
    char *text = static_cast<char *>(MMemAlloc(nullptr, length + 1));
    if (text == nullptr) return nullptr;
    MMemCpy(text, from, length);
    text[length] = '\0';
    return text;
}

// What the load keeps between lines: where the next section and key go.
// The index keeps the tail of the section's key list.
struct Loader {
    MIniDocument *document;
    IniSection *section;  // the section of the lines that follow; null before the first header
    int64_t number;       // that section's number in the index
};

bool LoadSection(Loader *loader, const char *line, const IniLineScan &scan, int64_t offset) {
    if (!IniIndexReserve(&loader->document->index, 1, 0)) return false;
    char *name = CopyText(line + scan.name_start, scan.name_end - scan.name_start + 1);
    if (name == nullptr) return false;
    if (IniAppendSection(loader->document, &loader->section, name, offset, offset + scan.length) == nullptr) {
        MMemFree(nullptr, name);
        return false;
    }
    loader->number = IniIndexAddSection(&loader->document->index, loader->section);
    return true;
}

bool LoadKey(Loader *loader, const char *line, const IniLineScan &scan, int64_t offset) {
    if (loader->section == nullptr) return false;  // a key line before the first header
    if (!IniIndexReserveLoadedKey(&loader->document->index)) return false;
    const int64_t name_length = scan.name_end - scan.name_start + 1;
    const int64_t value_length = scan.value_end - scan.value_start + 1;
    char *text = static_cast<char *>(MMemAlloc(nullptr, name_length + value_length + 2));
    if (text == nullptr) return false;
    MMemCpy(text, line + scan.name_start, name_length);
    text[name_length] = '\0';
    char *value = text + name_length + 1;
    MMemCpy(value, line + scan.value_start, value_length);
    value[value_length] = '\0';
    IniKey *key = IniAppendKey(loader->document, loader->section,
                               IniIndexLastKey(&loader->document->index, loader->number), text, value,
                               ENTRY_LOADED, offset, offset + scan.length);
    if (key == nullptr) {
        MMemFree(nullptr, text);
        return false;
    }
    IniIndexAddLoadedKey(&loader->document->index, loader->document->current_key_block);
    return true;
}

// Runs the reading loop over the opened source and records every section
// and key line. Comment, blank and invalid lines are not recorded: the save
// copies them with the bytes around them.
bool LoadLines(MIniDocument *document, int64_t file_size) {
    IniReader reader;
    IniReaderStart(&reader, document->source, document->buffer, file_size);
    Loader loader{document, nullptr, -1};
    IniLineScan scan;
    for (;;) {
        const long code = IniReaderNext(&reader, &scan);
        if (code == INI_END_OF_FILE) return IniIndexFinishLoad(&document->index);
        if (code != 0) return false;
        const char *line = reader.buffer + reader.window_start;
        bool recorded = true;
        if (scan.kind == LINE_SECTION)
            recorded = LoadSection(&loader, line, scan, reader.line_offset);
        else if (scan.kind == LINE_KEY)
            recorded = LoadKey(&loader, line, scan, reader.line_offset);
        if (!recorded) return false;
    }
}

// The record with no entries, no file and nothing allocated besides itself.
MIniDocument *NewDocument() {
    auto *document = static_cast<MIniDocument *>(MMemAlloc(nullptr, sizeof(MIniDocument)));
    if (document == nullptr) return nullptr;
    document->source = nullptr;
    document->buffer = nullptr;
    document->temp_path = nullptr;
    document->first_section = nullptr;
    document->enum_cursor = nullptr;
    document->section_block.next = nullptr;
    document->key_block.next = nullptr;
    document->current_section_block = &document->section_block;
    document->current_key_block = &document->key_block;
    document->section_block_used = 0;
    document->key_block_used = 0;
    document->dirty = 0;
    IniIndexInit(&document->index);
    return document;
}

// Loads the lines of the document's source into its entries.
bool LoadText(MIniDocument *document) {
    const int64_t file_size = MStreamGetSize(document->source);
    if (file_size < 0) return false;
    return file_size == 0 || LoadLines(document, file_size);
}

// Reads the file under a shared lock, so that no other caller's change is
// half in it, and takes its stamp, by which the save tells whether it
// changed since. A missing file is created empty, and stays.
bool Load(MIniDocument *document, const char *path) {
    document->buffer = static_cast<char *>(MMemAlloc(nullptr, INI_BUFFER_SIZE));
    if (document->buffer == nullptr) return false;
    document->temp_path = IniMakeTempPath(path);
    if (document->temp_path == nullptr) return false;
    IniLockedFile file;
    if (!file.Open(path, document->temp_path, IniAccess::kLoad)) return false;
    file.Keep();
    document->source = file.OpenSource();
    if (document->source == nullptr) return false;
    return file.TakeStamp(&document->stamp) && LoadText(document);
}

}  // namespace

char *IniMakeTempPath(const char *path) {
    char *temp_path = static_cast<char *>(MMemAlloc(nullptr, MSCsLen(path) + MSCsLen(INI_TEMP_SUFFIX) + 1));
    if (temp_path == nullptr) return nullptr;
    MSCsCpy(temp_path, path);
    MSCsCat(temp_path, INI_TEMP_SUFFIX);
    return temp_path;
}

int IniAddSection(IniSection **cursor, char *name, int64_t start, int64_t end, MIniDocument *document) {
    IniSection *entry = TakeEntry<IniSectionBlock, INI_SECTIONS_PER_BLOCK>(&document->current_section_block,
                                                                          &document->section_block_used);
    if (entry == nullptr) return 0;
    *entry = IniSection{name, start, end, ENTRY_LOADED, nullptr, nullptr};
    LinkAfter(cursor, entry);
    return 1;
}

int IniAddKey(IniKey **cursor, char *text, char *value, int64_t state, int64_t start, int64_t end,
              MIniDocument *document) {
    IniKey *entry =
        TakeEntry<IniKeyBlock, INI_KEYS_PER_BLOCK>(&document->current_key_block, &document->key_block_used);
    if (entry == nullptr) return 0;
    *entry = IniKey{text, value, start, end, state, nullptr};
    LinkAfter(cursor, entry);
    return 1;
}

IniSection *IniAppendSection(MIniDocument *document, IniSection **last, char *name, int64_t start,
                             int64_t end) {
    IniSection *previous = *last;
    if (!IniAddSection(last, name, start, end, document)) return nullptr;
    IniSection *entry = previous != nullptr ? previous->next : *last;
    if (document->first_section == nullptr) document->first_section = entry;
    *last = entry;
    return entry;
}

IniKey *IniAppendKey(MIniDocument *document, IniSection *section, IniKey **last, char *text, char *value,
                     int64_t state, int64_t start, int64_t end) {
    IniKey *previous = *last;
    if (!IniAddKey(last, text, value, state, start, end, document)) return nullptr;
    IniKey *entry = previous != nullptr ? previous->next : *last;
    if (section->first_key == nullptr) section->first_key = entry;
    *last = entry;
    return entry;
}

MIniDocument *IniLoadSource(MStream *source) {
    MIniDocument *document = NewDocument();
    if (document == nullptr) {
        MStreamClose(source);
        return nullptr;
    }
    document->source = source;
    document->buffer = static_cast<char *>(MMemAlloc(nullptr, INI_BUFFER_SIZE));
    if (document->buffer == nullptr || !LoadText(document)) {
        IniReleaseDocument(document);
        return nullptr;
    }
    return document;
}

void IniReleaseDocument(MIniDocument *document) {
    for (IniSection *section = document->first_section; section != nullptr; section = section->next) {
        for (IniKey *key = section->first_key; key != nullptr; key = key->next) MMemFree(nullptr, key->text);
        MMemFree(nullptr, section->name);
    }
    if (document->source != nullptr) MStreamClose(document->source);
    MMemFree(nullptr, document->temp_path);
    MMemFree(nullptr, document->buffer);
    FreeChain(document->section_block.next);
    FreeChain(document->key_block.next);
    IniIndexRelease(&document->index);
    MMemFree(nullptr, document);
}

}  // namespace kestrum::ini

using namespace kestrum::ini;

extern "C" MIniDocument *MIniStartS(const char *path) {
    if (path == nullptr) return nullptr;
    MIniDocument *document = NewDocument();
    if (document == nullptr) return nullptr;
    if (!Load(document, path)) {
        IniReleaseDocument(document);
        return nullptr;
    }
    return document;
}
