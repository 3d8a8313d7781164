// Every export of the shared object, given null for each of its pointer
// arguments in turn: the call does what its declaration says a null means,
// or returns its failure value and touches nothing. Each row runs in a
// child process, so a crash or a sanitizer report fails that row alone.
#include <gtest/gtest.h>
#include <kestrum.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

using kestrum_test::FileExists;
using kestrum_test::ReadFile;
using kestrum_test::WriteFile;

// What the rows work on, made once by the parent; a row that is meant to
// change a file makes its own.
struct Files {
    std::string dir;   // with its trailing '/'
    std::string file;  // holds kFileText
    std::string ini;   // holds kIniText
    std::string sub;   // a directory holding one file, e.txt; with its '/'
};

constexpr char kFileText[] = "data";
constexpr char kIniText[] = "[s]\nk=v\n[default]\nk=d\n";

// The failures of one row, gathered in the child.
class Check {
public:
    void Expect(bool ok, const char *what, int line) {
        if (!ok) failures_ += "line " + std::to_string(line) + ": " + what + "\n";
    }
    const std::string &failures() const { return failures_; }

private:
    std::string failures_;
};

#define CHECK(condition) c.Expect((condition), #condition, __LINE__)

struct Row {
    const char *function;
    const char *argument;  // the pointer given null; "" for an export that takes none
    void (*run)(Check &c, const Files &f);
};

