// Load an arbitrary INI text as a document, edit it as the input says,
// save it, and load the result.
//
// The input is the length of the text, the text (any bytes), and a script
// of writes (strings and integers), key and section removals, reads and
// listings. A model of the document (sections and keys with their states,
// duplicates included, names and values ending at a NUL as the engine keeps
// them) predicts every result. After the save:
//   - without a successful edit the file is untouched;
//   - no temporary sibling is left;
//   - every line of the old file that no edit touched is still there, byte
//     for byte and in order; every other line is one the save writes
//     (a header or key line of an edit, or the empty line that a copied
//     stretch ending in a bare LF gains);
//   - the reloaded document lists the model's live sections in order and
//     reads back every live key, values trimmed as a loaded line trims them.
#include <kestrum.h>

#include "ini_fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrum_fuzz;

namespace {

// Removing a loaded or modified entry gives kRemoved, and removing an added one gives
// kAddedRemoved. The two differ because a kRemoved entry still has a line in the old file that the
// save must leave out, while a kAddedRemoved entry has none. Writing again turns a kRemoved key
// into kModified but a kRemoved section back into kLoaded, since its header line is unchanged.
// Sections do not take the state kModified.
constexpr int64_t kLoaded = 0;
constexpr int64_t kModified = 1;
constexpr int64_t kAdded = 2;
constexpr int64_t kRemoved = 3;
constexpr int64_t kAddedRemoved = 4;
// The number a value reads as: blanks, a sign and decimal digits, taken as
// a saturating 64-bit number of which the low 32 bits count.
int32_t NumberOf(const std::string &text) {
    // Text without digits, such as "abc" or "-", gives 0, and digits followed by other characters
    // count up to the first non-digit, so " -12x" gives -12.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    __int128 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        // The clamp is 2^63, one above INT64_MAX, so that "-9223372036854775808" stays exact once
        // the sign is applied; a positive value of that size is cut to INT64_MAX below. Clamping
        // at each digit also keeps the 128-bit product from overflowing on long digit strings.
        if (value > static_cast<__int128>(INT64_MAX) + 1) {
            value = static_cast<__int128>(INT64_MAX) + 1;
        }
    }
    value = negative ? -value : value;
    int64_t saturated =
        value > INT64_MAX ? INT64_MAX : (value < INT64_MIN ? INT64_MIN : static_cast<int64_t>(value));
    // Dropping the high half means 4294967297 reads as 1. A number saturated at INT64_MAX reads as
    // -1, and one saturated at INT64_MIN reads as 0.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(saturated)));
}

bool IsRemoved(int64_t state) { return state == kRemoved || state == kAddedRemoved; }

// A key without has_text is a placeholder left by a write that was refused for its length. It
// stays in the list, but reads, removals by name, later writes and the saved lines all pass over
// it.
struct ModelKey {
    std::string name;
    std::string value;
    int64_t state;
    bool has_text;
    long line;  // index of its line in the loaded file, or -1
};

// Sections of equal name stay separate entries in file order. An edit goes to the first of them,
// while a read may go on to a later one.
struct ModelSection {
    std::string name;
    int64_t state;
    std::vector<ModelKey> keys;
    long line;
};

struct Model {
    std::vector<ModelSection> sections;
    // Set by a successful Write or Remove and not cleared again. While it is false the saved file
    // must equal the loaded text, even if a refused write has already added a section to the
    // model.
    bool dirty = false;

    // Looks at the name alone, whatever the state, so a removed section is found and can be
    // revived instead of being added twice. The pointer is good until sections grows.
    ModelSection *FirstSection(const std::string &name) {
        for (ModelSection &section : sections) {
            if (SameName(section.name, name)) {
                return &section;
            }
        }
        return nullptr;
    }

