// Random edits of a loaded document against a small model of what the saved
// file must hold: reads during the edits, and after the save a fresh load,
// agree with the model, and every line nothing touched is still there.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ini/document_calls.h"
#include "support/temp_dir.h"

namespace {

using namespace kestrum_test;
using namespace ini_test;

constexpr int kSections = 5;  // s0 .. s4; the file holds some of them
constexpr int kKeys = 6;      // k0 .. k5

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What the document must hold: its sections in list order.
struct Model {
    // An entry is never taken out of the list. Removing a section only clears live and its keys,
    // so a later write revives it at its old place instead of at the end.
    struct Section {
        std::string name;  // lower case
        bool live = true;
        std::map<std::string, std::string> keys;
    };
    std::vector<Section> sections;

    // Finds removed sections too, so callers check live themselves. The pointer goes into the
    // vector, and a push_back may invalidate it.
    Section *Find(const std::string &name) {
        for (Section &s : sections)
            if (s.name == name) return &s;
        return nullptr;
    }

    std::optional<std::string> Read(const std::string &section, const std::string &key) {
        Section *s = Find(section);
        // The count check comes before operator[] below, which would otherwise insert an empty key
        // into the model just by reading.
        if (s == nullptr || !s->live || s->keys.count(key) == 0) return std::nullopt;
        return s->keys[key];
    }

    std::vector<std::string> LiveSections() const {
        std::vector<std::string> names;
        for (const Section &s : sections)
            if (s.live) names.push_back(s.name);
        return names;
    }
};

// A line of the original file that must come through unchanged unless its
// entry is touched.
struct OriginalLine {
    std::string text;     // with its terminator
    std::string section;  // for headers and keys; empty for comments
    std::string key;      // for keys
};

class DocumentModel : public TempDirTest {
protected:
    // The seed is fixed, so a failing round comes back on the next run of the same build.
    std::mt19937 random_{20261222};

    // Gives 0 to n - 1, so n must be at least 1.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // The name with its letters in random case, and sometimes blanks around.
    std::string Spelled(const std::string &name) {
        std::string spelled;
        for (char c : name)
            spelled += Below(2) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        // "s1" may come out as " S1\t". The model is always asked with the plain name, so the test
        // holds only if the calls ignore case and outer blanks.
        return Below(4) == 0 ? " " + spelled + "\t" : spelled;
    }

    std::string Value() {
        static const char kAlphabet[] = "abcxyz019 =#;";
        std::string value;
        // Draws 0 to 11 characters; the - 1 keeps the array's terminating zero out of the choice.
        // Blanks and equals signs are then stripped from both ends but stay inside: " =a =b="
        // becomes "a =b". The result may be empty.
        for (int n = Below(12); n > 0; --n) value += kAlphabet[Below(sizeof kAlphabet - 1)];
        while (!value.empty() && (value.front() == ' ' || value.front() == '=')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '=')) value.pop_back();
        return value;
    }

    std::string End() { return Below(3) == 0 ? "\n" : "\r\n"; }

    // A file of some of the sections with some of the keys, comments, blank
    // lines and varied spacing; fills the model and the original lines.
    std::string MakeFile(Model *model, std::vector<OriginalLine> *lines) {
        std::string text;
        // Numbers the comments so that no two of them are the same line when the saved text is
        // searched.
        int comment = 0;
        // Text and recorded lines must grow together. The blank lines further down bypass this on
        // purpose of being unchecked: only what goes through here is looked for after the save.
        auto add = [&](const std::string &line, const std::string &section, const std::string &key) {
            text += line;
            lines->push_back({line, section, key});
        };
        // Stops before the last section, so s4 is never in the file and the first write to it has
        // to create it. Any other section is left out one time in four.
        for (int s = 0; s < kSections - 1; ++s) {
            if (Below(4) == 0) continue;
            const std::string section = "s" + std::to_string(s);
            add((Below(2) ? "[" : "  [ ") + section + (Below(2) ? "]" : " ]  ") + End(), section, "");
            model->sections.push_back({section, true, {}});
            for (int k = 0; k < kKeys; ++k) {
                // Recorded without a section, so a comment is expected to survive even when the
                // section around it is removed.
                if (Below(2)) add("; comment " + std::to_string(comment++) + End(), "", "");
                if (Below(3) == 0) text += End();
                if (Below(2)) continue;
                const std::string key = "k" + std::to_string(k), value = Value();
                add((Below(2) ? key + "=" : "  " + key + " = ") + value + End(), section, key);
                model->sections.back().keys[key] = value;
            }
        }
        // Sometimes a last line without terminator.
        if (!lines->empty() && text.ends_with(lines->back().text) && Below(3) == 0) {
            std::string &last = lines->back().text;
            const size_t terminator = last.find_first_of("\r\n");
            // Must run before last is cut, since it needs the old length. For "k5=a\r\n" the
            // terminator starts at 4 and the size is 6, so two bytes leave the text. The shortened
            // line is then found whether or not the save puts a terminator after it.
            text.erase(text.size() - (last.size() - terminator));
            last.erase(terminator);
        }
        return text;
    }
};

