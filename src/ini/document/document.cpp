// Loaded INI documents: the entry blocks, loading a file into sections and
// keys that remember the byte range of their line, and the release.
//
// A document reads its file once, through a window of INI_WIDE_WINDOW_SIZE
// bytes, and copies out only names and values; everything else the save
// copies from the file by offset.
#include "ini/document/document.h"

#include <string.h>

#include "ini/file/file_guard.h"
#include "ini/line/line_format.h"
#include "memory/heap_block.h"

namespace kestrum::ini {

namespace {

using kestrum::memory::HeapBlock;

// Takes the next entry of a chain of blocks, adding a block when the current
// one is full. Null when that block cannot be allocated; nothing changes then.
template <typename Block, int64_t CAPACITY>
auto *TakeEntry(Block **current, int64_t *used) {
    static_assert(sizeof((*current)->entries) / sizeof((*current)->entries[0]) == CAPACITY);
    using Entry = decltype(&(*current)->entries[0]);
    if (*used == CAPACITY) {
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

// What the load keeps between lines: the section that the next keys go
// to; the index keeps that section's run of keys.
struct Loader {
    MIniDocument *document;
    IniSection *section;  // the section of the lines that follow; null before the first header
};

// Copies count bytes, from sizeof(Piece) to twice that, as two pieces of
// that size that may overlap.
template <typename Piece>
void CopyTwoPieces(char *to, const char *from, int64_t count) {
    constexpr auto SIZE = static_cast<int64_t>(sizeof(Piece));
    Piece head, tail;
    memcpy(&head, from, SIZE);
    memcpy(&tail, from + count - SIZE, SIZE);
    memcpy(to, &head, SIZE);
    memcpy(to + count - SIZE, &tail, SIZE);
}

// Copies count bytes, as most names and values are short, without a call:
// up to sixteen as two pieces of fixed size.
void CopyShort(char *to, const char *from, int64_t count) {
    if (count > 16 || count <= 0) {
        MMemCpy(to, from, count);
    } else if (count >= 8) {
        CopyTwoPieces<uint64_t>(to, from, count);
    } else if (count >= 4) {
        CopyTwoPieces<uint32_t>(to, from, count);
    } else {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

constexpr uint64_t PLACE_MASK = INI_KEY_OFFSET_LIMIT - 1;
constexpr uint32_t SPAN_MASK = (uint32_t{1} << INI_KEY_SPAN_BITS) - 1;
constexpr uint32_t NAME_MASK = (uint32_t{1} << INI_KEY_NAME_BITS) - 1;

// A key entry with text (null for none) whose name has name_length bytes.
// The load has checked that the line at place fits (INI_KEY_OFFSET_LIMIT),
// and no line or name is longer than its field holds.
IniKey NewKey(char *text, int64_t place, int64_t span, int64_t name_length, int64_t state) {
    return IniKey{.text = text,
                  .place = static_cast<uint64_t>(place) & PLACE_MASK,
                  .span = static_cast<uint32_t>(span) & SPAN_MASK,
                  .name_length = static_cast<uint32_t>(name_length) & NAME_MASK,
                  .state = static_cast<uint32_t>(state) & 7,
                  .own_text = 0};
}

// Whether a line from start to end lies where a key can record it.
bool Recordable(int64_t end) { return end < INI_KEY_OFFSET_LIMIT; }

long LoadSection(Loader *loader, const char *line, const IniLineScan &scan, int64_t offset) {
    MIniDocument *document = loader->document;
    if (!Recordable(offset + scan.length)) return INI_ERR_NO_MEMORY;
    if (const long status = IniIndexEndRun(&document->index, &document->arena); status != 0) return status;
    if (const long status = IniIndexReserve(&document->index, 1, 0); status != 0) return status;
    char *name = IniArenaCopy(&document->arena, line + scan.name_start, scan.name_end - scan.name_start + 1);
    if (name == nullptr) return INI_ERR_NO_MEMORY;
    if (IniAppendSection(document, &loader->section, name, offset, offset + scan.length) == nullptr) {
        return INI_ERR_NO_MEMORY;
    }
    IniIndexAddSection(&document->index, loader->section);
    return 0;
}

// A name's bytes up to its first NUL, if it holds one: the lookups compare
// terminated names, and a write of the key writes no more of it either.
int64_t UpToNul(const char *name, int64_t length) {
    const int64_t nul = IniFindByte(reinterpret_cast<const unsigned char *>(name), length, '\0');
    return nul < 0 ? length : nul;
}

// A text that memory ran out for after it was carved stays in the arena,
// which the release frees.
long LoadKey(Loader *loader, const char *line, const IniLineScan &scan, int64_t offset) {
    MIniDocument *document = loader->document;
    if (loader->section == nullptr) return INI_ERR_KEY_BEFORE_SECTION;
    if (!Recordable(offset + scan.length)) return INI_ERR_NO_MEMORY;
    if (const long status = IniIndexReserveLoadedKey(&document->index); status != 0) return status;
    const int64_t name_length = UpToNul(line + scan.name_start, scan.name_end - scan.name_start + 1);
    const int64_t value_length = scan.value_end - scan.value_start + 1;
    char *text = IniArenaTake(&document->arena, name_length + value_length + 1);
    if (text == nullptr) return INI_ERR_NO_MEMORY;
    IniWriteKeyText(text, line + scan.name_start, name_length, line + scan.value_start, value_length);
    IniKey *key =
        TakeEntry<IniKeyBlock, INI_KEYS_PER_BLOCK>(&document->current_key_block, &document->key_block_used);
    if (key == nullptr) return INI_ERR_NO_MEMORY;
    *key = NewKey(text, offset, scan.length, name_length, ENTRY_LOADED);
    const IniName name{line + scan.name_start, name_length};
    IniIndexAddLoadedKey(&document->index, document->current_key_block, name);
    return 0;
}

// Runs the reading loop over the opened source and records every section
// and key line. Comment, blank and invalid lines are not recorded: the save
// copies them with the bytes around them.
long LoadLines(MIniDocument *document, int64_t file_size, IniTextHash *hash) {
    HeapBlock window(INI_WIDE_WINDOW_SIZE);
    if (window.get() == nullptr) return INI_ERR_NO_MEMORY;
    IniReader reader;
    IniReaderStart(&reader, document->source, window.get(), file_size, INI_WIDE_WINDOW_SIZE, hash);
    Loader loader{document, nullptr};
    IniLineScan scan;
    for (;;) {
        long status = IniReaderNext(&reader, &scan);
        if (status == INI_END_OF_FILE) return IniIndexFinishLoad(&document->index, &document->arena);
        if (status != 0) return status;
        const char *line = reader.buffer + reader.window_start;
        if (scan.kind == LINE_SECTION)
            status = LoadSection(&loader, line, scan, reader.line_offset);
        else if (scan.kind == LINE_KEY)
            status = LoadKey(&loader, line, scan, reader.line_offset);
        if (status != 0) return status;
    }
}

// The record with no entries, no file and nothing allocated besides itself.
MIniDocument *NewDocument() {
    auto *document = static_cast<MIniDocument *>(MMemAlloc(nullptr, sizeof(MIniDocument)));
    if (document == nullptr) return nullptr;
    document->source = nullptr;
    document->path = nullptr;
    document->first_section = nullptr;
    document->enum_cursor = nullptr;
    document->section_block.next = nullptr;
    document->key_block.next = nullptr;
    document->added_block.next = nullptr;
    document->current_section_block = &document->section_block;
    document->current_key_block = &document->key_block;
    document->current_added_block = &document->added_block;
    document->section_block_used = 0;
    document->key_block_used = 0;
    document->added_block_used = 0;
    document->dirty = false;
    IniIndexInit(&document->index);
    IniArenaInit(&document->arena);
    document->own_texts = 0;
    return document;
}

// Loads the lines of the document's source into its entries; the text
// read goes to hash too, unless it is null.
long LoadText(MIniDocument *document, IniTextHash *hash) {
    const int64_t file_size = MStreamGetSize(document->source);
    if (file_size < 0) return INI_ERR_READ;
    return file_size == 0 ? 0 : LoadLines(document, file_size, hash);
}

// Reads the file under a shared lock, so that no other caller's change is
// half in it, and takes its stamp, by which the save tells whether it
// changed since: the text is hashed as it is read, not read again. A
// missing file is created empty, and stays. The path is kept for the save,
// which looks for the file again, since a link on the way may have changed.
long Load(MIniDocument *document, const char *path) {
    const int64_t length = MSCsLen(path);
    document->path = static_cast<char *>(MMemAlloc(nullptr, length + 1));
    if (document->path == nullptr) return INI_ERR_NO_MEMORY;
    MMemCpy(document->path, path, length + 1);
    IniLockedFile file;
    if (const long status = file.Open(path, IniAccess::LOAD); status != 0) return status;
    file.Keep();
    document->source = file.OpenSource();
    if (document->source == nullptr) return INI_ERR_READ;
    IniTextHash hash;
    if (const long status = LoadText(document, &hash); status != 0) return status;
    if (const long status = file.CheckUndisturbed(); status != 0) return status;
    return file.TakeStamp(&document->stamp, hash.Finish());
}

}  // namespace

void IniWriteKeyText(char *text, const char *name, int64_t name_length, const char *value,
                     int64_t value_length) {
    CopyShort(text, name, name_length);
    CopyShort(text + name_length, value, value_length);
    text[name_length + value_length] = '\0';
}

char *IniNewKeyText(const char *name, int64_t name_length, const char *value, int64_t value_length) {
    auto *text = static_cast<char *>(MMemAlloc(nullptr, name_length + value_length + 1));
    if (text != nullptr) IniWriteKeyText(text, name, name_length, value, value_length);
    return text;
}

void IniSetKeyText(IniKey *key, char *text, int64_t name_length, bool own_text) {
    key->text = text;
    key->name_length = static_cast<uint32_t>(name_length) & NAME_MASK;
    key->own_text = own_text;
}

IniSection *IniAppendSection(MIniDocument *document, IniSection **last, char *name, int64_t start,
                             int64_t end) {
    IniSection *entry = TakeEntry<IniSectionBlock, INI_SECTIONS_PER_BLOCK>(&document->current_section_block,
                                                                           &document->section_block_used);
    if (entry == nullptr) return nullptr;
    *entry = IniSection{.name = name,
                        .start = start,
                        .end = end,
                        .state = ENTRY_LOADED,
                        .number = -1,
                        .first_added = nullptr,
                        .next = nullptr};
    LinkAfter(last, entry);
    if (document->first_section == nullptr) document->first_section = entry;
    *last = entry;
    return entry;
}

IniKey *IniAppendAddedKey(MIniDocument *document, int64_t number, int64_t state, int64_t header_start,
                          int64_t header_end) {
    IniAddedKey *entry = TakeEntry<IniAddedKeyBlock, INI_ADDED_KEYS_PER_BLOCK>(&document->current_added_block,
                                                                               &document->added_block_used);
    if (entry == nullptr) return nullptr;
    entry->key = NewKey(nullptr, header_start, header_end - header_start, 0, state);
    entry->next = nullptr;
    IniAddedKey **last = IniIndexLastAdded(&document->index, number);
    LinkAfter(last, entry);
    IniSection *section = IniIndexSection(&document->index, number);
    if (section->first_added == nullptr) section->first_added = entry;
    *last = entry;
    return &entry->key;
}

long IniLoadSource(MStream *source, MIniDocument **loaded) {
    *loaded = nullptr;
    MIniDocument *document = NewDocument();
    if (document == nullptr) {
        MStreamClose(source);
        return INI_ERR_NO_MEMORY;
    }
    document->source = source;
    const long status = LoadText(document, nullptr);
    if (status != 0) {
        IniReleaseDocument(document);
        return status;
    }
    *loaded = document;
    return 0;
}

// Only texts that writes made live apart from the arena; a document that
// has none needs no walk.
void IniReleaseDocument(MIniDocument *document) {
    for (IniSection *section = document->first_section; section != nullptr && document->own_texts > 0;
         section = section->next) {
        IniSectionKeys keys(&document->index, section);
        for (IniKey *key; (key = keys.Next()) != nullptr;) {
            if (key->own_text) {
                MMemFree(nullptr, key->text);
                --document->own_texts;
            }
        }
    }
    if (document->source != nullptr) MStreamClose(document->source);
    MMemFree(nullptr, document->path);
    FreeChain(document->section_block.next);
    FreeChain(document->key_block.next);
    FreeChain(document->added_block.next);
    IniIndexRelease(&document->index);
    IniArenaRelease(&document->arena);
    MMemFree(nullptr, document);
}

}  // namespace kestrum::ini

extern "C" MIniDocument *MIniStartS(const char *path) {
    if (path == nullptr) return nullptr;
    MIniDocument *document = kestrum::ini::NewDocument();
    if (document == nullptr) return nullptr;
    if (kestrum::ini::Load(document, path) != 0) {
        kestrum::ini::IniReleaseDocument(document);
        return nullptr;
    }
    return document;
}
