/*
 * Gives a test a uniquely named directory under TMPDIR or /tmp and deletes the tree when the
 * owning object dies. path_ is filled only once mkdtemp has succeeded, so an empty path_ tells the
 * destructor that there is nothing to remove.
 */
#include "support/temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrum_test {

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

}  // namespace

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the pattern has to be
    // a writable string.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrum-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return;
    }
    // Tests that drop root must be able to work inside it too.
    chmod(pattern.c_str(), 0777);
    path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // Tests may leave read-only subdirectories behind; make them removable.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *s, int, struct FTW *) {
            if (S_ISDIR(s->st_mode)) chmod(p, 0777);
            return 0;
        },
        16, FTW_PHYS);
    // FTW_DEPTH visits a directory after its entries, since remove fails on one that is not empty.
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling link counts as existing.
bool FileExists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace kestrum_test