    // The live search of a read: the first live key of the first live
    // section of that name that has one.
    const ModelKey *Live(const std::string &section_name, const std::string &key_name) const {
        // The search does not stop at the first section of the name. With [a] holding no k and a
        // second [a] holding k=1, the read gives 1, so a key can still be found after it was
        // removed from the first section.
        for (const ModelSection &section : sections) {
            if (IsRemoved(section.state) || !SameName(section.name, section_name)) {
                continue;
            }
            for (const ModelKey &key : section.keys) {
                if (!IsRemoved(key.state) && key.has_text && SameName(key.name, key_name)) {
                    return &key;
                }
            }
        }
        return nullptr;
    }

    bool Write(const std::string &section_request, const std::string &key_request, const std::string &value) {
        std::string section_name = TrimmedRequestName(section_request);
        std::string key_name = TrimmedRequestName(key_request);
        // This refusal comes before the model is touched, unlike the one for length further down,
        // which leaves a section and perhaps a placeholder key behind.
        if (!ReadsBack(section_name, key_name, value)) {
            return false;
        }
        ModelSection *section = FirstSection(section_name);
        if (section == nullptr) {
            sections.push_back({section_name, kAdded, {}, -1});
            // Taken after push_back, which may move the elements and would leave an earlier
            // pointer dangling.
            section = &sections.back();
        }
        // Reviving the section does not revive its keys, which carry their own states. After
        // removing [a] with x=1 and y=2, writing x=3 brings back the header and x, while y stays
        // removed.
        if (section->state == kRemoved) {
            section->state = kLoaded;
        } else if (section->state == kAddedRemoved) {
            section->state = kAdded;
        }
        // Removed keys match too, so a write reuses the old entry, with its place and line,
        // instead of appending a second one. Of several keys with the same name the first is
        // changed.
        ModelKey *key = nullptr;
        for (ModelKey &candidate : section->keys) {
            if (candidate.has_text && SameName(candidate.name, key_name)) {
                key = &candidate;
                break;
            }
        }
        if (key == nullptr) {
            section->keys.push_back({key_name, "", kAdded, false, -1});
            key = &section->keys.back();
        }
        // The order matters here: by now the section exists or is live again and a new key has its
        // placeholder. An existing key keeps its old value and state, and dirty is left as it was.
        if (key_name.size() + value.size() > kLongestKeyAndValue) {
            return false;
        }
        key->value = value;
        // A new key already has the state kAdded and just gains its text. A loaded or removed one
        // becomes kModified even when the value is the same as before, because its old line is
        // then replaced by one the save writes. Keys already modified or added keep their state.
        if (!key->has_text) {
            key->has_text = true;
        } else if (key->state == kLoaded || key->state == kRemoved) {
            key->state = kModified;
        } else if (key->state == kAddedRemoved) {
            key->state = kAdded;
        }
        dirty = true;
        return true;
    }

    // A modified key ends as kRemoved, like a loaded one, because both have a line in the old
    // file. Removing a key twice changes nothing.
    static void RemoveKey(ModelKey &key) {
        if (key.state == kLoaded || key.state == kModified) {
            key.state = kRemoved;
        } else if (key.state == kAdded) {
            key.state = kAddedRemoved;
        }
    }

    // A null key_request removes the whole section. The result tells whether the section exists,
    // not whether anything was removed: an absent key or an already removed section still gives
    // true and sets dirty.
    bool Remove(const std::string &section_request, const std::string *key_request) {
        ModelSection *section = FirstSection(TrimmedRequestName(section_request));
        if (section == nullptr) {
            return false;
        }
        if (key_request != nullptr) {
            std::string key_name = TrimmedRequestName(*key_request);
            // No break here: duplicates of the key within this section are removed together,
            // whereas Write changes just the first.
            for (ModelKey &key : section->keys) {
                if (key.has_text && SameName(key.name, key_name)) {
                    RemoveKey(key);
                }
            }
        } else {
            // The keys are marked one by one, so that a later write that revives the section does
            // not bring the old ones back.
            for (ModelKey &key : section->keys) {
                RemoveKey(key);
            }
            if (section->state == kLoaded) {
                section->state = kRemoved;
            } else if (section->state == kAdded) {
                section->state = kAddedRemoved;
            }
        }
        dirty = true;
        return true;
    }
};

