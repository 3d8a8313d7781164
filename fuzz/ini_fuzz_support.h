// What the INI fuzz targets share: failing with a message, a scratch
// directory per process, whole-file helpers, name matching and trimming as
// the engine does them, and the names and values the scripts pick from.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ini_reference.h"

namespace kestrum_fuzz {

inline constexpr size_t kLongestKeyAndValue = 2044;
inline constexpr uint32_t kReadCapacity = 4096;

[[noreturn]] inline void Fail(const std::string &what) {
    fprintf(stderr, "INI property broken: %s\n", what.c_str());
    abort();
}

// FUZZ_TRACE=1 prints every edit, to follow a failing input.
inline const bool kTrace = getenv("FUZZ_TRACE") != nullptr;

inline void Trace(const char *call, const char *section, const std::string *key, const std::string &value,
                  bool result) {
    if (kTrace) {
        fprintf(stderr, "%s [%s] %s '%s' = %d\n", call, section == nullptr ? "(null)" : section,
                key == nullptr ? "(null)" : key->c_str(), value.c_str(), result ? 1 : 0);
    }
}

inline void Check(bool condition, const std::string &what) {
    if (!condition) {
        Fail(what);
    }
}

// One directory per fuzzing process, removed at exit.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/kestrum-ini-fuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr, "no temporary directory");
        dir_ = pattern;
        path_ = dir_ + "/doc.ini";
        temp_ = path_ + "_tmp";
    }
    ~Scratch() {
        unlink(path_.c_str());
        unlink(temp_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }
    const std::string &temp() const { return temp_; }

private:
    std::string dir_;
    std::string path_;
    std::string temp_;
};

inline Scratch &TheScratch() {
    static Scratch scratch;
    return scratch;
}

inline void WriteWholeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    Check(out.good(), "cannot write the fixture");
}

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool SameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

inline std::string TrimmedRequestName(const std::string &name) {
    size_t begin = name.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = name.find_last_not_of(" \t");
    return name.substr(begin, end - begin + 1);
}

// What a value written as text reads back as after a reload.
inline std::string TrimmedAsLoaded(const std::string &value) {
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && (IsBlank(value[begin]) || value[begin] == '=')) {
        begin++;
    }
    while (end > begin && (IsBlank(value[end - 1]) || value[end - 1] == '=')) {
        end--;
    }
    return value.substr(begin, end - begin);
}

// Writes refuse, before changing anything, names and values that the
// written line would not give back: line breaks anywhere, a key that
// would not start a key line or holds '=', a section name with ']' at
// either end.
inline bool ReadsBack(const std::string &section, const std::string &key, const std::string &value) {
    auto has_break = [](const std::string &text) { return text.find_first_of("\r\n") != std::string::npos; };
    if (has_break(section) || has_break(key) || has_break(value)) {
        return false;
    }
    if (!section.empty() && (section.front() == ']' || section.back() == ']')) {
        return false;
    }
    return !key.empty() && key.find('=') == std::string::npos &&
           std::string("[#;*").find(key[0]) == std::string::npos;
}

inline constexpr const char *kSectionNames[] = {"a", "b", "A", "sec", "a b", "default", "", "Net"};
inline constexpr const char *kKeyNames[] = {"k", "K", "x", "key one", "y", "mode", "Width"};
inline constexpr char kValueAlphabet[] = "abcXYZ019 =\t;#[]";

inline std::string Padded(FuzzedDataProvider &input, const std::string &name) {
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return "  " + name + "\t";
        case 1: {
            std::string flipped = name;
            for (char &c : flipped) {
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : Lower(c);
            }
            return flipped;
        }
        default:
            return name;
    }
}

// A value of a few bytes of the alphabet, or now and then one around the
// longest a key line can carry.
inline std::string PickValue(FuzzedDataProvider &input) {
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
        return std::string(input.ConsumeIntegralInRange<size_t>(2030, 2050), 'v');
    }
    std::string value;
    size_t length = input.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < length; i++) {
        value.push_back(kValueAlphabet[input.ConsumeIntegralInRange<size_t>(0, sizeof kValueAlphabet - 2)]);
    }
    return value;
}

// The inputs of the INI targets are two bytes giving the length of the text
// (lowest first), the text, which may hold any byte, and the script: the
// text, and the offset of the script.
inline size_t SplitTextAndScript(const uint8_t *data, size_t size, std::string *text) {
    if (size < 2) {
        text->clear();
        return size;
    }
    size_t length = data[0] | static_cast<size_t>(data[1]) << 8;
    length = length < size - 2 ? length : size - 2;
    *text = std::string(reinterpret_cast<const char *>(data) + 2, length);
    return 2 + length;
}

// A name or value as the engine keeps it: a C string, so a NUL in the file's
// bytes ends it.
inline std::string AsStored(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace kestrum_fuzz
