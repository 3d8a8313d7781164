// INI item requests: the checks, the working copy with trimmed names, and
// how integer and string values travel between a caller's data and INI text.
#include "ini/item.h"

namespace kestrum::ini {

namespace {

// The section a null section stands for.
constexpr char DEFAULT_SECTION[] = "default";

// Only the first four bytes of an integer count, however wide the caller's
// integer is.
constexpr uint32_t INTEGER_BYTES = 4;
constexpr int BITS_PER_BYTE = 8;

bool IsNameBlank(char c) { return c == ' ' || c == '\t'; }

bool HasLineBreak(const char *text) {
    for (; *text != '\0'; ++text) {
        if (*text == '\r' || *text == '\n') return true;
    }
    return false;
}

// A key line "key=value" reads back as this key only if the key starts a
// key line and the first "=" of the line is the one written after it.
IniItemProblem KeyProblem(const char *key) {
    if (key == nullptr || key[0] == '\0') return IniItemProblem::KEY_EMPTY;
    if (HasLineBreak(key)) return IniItemProblem::KEY_LINE_BREAK;
    if (MSCsChr(key, '=') != nullptr) return IniItemProblem::KEY_EQUALS;
    switch (key[0]) {
        case '[':
        case '#':
        case ';':
        case '*':
            return IniItemProblem::KEY_START;
        default:
            return IniItemProblem::NONE;
    }
}

// A header names the bytes between the first and last ones after "[" that
// are not "]", so a "]" at either end of the name would be lost.
IniItemProblem SectionProblem(const char *section) {
    if (HasLineBreak(section)) return IniItemProblem::SECTION_LINE_BREAK;
    int64_t length = MSCsLen(section);
    if (length > 0 && (section[0] == ']' || section[length - 1] == ']'))
        return IniItemProblem::SECTION_BRACKET;
    return IniItemProblem::NONE;
}

// The bytes the untrimmed section (or "default") takes in a name block,
// before its NUL.
int64_t SectionRoom(const MIniItem *item) {
    return item->section != nullptr ? MSCsLen(item->section)
                                    : static_cast<int64_t>(sizeof DEFAULT_SECTION - 1);
}

uint32_t IntegerWidth(const MIniItem *work) {
    return work->size < INTEGER_BYTES ? work->size : INTEGER_BYTES;
}

}  // namespace

void IniTrimName(const char *source, char *target) {
    const IniName trimmed = IniTrimmedName(source);
    MMemCpy(target, trimmed.bytes, trimmed.length);
    target[trimmed.length] = '\0';
}

IniName IniTrimmedName(const char *name) {
    while (IsNameBlank(*name)) ++name;
    int64_t length = MSCsLen(name);
    while (length > 0 && IsNameBlank(name[length - 1])) --length;
    return IniName{name, length};
}

IniName IniRequestSection(const MIniItem *item) {
    if (item->section == nullptr) return IniName{DEFAULT_SECTION, sizeof DEFAULT_SECTION - 1};
    return IniTrimmedName(item->section);
}

int64_t IniNameBlockSize(const MIniItem *item) {
    return SectionRoom(item) + (item->key != nullptr ? MSCsLen(item->key) : 0) + 2;
}

void IniPrepareItemIn(const MIniItem *item, MIniItem *work, char *block) {
    *work = *item;
    work->section = block;
    if (item->section != nullptr) {
        IniTrimName(item->section, block);
    } else {
        MSCsCpy(block, DEFAULT_SECTION);
    }
    if (item->key != nullptr) {
        char *key = block + SectionRoom(item) + 1;
        IniTrimName(item->key, key);
        work->key = key;
    }
}

long IniPrepareItem(const MIniItem *item, MIniItem *work) {
    auto *block = static_cast<char *>(MMemAlloc(nullptr, IniNameBlockSize(item)));
    if (block == nullptr) {
        *work = *item;
        work->section = nullptr;
        return INI_ERR_NO_MEMORY;
    }
    IniPrepareItemIn(item, work, block);
    return 0;
}

bool IniCheckItem(const MIniItem *item) {
    if (item == nullptr || item->key == nullptr || item->data == nullptr || item->size == 0) return false;
    return item->type == INI_ITEM_INTEGER || item->type == INI_ITEM_STRING;
}

IniWorkingCopy::IniWorkingCopy(MIniItem *item) : item_(item), work_(*item), block_(inner_), ready_(false) {
    const int64_t size = IniNameBlockSize(item);
    if (size > INNER_NAMES) block_ = static_cast<char *>(MMemAlloc(nullptr, size));
    if (block_ == nullptr) return;
    IniPrepareItemIn(item, &work_, block_);
    ready_ = true;
}

IniWorkingCopy::~IniWorkingCopy() {
    if (block_ != inner_) MMemFree(nullptr, block_);
}

IniItemProblem IniFindItemProblem(const MIniItem *work) {
    if (IniItemProblem problem = SectionProblem(work->section); problem != IniItemProblem::NONE)
        return problem;
    if (IniItemProblem problem = KeyProblem(work->key); problem != IniItemProblem::NONE) return problem;
    if (work->type == INI_ITEM_STRING && HasLineBreak(static_cast<const char *>(work->data)))
        return IniItemProblem::VALUE_LINE_BREAK;
    return IniItemProblem::NONE;
}

bool IniItemWritable(const MIniItem *work) { return IniFindItemProblem(work) == IniItemProblem::NONE; }

// Byte by byte, lowest first, so the text is the unsigned value of the
// bytes that count whatever the caller's integer width.
void IniIntegerToText(const MIniItem *work, char *text) {
    const auto *bytes = static_cast<const unsigned char *>(work->data);
    uint64_t word = 0;
    for (uint32_t i = 0; i < IntegerWidth(work); ++i) word |= uint64_t{bytes[i]} << (BITS_PER_BYTE * i);
    MSSprintf(text, "%ld", static_cast<long>(word));
}

void IniTextToInteger(const char *text, const MIniItem *work) {
    auto word = static_cast<uint64_t>(MStoi(text));
    auto *bytes = static_cast<unsigned char *>(work->data);
    for (uint32_t i = 0; i < IntegerWidth(work); ++i) {
        bytes[i] = static_cast<unsigned char>(word >> (BITS_PER_BYTE * i));
    }
}

long IniStoreString(const MIniItem *work, const char *value, int64_t length) {
    if (length >= int64_t{work->size}) return INI_ERR_TOO_SMALL;
    auto *data = static_cast<char *>(work->data);
    MMemCpy(data, value, length);
    data[length] = '\0';
    return 0;
}

}  // namespace kestrum::ini
