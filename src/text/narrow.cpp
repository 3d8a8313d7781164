// Narrow strings, numbers and formatting. Each function is one call of the
// C library, except where its answer would depend on the process's locale:
// case-insensitive comparison and case mapping only know ASCII letters, so
// they are written out here.
#include <kestrum.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "memory/null_order.h"
#include "text/ascii_case.h"

namespace kestrum {
namespace {

constexpr int DECIMAL = 10;

// strcasecmp folds by the current locale on glibc (a Turkish or Latin-1
// locale folds more than ASCII); this folds ASCII letters alone, as bionic
// does. The difference of the folded bytes is the result, as there.
int CompareIgnoringCase(const char *first, const char *second, size_t count) {
    auto *a = reinterpret_cast<const unsigned char *>(first);
    auto *b = reinterpret_cast<const unsigned char *>(second);
    for (; count != 0; --count, ++a, ++b) {
        int folded_a = static_cast<int>(ToAsciiLower(*a));
        int folded_b = static_cast<int>(ToAsciiLower(*b));
        if (folded_a != folded_b || folded_a == 0) return folded_a - folded_b;
    }
    return 0;
}

// atol and atoll leave overflow undefined; strtoll saturates on every
// platform, and long long is 64 bits on all of them.
int64_t ParseDecimal(const char *string) { return string != nullptr ? strtoll(string, nullptr, DECIMAL) : 0; }

}  // namespace
}  // namespace kestrum

extern "C" {

int64_t MStoi(const char *string) {
    // The low 32 bits, so that unsigned 32-bit decimals read back as the
    // signed values they were written from.
    return static_cast<int32_t>(static_cast<uint32_t>(kestrum::ParseDecimal(string)));
}

int64_t MStol(const char *string) { return kestrum::ParseDecimal(string); }

int64_t MStoi64(const char *string) { return kestrum::ParseDecimal(string); }

int64_t MSCsLen(const char *string) { return string != nullptr ? static_cast<int64_t>(strlen(string)) : 0; }

char *MSCsStr(const char *string, const char *sought) {
    if (string == nullptr || sought == nullptr) return nullptr;
    return const_cast<char *>(strstr(string, sought));
}

char *MSCsChr(const char *string, int32_t character) {
    if (string == nullptr) return nullptr;
    return const_cast<char *>(strchr(string, static_cast<unsigned char>(character)));
}

char *MSCsRChr(const char *string, int32_t character) {
    if (string == nullptr) return nullptr;
    return const_cast<char *>(strrchr(string, static_cast<unsigned char>(character)));
}

char *MSCsCat(char *destination, const char *source) {
    if (destination == nullptr || source == nullptr) return nullptr;
    return strcat(destination, source);
}

char *MSCsCpy(char *destination, const char *source) {
    if (destination == nullptr || source == nullptr) return nullptr;
    return strcpy(destination, source);
}

char *MSCsNCpy(char *destination, const char *source, uint32_t count) {
    if (destination == nullptr || source == nullptr) return nullptr;
    return strncpy(destination, source, count);
}

int64_t MSCsCmp(const char *first, const char *second) {
    if (first == nullptr || second == nullptr) return kestrum::CompareNulls(first, second);
    return strcmp(first, second);
}

int64_t MSCsNCmp(const char *first, const char *second, uint32_t count) {
    if (first == nullptr || second == nullptr) return kestrum::CompareNulls(first, second);
    return strncmp(first, second, count);
}

int64_t MSCsICmp(const char *first, const char *second) {
    if (first == nullptr || second == nullptr) return kestrum::CompareNulls(first, second);
    return kestrum::CompareIgnoringCase(first, second, SIZE_MAX);
}

int64_t MSCsNICmp(const char *first, const char *second, uint32_t count) {
    if (first == nullptr || second == nullptr) return kestrum::CompareNulls(first, second);
    return kestrum::CompareIgnoringCase(first, second, count);
}

// A null string leaves *end alone: there is no position in it to report.
uint64_t MSCsToUL(const char *string, char **end, int32_t base) {
    return string != nullptr ? strtoull(string, end, base) : 0;
}

int64_t MSSprintf(char *destination, const char *format, ...) {
    if (destination == nullptr || format == nullptr) return -1;
    va_list arguments;
    va_start(arguments, format);
    int written = vsprintf(destination, format, arguments);
    va_end(arguments);
    return written;
}

int64_t MSCsMakeLower(char *string) {
    return kestrum::MapAsciiCase(reinterpret_cast<unsigned char *>(string), kestrum::ToAsciiLower);
}

int64_t MSCsMakeUpper(char *string) {
    return kestrum::MapAsciiCase(reinterpret_cast<unsigned char *>(string), kestrum::ToAsciiUpper);
}

}  // extern "C"