#define ROW(function, argument) \
    {                           \
#function, argument, []([[maybe_unused]] Check & c, [[maybe_unused]] const Files &f)

// A buffer whose bytes show whether a call wrote to it.
struct Untouched {
    char bytes[16] = "untouched";
    bool intact() const { return strcmp(bytes, "untouched") == 0; }
};

struct UntouchedWide {
    MWChar units[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    bool intact() const { return units[0] == 0x7777 && units[3] == 0x7777; }
};

// A pool in a buffer of its own.
struct Pool {
    alignas(8) unsigned char buffer[256];
    MMemPool *pool = MMemMgrCreate(buffer, sizeof buffer);
};

MIniItem StringItem(const char *section, const char *key, char *data, uint32_t size) {
    return MIniItem{section, key, data, INI_ITEM_STRING, size};
}

// The INI file is as the parent made it, and no write left a sibling.
bool IniUnchanged(const Files &f) { return ReadFile(f.ini) == kIniText && !FileExists(f.ini + "_tmp"); }

// A copy of the INI file for a row whose call is meant to change it.
std::string IniCopy(const Files &f, const char *name) {
    const std::string path = f.dir + name;
    WriteFile(path, kIniText);
    return path;
}

// Reads section/key of path through a single-shot read; "" when missing.
std::string ReadIni(const std::string &path, const char *section, const char *key) {
    char value[32] = "";
    MIniItem item = StringItem(section, key, value, sizeof value);
    return MIniReadSingleS(path.c_str(), &item) == 1 ? value : "";
}

// A search of f.sub for its one file.
MDirFind *FindFiles(const Files &f) {
    const int64_t filter = FIND_FILES;
    return MDirStartFindS(f.sub.c_str(), &filter);
}

// A version record whose three buffers are filled with 'z'.
struct Version {
    char text[31];
    char date[11];
    char notice[33];
    _tag_vxkernel_Version record{};
    Version() {
        memset(text, 'z', sizeof text);
        memset(date, 'z', sizeof date);
        memset(notice, 'z', sizeof notice);
        record = {0, 0, 0, 0, text, date, notice};
    }
    bool NumbersSet() const {
        return record.major == 3 && record.minor == 0 && record.revision == 0 && record.build == 1;
    }
};

constexpr bool kNullSource = true;
constexpr bool kNullDestination = false;

// A byte copy with one end null copies nothing, from the other end or into it.
void CopyWithNull(Check &c, void (*copy)(void *, const void *, int64_t), bool null_source) {
    Untouched other;
    if (null_source)
        copy(other.bytes, nullptr, sizeof other.bytes);
    else
        copy(nullptr, other.bytes, sizeof other.bytes);
    CHECK(other.intact());
}

// A string copy with one end null answers null and copies nothing.
void StringCopyWithNull(Check &c, char *(*copy)(char *, const char *), bool null_source) {
    Untouched other;
    CHECK((null_source ? copy(other.bytes, nullptr) : copy(nullptr, other.bytes)) == nullptr);
    CHECK(other.intact());
}

// The utility and stream records with one buffer null: the numbers and the
// other texts are written, the null buffer is skipped.
void VersionWithNullBuffer(Check &c, void (*get)(_tag_vxkernel_Version *), int which) {
    Version v;
    char **buffers[] = {&v.record.version_text, &v.record.build_date, &v.record.notice_text};
    *buffers[which] = nullptr;
    get(&v.record);
    CHECK(v.NumbersSet());
    if (which != 1) CHECK(strcmp(v.date, "08/26/2014") == 0);
    if (which != 2) CHECK(strncmp(v.notice, "kestrum", 7) == 0);
    if (which != 0) CHECK(strncmp(v.text, "velmora_", 8) == 0);
    if (which == 0) CHECK(v.text[0] == 'z');
}

// The table is laid out by hand: one row a call, its check in braces after
// the ROW macro, which a formatter cannot read as a function body.
// clang-format off
const Row kRows[] = {
    // Memory. A null pool selects the heap; null blocks are allowed.
    ROW(MMemAlloc, "pool") {
        void *block = MMemAlloc(nullptr, 16);
        CHECK(block != nullptr);
        MMemFree(nullptr, block);
    }},
    ROW(MMemRealloc, "pool") {
        void *block = MMemRealloc(nullptr, MMemAlloc(nullptr, 8), 64);
        CHECK(block != nullptr);
        MMemFree(nullptr, block);
    }},
    ROW(MMemRealloc, "block") {
        Pool p;
        void *heap = MMemRealloc(nullptr, nullptr, 16);
        CHECK(heap != nullptr);
        MMemFree(nullptr, heap);
        CHECK(MMemRealloc(p.pool, nullptr, 16) != nullptr);
    }},
    ROW(MMemFree, "pool") { MMemFree(nullptr, MMemAlloc(nullptr, 8)); }},
    ROW(MMemFree, "block") {
        Pool p;
        const int64_t largest = GetMaxAllocMemSize(p.pool);
        MMemFree(nullptr, nullptr);
        MMemFree(p.pool, nullptr);
        CHECK(GetMaxAllocMemSize(p.pool) == largest);
    }},
    ROW(MMemSet, "destination") { MMemSet(nullptr, 0x5A, 16); }},
    ROW(MMemCpy, "destination") { CopyWithNull(c, MMemCpy, kNullDestination); }},
    ROW(MMemCpy, "source") { CopyWithNull(c, MMemCpy, kNullSource); }},
    ROW(MMemMove, "destination") { CopyWithNull(c, MMemMove, kNullDestination); }},
    ROW(MMemMove, "source") { CopyWithNull(c, MMemMove, kNullSource); }},
    ROW(MMemCmp, "first") {
        CHECK(MMemCmp(nullptr, "a", 1) < 0);
        CHECK(MMemCmp(nullptr, nullptr, 1) == 0);
    }},
    ROW(MMemCmp, "second") { CHECK(MMemCmp("a", nullptr, 1) > 0); }},
    ROW(MMemMgrCreate, "buffer") { CHECK(MMemMgrCreate(nullptr, 256) == nullptr); }},
    ROW(MMemMgrDestroy, "pool") { MMemMgrDestroy(nullptr); }},
    ROW(MMemAllocStatic, "pool") { CHECK(MMemAllocStatic(nullptr, 8) == nullptr); }},
    ROW(MMemFreeStatic, "pool") {
        Untouched block;
        MMemFreeStatic(nullptr, block.bytes);
        CHECK(block.intact());
    }},
    ROW(MMemFreeStatic, "block") {
        Pool p;
        const int64_t largest = GetMaxAllocMemSize(p.pool);
        MMemFreeStatic(p.pool, nullptr);
        CHECK(GetMaxAllocMemSize(p.pool) == largest);
    }},
    ROW(MMemReallocStatic, "pool") {
        Untouched block;
        CHECK(MMemReallocStatic(nullptr, block.bytes, 8) == nullptr);
        CHECK(block.intact());
    }},
    ROW(MMemReallocStatic, "block") {
        Pool p;
        CHECK(MMemReallocStatic(p.pool, nullptr, 8) != nullptr);
    }},
    ROW(GetMaxAllocMemSize, "pool") { CHECK(GetMaxAllocMemSize(nullptr) == MRESULT_INVALID_PARAM); }},

    // Narrow strings and numbers. A null compares below any string.
    ROW(MStoi, "string") { CHECK(MStoi(nullptr) == 0); }},
    ROW(MStol, "string") { CHECK(MStol(nullptr) == 0); }},
    ROW(MStoi64, "string") { CHECK(MStoi64(nullptr) == 0); }},
    ROW(MSCsLen, "string") { CHECK(MSCsLen(nullptr) == 0); }},
    ROW(MSCsStr, "string") { CHECK(MSCsStr(nullptr, "a") == nullptr); }},
    ROW(MSCsStr, "sought") { CHECK(MSCsStr("a", nullptr) == nullptr); }},
    ROW(MSCsChr, "string") { CHECK(MSCsChr(nullptr, 'a') == nullptr); }},
    ROW(MSCsRChr, "string") { CHECK(MSCsRChr(nullptr, 'a') == nullptr); }},
    ROW(MSCsCat, "destination") { StringCopyWithNull(c, MSCsCat, kNullDestination); }},
    ROW(MSCsCat, "source") { StringCopyWithNull(c, MSCsCat, kNullSource); }},
    ROW(MSCsCpy, "destination") { StringCopyWithNull(c, MSCsCpy, kNullDestination); }},
    ROW(MSCsCpy, "source") { StringCopyWithNull(c, MSCsCpy, kNullSource); }},
    ROW(MSCsNCpy, "destination") { CHECK(MSCsNCpy(nullptr, "ab", 4) == nullptr); }},
    ROW(MSCsNCpy, "source") {
        Untouched destination;
        CHECK(MSCsNCpy(destination.bytes, nullptr, 4) == nullptr);
        CHECK(destination.intact());
    }},
    ROW(MSCsCmp, "first") {
        CHECK(MSCsCmp(nullptr, "") < 0);
        CHECK(MSCsCmp(nullptr, nullptr) == 0);
    }},
    ROW(MSCsCmp, "second") { CHECK(MSCsCmp("", nullptr) > 0); }},
    ROW(MSCsNCmp, "first") {
        CHECK(MSCsNCmp(nullptr, "a", 1) < 0);
        CHECK(MSCsNCmp(nullptr, nullptr, 1) == 0);
    }},
    ROW(MSCsNCmp, "second") { CHECK(MSCsNCmp("a", nullptr, 1) > 0); }},
    ROW(MSCsICmp, "first") {
        CHECK(MSCsICmp(nullptr, "") < 0);
        CHECK(MSCsICmp(nullptr, nullptr) == 0);
    }},
    ROW(MSCsICmp, "second") { CHECK(MSCsICmp("", nullptr) > 0); }},
    ROW(MSCsNICmp, "first") {
        CHECK(MSCsNICmp(nullptr, "a", 1) < 0);
        CHECK(MSCsNICmp(nullptr, nullptr, 1) == 0);
    }},
    ROW(MSCsNICmp, "second") { CHECK(MSCsNICmp("a", nullptr, 1) > 0); }},
    ROW(MSCsToUL, "string") {
        char sentinel = 0;
        char *end = &sentinel;
        CHECK(MSCsToUL(nullptr, &end, 10) == 0);
        CHECK(end == &sentinel);
    }},
    ROW(MSCsToUL, "end") { CHECK(MSCsToUL("12", nullptr, 10) == 12); }},
    ROW(MSSprintf, "destination") { CHECK(MSSprintf(nullptr, "%d", 1) < 0); }},
    ROW(MSSprintf, "format") {
        Untouched destination;
        const char *format = f.dir.empty() ? "%d" : nullptr;  // null, unseen by the format checks
        CHECK(MSSprintf(destination.bytes, format, 1) < 0);
        CHECK(destination.intact());
    }},
    ROW(MSCsMakeLower, "string") { CHECK(MSCsMakeLower(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MSCsMakeUpper, "string") { CHECK(MSCsMakeUpper(nullptr) == MRESULT_INVALID_PARAM); }},

    // Wide strings and width copies.
    ROW(MWCsLen, "string") { CHECK(MWCsLen(nullptr) == 0); }},
    ROW(MWCsStr, "string") {
        const MWChar sought[] = {'a', 0};
        CHECK(MWCsStr(nullptr, sought) == nullptr);
    }},
    ROW(MWCsStr, "sought") {
        const MWChar string[] = {'a', 0};
        CHECK(MWCsStr(string, nullptr) == nullptr);
    }},
    ROW(MWCsCat, "destination") {
        const MWChar source[] = {'a', 0};
        CHECK(MWCsCat(nullptr, source) == nullptr);
    }},
    ROW(MWCsCat, "source") {
        UntouchedWide destination;
        destination.units[2] = 0;
        CHECK(MWCsCat(destination.units, nullptr) == nullptr);
        CHECK(destination.units[0] == 0x7777 && destination.units[3] == 0x7777);
    }},
    ROW(MWCsCpy, "destination") {
        const MWChar source[] = {'a', 0};
        CHECK(MWCsCpy(nullptr, source) == nullptr);
    }},
    ROW(MWCsCpy, "source") {
        UntouchedWide destination;
        CHECK(MWCsCpy(destination.units, nullptr) == nullptr);
        CHECK(destination.intact());
    }},
    ROW(MWCsMakeLower, "string") { CHECK(MWCsMakeLower(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MWCsMakeUpper, "string") { CHECK(MWCsMakeUpper(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MCharToWChar, "source") {
        UntouchedWide destination;
        CHECK(MCharToWChar(nullptr, destination.units, 4) == 0);
        CHECK(destination.intact());
    }},
    ROW(MCharToWChar, "destination") { CHECK(MCharToWChar("ab", nullptr, 4) == 0); }},
    ROW(MWCharToChar, "source") {
        Untouched destination;
        CHECK(MWCharToChar(nullptr, destination.bytes, 4) == 0);
        CHECK(destination.intact());
    }},
    ROW(MWCharToChar, "destination") {
        const MWChar source[] = {'a', 0};
        CHECK(MWCharToChar(source, nullptr, 4) == 0);
    }},

    // UTF-8 and UTF-16.
    ROW(getWideChar, "cursor") {
        int64_t length = -5;
        CHECK(getWideChar(nullptr, &length) == 0);
        CHECK(length == -5);
    }},
    ROW(getWideChar, "*cursor") {
        const char *cursor = nullptr;
        int64_t length = -5;
        CHECK(getWideChar(&cursor, &length) == 0);
        CHECK(cursor == nullptr && length == -5);
    }},
    ROW(getWideChar, "length") {
        const char *text = "a";
        const char *cursor = text;
        CHECK(getWideChar(&cursor, nullptr) == 0);
        CHECK(cursor == text);
    }},
    ROW(MMultiByteToWideChar, "source") {
        UntouchedWide destination;
        CHECK(MMultiByteToWideChar(1, nullptr, 2, destination.units, 4) == 0);
        CHECK(destination.intact());
    }},
    ROW(MMultiByteToWideChar, "destination") { CHECK(MMultiByteToWideChar(1, "ab", 2, nullptr, 4) == 0); }},
    ROW(MWideCharToMultiByte, "source") {
        Untouched destination;
        CHECK(MWideCharToMultiByte(1, nullptr, 2, destination.bytes, 16) == 0);
        CHECK(destination.intact());
    }},
    ROW(MWideCharToMultiByte, "destination") {
        const MWChar source[] = {'a', 'b'};
        CHECK(MWideCharToMultiByte(1, source, 2, nullptr, 16) == 0);
    }},
    ROW(MUnicodeToUTF8, "source") {
        Untouched destination;
        CHECK(MUnicodeToUTF8(nullptr, destination.bytes, 16) == 0);
        CHECK(destination.intact());
    }},
    ROW(MUnicodeToUTF8, "destination") {
        const MWChar source[] = {'a', 0x00E9, 0};
        CHECK(MUnicodeToUTF8(source, nullptr, 0) == 3);
    }},
    ROW(MUTF8ToUnicode, "source") {
        UntouchedWide destination;
        CHECK(MUTF8ToUnicode(nullptr, destination.units, 4) == -1);
        CHECK(destination.intact());
    }},
    ROW(MUTF8ToUnicode, "destination") { CHECK(MUTF8ToUnicode("a\xC3\xA9", nullptr, 0) == 2); }},

    // File streams. A null stream is answered as a stream of unknown kind.
    ROW(MStreamOpenFromFileS, "path") { CHECK(MStreamOpenFromFileS(nullptr, STREAM_MODE_WRITE) == nullptr); }},
    ROW(MStreamOpenFromFileW, "path") { CHECK(MStreamOpenFromFileW(nullptr, STREAM_MODE_WRITE) == nullptr); }},
    ROW(MStreamClose, "stream") { CHECK(MStreamClose(nullptr) == 0); }},
    ROW(MStreamRead, "stream") {
        Untouched destination;
        CHECK(MStreamRead(nullptr, destination.bytes, 4) == 0);
        CHECK(destination.intact());
    }},
    ROW(MStreamRead, "destination") {
        MStream *stream = MStreamOpenFromFileS(f.file.c_str(), STREAM_MODE_READ);
        CHECK(MStreamRead(stream, nullptr, 4) == 0);
        CHECK(MStreamTell(stream) == 0);
        MStreamClose(stream);
    }},
    ROW(MStreamWrite, "stream") { CHECK(MStreamWrite(nullptr, "ab", 2) == 0); }},
    ROW(MStreamWrite, "source") {
        MStream *stream = MStreamOpenFromMemoryBlock(nullptr, 0);
        CHECK(MStreamWrite(stream, nullptr, 4) == 0);
        CHECK(MStreamGetSize(stream) == 0);
        MStreamClose(stream);
    }},
    ROW(MStreamFlush, "stream") { CHECK(MStreamFlush(nullptr) == 0); }},
    ROW(MStreamSeek, "stream") { CHECK(MStreamSeek(nullptr, STREAM_SEEK_BEGIN, 0) == -1); }},
    ROW(MStreamTell, "stream") { CHECK(MStreamTell(nullptr) == 0); }},
    ROW(MStreamGetSize, "stream") { CHECK(MStreamGetSize(nullptr) == 0); }},
    ROW(MStreamFileExistsS, "path") { CHECK(MStreamFileExistsS(nullptr) == 0); }},
    ROW(MStreamFileExistsW, "path") { CHECK(MStreamFileExistsW(nullptr) == 0); }},
    ROW(MStreamFileCreateS, "path") { CHECK(MStreamFileCreateS(nullptr) == nullptr); }},
    ROW(MStreamFileCreateW, "path") { CHECK(MStreamFileCreateW(nullptr) == nullptr); }},

    // Stream copy and file operations.
    ROW(MStreamCopy, "source") {
        MStream *target = MStreamOpenFromMemoryBlock(nullptr, 0);
        CHECK(MStreamCopy(nullptr, target, 4) == 0);
        CHECK(MStreamGetSize(target) == 0);
        MStreamClose(target);
    }},
    ROW(MStreamCopy, "target") {
        MStream *source = MStreamOpenFromFileS(f.file.c_str(), STREAM_MODE_READ);
        CHECK(MStreamCopy(source, nullptr, 4) == 0);
        CHECK(MStreamTell(source) == 0);
        MStreamClose(source);
    }},
    ROW(MStreamFileGetSizeS, "path") { CHECK(MStreamFileGetSizeS(nullptr) == -1); }},
    ROW(MStreamFileCopyS, "destination") {
        CHECK(MStreamFileCopyS(nullptr, f.file.c_str()) == 0);
        CHECK(ReadFile(f.file) == kFileText);
    }},
    ROW(MStreamFileCopyS, "source") {
        CHECK(MStreamFileCopyS((f.dir + "copy").c_str(), nullptr) == 0);
        CHECK(!FileExists(f.dir + "copy"));
    }},
    ROW(MStreamFileRenameS, "old_path") {
        CHECK(MStreamFileRenameS(nullptr, (f.dir + "renamed").c_str()) == 0);
        CHECK(!FileExists(f.dir + "renamed"));
    }},
    ROW(MStreamFileRenameS, "new_path") {
        CHECK(MStreamFileRenameS(f.file.c_str(), nullptr) == 0);
        CHECK(ReadFile(f.file) == kFileText);
    }},
    ROW(MStreamFileMoveS, "new_path") {
        CHECK(MStreamFileMoveS(nullptr, f.file.c_str()) == 0);
        CHECK(ReadFile(f.file) == kFileText);
    }},
    ROW(MStreamFileMoveS, "old_path") {
        CHECK(MStreamFileMoveS((f.dir + "moved").c_str(), nullptr) == 0);
        CHECK(!FileExists(f.dir + "moved"));
    }},
    ROW(MStreamFileDeleteS, "path") { CHECK(MStreamFileDeleteS(nullptr) == 0); }},

    // Memory streams. A null buffer asks for a growable stream.
    ROW(MStreamOpenFromMemoryBlock, "buffer") {
        MStream *stream = MStreamOpenFromMemoryBlock(nullptr, 0);
        CHECK(stream != nullptr);
        CHECK(MStreamWrite(stream, "abc", 3) == 3);
        CHECK(MStreamClose(stream) == 1);
    }},
    ROW(AMStreamMemClose, "stream") { CHECK(AMStreamMemClose(nullptr) == 0); }},
    ROW(AMStreamMemRead, "stream") {
        Untouched destination;
        CHECK(AMStreamMemRead(nullptr, destination.bytes, 4) == 0);
        CHECK(destination.intact());
    }},
    ROW(AMStreamMemRead, "destination") {
        char data[] = "abc";
        MStream *stream = MStreamOpenFromMemoryBlock(data, 3);
        CHECK(AMStreamMemRead(stream, nullptr, 3) == 0);
        CHECK(AMStreamMemTell(stream) == 0);
        AMStreamMemClose(stream);
    }},
    ROW(AMStreamMemWrite, "stream") { CHECK(AMStreamMemWrite(nullptr, "ab", 2) == 0); }},
    ROW(AMStreamMemWrite, "source") {
        MStream *stream = MStreamOpenFromMemoryBlock(nullptr, 0);
        CHECK(AMStreamMemWrite(stream, nullptr, 4) == 0);
        CHECK(AMStreamMemGetSize(stream) == 0);
        AMStreamMemClose(stream);
    }},
    ROW(AMStreamMemSeek, "stream") { CHECK(AMStreamMemSeek(nullptr, STREAM_SEEK_BEGIN, 0) == -1); }},
    ROW(AMStreamMemTell, "stream") { CHECK(AMStreamMemTell(nullptr) == 0); }},
    ROW(AMStreamMemGetSize, "stream") { CHECK(AMStreamMemGetSize(nullptr) == 0); }},
    ROW(MStreamSetSize, "stream") { CHECK(MStreamSetSize(nullptr, 0) == -1); }},

    // Directory search. A null output flag or record is not stored; a null
    // handle or output path reads nothing, so the search is not moved on.
    ROW(MDirStartFindS, "path") {
        const int64_t filter = FIND_ALL;
        CHECK(MDirStartFindS(nullptr, &filter) == nullptr);
    }},
    ROW(MDirStartFindS, "filter") { CHECK(MDirStartFindS(f.sub.c_str(), nullptr) == nullptr); }},
    ROW(MDirStartFindExS, "path") {
        const int64_t filter = FIND_ALL;
        CHECK(MDirStartFindExS(nullptr, &filter) == nullptr);
    }},
    ROW(MDirStartFindExS, "filter") { CHECK(MDirStartFindExS(f.sub.c_str(), nullptr) == nullptr); }},
    ROW(MDirFindNextS, "find") {
        char path[256] = "untouched";
        int64_t flag = -5;
        CHECK(MDirFindNextS(nullptr, path, &flag) == 0);
        CHECK(strcmp(path, "untouched") == 0 && flag == -5);
    }},
    ROW(MDirFindNextS, "path") {
        MDirFind *find = FindFiles(f);
        int64_t flag = -5;
        CHECK(MDirFindNextS(find, nullptr, &flag) == 0);
        CHECK(flag == -5);
        char path[256];
        CHECK(MDirFindNextS(find, path, &flag) == 1 && f.sub + "e.txt" == path);
        MDirEndFind(find);
    }},
    ROW(MDirFindNextS, "is_directory") {
        MDirFind *find = FindFiles(f);
        char path[256];
        CHECK(MDirFindNextS(find, path, nullptr) == 1 && f.sub + "e.txt" == path);
        MDirEndFind(find);
    }},
    ROW(MDirFindNextExS, "find") {
        char path[256] = "untouched";
        MFileInfo info{7, 7, 7, 7, 7};
        CHECK(MDirFindNextExS(nullptr, path, &info) == 0);
        CHECK(strcmp(path, "untouched") == 0 && info.attributes == 7);
    }},
    ROW(MDirFindNextExS, "path") {
        MDirFind *find = FindFiles(f);
        MFileInfo info{7, 7, 7, 7, 7};
        CHECK(MDirFindNextExS(find, nullptr, &info) == 0);
        CHECK(info.attributes == 7);
        char path[256];
        CHECK(MDirFindNextExS(find, path, &info) == 1 && f.sub + "e.txt" == path);
        MDirEndFindEx(find);
    }},
    ROW(MDirFindNextExS, "info") {
        MDirFind *find = FindFiles(f);
        char path[256];
        CHECK(MDirFindNextExS(find, path, nullptr) == 1 && f.sub + "e.txt" == path);
        MDirEndFindEx(find);
    }},
    ROW(MDirEndFind, "find") { MDirEndFind(nullptr); }},
    ROW(MDirEndFindEx, "find") { MDirEndFindEx(nullptr); }},

    // File information, directories and the module path.
    ROW(MIsDirectoryS, "path") { CHECK(MIsDirectoryS(nullptr) == 0); }},
    ROW(MDirectoryCreateS, "path") { CHECK(MDirectoryCreateS(nullptr) == 0); }},
    ROW(MDirectoryRemoveS, "path") { CHECK(MDirectoryRemoveS(nullptr) == 0); }},
    ROW(MGetFileInfoS, "info") { CHECK(MGetFileInfoS(nullptr, f.file.c_str()) == 0); }},
    ROW(MGetFileInfoS, "path") {
        MFileInfo info{7, 7, 7, 7, 7};
        CHECK(MGetFileInfoS(&info, nullptr) == 0);
        CHECK(info.attributes == 7 && info.size == 7);
    }},
    ROW(MIsSameFileS, "first") {
        CHECK(MIsSameFileS(nullptr, "a") == 0);
        CHECK(MIsSameFileS(nullptr, nullptr) == 0);
    }},
    ROW(MIsSameFileS, "second") { CHECK(MIsSameFileS("a", nullptr) == 0); }},
    ROW(MGetModuleFileName, "module") {
        char buffer[256];
        CHECK(MGetModuleFileName(nullptr, buffer, sizeof buffer) > 0);
    }},
    ROW(MGetModuleFileName, "buffer") { CHECK(MGetModuleFileName(nullptr, nullptr, 256) == 0); }},
    ROW(MGetModulePathS, "buffer") { CHECK(MGetModulePathS(nullptr, 256) == MRESULT_INVALID_PARAM); }},
    ROW(MGetModulePathW, "buffer") { CHECK(MGetModulePathW(nullptr, 256) == MRESULT_INVALID_PARAM); }},

    // Single-shot INI access. A null section is the section "default".
    ROW(MIniReadSingleS, "path") {
        Untouched value;
        MIniItem item = StringItem("s", "k", value.bytes, sizeof value.bytes);
        CHECK(MIniReadSingleS(nullptr, &item) == 0);
        CHECK(value.intact() && item.size == sizeof value.bytes);
    }},
    ROW(MIniReadSingleS, "item") { CHECK(MIniReadSingleS(f.ini.c_str(), nullptr) == 0); }},
    ROW(MIniReadSingleS, "item.section") { CHECK(ReadIni(f.ini, nullptr, "k") == "d"); }},
    ROW(MIniReadSingleS, "item.key") {
        Untouched value;
        MIniItem item = StringItem("s", nullptr, value.bytes, sizeof value.bytes);
        CHECK(MIniReadSingleS(f.ini.c_str(), &item) == 0);
        CHECK(value.intact());
    }},
    ROW(MIniReadSingleS, "item.data") {
        MIniItem item = StringItem("s", "k", nullptr, 16);
        CHECK(MIniReadSingleS(f.ini.c_str(), &item) == 0);
    }},
    ROW(MIniWriteSingleS, "path") {
        char value[] = "new";
        MIniItem item = StringItem("s", "k", value, sizeof value);
        CHECK(MIniWriteSingleS(nullptr, &item) == 0);
    }},
    ROW(MIniWriteSingleS, "item") {
        CHECK(MIniWriteSingleS(f.ini.c_str(), nullptr) == 0);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniWriteSingleS, "item.section") {
        const std::string path = IniCopy(f, "single_section.ini");
        char value[] = "new";
        MIniItem item = StringItem(nullptr, "k", value, sizeof value);
        CHECK(MIniWriteSingleS(path.c_str(), &item) == 1);
        CHECK(ReadIni(path, "default", "k") == "new" && ReadIni(path, "s", "k") == "v");
    }},
    ROW(MIniWriteSingleS, "item.key") {
        char value[] = "new";
        MIniItem item = StringItem("s", nullptr, value, sizeof value);
        CHECK(MIniWriteSingleS(f.ini.c_str(), &item) == 0);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniWriteSingleS, "item.data") {
        MIniItem item = StringItem("s", "k", nullptr, 4);
        CHECK(MIniWriteSingleS(f.ini.c_str(), &item) == 0);
        CHECK(IniUnchanged(f));
    }},

    // INI documents. As above, and a null key removes a whole section.
    ROW(MIniStartS, "path") { CHECK(MIniStartS(nullptr) == nullptr); }},
    ROW(MIniReadS, "document") {
        Untouched value;
        MIniItem item = StringItem("s", "k", value.bytes, sizeof value.bytes);
        CHECK(MIniReadS(nullptr, &item) == 0);
        CHECK(value.intact());
    }},
    ROW(MIniReadS, "item") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        CHECK(MIniReadS(document, nullptr) == 0);
        MIniEndS(document);
    }},
    ROW(MIniReadS, "item.section") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        char value[8] = "";
        MIniItem item = StringItem(nullptr, "k", value, sizeof value);
        CHECK(MIniReadS(document, &item) == 1 && strcmp(value, "d") == 0);
        MIniEndS(document);
    }},
    ROW(MIniReadS, "item.key") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        Untouched value;
        MIniItem item = StringItem("s", nullptr, value.bytes, sizeof value.bytes);
        CHECK(MIniReadS(document, &item) == 0);
        CHECK(value.intact());
        MIniEndS(document);
    }},
    ROW(MIniReadS, "item.data") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        MIniItem item = StringItem("s", "k", nullptr, 16);
        CHECK(MIniReadS(document, &item) == 0);
        MIniEndS(document);
    }},
    ROW(MIniWriteS, "document") {
        char value[] = "new";
        MIniItem item = StringItem("s", "k", value, sizeof value);
        CHECK(MIniWriteS(nullptr, &item) == 0);
    }},
    ROW(MIniWriteS, "item") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        CHECK(MIniWriteS(document, nullptr) == 0);
        MIniEndS(document);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniWriteS, "item.section") {
        const std::string path = IniCopy(f, "document_section.ini");
        MIniDocument *document = MIniStartS(path.c_str());
        char value[] = "new";
        MIniItem item = StringItem(nullptr, "k", value, sizeof value);
        CHECK(MIniWriteS(document, &item) == 1);
        MIniEndS(document);
        CHECK(ReadIni(path, "default", "k") == "new" && ReadIni(path, "s", "k") == "v");
    }},
    ROW(MIniWriteS, "item.key") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        char value[] = "new";
        MIniItem item = StringItem("s", nullptr, value, sizeof value);
        CHECK(MIniWriteS(document, &item) == 0);
        MIniEndS(document);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniWriteS, "item.data") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        MIniItem item = StringItem("s", "k", nullptr, 4);
        CHECK(MIniWriteS(document, &item) == 0);
        MIniEndS(document);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniRemoveS, "document") {
        MIniItem item = StringItem("s", "k", nullptr, 0);
        CHECK(MIniRemoveS(nullptr, &item) == 0);
    }},
    ROW(MIniRemoveS, "item") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        CHECK(MIniRemoveS(document, nullptr) == 0);
        MIniEndS(document);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniRemoveS, "item.section") {
        // Removal names its section: null is refused, not taken as "default".
        MIniDocument *document = MIniStartS(f.ini.c_str());
        MIniItem item = StringItem(nullptr, "k", nullptr, 0);
        CHECK(MIniRemoveS(document, &item) == 0);
        MIniEndS(document);
        CHECK(IniUnchanged(f));
    }},
    ROW(MIniRemoveS, "item.key") {
        const std::string path = IniCopy(f, "remove_section.ini");
        MIniDocument *document = MIniStartS(path.c_str());
        MIniItem item = StringItem("s", nullptr, nullptr, 0);
        CHECK(MIniRemoveS(document, &item) == 1);
        MIniEndS(document);
        CHECK(ReadIni(path, "s", "k").empty() && ReadIni(path, "default", "k") == "d");
    }},
    ROW(MIniRemoveS, "item.data") {
        const std::string path = IniCopy(f, "remove_key.ini");
        MIniDocument *document = MIniStartS(path.c_str());
        MIniItem item = StringItem("s", "k", nullptr, 0);
        CHECK(MIniRemoveS(document, &item) == 1);
        MIniEndS(document);
        CHECK(ReadIni(path, "s", "k").empty() && ReadIni(path, "default", "k") == "d");
    }},
    ROW(MIniFindFirstCategoryS, "document") {
        Untouched buffer;
        int64_t length = sizeof buffer.bytes;
        CHECK(MIniFindFirstCategoryS(nullptr, buffer.bytes, &length) == 0);
        CHECK(buffer.intact() && length == sizeof buffer.bytes);
    }},
    ROW(MIniFindFirstCategoryS, "buffer") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        int64_t length = 16;
        CHECK(MIniFindFirstCategoryS(document, nullptr, &length) == 0);
        CHECK(length == 16);
        MIniEndS(document);
    }},
    ROW(MIniFindFirstCategoryS, "length") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        Untouched buffer;
        CHECK(MIniFindFirstCategoryS(document, buffer.bytes, nullptr) == 0);
        CHECK(buffer.intact());
        MIniEndS(document);
    }},
    ROW(MIniFindNextCategoryS, "document") {
        Untouched buffer;
        int64_t length = sizeof buffer.bytes;
        CHECK(MIniFindNextCategoryS(nullptr, buffer.bytes, &length) == 0);
        CHECK(buffer.intact() && length == sizeof buffer.bytes);
    }},
    ROW(MIniFindNextCategoryS, "buffer") {
        // The enumeration does not move on past a section it could not store.
        MIniDocument *document = MIniStartS(f.ini.c_str());
        char name[16];
        int64_t length = sizeof name;
        CHECK(MIniFindFirstCategoryS(document, name, &length) == 1);
        CHECK(MIniFindNextCategoryS(document, nullptr, &length) == 0);
        length = sizeof name;
        CHECK(MIniFindNextCategoryS(document, name, &length) == 1 && strcmp(name, "default") == 0);
        MIniEndS(document);
    }},
    ROW(MIniFindNextCategoryS, "length") {
        MIniDocument *document = MIniStartS(f.ini.c_str());
        char name[16];
        int64_t length = sizeof name;
        CHECK(MIniFindFirstCategoryS(document, name, &length) == 1);
        Untouched buffer;
        CHECK(MIniFindNextCategoryS(document, buffer.bytes, nullptr) == 0);
        CHECK(buffer.intact());
        length = sizeof name;
        CHECK(MIniFindNextCategoryS(document, name, &length) == 1 && strcmp(name, "default") == 0);
        MIniEndS(document);
    }},
    ROW(MIniEndS, "document") { MIniEndS(nullptr); }},

    // Threads, time and version.
    ROW(MMutexCreate, "") { CHECK(MMutexDestroy(MMutexCreate()) == MRESULT_OK); }},
    ROW(MMutexDestroy, "mutex") { CHECK(MMutexDestroy(nullptr) == MRESULT_OK); }},
    ROW(MMutexLock, "mutex") { CHECK(MMutexLock(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MMutexUnlock, "mutex") { CHECK(MMutexUnlock(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MEventCreate, "") { CHECK(MEventDestroy(MEventCreate()) == MRESULT_OK); }},
    ROW(MEventDestroy, "event") { CHECK(MEventDestroy(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MEventWait, "event") { CHECK(MEventWait(nullptr, 0) == MRESULT_INVALID_PARAM); }},
    ROW(MEventSignal, "event") { CHECK(MEventSignal(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MEventReset, "event") { CHECK(MEventReset(nullptr) == MRESULT_INVALID_PARAM); }},
    ROW(MGetCurTimeStamp, "") { MGetCurTimeStamp(); }},
    ROW(MSrand, "") { CHECK(MSrand(1) == MRESULT_OK); }},
    ROW(MGetRandomNumber, "") { CHECK(MGetRandomNumber() >= 0); }},
    ROW(VXUTILITY_GetVersion, "version") { VXUTILITY_GetVersion(nullptr); }},
    ROW(VXUTILITY_GetVersion, "version.version_text") { VersionWithNullBuffer(c, VXUTILITY_GetVersion, 0); }},
    ROW(VXUTILITY_GetVersion, "version.build_date") { VersionWithNullBuffer(c, VXUTILITY_GetVersion, 1); }},
    ROW(VXUTILITY_GetVersion, "version.notice_text") { VersionWithNullBuffer(c, VXUTILITY_GetVersion, 2); }},
    ROW(VXSTREAM_GetVersion, "version") { VXSTREAM_GetVersion(nullptr); }},
    ROW(VXSTREAM_GetVersion, "version.version_text") { VersionWithNullBuffer(c, VXSTREAM_GetVersion, 0); }},
    ROW(VXSTREAM_GetVersion, "version.build_date") { VersionWithNullBuffer(c, VXSTREAM_GetVersion, 1); }},
    ROW(VXSTREAM_GetVersion, "version.notice_text") { VersionWithNullBuffer(c, VXSTREAM_GetVersion, 2); }},
    ROW(VXKERNEL_GetVersion, "version") { VXKERNEL_GetVersion(nullptr); }},
    ROW(VXKERNEL_GetVersion, "version.*") {
        _tag_vxkernel_Version record{0, 0, 0, 0, nullptr, nullptr, nullptr};
        VXKERNEL_GetVersion(&record);
        CHECK(record.major == 3 && record.build == 1);
    }},
};
// clang-format on

