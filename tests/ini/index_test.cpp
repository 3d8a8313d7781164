// The name index of loaded documents, checked against plain walks over the
// document's lists: random documents with repeated names in mixed letter
// case, random writes, removals and revivals, and growth that runs out of
// memory while loading, while writing and on its own.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "ini/line/line_format.h"
#include "support/alloc_faults.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum_test;
using namespace ini_test;
using namespace kestrum::ini;

// ---------------------------------------------------------------------------
// The oracle: the searches as plain walks over the lists
// ---------------------------------------------------------------------------

bool Matches(const char *stored, const char *wanted) { return MSCsICmp(stored, wanted) == 0; }
// A removed entry stays in its list and is told apart only by its state. Two states mean removed,
// and testing for just one would let the other pass as live.
bool Removed(int64_t state) { return state == ENTRY_REMOVED || state == ENTRY_ADDED_REMOVED; }

// Keeps removed sections, in list order, because the index is expected to yield them too.
// ExpectAgrees compares both results position by position, so filtering here would make them
// differ.
std::vector<IniSection *> WalkSections(const MIniDocument *document, const char *name) {
    std::vector<IniSection *> found;
    for (IniSection *s = document->first_section; s != nullptr; s = s->next) {
        if (Matches(s->name, name)) found.push_back(s);
    }
    return found;
}

// Keeps removed keys too. A key without text, as a failed write may leave it, matches no name. The
// name is the first name_length characters of the text, so it is copied out to get the NUL that
// Matches needs.
std::vector<IniKey *> WalkKeys(const MIniDocument *document, const IniSection *section, const char *name) {
    std::vector<IniKey *> found;
    for (IniKey *k : KeysOf(document, section)) {
        if (k->text != nullptr && Matches(std::string(k->text, k->name_length).c_str(), name))
            found.push_back(k);
    }
    return found;
}

// A live section without a live key of this name does not end the search; the walk goes on to the
// next section of that name. With [a] holding only j and a later [A] holding k, a/k is the key in
// [A].
IniKey *WalkLive(const MIniDocument *document, const char *section, const char *key) {
    for (IniSection *s : WalkSections(document, section)) {
        if (Removed(s->state)) continue;
        for (IniKey *k : WalkKeys(document, s, key)) {
            if (!Removed(k->state)) return k;
        }
    }
    return nullptr;
}

// Null for a section without added keys, which is also what last_added in the index has to be
// then.
IniAddedKey *WalkLastAdded(const IniSection *section) {
    IniAddedKey *last = section->first_added;
    while (last != nullptr && last->next != nullptr) last = last->next;
    return last;
}

// ---------------------------------------------------------------------------
// The index's answers
// ---------------------------------------------------------------------------

std::vector<int64_t> IndexedSections(const IniIndex *index, const char *name) {
    std::vector<int64_t> found;
    IniSectionMatches matches(index, IniNameOf(name));
    // Sections are numbered from 0, so 0 is a match and only a negative number ends the search.
    for (int64_t n; (n = matches.Next()) >= 0;) found.push_back(n);
    return found;
}

std::vector<IniKey *> IndexedKeys(const IniIndex *index, int64_t section, const char *name) {
    std::vector<IniKey *> found;
    IniKeyMatches matches(index, section, IniNameOf(name));
    for (IniKey *k; (k = matches.Next()) != nullptr;) found.push_back(k);
    return found;
}

// Mixed letter case, and Latin-1 letters that must not fold together.
const char *const kSectionNames[] = {"a", "A", "sec", "SEC", "sEc", "", "\xC4", "\xE4", "b"};
// Some tests pick from this list by position: the first four entries are two names in two
// spellings each. Reordering them changes which names those tests repeat.
const char *const kKeyNames[] = {"k", "K", "key", "KEY", "kEy", "\xC4", "\xE4", "k2"};