// The model of a loaded file, or false when the load must fail.
bool LoadModel(const std::vector<ReferenceLine> &lines, Model &model) {
    // One line that does not fit is enough to make the whole load fail.
    if (LinesThatFit(lines) != lines.size()) {
        return false;
    }
    for (size_t i = 0; i < lines.size(); i++) {
        const ReferenceLine &line = lines[i];
        if (line.kind == kSection) {
            model.sections.push_back({AsStored(line.name), kLoaded, {}, static_cast<long>(i)});
        } else if (line.kind == kKey) {
            // A key line ahead of the first section header has no section to belong to, and the
            // load must fail.
            if (model.sections.empty()) {
                return false;
            }
            // The index i ties the key to its line in the old file; KeptLines uses it to decide
            // which lines an edit has replaced or removed.
            model.sections.back().keys.push_back(
                {AsStored(line.name), AsStored(line.value), kLoaded, true, static_cast<long>(i)});
        }
    }
    return true;
}

// Returns the bytes a string read gets, or false when it finds nothing.
bool ReadString(MIniDocument *document, const char *section, const std::string &key, std::string *value) {
    // Filled with a nonzero byte, so that the end of the string has to come from the read itself
    // and not from a buffer that was zero beforehand.
    std::vector<char> buffer(kReadCapacity, '\x7f');
    MIniItem item{section, key.c_str(), buffer.data(), INI_ITEM_STRING, kReadCapacity};
    if (MIniReadS(document, &item) != 1) {
        return false;
    }
    // The size field goes in as the buffer's capacity and must come back as the length without the
    // terminator.
    Check(item.size == strlen(buffer.data()), "a string read reports another length than it stored");
    *value = std::string(buffer.data(), item.size);
    return true;
}

// Compares one string read with the model. A null section is looked up as "default". With
// as_loaded the document was loaded from the saved file, so values that were set by an edit have
// since been through a line and are expected trimmed.
void CheckRead(MIniDocument *document, const Model &model, const char *section, const std::string &key,
               bool as_loaded) {
    const ModelKey *expected =
        model.Live(TrimmedRequestName(section == nullptr ? "default" : section), TrimmedRequestName(key));
    std::string value;
    bool found = ReadString(document, section, key, &value);
    Check(found == (expected != nullptr), "a read found " + std::string(found ? "a" : "no") + " key for [" +
                                              (section ? section : "(null)") + "] " + key);
    if (found) {
        // A value in state kLoaded was already taken from a parsed line, so it is compared as it
        // stands in both cases.
        std::string wanted =
            as_loaded && expected->state != kLoaded ? TrimmedAsLoaded(expected->value) : expected->value;
        Check(value == wanted, "a read gives '" + value + "' instead of '" + wanted + "' for " + key);
    }
}

// Runs the same operation on the document and on the model and compares the results. The two must
// stay in step, so an operation applied to one side alone would make later checks fail. The
// document is borrowed: the caller ends it after Run.
class Script {
public:
    Script(FuzzedDataProvider &input, Model &model, MIniDocument *document)
        : input_(input), model_(model), document_(document) {}

    void Run() {
        // Choosing the operation uses up input, so the loop ends. When the bytes run out in the
        // middle of an operation, the provider hands out minimum values and the operation still
        // completes.
        while (input_.remaining_bytes() > 0) {
            switch (input_.ConsumeIntegralInRange<int>(0, 6)) {
                case 0:
                case 1:
                    WriteString();
                    break;
                case 6:
                    Enumerate();
                    break;
                case 2:
                    WriteInteger();
                    break;
                case 3:
                    RemoveKey();
                    break;
                case 4:
                    RemoveSection();
                    break;
                default:
                    Read();
                    break;
            }
        }
    }

private:
    // A section name: null for "default", one of the document's, or one of
    // a few that collide with each other.
    bool PickSection(std::string *name) {
        // Choice 0 returns false, and each caller decides what a missing name means. Choices 1 and
        // 2 take a section of the model, removed ones included, so that writes can revive them;
        // without sections they fall back to the fixed names, like 3 to 5.
        int choice = input_.ConsumeIntegralInRange<int>(0, 5);
        if (choice == 0) {
            return false;
        }
        if (choice <= 2 && !model_.sections.empty()) {
            *name = Padded(
                input_,
                model_.sections[input_.ConsumeIntegralInRange<size_t>(0, model_.sections.size() - 1)].name);
        } else {
            *name = Padded(input_, input_.PickValueInArray(kSectionNames));
        }
        return true;
    }