TEST_F(DocumentModel, RandomEditsSaveWhatTheModelHolds) {
    const std::string path = dir_.Path("model.ini");
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Model model;
        std::vector<OriginalLine> lines;
        const std::string original = MakeFile(&model, &lines);
        WriteFile(path, original);
        MIniDocument *document = MIniStartS(path.c_str());
        ASSERT_NE(document, nullptr);

        // Entries whose original lines may no longer come through.
        std::map<std::string, bool> touched;  // "section" or "section/key"
        for (int step = 0; step < 40; ++step) {
            // Names are drawn from the full ranges, so many steps hit sections or keys the file
            // does not have.
            const std::string section = "s" + std::to_string(Below(kSections));
            const std::string key = "k" + std::to_string(Below(kKeys));
            const std::string s_spelled = Spelled(section), k_spelled = Spelled(key);
            switch (Below(6)) {
                case 0:
                case 1: {
                    const std::string value = Value();
                    ASSERT_EQ(WriteString(document, s_spelled.c_str(), k_spelled.c_str(), value.c_str()), 1);
                    Model::Section *s = model.Find(section);
                    if (s == nullptr) {
                        model.sections.push_back({section, true, {}});
                        s = &model.sections.back();
                    }
                    // Revives a removed section. Its keys were cleared on removal, so it holds
                    // just the key written now.
                    s->live = true;
                    s->keys[key] = value;
                    touched[section + "/" + key] = true;
                    break;
                }
                case 2: {
                    const int32_t number = static_cast<int32_t>(random_());
                    ASSERT_EQ(WriteInt(document, s_spelled.c_str(), k_spelled.c_str(), number), 1);
                    Model::Section *s = model.Find(section);
                    if (s == nullptr) {
                        model.sections.push_back({section, true, {}});
                        s = &model.sections.back();
                    }
                    s->live = true;
                    // Integers are expected back as unsigned decimals: -1 reads as 4294967295.
                    s->keys[key] = std::to_string(static_cast<uint32_t>(number));
                    touched[section + "/" + key] = true;
                    break;
                }
                case 3: {
                    Model::Section *s = model.Find(section);
                    // The result depends on the section alone: 1 if the model has ever held it,
                    // even when it is removed or lacks the key, and 0 otherwise.
                    EXPECT_EQ(Remove(document, s_spelled.c_str(), k_spelled.c_str()), s != nullptr ? 1 : 0);
                    // Losing its last key leaves the section live, so it must still be listed.
                    if (s != nullptr) s->keys.erase(key);
                    touched[section + "/" + key] = true;
                    break;
                }
                case 4: {
                    if (Below(3) != 0) break;  // whole sections go more rarely
                    Model::Section *s = model.Find(section);
                    EXPECT_EQ(Remove(document, s_spelled.c_str(), nullptr), s != nullptr ? 1 : 0);
                    if (s != nullptr) {
                        s->live = false;
                        s->keys.clear();
                    }
                    // Covers all keys of the section for the rest of the round, even if a later
                    // write revives it.
                    touched[section] = true;
                    break;
                }
                default:
                    EXPECT_EQ(ReadString(document, s_spelled.c_str(), k_spelled.c_str()),
                              model.Read(section, key))
                        << section << "/" << key;
            }
        }
        std::vector<std::string> listed;
        // A section created by a write was given in random case, so names are compared in lower
        // case. Their order counts.
        for (const std::string &name : Sections(document)) listed.push_back(Lower(name));
        EXPECT_EQ(listed, model.LiveSections());
        MIniEndS(document);

        // Read after MIniEndS, which does the saving, and before the second load, so that the text
        // checked below is the first save's.
        const std::string saved = ReadFile(path);
        document = MIniStartS(path.c_str());
        ASSERT_NE(document, nullptr) << saved;
        // Asks for all 30 pairs, so a removed key that reappears is caught as well as a lost one.
        for (int s = 0; s < kSections; ++s) {
            for (int k = 0; k < kKeys; ++k) {
                const std::string section = "s" + std::to_string(s), key = "k" + std::to_string(k);
                EXPECT_EQ(ReadString(document, section.c_str(), key.c_str()), model.Read(section, key))
                    << section << "/" << key << " in\n"
                    << saved;
            }
        }
        MIniEndS(document);

        // Untouched lines come through byte for byte, in their order.
        size_t position = 0;
        for (const OriginalLine &line : lines) {
            if (!line.key.empty()) {
                if (touched.count(line.section + "/" + line.key) || touched.count(line.section)) continue;
            } else if (!line.section.empty()) {
                // Find cannot give null here: each recorded header was put in the model by
                // MakeFile, and entries stay there.
                if (!model.Find(line.section)->live) continue;  // a revived header stays
            }
            // Searching from the end of the previous match is what checks the order, and makes two
            // equal lines need two copies.
            const size_t found = saved.find(line.text, position);
            ASSERT_NE(found, std::string::npos) << "lost: " << line.text << " from\n"
                                                << original << "\nsaved\n"
                                                << saved;
            position = found + line.text.size();
        }
    }
}

}  // namespace