// Every search of the index, for every name, agrees with the walks.
void ExpectAgrees(const MIniDocument *document, const IniIndex *index) {
    // The fatal checks below return from this function only, so a caller that loops has to ask
    // HasFatalFailure. The first pass pairs the n-th section of the list with number n in the
    // index.
    int64_t count = 0;
    for (IniSection *s = document->first_section; s != nullptr; s = s->next, ++count) {
        ASSERT_LT(count, index->section_count);
        ASSERT_EQ(IniIndexSection(index, count), s) << "section " << count;
        ASSERT_EQ(s->number, count);
        ASSERT_EQ(index->sections[count].last_added, WalkLastAdded(s)) << "section " << count;
    }
    ASSERT_EQ(count, index->section_count);
    EXPECT_EQ(IniIndexLastSection(index), count == 0 ? nullptr : IniIndexSection(index, count - 1));

    for (const char *section_name : kSectionNames) {
        const std::vector<IniSection *> walked = WalkSections(document, section_name);
        const std::vector<int64_t> numbers = IndexedSections(index, section_name);
        ASSERT_EQ(numbers.size(), walked.size()) << "sections named '" << section_name << "'";
        for (size_t i = 0; i < walked.size(); ++i) ASSERT_EQ(IniIndexSection(index, numbers[i]), walked[i]);
        EXPECT_EQ(IniIndexFirstSection(index, IniNameOf(section_name)), numbers.empty() ? -1 : numbers[0]);

        for (const char *key_name : kKeyNames) {
            SCOPED_TRACE(std::string("section '") + section_name + "', key '" + key_name + "'");
            // Removed sections are searched as well, since their keys stay in the index. Keys are
            // compared by address, so equal names do not hide a mix-up.
            for (size_t i = 0; i < walked.size(); ++i) {
                const std::vector<IniKey *> keys = WalkKeys(document, walked[i], key_name);
                ASSERT_EQ(IndexedKeys(index, numbers[i], key_name), keys);
                ASSERT_EQ(IniIndexFirstKey(index, numbers[i], IniNameOf(key_name)),
                          keys.empty() ? nullptr : keys[0]);
            }
            // Asked once per name, outside the loop over sections, because the answer may lie in a
            // later section when the earlier ones have no live key.
            ASSERT_EQ(IniIndexLiveKey(index, IniNameOf(section_name), IniNameOf(key_name)),
                      WalkLive(document, section_name, key_name));
        }
    }
}

// ---------------------------------------------------------------------------
// Random documents and edits
// ---------------------------------------------------------------------------

class IndexDifferential : public TempDirTest {
protected:
    template <size_t N>
    const char *Pick(const char *const (&names)[N]) {
        return names[std::uniform_int_distribution<size_t>(0, N - 1)(random_)];
    }
    // Gives 0 to n - 1; n must be at least 1, as the distribution needs a lower bound no greater
    // than the upper.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // Up to 39 sections of up to 11 keys. With nine section names to draw from, ten sections
    // already force a repeat. Zero sections can be drawn too, leaving just the comment line.
    std::string RandomFile() {
        std::string text = "; generated\r\n";
        const int sections = Below(40);
        for (int s = 0; s < sections; ++s) {
            text += std::string("[") + Pick(kSectionNames) + "]\r\n";
            const int keys = Below(12);
            for (int k = 0; k < keys; ++k)
                text += std::string(Pick(kKeyNames)) + "=v" + std::to_string(k) + "\r\n";
        }
        return text;
    }