    // The key may come from a different section than the one PickSection chose, so operations on
    // absent keys occur as well as hits.
    std::string PickKey() {
        if (input_.ConsumeBool() && !model_.sections.empty()) {
            const ModelSection &section =
                model_.sections[input_.ConsumeIntegralInRange<size_t>(0, model_.sections.size() - 1)];
            if (!section.keys.empty()) {
                return Padded(
                    input_,
                    section.keys[input_.ConsumeIntegralInRange<size_t>(0, section.keys.size() - 1)].name);
            }
        }
        return Padded(input_, input_.PickValueInArray(kKeyNames));
    }

    // The argument text is what the stored value should read as: the string itself, or the decimal
    // form of an integer. It is what the model gets, while the document gets the raw data.
    void Apply(const char *section, const std::string &key, const void *data, uint32_t type, uint32_t size,
               const std::string &text) {
        MIniItem item{section, key.c_str(), const_cast<void *>(data), type, size};
        bool stored = MIniWriteS(document_, &item) == 1;
        Trace("write", section, &key, text, stored);
        bool expected = model_.Write(section == nullptr ? "default" : section, key, text);
        Check(stored == expected,
              "a write " + std::string(stored ? "succeeded" : "failed") + " against the model");
        // Done after a refused write too, where the read must still give the old value, or nothing
        // if there was none.
        CheckRead(document_, model_, section, key, false);
    }

    void WriteString() {
        std::string section;
        bool named = PickSection(&section);
        std::string key = PickKey();
        std::string value = PickValue(input_);
        // The size passed for a string includes its terminator.
        Apply(named ? section.c_str() : nullptr, key, value.c_str(), INI_ITEM_STRING,
              static_cast<uint32_t>(value.size() + 1), value);
    }

    void WriteInteger() {
        std::string section;
        bool named = PickSection(&section);
        std::string key = PickKey();
        uint64_t number = input_.ConsumeIntegral<uint64_t>();
        uint32_t size = input_.ConsumeIntegralInRange<uint32_t>(1, 8);
        uint64_t counted = 0;
        // At most four bytes count, whatever the size. On a little-endian host 0x0102030405 with
        // size 8 counts as 0x02030405 and is stored as "33752069"; with size 1 it is stored as
        // "5". The bytes are taken as unsigned, so the text has no minus sign.
        memcpy(&counted, &number, size < 4 ? size : 4);
        Apply(named ? section.c_str() : nullptr, key, &number, INI_ITEM_INTEGER, size,
              std::to_string(counted));
    }

    void RemoveKey() {
        std::string section;
        // A removal needs a section, so the missing name is replaced here; RemoveSection tests the
        // refusal.
        if (!PickSection(&section)) {
            section = "a";
        }
        std::string key = PickKey();
        MIniItem item{section.c_str(), key.c_str(), nullptr, 0, 0};
        bool removed = MIniRemoveS(document_, &item) == 1;
        Trace("remove", section.c_str(), &key, "", removed);
        // A key that does not exist still counts as removed if its section does, as in
        // Model::Remove.
        Check(removed == model_.Remove(section, &key), "a key removal disagrees with the model");
    }

