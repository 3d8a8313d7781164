// Directory searches by arbitrary paths under a scratch directory: the
// start splits the path into a directory part and a pattern by scanning it
// backwards, which must stay inside the path (an exactly-sized heap copy).
// Every entry returned fits the 256-byte buffer, is the search path's
// directory part followed by a name from the directory, and the search
// ends without a leak.
#include <kestrum.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kPathBuffer = 256;

[[noreturn]] void Fail(const std::string &what) {
    fprintf(stderr, "directory search property broken: %s\n", what.c_str());
    abort();
}

void Check(bool condition, const std::string &what) {
    if (!condition) {
        Fail(what);
    }
}

// A few files and a directory to find, made once per process.
class Tree {
public:
    Tree() {
        char pattern[] = "/tmp/kestrum-find-fuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr, "no temporary directory");
        root_ = pattern;
        for (const char *name : kFiles) {
            FILE *file = fopen((root_ + "/" + name).c_str(), "w");
            Check(file != nullptr, "cannot make the tree");
            fclose(file);
        }
        mkdir((root_ + "/" + kDirectory).c_str(), 0700);
    }
    ~Tree() {
        for (const char *name : kFiles) {
            unlink((root_ + "/" + name).c_str());
        }
        rmdir((root_ + "/" + kDirectory).c_str());
        rmdir(root_.c_str());
    }
    const std::string &root() const { return root_; }

    static bool Holds(const std::string &name) {
        if (name == "." || name == ".." || name == kDirectory) {
            return true;
        }
        for (const char *file : kFiles) {
            if (name == file) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr const char *kFiles[] = {"a.txt", "B.TXT", "notes", "x.tar.gz", "*"};
    static constexpr const char *kDirectory = "Sub";
    std::string root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Tree tree;
    if (size < 1) {
        return 0;
    }
    std::string tail(reinterpret_cast<const char *>(data) + 1, size - 1);
    // No way out of the tree (the tail always starts below its root), and
    // no terminator inside the path.
    if (tail.find('\0') != std::string::npos || tail.find("..") != std::string::npos) {
        return 0;
    }
    std::string path = tree.root() + "/" + tail;
    char *exact = static_cast<char *>(malloc(path.size() + 1));
    memcpy(exact, path.c_str(), path.size() + 1);
    int64_t filter = static_cast<int64_t>(data[0] % 4);
    MDirFind *find = data[0] & 4 ? MDirStartFindExS(exact, &filter) : MDirStartFindS(exact, &filter);
    if (find != nullptr) {
        char *found = static_cast<char *>(malloc(kPathBuffer));
        for (int i = 0; i < 16; i++) {
            int64_t is_directory = -1;
            MFileInfo info;
            int64_t more =
                i % 2 == 0 ? MDirFindNextS(find, found, &is_directory) : MDirFindNextExS(find, found, &info);
            if (more != 1) {
                break;
            }
            std::string entry(found);
            Check(entry.size() < kPathBuffer, "a returned path does not fit its buffer");
            size_t separator = entry.find_last_of("/\\");
            Check(separator != std::string::npos, "a returned path has no directory part");
            std::string name = entry.substr(separator + 1);
            Check(Tree::Holds(name), "a returned name is not in the directory: " + entry);
            Check(path.compare(0, separator + 1, entry, 0, separator + 1) == 0,
                  "a returned path does not start with the search's directory: " + entry);
        }
        free(found);
        MDirEndFind(find);
    }
    free(exact);
    return 0;
}