    // One random edit; returns what it did, for the failure message.
    std::string RandomEdit(MIniDocument *document) {
        const char *section = Pick(kSectionNames);
        const char *key = Pick(kKeyNames);
        // Of the 20 draws, 0 to 9 write, 10 tries an oversized write, 11 to 15 remove a key, 16
        // and 17 a whole section, and 18 and 19 write a long value. The names come from short
        // lists, so later writes often hit removed entries and revive them.
        const int choice = Below(20);
        std::string what = std::string(section) + "/" + key;
        if (choice < 10) {
            WriteString(document, section, key, ("w" + std::to_string(Below(1000))).c_str());
            return "write " + what;
        }
        if (choice < 11) {
            // Too long: the section is created or revived, the key may stay without text.
            WriteString(document, section, key, std::string(INI_KEY_VALUE_LIMIT, 'x').c_str());
            return "failed write " + what;
        }
        if (choice < 16) {
            Remove(document, section, key);
            return "remove " + what;
        }
        if (choice < 18) {
            Remove(document, section, nullptr);
            return "remove section " + std::string(section);
        }
        WriteString(document, section, key, "a value longer than any other, to move the text");
        return "long write " + what;
    }

    std::mt19937 random_;
};

TEST_F(IndexDifferential, AgreesWithTheWalkAfterEveryEdit) {
    const std::string path = dir_.Path("random.ini");
    for (unsigned seed = 1; seed <= 12; ++seed) {
        random_.seed(seed);
        WriteFile(path, RandomFile());
        MIniDocument *document = MIniStartS(path.c_str());
        ASSERT_NE(document, nullptr);
        std::string history;
        // Step 0 checks the document as loaded; each later step makes one edit and checks
        // everything again, so an error shows right after the edit that caused it.
        for (int step = 0; step <= 150 && !HasFatalFailure(); ++step) {
            if (step > 0) history += RandomEdit(document) + "; ";
            SCOPED_TRACE("seed " + std::to_string(seed) +
                         ", after: " + history.substr(history.size() > 300 ? history.size() - 300 : 0));
            ExpectAgrees(document, &document->index);
        }
        // A failed seed gets here too, as the loop stops instead of returning, so its document is
        // ended before the test leaves.
        MIniEndS(document);
        if (HasFatalFailure()) return;
    }
}

// Many entries of few names: equal names pile up in long clusters that
// wrap around the table, and every growth re-files them.
TEST_F(IndexDifferential, KeepsListOrderThroughGrowth) {
    std::string text;
    // The sections cycle through a, A and sec, so 200 of them match a and 100 match sec. The keys
    // cycle through k, K, key and KEY, starting one further on in each section.
    for (int s = 0; s < 300; ++s) {
        text += std::string("[") + kSectionNames[s % 3] + "]\r\n";
        for (int k = 0; k < 10; ++k)
            text += std::string(kKeyNames[(s + k) % 4]) + "=" + std::to_string(k) + "\r\n";
    }
    const std::string path = dir_.Path("large.ini");
    WriteFile(path, text);
    MIniDocument *document = MIniStartS(path.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->index.loaded_keys, 3000);
    ExpectAgrees(document, &document->index);
    MIniEndS(document);
}

// The loaded keys of a section are found through slots as wide as the
// section needs; each width must find every key of a name, in order.
TEST_F(IndexDifferential, FindsLoadedKeysAtEverySlotWidth) {
    const std::string path = dir_.Path("wide.ini");
    // The counts lie on both sides of 127 and 32767, the largest signed 8-bit and 16-bit values,
    // where a change of slot width is to be expected.
    for (int keys : {1, 127, 128, 32767, 32768}) {
        SCOPED_TRACE(std::to_string(keys) + " keys in one section");
        std::string text = "[A]\r\n";
        for (int k = 0; k < keys; ++k)
            text += std::string(kKeyNames[k % 8]) + "=" + std::to_string(k) + "\r\n";
        // The same section name in the other case: this key must be found under its own section
        // number, not among the keys of the wide section.
        text += "[a]\r\nk=last\r\n";
        WriteFile(path, text);
        MIniDocument *document = MIniStartS(path.c_str());
        ASSERT_NE(document, nullptr);
        ExpectAgrees(document, &document->index);
        MIniEndS(document);
    }
}

// ---------------------------------------------------------------------------
// Growth without memory
// ---------------------------------------------------------------------------