    void RemoveSection() {
        std::string section;
        if (!PickSection(&section)) {
            // Must be refused, so the model is not told and dirty stays as it was.
            MIniItem item{nullptr, nullptr, nullptr, 0, 0};
            Check(MIniRemoveS(document_, &item) == 0, "a removal without a section succeeded");
            return;
        }
        // A null key asks for the whole section to be removed.
        MIniItem item{section.c_str(), nullptr, nullptr, 0, 0};
        bool removed = MIniRemoveS(document_, &item) == 1;
        Trace("remove", section.c_str(), nullptr, "", removed);
        Check(removed == model_.Remove(section, nullptr), "a section removal disagrees with the model");
    }

    // Lists the sections through buffers of exactly the capacity passed; a
    // name that does not fit is asked for again with the length reported.
    void Enumerate() {
        // Duplicate names stay in the expected list, since sections are listed one by one and not
        // by distinct name.
        std::vector<std::string> expected;
        for (const ModelSection &section : model_.sections) {
            if (!IsRemoved(section.state)) {
                expected.push_back(section.name);
            }
        }
        std::vector<std::string> listed;
        bool first = true;
        while (true) {
            // Small capacities make both outcomes common: a name of three characters needs 4
            // bytes, so it fits from 4 to 6 and is refused from 1 to 3.
            int64_t capacity = input_.ConsumeIntegralInRange<int64_t>(1, 6);
            std::string name;
            int64_t length = capacity;
            int64_t found = List(first, capacity, &length, &name);
            // This holds just for a document with no section entries at all. If there are sections
            // but they are all removed, the listing ends as at the bottom of the loop, with an
            // empty string in the buffer.
            if (first && model_.sections.empty()) {
                Check(found == 0 && length == capacity &&
                          name == std::string(static_cast<size_t>(capacity), 'x'),
                      "listing a document without sections touched the buffer or the length");
                return;
            }
            first = false;
            // Names are still due, so a result of 0 must mean that the buffer was too small. For a
            // name of five characters and a capacity of 3, the length comes back as 6 and a second
            // call with 6 bytes succeeds.
            if (found == 0 && listed.size() < expected.size()) {
                int64_t needed = static_cast<int64_t>(expected[listed.size()].size()) + 1;
                Check(length == needed && needed > capacity, "a refused listing reports another length");
                // The refused call must not have moved past the section. The retry therefore asks
                // for the next one, even when the first call of the listing was the one refused.
                found = List(false, needed, &length, &name);
                Check(found == 1, "a listing with the length reported failed");
            }
            if (found == 0) {
                // The buffer was filled with 'x', so an empty name proves that a terminator was
                // written; the capacity is at least 1 and leaves room for it.
                Check(length == capacity && name.empty(), "the end of a listing leaves no empty string");
                break;
            }
            Check(length == static_cast<int64_t>(name.size()) + 1, "a listed name disagrees with its length");
            listed.push_back(name);
            // Also bounds the loop, so a listing that does not end is reported after one name too
            // many.
            Check(listed.size() <= expected.size(), "more sections listed than the model has");
        }
        Check(listed == expected, "the sections listed differ from the model's");
    }

    // One listing call into a heap buffer of exactly capacity bytes, filled
    // with 'x' first; name receives the bytes up to the first NUL.
    int64_t List(bool first, int64_t capacity, int64_t *length, std::string *name) {
        // Allocated at the exact size, so that a write past the capacity leaves the block and a
        // memory checker can see it.
        char *buffer = static_cast<char *>(malloc(static_cast<size_t>(capacity)));
        memset(buffer, 'x', static_cast<size_t>(capacity));
        *length = capacity;
        int64_t found = first ? MIniFindFirstCategoryS(document_, buffer, length)
                              : MIniFindNextCategoryS(document_, buffer, length);
        *name = std::string(buffer, strnlen(buffer, static_cast<size_t>(capacity)));
        free(buffer);
        return found;
    }

    void Read() {
        std::string section;
        bool named = PickSection(&section);
        std::string key = PickKey();
        if (input_.ConsumeBool()) {
            CheckRead(document_, model_, named ? section.c_str() : nullptr, key, false);
        } else {
            ReadInteger(named ? section.c_str() : nullptr, key);
        }
    }

