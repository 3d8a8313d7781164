// A plain reading of INI text for the fuzz targets to compare against:
// whole lines split at LF, each classified by its first character that is
// not blank, with names and values trimmed as the engine trims them. It
// holds the whole text at once and is written for clarity, not speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrum_fuzz {

constexpr long kSection = 10;
constexpr long kKey = 11;
constexpr long kComment = 20;
constexpr long kBlank = 30;
constexpr long kInvalid = 40;

// Inside a line's content a CR is never followed by LF (that CR would be
// part of the terminator), so it is always a blank there.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct ReferenceLine {
    size_t start;     // offset in the text
    size_t length;    // with the terminator
    size_t content;   // without it
    bool crlf;        // ended by CR LF
    bool terminated;  // ended by LF (alone or after CR)
    long kind;
    std::string name;   // sections and keys
    std::string value;  // keys
};

inline void Classify(const std::string &text, ReferenceLine &line) {
    size_t begin = line.start;
    size_t end = line.start + line.content;
    size_t i = begin;
    while (i < end && IsBlank(text[i])) {
        i++;
    }
    if (i == end) {
        line.kind = kBlank;
        return;
    }
    char first = text[i];
    if (first == '#' || first == '*' || first == ';') {
        line.kind = kComment;
        return;
    }
    if (first == '=') {
        line.kind = kInvalid;
        return;
    }
    if (first == '[') {
        size_t last = end - 1;
        while (IsBlank(text[last])) {
            last--;
        }
        if (last == i || text[last] != ']') {
            line.kind = kInvalid;
            return;
        }
        line.kind = kSection;
        size_t name_begin = i + 1;
        while (name_begin < last && (IsBlank(text[name_begin]) || text[name_begin] == ']')) {
            name_begin++;
        }
        size_t name_end = last;  // one past the name
        while (name_end > name_begin && (IsBlank(text[name_end - 1]) || text[name_end - 1] == ']')) {
            name_end--;
        }
        line.name = text.substr(name_begin, name_end - name_begin);
        return;
    }
    size_t equals = text.find('=', i);
    if (equals == std::string::npos || equals >= end) {
        line.kind = kInvalid;
        return;
    }
    line.kind = kKey;
    size_t name_end = equals;
    while (IsBlank(text[name_end - 1])) {
        name_end--;
    }
    line.name = text.substr(i, name_end - i);
    size_t value_begin = equals + 1;
    while (value_begin < end && (IsBlank(text[value_begin]) || text[value_begin] == '=')) {
        value_begin++;
    }
    size_t value_end = end;
    while (value_end > value_begin && (IsBlank(text[value_end - 1]) || text[value_end - 1] == '=')) {
        value_end--;
    }
    line.value = text.substr(value_begin, value_end - value_begin);
}

// The UTF-8 byte order mark: at the very start of a text it is no part of
// the first line, which starts after it.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkLength = 3;

inline bool StartsWithMark(const std::string &text) {
    return text.compare(0, kByteOrderMarkLength, kByteOrderMark) == 0;
}

// The lines of text from start on.
inline std::vector<ReferenceLine> SplitLinesFrom(const std::string &text, size_t start) {
    std::vector<ReferenceLine> lines;
    while (start < text.size()) {
        ReferenceLine line{};
        line.start = start;
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            line.length = text.size() - start;
            line.content = line.length;
        } else {
            line.length = lf + 1 - start;
            line.terminated = true;
            line.crlf = lf > start && text[lf - 1] == '\r';
            line.content = line.length - (line.crlf ? 2 : 1);
        }
        Classify(text, line);
        lines.push_back(line);
        start += line.length;
    }
    return lines;
}

// The lines of a whole file.
inline std::vector<ReferenceLine> SplitLines(const std::string &text) {
    return SplitLinesFrom(text, StartsWithMark(text) ? kByteOrderMarkLength : 0);
}

// The longest line the 2048-byte reading window accepts, by how it ends.
inline bool FitsTheWindow(const ReferenceLine &line, bool last) {
    if (line.crlf) {
        return line.length <= 2048;
    }
    if (line.terminated && !last) {
        return line.length <= 2047;
    }
    return line.length <= 2046;
}

// How many leading lines a reading loop can hand out before it must fail;
// all of them when every line fits.
inline size_t LinesThatFit(const std::vector<ReferenceLine> &lines) {
    for (size_t i = 0; i < lines.size(); i++) {
        if (!FitsTheWindow(lines[i], i + 1 == lines.size())) {
            return i;
        }
    }
    return lines.size();
}

}  // namespace kestrum_fuzz
