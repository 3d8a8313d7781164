/*
 * Loads a whole ELF file into memory and picks out its dynamic linking facts by walking the header
 * tables. ReadElf checks the file header first, then gathers segment alignments, then copies all
 * section headers before examining any, because a section finds its string table by index into
 * that list. File structures are copied out through ReadAt and names through StringAt, both of
 * which check offsets against the file's size.
 */
#include "elf_reader.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Compares by subtraction, which cannot wrap once offset is known to be within the file: with 100
// bytes, offset 90 and a 16-byte T, 10 < 16 gives false. The copy also allows offsets that are not
// aligned for T.
template <typename T>
bool ReadAt(const std::vector<char> &file, uint64_t offset, T *out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

std::string StringAt(const std::vector<char> &file, const Elf64_Shdr &table, uint64_t index) {
    if (index >= table.sh_size || table.sh_offset + index >= file.size()) return {};
    const char *start = file.data() + table.sh_offset + index;
    // The name ends at its terminator or at the end of the table or file, whichever comes first.
    const uint64_t room = std::min<uint64_t>(table.sh_size - index, file.size() - table.sh_offset - index);
    return std::string(start, strnlen(start, room));
}

}  // namespace

ElfInfo ReadElf(const std::string &path) {
    ElfInfo info;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        info.error = "cannot open " + path;
        return info;
    }
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        info.error = "not a 64-bit ELF file";
        return info;
    }
    info.machine = header.e_machine;

    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        // Widened first, since two 16-bit values multiply as int, which 65535 * 65535 overflows.
        if (!ReadAt(file, header.e_phoff + uint64_t{i} * header.e_phentsize, &segment)) break;
        if (segment.p_type == PT_LOAD) info.load_alignment.push_back(segment.p_align);
    }

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
        if (!ReadAt(file, header.e_shoff + uint64_t{i} * header.e_shentsize, &sections[i])) {
            info.error = "truncated section headers";
            return info;
        }
    }
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_link >= sections.size()) continue;
        // For the symbol table and the dynamic section, sh_link is the index of the string table
        // holding their names.
        const Elf64_Shdr &strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNSYM) {
            for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= section.sh_size; off += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol;
                if (!ReadAt(file, section.sh_offset + off, &symbol)) break;
                const unsigned bind = ELF64_ST_BIND(symbol.st_info);
                // Undefined symbols are imports, and local ones are not visible to other objects.
                if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
                info.defined.insert(StringAt(file, strings, symbol.st_name));
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= section.sh_size; off += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry;
                // DT_NULL marks the end of the entries, even if the section has room for more.
                if (!ReadAt(file, section.sh_offset + off, &entry) || entry.d_tag == DT_NULL) break;
                if (entry.d_tag == DT_NEEDED)
                    info.needed.push_back(StringAt(file, strings, entry.d_un.d_val));
                if (entry.d_tag == DT_SONAME) info.soname = StringAt(file, strings, entry.d_un.d_val);
            }
        }
    }
    // Set only here, so each early return above leaves ok false beside its error.
    info.ok = true;
    return info;
}
