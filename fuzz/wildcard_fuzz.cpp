// The name matcher over arbitrary names and patterns, each in a heap block
// of exactly its length and terminator, so a read past either is caught.
// The matcher never backtracks, so it may refuse what a glob accepts; but
// for a lower-case pattern it must never accept what fnmatch refuses on the
// lower-cased name, and without '*' it must agree with fnmatch exactly.
#include "fs/wildcard.h"

#include <fnmatch.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const char *what, const std::string &name, const std::string &pattern) {
    fprintf(stderr, "matcher property broken: %s (name '%s', pattern '%s')\n", what, name.c_str(),
            pattern.c_str());
    abort();
}

class ExactString {
public:
    explicit ExactString(const std::string &text) {
        data_ = static_cast<char *>(malloc(text.size() + 1));
        memcpy(data_, text.c_str(), text.size() + 1);
    }
    ~ExactString() { free(data_); }
    ExactString(const ExactString &) = delete;
    ExactString &operator=(const ExactString &) = delete;
    const char *get() const { return data_; }

private:
    char *data_;
};

std::string Lowered(const std::string &text) {
    std::string result = text;
    for (char &c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

bool HasUpperCase(const std::string &text) { return Lowered(text) != text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The name, a NUL, the pattern; the pattern loses its separators, which
    // a search never puts into one.
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *split = memchr(bytes, 0, size);
    if (split == nullptr) {
        return 0;
    }
    size_t name_length = static_cast<size_t>(static_cast<const char *>(split) - bytes);
    std::string name(bytes, name_length);
    std::string pattern;
    for (size_t i = name_length + 1; i < size; i++) {
        if (bytes[i] != 0 && bytes[i] != '/' && bytes[i] != '\\') {
            pattern.push_back(bytes[i]);
        }
    }
    if (name.empty() || pattern.empty()) {
        return 0;
    }
    ExactString exact_name(name);
    ExactString exact_pattern(pattern);
    int match = kestrum::fs::WildcardMatch(exact_name.get(), exact_pattern.get());
    int forward = kestrum::fs::WildcardMatchForward(exact_name.get(), exact_pattern.get());
    if ((match != 0 && match != 1) || (forward != 0 && forward != 1)) {
        Fail("a result other than 0 or 1", name, pattern);
    }
    if (HasUpperCase(pattern) || pattern.find('[') != std::string::npos) {
        return 0;
    }
    int glob = fnmatch(pattern.c_str(), Lowered(name).c_str(), FNM_NOESCAPE) == 0 ? 1 : 0;
    if (match > glob) {
        Fail("WildcardMatch accepts what a glob refuses", name, pattern);
    }
    if (forward > glob) {
        Fail("WildcardMatchForward accepts what a glob refuses", name, pattern);
    }
    if (pattern.find('*') == std::string::npos && match != glob) {
        Fail("without '*' the matcher differs from a glob", name, pattern);
    }
    return 0;
}