// Runs row in a child; what it reported, or how it ended when that was not
// a clean exit.
std::string RunInChild(const Row &row, const Files &files) {
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t child = fork();
    if (child < 0) return "no child";
    if (child == 0) {
        close(channel[0]);
        Check check;
        row.run(check, files);
        const std::string &failures = check.failures();
        const ssize_t written = write(channel[1], failures.data(), failures.size());
        _exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 2);
    }
    close(channel[1]);
    std::string report;
    char piece[512];
    for (ssize_t got; (got = read(channel[0], piece, sizeof piece)) > 0;)
        report.append(piece, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        report += "killed by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        report += "exit status " + std::to_string(WEXITSTATUS(status));
    return report;
}

// The plain name of an export: the one decorated symbol, _Z<length><name>...,
// gives its name.
std::string PlainName(const std::string &symbol) {
    if (symbol.rfind("_Z", 0) != 0) return symbol;
    size_t digits = 2;
    while (digits < symbol.size() && isdigit(static_cast<unsigned char>(symbol[digits]))) ++digits;
    return symbol.substr(digits, std::stoul(symbol.substr(2, digits - 2)));
}

TEST(NullArguments, TheTableCoversEveryExport) {
    std::set<std::string> exports;
    std::ifstream in(KESTRUM_EXPORTS_PATH);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            exports.insert(PlainName(line[0] == '-' ? line.substr(1) : line));
    ASSERT_EQ(exports.size(), 109u);
    std::set<std::string> covered;
    for (const Row &row : kRows) {
        EXPECT_TRUE(exports.count(row.function)) << "not an export: " << row.function;
        covered.insert(row.function);
    }
    for (const std::string &name : exports) EXPECT_TRUE(covered.count(name)) << "no row for " << name;
}

TEST(NullArguments, NoCallCrashesOrTouchesWhatItWasGiven) {
    kestrum_test::TempDir dir;
    Files files{dir.path() + "/", dir.Path("f.txt"), dir.Path("a.ini"), dir.Path("d") + "/"};
    WriteFile(files.file, kFileText);
    WriteFile(files.ini, kIniText);
    ASSERT_EQ(MDirectoryCreateS(dir.Path("d").c_str()), 1);
    WriteFile(files.sub + "e.txt", "x");
    for (const Row &row : kRows) {
        const std::string report = RunInChild(row, files);
        EXPECT_EQ(report, "") << row.function << " with " << (*row.argument ? row.argument : "no pointer")
                              << (*row.argument ? " null" : "");
    }
}

}  // namespace
