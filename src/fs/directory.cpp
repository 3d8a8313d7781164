// Directory tests, creation and removal: one platform call each, every
// failure reported as 0.
#include <kestrum.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Permission bits of a new directory, before the process's file-mode mask.
constexpr mode_t DIRECTORY_MODE = 0775;

}  // namespace

extern "C" {

// Answered by opening, not by the status: a directory that cannot be read
// answers 0.
int64_t MIsDirectoryS(const char *path) {
    if (path == nullptr) return 0;
    DIR *stream = opendir(path);
    if (stream == nullptr) return 0;
    closedir(stream);
    return 1;
}

int64_t MDirectoryCreateS(const char *path) {
    if (path == nullptr) return 0;
    return mkdir(path, DIRECTORY_MODE) == 0 ? 1 : 0;
}

int64_t MDirectoryRemoveS(const char *path) {
    if (path == nullptr) return 0;
    return rmdir(path) == 0 ? 1 : 0;
}

}  // extern "C"