    // An integer read stores the low bytes (at most four) of the value's
    // number and leaves the caller's other bytes alone.
    void ReadInteger(const char *section, const std::string &key) {
        uint32_t size = input_.ConsumeIntegralInRange<uint32_t>(1, 8);
        // A recognizable pattern shows which bytes the read touched. If nothing is found, all
        // eight must still hold it.
        const uint64_t untouched = 0xA5A5A5A5A5A5A5A5u;
        uint64_t data = untouched;
        MIniItem item{section, key.c_str(), &data, INI_ITEM_INTEGER, size};
        bool found = MIniReadS(document_, &item) == 1;
        const ModelKey *expected = model_.Live(TrimmedRequestName(section == nullptr ? "default" : section),
                                               TrimmedRequestName(key));
        Check(found == (expected != nullptr),
              "an integer read found " + std::string(found ? "a" : "no") + " key");
        uint64_t wanted = untouched;
        if (expected != nullptr) {
            int32_t number = NumberOf(expected->value);
            // With the value "258" and size 2 on a little-endian host, the first two bytes become
            // 02 01 and the other six stay A5. Sizes 5 to 8 store four bytes, like size 4.
            memcpy(&wanted, &number, size < 4 ? size : 4);
        }
        Check(data == wanted, "an integer read stored other bytes than the value's number");
        Check(item.size == size, "an integer read changed the size");
    }

    FuzzedDataProvider &input_;
    Model &model_;
    MIniDocument *document_;
};

// Each line keeps its LF, and a last line without one is kept as it is, so joined together the
// pieces give the text again: "a\r\nb" gives "a\r\n" and "b". An empty text gives no lines.
std::vector<std::string> SplitAtLf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Lines of the old file that the save must carry over unchanged, as they
// appear in the new one.
std::vector<std::string> KeptLines(const std::string &old_text, const std::vector<ReferenceLine> &lines,
                                   const Model &model) {
    // Lines that are neither a header nor a key have no entry in the model, so nothing marks them
    // and they have to survive.
    std::vector<bool> dropped(lines.size(), false);
    for (const ModelSection &section : model.sections) {
        if (section.line >= 0 && section.state == kRemoved) {
            dropped[static_cast<size_t>(section.line)] = true;
        }
        for (const ModelKey &key : section.keys) {
            // A modified key loses its old line as well; the replacement is expected from
            // WrittenLines.
            if (key.line >= 0 && key.state != kLoaded) {
                dropped[static_cast<size_t>(key.line)] = true;
            }
        }
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < lines.size(); i++) {
        if (dropped[i]) {
            continue;
        }
        std::string bytes = old_text.substr(lines[i].start, lines[i].length);
        if (!lines[i].terminated) {
            bytes += "\r\n";  // the save ends the file with a line end
        }
        kept.push_back(bytes);
    }
    return kept;
}

// Lines only the save writes: headers of added sections and the lines of
// changed and added keys.
std::vector<std::string> WrittenLines(const Model &model) {
    std::vector<std::string> written;
    for (const ModelSection &section : model.sections) {
        // This includes a section created by a write that was then refused for length, if another
        // edit caused the save.
        if (section.state == kAdded) {
            written.push_back("[" + section.name + "]\r\n");
        }
        for (const ModelKey &key : section.keys) {
            // The has_text test leaves out placeholders, which are in state kAdded but have no
            // value to write.
            if ((key.state == kModified || key.state == kAdded) && key.has_text &&
                !IsRemoved(section.state)) {
                written.push_back(key.name + "=" + key.value + "\r\n");
            }
        }
    }
    std::sort(written.begin(), written.end());
    return written;
}

