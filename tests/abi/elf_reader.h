// Reads what the ABI tests need from a 64-bit ELF shared object: the defined
// dynamic symbols, the NEEDED entries, the SONAME and the load segments'
// alignment. Works for any target machine, so the same test checks a
// cross-built object under emulation.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ElfInfo {
    bool ok = false;                       // the file was read and parsed
    std::string error;                     // why not, when !ok
    uint16_t machine = 0;                  // e_machine
    std::set<std::string> defined;         // defined global or weak dynamic symbols
    std::vector<std::string> needed;       // DT_NEEDED entries, in order
    std::string soname;                    // DT_SONAME, empty if none
    std::vector<uint64_t> load_alignment;  // p_align of every PT_LOAD segment
};

ElfInfo ReadElf(const std::string &path);
