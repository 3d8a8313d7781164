/*
 * input_copy.c - standard input copied into a private file (input_copy.h).
 */
#include "input_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { CHUNK = 65536 };

static const char DIRECTORY_PATTERN[] = "/kestrum-ini.XXXXXX";
static const char FILE_NAME[] = "/standard-input.ini";

/* base followed by tail, in a new heap block; null when there is no memory. */
static char *Join(const char *base, const char *tail) {
    const size_t base_length = strlen(base);
    char *joined = malloc(base_length + strlen(tail) + 1);
    if (joined == NULL) return NULL;
    memcpy(joined, base, base_length);
    strcpy(joined + base_length, tail);
    return joined;
}

/* Writes all count bytes to fd; 0, or -1 with errno set. */
static int WriteAll(int fd, const char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return -1;
        bytes += written;
        count -= (size_t)written;
    }
    return 0;
}

/* Copies from one descriptor to the other until the end; 0, or -1. */
static int CopyAll(int from, int to) {
    char *chunk = malloc(CHUNK);
    if (chunk == NULL) return -1;
    int result = 0;
    for (;;) {
        const ssize_t count = read(from, chunk, CHUNK);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            result = count < 0 ? -1 : 0;
            break;
        }
        if (WriteAll(to, chunk, (size_t)count) != 0) {
            result = -1;
            break;
        }
    }
    const int error = errno;
    free(chunk);
    errno = error;
    return result;
}

int InputCopyMake(InputCopy *copy) {
    copy->directory = NULL;
    copy->path = NULL;
    const char *base = getenv("TMPDIR");
    copy->directory = Join(base != NULL && base[0] != '\0' ? base : "/tmp", DIRECTORY_PATTERN);
    if (copy->directory == NULL) return -1;
    if (mkdtemp(copy->directory) == NULL) {
        const int error = errno;
        free(copy->directory);
        copy->directory = NULL;
        errno = error;
        return -1;
    }
    copy->path = Join(copy->directory, FILE_NAME);
    const int fd = copy->path != NULL ? open(copy->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    int copied = fd >= 0 ? CopyAll(STDIN_FILENO, fd) : -1;
    if (fd >= 0 && close(fd) != 0) copied = -1;
    if (copied == 0) return 0;
    const int error = errno;
    InputCopyRemove(copy);
    errno = error;
    return -1;
}

int InputCopyWrite(const InputCopy *copy, FILE *out) {
    FILE *in = fopen(copy->path, "rb");
    if (in == NULL) return -1;
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, in)) > 0) fwrite(chunk, 1, count, out);
    const int failed = ferror(in);
    const int error = errno;
    fclose(in);
    errno = error;
    return failed ? -1 : 0;
}

/* The directory holds the copy and at most the engine's temporary file
 * beside it; every entry goes, whatever its name. */
void InputCopyRemove(InputCopy *copy) {
    DIR *directory = copy->directory != NULL ? opendir(copy->directory) : NULL;
    if (directory != NULL) {
        for (struct dirent *entry; (entry = readdir(directory)) != NULL;) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            unlinkat(dirfd(directory), entry->d_name, 0);
        }
        closedir(directory);
    }
    if (copy->directory != NULL) rmdir(copy->directory);
    free(copy->path);
    free(copy->directory);
    copy->path = NULL;
    copy->directory = NULL;
}
