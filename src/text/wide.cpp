// Wide strings of 16-bit units, written out unit by unit: the platform's
// wide functions work on its own wchar_t, which is 32 bits on Linux. Also
// the plain width copies, which move one character per unit without any
// character-set conversion.
#include <kestrum.h>

#include "text/ascii_case.h"

namespace kestrum {
namespace {

int64_t WideLength(const MWChar *string) {
    const MWChar *end = string;
    while (*end != 0) ++end;
    return end - string;
}

bool MatchesAt(const MWChar *at, const MWChar *sought) {
    for (; *sought != 0; ++at, ++sought)
        if (*at != *sought) return false;
    return true;
}

MWChar *FindWide(const MWChar *string, const MWChar *sought) {
    const int64_t last_start = WideLength(string) - WideLength(sought);
    for (int64_t start = 0; start <= last_start; ++start)
        if (MatchesAt(string + start, sought)) return const_cast<MWChar *>(string + start);
    return nullptr;
}

// Copies source with its terminator to destination.
void CopyWide(MWChar *destination, const MWChar *source) {
    while ((*destination++ = *source++) != 0) {
    }
}

MWChar WidenByte(char byte) { return static_cast<unsigned char>(byte); }

MWChar NarrowUnitValue(MWChar unit) { return unit & 0xFF; }

// The loop both width copies share: stores at most count positions, the
// last of them always 0, and stops after the first 0 it stores. The test is
// made on the stored value, so a unit whose low byte is 0 ends a narrowing
// copy. Returns the positions stored; 1 when count is 0 and nothing is.
template <typename To, typename From, typename Move>
int64_t CopyWidth(const From *source, To *destination, int64_t count, Move move) {
    int64_t i = 0;
    // Stopping at i >= count rather than i == count keeps a negative count
    // from running unbounded; for any other count the two agree.
    for (; i < count; ++i) {
        const To value = i == count - 1 ? To{0} : static_cast<To>(move(source[i]));
        destination[i] = value;
        if (value == 0) break;
    }
    return i + 1;
}

}  // namespace
}  // namespace kestrum

extern "C" {

int64_t MWCsLen(const MWChar *string) { return string == nullptr ? 0 : kestrum::WideLength(string); }

MWChar *MWCsStr(const MWChar *string, const MWChar *sought) {
    if (string == nullptr || sought == nullptr) return nullptr;
    return kestrum::FindWide(string, sought);
}

MWChar *MWCsCat(MWChar *destination, const MWChar *source) {
    if (destination == nullptr || source == nullptr) return nullptr;
    kestrum::CopyWide(destination + kestrum::WideLength(destination), source);
    return destination;
}

MWChar *MWCsCpy(MWChar *destination, const MWChar *source) {
    if (destination == nullptr || source == nullptr) return nullptr;
    if (destination != source) kestrum::CopyWide(destination, source);
    return destination;
}

int64_t MWCsMakeLower(MWChar *string) { return kestrum::MapAsciiCase(string, kestrum::ToAsciiLower); }

int64_t MWCsMakeUpper(MWChar *string) { return kestrum::MapAsciiCase(string, kestrum::ToAsciiUpper); }

// 0, which no copy returns, for a null source or destination.
int64_t MCharToWChar(const char *source, MWChar *destination, int64_t count) {
    if (source == nullptr || destination == nullptr) return 0;
    return kestrum::CopyWidth(source, destination, count, kestrum::WidenByte);
}

int64_t MWCharToChar(const MWChar *source, char *destination, int64_t count) {
    if (source == nullptr || destination == nullptr) return 0;
    return kestrum::CopyWidth(source, destination, count, kestrum::NarrowUnitValue);
}

}  // extern "C"
