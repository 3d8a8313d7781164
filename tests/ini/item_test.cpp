// Item requests: checks, working copies and the value conventions.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <cstring>
#include <string>
#include <utility>

#include "ini/item.h"
#include "support/alloc_faults.h"

namespace {

using namespace kestrum::ini;

// Only spaces and tabs at the ends go: those inside a name stay, and so does a carriage return. A
// name of blanks alone becomes empty.
TEST(IniTrimName, CutsSpacesAndTabsAtBothEnds) {
    const struct {
        const char *source;
        const char *trimmed;
    } cases[] = {
        {"name", "name"}, {"  name\t ", "name"}, {"\tmy key ", "my key"}, {"s ", "s"}, {"   ", ""},
        {"", ""},         {" a\tb ", "a\tb"},    {"\rk\r", "\rk\r"},
    };
    for (const auto &c : cases) {
        char target[32];
        // The filler makes a missing NUL show up as extra characters instead of passing on a
        // leftover zero.
        std::memset(target, '#', sizeof(target));
        IniTrimName(c.source, target);
        EXPECT_STREQ(target, c.trimmed) << '"' << c.source << '"';
    }
}

TEST(IniPrepareItem, TrimmedNamesShareOneBlock) {
    int value = 0;
    MIniItem item{" sect ", "\tkey ", &value, INI_ITEM_INTEGER, 4};
    MIniItem work;
    ASSERT_EQ(IniPrepareItem(&item, &work), 0);
    EXPECT_STREQ(work.section, "sect");
    EXPECT_STREQ(work.key, "key");
    // The key's room starts after the untrimmed section and its NUL.
    EXPECT_EQ(work.key, work.section + std::strlen(item.section) + 1);
    // The buffer is shared, not copied, so results stored through the working item land in the
    // caller's data.
    EXPECT_EQ(work.data, &value);
    EXPECT_EQ(work.type, item.type);
    EXPECT_EQ(work.size, item.size);
    // Frees the key as well, since it lies in the section's block.
    MMemFree(nullptr, const_cast<char *>(work.section));
}

// A missing section has a default name, a missing key has none. The default name is put in an
// allocated block too, so it is freed like any other.
TEST(IniPrepareItem, NullSectionIsDefaultAndNullKeyStaysNull) {
    MIniItem item{nullptr, nullptr, nullptr, 0, 0};
    MIniItem work;
    ASSERT_EQ(IniPrepareItem(&item, &work), 0);
    EXPECT_STREQ(work.section, "default");
    EXPECT_EQ(work.key, nullptr);
    MMemFree(nullptr, const_cast<char *>(work.section));
}

TEST(IniPrepareItem, FailedAllocationLeavesNoBlock) {
    MIniItem item{"s", "k", nullptr, INI_ITEM_STRING, 3};
    MIniItem work;
    kestrum_test::AllocationFailureScope fail(1);
    EXPECT_EQ(IniPrepareItem(&item, &work), INI_ERR_NO_MEMORY);
    // The null section tells the caller there is nothing to free, while plain fields such as the
    // size are copied even so.
    EXPECT_EQ(work.section, nullptr);
    EXPECT_EQ(work.size, 3u);
}

// Names of any length, the longest beyond what the copy holds inside it:
// with or without memory for them, the size goes back when it is handed
// back and only then, and nothing stays.
TEST(IniWorkingCopy, HandsTheSizeBackWhenAskedAndFreesEverything) {
    char data[8];
    // Whether memory fails, and whether the size is handed back.
    const std::pair<bool, bool> ways[] = {{false, true}, {true, true}, {false, false}};
    // 1 and 200 fit inside the copy and succeed even without memory; 1000 needs an allocation and
    // fails without it.
    for (size_t length : {1, 200, 1000}) {
        const std::string section = " " + std::string(length, 's') + " ";
        for (auto [fail, hand_back] : ways) {
            SCOPED_TRACE(std::to_string(length) + (fail ? ", no memory" : "") + (hand_back ? "" : ", kept"));
            MIniItem item{section.c_str(), "k", data, INI_ITEM_STRING, 8};
            const long live = kestrum_test::LiveAllocations();
            bool prepared;
            {
                kestrum_test::AllocationFailureScope scope(fail ? 1 : 0);
                // Lives in an inner block so that its destructor has run before the allocations
                // are counted.
                IniWorkingCopy copy(&item);
                prepared = copy.get() != nullptr;
                if (prepared) {
                    EXPECT_EQ(copy.get()->section, std::string(length, 's'));
                    EXPECT_STREQ(copy.get()->key, "k");
                    copy.get()->size = 5;
                }
                // Also called on a copy that could not be prepared, where it must leave the
                // caller's size at 8 instead of storing 5.
                if (hand_back) copy.HandBackSize();
            }
            EXPECT_EQ(prepared, !fail || length <= 200);
            EXPECT_EQ(kestrum_test::LiveAllocations(), live);
            EXPECT_EQ(item.size, prepared && hand_back ? 5u : 8u);
        }
    }
}

TEST(IniCheckItem, RefusesIncompleteRequests) {
    char data[4];
    const MIniItem good{nullptr, "k", data, INI_ITEM_STRING, 4};
    EXPECT_EQ(IniCheckItem(&good), 1);
    EXPECT_EQ(IniCheckItem(nullptr), 0);
    // Each copy breaks one field of a request that was accepted above, so a refusal can only come
    // from that field. The null section is allowed.
    MIniItem bad[] = {good, good, good, good, good};
    bad[0].key = nullptr;
    bad[1].data = nullptr;
    bad[2].type = 0;
    bad[3].type = 3;
    bad[4].size = 0;
    for (const MIniItem &item : bad) EXPECT_EQ(IniCheckItem(&item), 0) << item.type << " " << item.size;
}

// A key must not be empty, start with a mark such as [ or #, or contain =, since k=x with value v
// would be written as k=x=v and read as key k. A line break is refused in names and values alike,
// as it would start a new line in the file.
TEST(IniItemWritable, RefusesWhatWouldNotReadBack) {
    const struct {
        const char *section;
        const char *key;
        const char *value;  // null: an integer request
        int writable;
    } cases[] = {
        {"s", "k", "v", 1},
        {"s", "k#x", "a=b ; c", 1},
        {"a]b", "]k", nullptr, 1},
        {"", "k", "", 1},
        // Marks that only count at the start of a line, or around a name.
        {"[a", "k;x", "=v", 1},
        {"#s", "k[x]", " v ", 1},
        {"s=t", "]", nullptr, 1},
        {"a ] b", "my key", "v", 1},
        {"s", "", "v", 0},
        {"s", "[k", "v", 0},
        {"s", "#k", "v", 0},
        {"s", ";k", "v", 0},
        {"s", "*k", "v", 0},
        {"s", "k=x", "v", 0},
        {"s", "k\rx", "v", 0},
        {"s", "k", "v\r\n[evil]\r\nx=1", 0},
        {"s", "k", "v\nw", 0},
        {"s", "k", "v\r", 0},
        {"]s", "k", "v", 0},
        {"s]", "k", "v", 0},
        {"s\n", "k", "v", 0},
    };
    int integer = 0;
    for (const auto &c : cases) {
        MIniItem work{c.section, c.key,
                      c.value != nullptr ? const_cast<char *>(c.value) : static_cast<void *>(&integer),
                      static_cast<uint32_t>(c.value != nullptr ? INI_ITEM_STRING : INI_ITEM_INTEGER), 4};
        EXPECT_EQ(IniItemWritable(&work), c.writable) << c.section << " / " << c.key;
    }
}

// Sizes below 4 limit how many bytes are read, and sizes above 4 change nothing: 2^32 + 5 in eight
// bytes gives 5, as the upper half is ignored. The rows rely on the low bytes coming first in
// memory.
TEST(IniIntegerToText, OnlyTheFirstFourBytesCountUnsigned) {
    const struct {
        uint64_t bytes;
        uint32_t size;
        const char *text;
    } cases[] = {
        {0xFFFFFFFFu, 4, "4294967295"}, {0xFFFFu, 2, "65535"}, {0xFFFFFFFFFFFFFFFFu, 1, "255"},
        {(1ull << 32) + 5, 8, "5"},     {0, 4, "0"},           {123456, 4, "123456"},
    };
    for (const auto &c : cases) {
        uint64_t data = c.bytes;
        MIniItem work{"s", "k", &data, INI_ITEM_INTEGER, c.size};
        char text[INI_INTEGER_TEXT_SIZE];
        IniIntegerToText(&work, text);
        EXPECT_STREQ(text, c.text);
    }
}

// Parsing stops at the first character that is not a digit, so 12abc gives 12 and 0x10 gives 0. At
// size 8 only the lower four bytes change, at size 2 only the lower two; the rest keep their ones.
TEST(IniTextToInteger, StoresAtMostFourBytes) {
    const struct {
        const char *text;
        uint32_t size;
        uint64_t stored;  // the eight bytes of data afterwards, which start as all ones
    } cases[] = {
        {"4294967295", 4, 0xFFFFFFFFFFFFFFFFu}, {"4294967295", 2, 0xFFFFFFFFFFFFFFFFu},
        {"7", 8, 0xFFFFFFFF00000007u},          {"7", 2, 0xFFFFFFFFFFFF0007u},
        {"-5", 4, 0xFFFFFFFFFFFFFFFBu},         {"0x10", 4, 0xFFFFFFFF00000000u},
        {"12abc", 4, 0xFFFFFFFF0000000Cu},      {"", 4, 0xFFFFFFFF00000000u},
    };
    for (const auto &c : cases) {
        uint64_t data = ~0ull;
        MIniItem work{"s", "k", &data, INI_ITEM_INTEGER, c.size};
        IniTextToInteger(c.text, &work);
        EXPECT_EQ(data, c.stored) << c.text << " into " << c.size;
        EXPECT_EQ(work.size, c.size);
    }
}

TEST(IniStoreString, StoresOnlyWhatFitsWithItsNul) {
    char data[16];
    std::memset(data, '#', sizeof(data));
    MIniItem work{"s", "k", data, INI_ITEM_STRING, 11};
    // The text has 11 characters and needs 12 bytes with its NUL, so size 11 is refused before
    // anything is written, and size 12 fits exactly.
    EXPECT_EQ(IniStoreString(&work, "hello world", 11), INI_ERR_TOO_SMALL);
    EXPECT_EQ(data[0], '#');
    work.size = 12;
    EXPECT_EQ(IniStoreString(&work, "hello world", 11), 0);
    EXPECT_STREQ(data, "hello world");
    EXPECT_EQ(IniStoreString(&work, "", 0), 0);
    EXPECT_STREQ(data, "");
}

}  // namespace