// A file whose index outgrows the tables inside the document: 12 sections
// of 24 keys, in three key blocks.
std::string FullFile() {
    std::string text;
    for (int s = 0; s < 12; ++s) {
        text += "[s" + std::to_string(s % 5) + "]\r\n";
        // Each of k0 to k5 occurs four times per section, and the value is the section's position.
        // That tells sections of one name apart: s4 stands at positions 4 and 9, so reading 4
        // means the first one answered.
        for (int k = 0; k < 24; ++k) text += "k" + std::to_string(k % 6) + "=" + std::to_string(s) + "\r\n";
    }
    return text;
}

TEST_F(IndexDifferential, LoadThatRunsOutOfMemoryReleasesEverything) {
    const std::string path = dir_.Path("full.ini");
    WriteFile(path, FullFile() + "[more]\r\nk=1\r\nj=2\r\n");
    const long baseline = LiveAllocations();
    MIniDocument *document = nullptr;
    const long points = ForEachAllocationFailure([&] { document = MIniStartS(path.c_str()); },
                                                 [&](long nth) {
                                                     // A failed load gives the caller nothing to end, so
                                                     // all it had allocated must be back already at this
                                                     // point.
                                                     EXPECT_EQ(document, nullptr) << "allocation " << nth;
                                                     EXPECT_EQ(LiveAllocations(), baseline)
                                                         << "allocation " << nth;
                                                 },
                                                 [&] {
                                                     MIniEndS(document);
                                                     document = nullptr;
                                                 });
    EXPECT_GT(points, 12);  // chunks of names and texts, blocks, and the index's own tables
    EXPECT_EQ(LiveAllocations(), baseline);
}

// A write that must grow the index first changes nothing when it cannot;
// whatever the point of failure, the index still agrees with the lists.
TEST_F(IndexDifferential, WriteThatRunsOutOfMemoryKeepsTheIndexRight) {
    const std::string path = dir_.Path("full.ini");
    WriteFile(path, FullFile());
    const long baseline = LiveAllocations();
    // Added keys up to the brim of their table: the next one grows it.
    auto load = [&] {
        MIniDocument *loaded = MIniStartS(path.c_str());
        for (int k = 0; loaded != nullptr && k < 48; ++k) {
            WriteString(loaded, "added", ("a" + std::to_string(k)).c_str(), "v");
        }
        return loaded;
    };
    MIniDocument *document = load();
    ASSERT_NE(document, nullptr);
    // The starting point this test depends on: a table exactly three quarters full, as 48 keys in
    // 64 slots are. If the growth rule or table size changes, this fails first and the 48 in
    // load() has to follow.
    ASSERT_EQ(document->index.key_count * 4, document->index.key_slot_count * 3);
    int64_t written = 0;
    // Both names are new to the document, so the write cannot get by with updating an existing
    // entry.
    ForEachAllocationFailure([&] { written = WriteString(document, "new", "k", "v"); },
                             [&](long nth) {
                                 SCOPED_TRACE("allocation " + std::to_string(nth));
                                 EXPECT_EQ(written, 0);
                                 ExpectAgrees(document, &document->index);
                                 EXPECT_EQ(ReadString(document, "new", "k"), std::nullopt);
                                 EXPECT_EQ(ReadString(document, "s4", "k5"), "4");  // the first [s4] of two
                                 EXPECT_EQ(ReadString(document, "added", "A47"), "v");
                             },
                             [&] {
                                 MIniEndS(document);
                                 document = load();
                                 // An ASSERT inside a lambda leaves only the lambda, not the test.
                                 ASSERT_NE(document, nullptr);
                             });
    EXPECT_EQ(written, 1);
    ExpectAgrees(document, &document->index);
    EXPECT_EQ(ReadString(document, "NEW", "K"), "v");
    MIniEndS(document);
    EXPECT_EQ(LiveAllocations(), baseline);
}