void CheckSavedText(const std::string &old_text, const std::vector<ReferenceLine> &lines, const Model &model,
                    const std::string &new_text) {
    // A byte order mark stays where it is, before every line.
    const bool mark = StartsWithMark(old_text);
    Check(!mark || StartsWithMark(new_text), "the save lost the byte order mark");
    std::vector<std::string> kept = KeptLines(old_text, lines, model);
    std::vector<std::string> written;
    size_t next_kept = 0;
    for (const std::string &line : SplitAtLf(mark ? new_text.substr(kByteOrderMarkLength) : new_text)) {
        if (next_kept < kept.size() && line == kept[next_kept]) {
            next_kept++;
        } else if (line != "\r\n") {
            written.push_back(line);
        }
    }
    Check(next_kept == kept.size(), "an untouched line did not survive the save: '" +
                                        (next_kept < kept.size() ? kept[next_kept] : std::string()) + "'");
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected = WrittenLines(model);
    // An edit may write a line that equals a kept one; it was then taken as
    // kept above, so only lines beyond those need to be accounted for.
    for (const std::string &line : written) {
        auto found = std::find(expected.begin(), expected.end(), line);
        Check(found != expected.end(), "the save wrote an unexpected line: '" + line + "'");
        expected.erase(found);
    }
}

// Loads the file the save produced and reads it against a copy of the model without removed
// entries and placeholders. The copied keys keep their states, which tell CheckRead whose values
// to expect trimmed.
void CheckReloaded(const Model &model) {
    MIniDocument *document = MIniStartS(TheScratch().path().c_str());
    Check(document != nullptr, "the saved file does not load");
    std::vector<std::string> names;
    std::vector<char> buffer(kReadCapacity);
    int64_t length = kReadCapacity;
    for (int64_t more = MIniFindFirstCategoryS(document, buffer.data(), &length); more == 1;
         more = MIniFindNextCategoryS(document, buffer.data(), &length)) {
        names.push_back(buffer.data());
        // The call leaves the length of the name in this variable, so the full capacity has to be
        // restored before the next one.
        length = kReadCapacity;
    }
    std::vector<std::string> expected_names;
    Model live;
    for (const ModelSection &section : model.sections) {
        if (IsRemoved(section.state)) {
            continue;
        }
        expected_names.push_back(section.name);
        ModelSection copy{section.name, section.state, {}, section.line};
        for (const ModelKey &key : section.keys) {
            if (!IsRemoved(key.state) && key.has_text) {
                copy.keys.push_back(key);
            }
        }
        live.sections.push_back(copy);
    }
    Check(names == expected_names, "the reloaded sections differ from the model's");
    for (const ModelSection &section : live.sections) {
        for (const ModelKey &key : section.keys) {
            // Lookup is by name, so for duplicates each pass compares the first live match, in the
            // document as in the model.
            CheckRead(document, live, section.name.c_str(), key.name, true);
        }
    }
    MIniEndS(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text;
    size_t script_start = SplitTextAndScript(data, size, &text);
    FuzzedDataProvider input(data + script_start, size - script_start);

    const Scratch &scratch = TheScratch();
    WriteWholeFile(scratch.path(), text);
    std::vector<ReferenceLine> lines = SplitLines(text);
    Model model;
    bool loads = LoadModel(lines, model);
    MIniDocument *document = MIniStartS(scratch.path().c_str());
    Check((document != nullptr) == loads,
          loads ? "a loadable text failed to load" : "a text that must fail loaded");
    if (document == nullptr) {
        Check(ReadWholeFile(scratch.path()) == text, "a failed load changed the file");
        return 0;
    }
    Script(input, model, document).Run();
    MIniEndS(document);
    Check(!Exists(scratch.temp()), "the save left its temporary file");
    std::string saved = ReadWholeFile(scratch.path());
    if (!model.dirty) {
        Check(saved == text, "a document without a successful edit changed the file");
        return 0;
    }
    CheckSavedText(text, lines, model, saved);
    // A byte order mark counts at the start of a file only: when the save
    // removed every line before one that stood further on, the line it
    // starts now reads otherwise than the model read it.
    if (StartsWithMark(saved) && !StartsWithMark(text)) return 0;
    CheckReloaded(model);
    return 0;
}
