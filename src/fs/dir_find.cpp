// Directory search in the find-first/find-next manner. The start call
// splits the search path into a directory part and an optional name
// pattern; each find-next call joins one entry at a time into a fixed work
// buffer, reads its status, and tests its kind, the filter and the pattern,
// in that order. Nothing is allocated after the start call.
#include <kestrum.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include "fs/fs_internal.h"
#include "fs/wildcard.h"
#include "text/copy_text.h"

struct MDirFind {
    int64_t filter;           // FIND_FILES, FIND_DIRECTORIES or FIND_ALL; others pass nothing
    char *directory;          // the directory part, with its trailing separator if it had one
    char *pattern;            // the lower-cased name pattern, or null for every name
    DIR *dir_stream;          // the open directory
    struct dirent *entry;     // the entry read last, owned by dir_stream
    size_t directory_length;  // bytes of directory, so joining needs no rescan
};

namespace kestrum::fs {
namespace {

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }
constexpr bool IsWildcard(char c) { return c == '*' || c == '?'; }

constexpr size_t NO_WILDCARD = static_cast<size_t>(-1);

// Position of the wildcard that makes the last component a pattern, or
// NO_WILDCARD: looking backwards, a separator met first means no pattern.
size_t FindPatternWildcard(const char *path, size_t length) {
    for (size_t k = length; k-- > 0;) {
        if (IsSeparator(path[k])) return NO_WILDCARD;
        if (IsWildcard(path[k])) return k;
    }
    return NO_WILDCARD;
}

// Start of the component that holds the wildcard at position wildcard. A
// leading separator stays with the directory part, so "/*.txt" searches "/".
size_t ComponentStart(const char *path, size_t wildcard) {
    for (size_t k = wildcard; k-- > 1;)
        if (IsSeparator(path[k])) return k + 1;
    return IsSeparator(path[0]) ? 1 : 0;
}

bool WantsEveryName(const char *component) {
    return strcmp(component, "*") == 0 || strcmp(component, "*.*") == 0;
}

void Release(MDirFind *find) {
    MMemFree(nullptr, find->directory);
    if (find->pattern != nullptr) MMemFree(nullptr, find->pattern);
    if (find->dir_stream != nullptr) closedir(find->dir_stream);
    MMemFree(nullptr, find);
}

// Cuts the directory copy at its pattern component, storing the pattern in
// lower case unless it asks for every name. False when out of memory.
bool SplitPattern(MDirFind *find) {
    char *path = find->directory;
    size_t length = strlen(path);
    const size_t wildcard = FindPatternWildcard(path, length);
    if (wildcard != NO_WILDCARD) {
        const size_t start = ComponentStart(path, wildcard);
        if (!WantsEveryName(path + start)) {
            find->pattern = CopyText(path + start, static_cast<int64_t>(length - start));
            if (find->pattern == nullptr) return false;
            MSCsMakeLower(find->pattern);
        }
        path[start] = 0;
        length = start;
    }
    find->directory_length = length;
    return true;
}

MDirFind *StartFind(const char *path, const int64_t *filter) {
    if (path == nullptr || filter == nullptr) return nullptr;
    auto *find = static_cast<MDirFind *>(MMemAlloc(nullptr, sizeof(MDirFind)));
    if (find == nullptr) return nullptr;
    *find = MDirFind{};
    find->directory = CopyText(path, MSCsLen(path));
    if (find->directory == nullptr || !SplitPattern(find)) {
        Release(find);
        return nullptr;
    }
    // An empty directory part, as for a bare pattern, fails to open here.
    find->dir_stream = opendir(find->directory);
    if (find->dir_stream == nullptr) {
        Release(find);
        return nullptr;
    }
    find->filter = *filter;
    return find;
}

// One find-next call. The is-directory flag, when wanted, is stored for
// every entry of a known kind, before the filter is applied.
// Without a handle or an output path nothing is read, so no entry is lost.
int64_t FindNext(MDirFind *find, char *out, int64_t *is_directory, MFileInfo *info) {
    if (find == nullptr || out == nullptr) return 0;
    char joined[PATH_BUFFER_SIZE];
    const size_t prefix = find->directory_length;
    bool prefix_copied = false;
    for (;;) {
        find->entry = readdir(find->dir_stream);
        if (find->entry == nullptr) {
            out[0] = 0;
            return 0;
        }
        const char *name = find->entry->d_name;
        const size_t name_length = strlen(name);
        // An entry whose path does not fit the work buffer is passed over.
        if (prefix + name_length + 1 > static_cast<size_t>(PATH_BUFFER_SIZE)) continue;
        if (!prefix_copied) {
            memcpy(joined, find->directory, prefix);
            prefix_copied = true;
        }
        memcpy(joined + prefix, name, name_length + 1);

        struct stat status;
        if (stat(joined, &status) != 0) return 0;
        const uint32_t attributes = FileAttributes(status);
        if (attributes == 0) continue;
        const int64_t directory_flag = attributes == FILE_ATTR_DIRECTORY ? 1 : 0;
        if (is_directory != nullptr) *is_directory = directory_flag;
        if (find->filter != FIND_ALL && directory_flag != find->filter) continue;

        // The whole name is matched and returned, backslashes kept: a name
        // may hold them on this platform, and the part after the last one
        // could name another entry ("x\secret.txt"), the parent ("evil\..")
        // or the searched directory itself ("trap\" leaves "").
        if (find->pattern != nullptr && WildcardMatch(name, find->pattern) == 0) continue;

        memcpy(out, joined, prefix + name_length + 1);
        if (info != nullptr) FillFileInfo(status, info);
        return 1;
    }
}

}  // namespace
}  // namespace kestrum::fs

extern "C" {

MDirFind *MDirStartFindS(const char *path, const int64_t *filter) {
    return kestrum::fs::StartFind(path, filter);
}

MDirFind *MDirStartFindExS(const char *path, const int64_t *filter) {
    return kestrum::fs::StartFind(path, filter);
}

int64_t MDirFindNextS(MDirFind *find, char *path, int64_t *is_directory) {
    return kestrum::fs::FindNext(find, path, is_directory, nullptr);
}

int64_t MDirFindNextExS(MDirFind *find, char *path, MFileInfo *info) {
    return kestrum::fs::FindNext(find, path, nullptr, info);
}

void MDirEndFind(MDirFind *find) {
    if (find != nullptr) kestrum::fs::Release(find);
}

void MDirEndFindEx(MDirFind *find) { MDirEndFind(find); }

}  // extern "C"