// The index's own growth: reserving fails cleanly at each of its
// allocations, and the room it makes takes every entry it promised.
TEST(IndexGrowth, FailedReservationChangesNothing) {
    // Entries of a document of our own: the index reads only their names.
    constexpr int kSections = 40, kKeys = 200;
    // The index returns the addresses of these entries, and each section points to its name in
    // section_names, so the arrays must stay in place while the index is used.
    static IniSection sections[kSections];
    static IniKey keys[kKeys];
    static char section_names[kSections][8];
    static char key_texts[kKeys][16];
    for (int s = 0; s < kSections; ++s) {
        snprintf(section_names[s], sizeof section_names[s], "S%d", s % 7);
        sections[s] = IniSection{section_names[s], 0, 0, ENTRY_LOADED, -1, nullptr, nullptr};
    }
    for (int k = 0; k < kKeys; ++k) {
        const int length = snprintf(key_texts[k], sizeof key_texts[k], "K%d", k % 9);
        keys[k] = IniKey{};
        IniSetKeyText(&keys[k], key_texts[k], length, false);
    }
    // The first 96 keys go in while only sections 0 to 23 exist, hence k % 24; the later ones
    // spread over all 40. Key 77 lands in section 5 (77 - 72), and so does key 125 (125 - 120).
    auto section_of = [&](int k) { return k < 96 ? k % 24 : k % kSections; };

    const long baseline = LiveAllocations();
    IniIndex index;
    IniIndexInit(&index);
    for (int s = 0; s < 24; ++s) {
        // Reserving is the step that can fail and report it, so it comes first; the add relies on
        // the room made here.
        ASSERT_EQ(IniIndexReserve(&index, 1, 0), 0);
        IniIndexAddSection(&index, &sections[s]);
    }
    for (int k = 0; k < 96; ++k) {
        ASSERT_EQ(IniIndexReserve(&index, 0, 1), 0);
        IniIndexAddKey(&index, section_of(k), &keys[k]);
    }

    // Growing all three tables at once fails at each of their allocations.
    IniIndex before{};
    bool reserved = false;
    ForEachAllocationFailure(
        [&] {
            before = index;
            // Asks for 16 more sections and 104 more keys in one call, so a failure at a later
            // allocation must not leave the result of an earlier one in the index.
            reserved = IniIndexReserve(&index, kSections - 24, kKeys - 96) == 0;
        },
        [&](long nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            EXPECT_FALSE(reserved);
            // Equal bytes show that the index structure itself is unchanged, but not what its
            // pointers lead to; the two lookups that follow test that.
            EXPECT_EQ(std::memcmp(&index, &before, sizeof index), 0);
            EXPECT_EQ(IniIndexFirstSection(&index, IniNameOf("s3")), 3);
            // Keys 5 and 77 are both named K5 in section 5, and the one added first has to be
            // returned.
            EXPECT_EQ(IniIndexFirstKey(&index, 5, IniNameOf("k5")), &keys[5]);
        });
    ASSERT_TRUE(reserved);
    EXPECT_GT(index.section_slot_count, before.section_slot_count);
    EXPECT_GT(index.key_slot_count, before.key_slot_count);

    // No further reservation: the single call above has to cover all 120 entries added from here
    // on.
    for (int s = 24; s < kSections; ++s) IniIndexAddSection(&index, &sections[s]);
    for (int k = 96; k < kKeys; ++k) IniIndexAddKey(&index, section_of(k), &keys[k]);
    for (int s = 0; s < kSections; ++s) {
        for (int name = 0; name < 9; ++name) {
            std::vector<IniKey *> expected;
            // Keys were added in order of k, so plain filtering gives the expected order: section
            // 5 and name 5 yield keys 5 and 77. Pairs without a key expect an empty list.
            for (int k = 0; k < kKeys; ++k) {
                if (section_of(k) == s && k % 9 == name) expected.push_back(&keys[k]);
            }
            ASSERT_EQ(IndexedKeys(&index, s, ("k" + std::to_string(name)).c_str()), expected);
        }
    }
    IniIndexRelease(&index);
    EXPECT_EQ(LiveAllocations(), baseline);
}

}  // namespace
