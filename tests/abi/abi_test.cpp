// The shared object as components see it: exactly the exports of kestrum.h,
// loadable by name, depending on the C library alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "elf_reader.h"

namespace {

struct ExportList {
    std::set<std::string> built;    // in kestrum.h and expected in the object
    std::set<std::string> pending;  // in kestrum.h, not built yet ('-' lines)
};

// Sorts each line of the list: blank and '#' lines are skipped, "-name" goes to pending without
// its dash, and the rest go whole to built. A list that cannot be opened gives two empty sets,
// which the count in SetUp then rejects.
ExportList ReadExportList() {
    ExportList list;
    std::ifstream in(KESTRUM_EXPORTS_PATH);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '-')
            list.pending.insert(line.substr(1));
        else
            list.built.insert(line);
    }
    return list;
}

class SharedObject : public ::testing::Test {
protected:
    void SetUp() override {
        elf_ = ReadElf(KESTRUM_SO_PATH);
        // A fatal failure in SetUp keeps the test body from running, so the tests below can rely
        // on a parsed object.
        ASSERT_TRUE(elf_.ok) << elf_.error;
        exports_ = ReadExportList();
        // Moving a name from pending to built leaves this sum unchanged; adding or dropping one
        // changes it.
        ASSERT_EQ(exports_.built.size() + exports_.pending.size(), 109u);
    }
    ElfInfo elf_;
    ExportList exports_;
};

TEST_F(SharedObject, ExportsExactlyTheBuiltDocumentedFunctions) {
    for (const std::string &name : exports_.built)
        EXPECT_TRUE(elf_.defined.count(name)) << "missing: " << name;
    for (const std::string &name : elf_.defined)
        EXPECT_TRUE(exports_.built.count(name)) << "exported but not listed as built: " << name;
}

TEST_F(SharedObject, EveryBuiltExportResolvesAtRunTime) {
    // RTLD_NOW binds every function reference at load, so an unresolved one fails here and not at
    // its first call.
    void *library = dlopen(KESTRUM_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string &name : exports_.built) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    dlclose(library);
}

TEST_F(SharedObject, NeedsTheCLibraryAlone) {
#ifdef KESTRUM_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes are linked in this build";
#else
    ASSERT_EQ(elf_.needed.size(), 1u);
    // A prefix test: rfind from position 0 can match only at the start, so "libc.so.6" passes.
    EXPECT_EQ(elf_.needed[0].rfind("libc.so", 0), 0u) << elf_.needed[0];
#endif
}

TEST_F(SharedObject, HasAnUnversionedSoname) { EXPECT_EQ(elf_.soname, "libkestrum.so"); }

TEST_F(SharedObject, LoadSegmentsAreAlignedForSixteenKilobytePages) {
    // Without this, an empty list would pass the loop unchecked.
    ASSERT_FALSE(elf_.load_alignment.empty());
    for (uint64_t alignment : elf_.load_alignment) EXPECT_GE(alignment, 16384u);
}

}  // namespace
