// Single-shot writes and reads on an arbitrary INI text.
//
// The input is the length of the text, the text (any bytes; with an empty
// text and a first script byte that says so, no file at all), and a script
// of writes and reads. Each write must leave exactly the text that the rules of the single-shot
// writer give: the first occurrence of the section is searched, its first
// matching key replaced or the key inserted before the next header, a
// missing section appended with its key; every other byte is copied, with
// CR LF after a copied stretch that does not end with it. A refused write
// leaves the file alone. No temporary sibling is ever left, and a read
// finds what a plain reading of the file finds.
#include <kestrum.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ini_fuzz_support.h"

using namespace kestrum_fuzz;

namespace {

constexpr size_t kLongestHeaderName = 2042;

bool EndsWithCrLf(const std::string &text) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

// A copied stretch gains CR LF unless it is empty or already ends so.
std::string Copied(const std::string &stretch) {
    return stretch.empty() || EndsWithCrLf(stretch) ? stretch : stretch + "\r\n";
}

// The same for a stretch from the start of the file, after which a byte
// order mark alone stands at the start of a line already.
std::string CopiedFromStart(const std::string &stretch) {
    return stretch == kByteOrderMark ? stretch : Copied(stretch);
}

// The file after a write of key=value into section, or false when the
// write must fail and leave the file alone.
bool Expected(bool exists, const std::string &text, const std::string &section, const std::string &key,
              const std::string &value, std::string *result) {
    if (!ReadsBack(section, key, value) || key.size() + value.size() > kLongestKeyAndValue) {
        return false;
    }
    std::string key_line = key + "=" + value + "\r\n";
    std::string header = "[" + section + "]\r\n";
    if (!exists) {
        if (section.size() > kLongestHeaderName) {
            return false;
        }
        *result = header + key_line;
        return true;
    }
    // The scan reads only up to where it stops: a line too long beyond that
    // point is copied, not read.
    std::vector<ReferenceLine> lines = SplitLines(text);
    bool in_section = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const ReferenceLine &line = lines[i];
        if (!FitsTheWindow(line, i + 1 == lines.size())) {
            return false;
        }
        if (line.kind == kSection) {
            if (in_section) {
                *result =
                    CopiedFromStart(text.substr(0, line.start)) + key_line + Copied(text.substr(line.start));
                return true;
            }
            in_section = SameName(AsStored(line.name), section);
        } else if (line.kind == kKey && in_section && SameName(AsStored(line.name), key)) {
            *result = CopiedFromStart(text.substr(0, line.start)) + key_line +
                      Copied(text.substr(line.start + line.length));
            return true;
        }
    }
    if (in_section) {
        *result = CopiedFromStart(text) + key_line;
        return true;
    }
    if (section.size() > kLongestHeaderName) {
        return false;
    }
    *result = CopiedFromStart(text) + header + key_line;
    return true;
}

// What a read must find: the first key of that name in any occurrence of
// the section, in file order.
bool Lookup(const std::string &text, const std::string &section, const std::string &key, std::string *value) {
    std::vector<ReferenceLine> lines = SplitLines(text);
    bool in_section = false;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!FitsTheWindow(lines[i], i + 1 == lines.size())) {
            return false;
        }
        if (lines[i].kind == kSection) {
            in_section = SameName(AsStored(lines[i].name), section);
        } else if (lines[i].kind == kKey && in_section && SameName(AsStored(lines[i].name), key)) {
            *value = lines[i].value;
            return true;
        }
    }
    return false;
}

std::string PickName(FuzzedDataProvider &input, const std::vector<ReferenceLine> &lines, long kind,
                     const char *const *pool, size_t pool_size) {
    if (input.ConsumeBool()) {
        std::vector<const ReferenceLine *> named;
        for (const ReferenceLine &line : lines) {
            if (line.kind == kind) {
                named.push_back(&line);
            }
        }
        if (!named.empty()) {
            return Padded(input,
                          AsStored(named[input.ConsumeIntegralInRange<size_t>(0, named.size() - 1)]->name));
        }
    }
    return Padded(input, pool[input.ConsumeIntegralInRange<size_t>(0, pool_size - 1)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text;
    size_t script_start = SplitTextAndScript(data, size, &text);
    FuzzedDataProvider input(data + script_start, size - script_start);

    const Scratch &scratch = TheScratch();
    bool exists = !text.empty() || input.ConsumeBool();
    if (exists) {
        WriteWholeFile(scratch.path(), text);
    } else {
        unlink(scratch.path().c_str());
    }
    for (int call = 0; call < 4 && input.remaining_bytes() > 0; call++) {
        std::vector<ReferenceLine> lines = SplitLines(text);
        bool null_section = input.ConsumeIntegralInRange<int>(0, 7) == 0;
        std::string section = PickName(input, lines, kSection, kSectionNames, std::size(kSectionNames));
        std::string key = PickName(input, lines, kKey, kKeyNames, std::size(kKeyNames));
        const char *section_request = null_section ? nullptr : section.c_str();
        std::string section_name = null_section ? "default" : TrimmedRequestName(section);
        std::string key_name = TrimmedRequestName(key);
        if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
            std::vector<char> buffer(kReadCapacity);
            MIniItem item{section_request, key.c_str(), buffer.data(), INI_ITEM_STRING, kReadCapacity};
            std::string expected;
            bool found = exists && Lookup(text, section_name, key_name, &expected);
            bool read = MIniReadSingleS(scratch.path().c_str(), &item) == 1;
            Check(read == found,
                  std::string("a single read ") + (read ? "found" : "missed") + " " + key_name);
            if (read) {
                Check(std::string(buffer.data(), item.size) == expected, "a single read gives another value");
            }
            continue;
        }
        std::string value = PickValue(input);
        MIniItem item{section_request, key.c_str(), const_cast<char *>(value.c_str()), INI_ITEM_STRING,
                      static_cast<uint32_t>(value.size() + 1)};
        std::string after;
        bool writes = Expected(exists, text, section_name, key_name, value, &after);
        bool wrote = MIniWriteSingleS(scratch.path().c_str(), &item) == 1;
        Trace("write", section_request, &key, value, wrote);
        Check(wrote == writes,
              std::string("a single write ") + (wrote ? "succeeded" : "failed") + " against the rules");
        Check(!Exists(scratch.temp()), "a single write left its temporary file");
        if (!writes) {
            Check(Exists(scratch.path()) == exists, "a refused write created or removed the file");
            Check(!exists || ReadWholeFile(scratch.path()) == text, "a refused write changed the file");
            continue;
        }
        std::string now = ReadWholeFile(scratch.path());
        Check(now == after, "a single write left '" + now + "' instead of '" + after + "'");
        text = now;
        exists = true;
    }
    return 0;
}
