// Several processes and threads on one INI file at once: writers of
// different keys, through single-shot writes and through documents, lose no
// update and never leave a torn or doubled text; readers meanwhile only ever
// see values that a writer wrote, and never an older one after a newer one.
#include <gtest/gtest.h>
#include <kestrum.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ini/document_calls.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

using ini_test::ReadSingle;
using ini_test::ReadString;
using ini_test::Remove;
using ini_test::WriteSingle;
using ini_test::WriteString;
using kestrum_test::Child;
using kestrum_test::ChildOptions;
using kestrum_test::FileExists;
using kestrum_test::Gate;
using kestrum_test::ReadFile;
using kestrum_test::TempDirTest;
using kestrum_test::WriteFile;

constexpr int kRounds = 60;                   // rounds of every writer
constexpr int kKeysPerWriter = 2;             // keys each writer owns
constexpr int kReadsPerReader = 3 * kRounds;  // reads of every reader
constexpr int kWorkers = 6;                   // writers and readers, spread over the processes
constexpr int kPaddingKeys = 1000;            // keys between the two shared sections
constexpr unsigned kTimeLimitSeconds = 240;

// Worker g has this role; there are two of each among the six.
enum class Role { kSingleShotWriter, kDocumentWriter, kReader };
Role RoleOf(int g) { return static_cast<Role>(g % 3); }
bool IsWriter(int g) { return RoleOf(g) != Role::kReader; }

// Writers of both kinds share the two sections, with tens of kilobytes of
// other keys between them, so that a file rewritten while it is read shows
// a mix of texts in the second.
std::string SectionOf(int g) { return g % 2 == 0 ? "alpha" : "omega"; }
const char kPaddingSection[] = "middle";
std::string PaddingKey(int p) { return "p" + std::to_string(p); }
std::string PaddingValue(int p) { return "padding value " + std::to_string(p); }
std::string KeyOf(int g, int j) { return "k" + std::to_string(g) + "_" + std::to_string(j); }
// A document writer also adds its own section in odd rounds and removes it
// in even ones.
std::string OwnSectionOf(int g) { return "own" + std::to_string(g); }
constexpr int kOwnKeyIndex = 9;

// The value of writer g's key j in a round; its length changes from round
// to round, so that every write moves the offsets of what follows it.
std::string Value(int g, int j, int round) {
    return "r" + std::to_string(round) + "." +
           std::string(static_cast<size_t>((round * 5 + j * 3 + g) % 17), static_cast<char>('a' + g));
}

// The round that wrote value, or -1 when no writer wrote it.
int RoundOf(const std::string &value, int g, int j) {
    const size_t dot = value.find('.');
    if (value.size() < 3 || value[0] != 'r' || dot == std::string::npos || dot == 1 || dot > 4) return -1;
    for (size_t i = 1; i < dot; ++i) {
        if (value[i] < '0' || value[i] > '9') return -1;
    }
    const int round = std::stoi(value.substr(1, dot - 1));
    return round <= kRounds && Value(g, j, round) == value ? round : -1;
}

// What a worker reports; 0 is success.
enum Failure {
    kNone = 0,
    kWriteFailed = 10,
    kLoadFailed,
    kDocumentWriteFailed,
    kKeyMissing,
    kGarbledValue,
    kValueWentBack,
};

std::string DescribeFailure(int code) {
    static const std::map<int, std::string> names = {
        {kWriteFailed, "a single-shot write failed"},
        {kLoadFailed, "a document did not load"},
        {kDocumentWriteFailed, "a write into a document failed"},
        {kKeyMissing, "a reader did not find a key that always exists"},
        {kGarbledValue, "a reader saw a value no writer wrote"},
        {kValueWentBack, "a reader saw an older value after a newer one"},
    };
    const auto found = names.find(code);
    return found != names.end() ? found->second : "code " + std::to_string(code);
}

int SingleShotWriter(const std::string &path, int g) {
    const std::string section = SectionOf(g);
    for (int round = 1; round <= kRounds; ++round) {
        for (int j = 0; j < kKeysPerWriter; ++j) {
            if (WriteSingle(path, section.c_str(), KeyOf(g, j).c_str(), Value(g, j, round)) != 1)
                return kWriteFailed;
        }
    }
    return kNone;
}

int DocumentWriter(const std::string &path, int g) {
    const std::string section = SectionOf(g);
    const std::string own = OwnSectionOf(g);
    for (int round = 1; round <= kRounds; ++round) {
        MIniDocument *document = MIniStartS(path.c_str());
        if (document == nullptr) return kLoadFailed;
        bool written = true;
        const auto write = [&](const std::string &in, const std::string &key, const std::string &value) {
            if (WriteString(document, in.c_str(), key.c_str(), value.c_str()) != 1) written = false;
        };
        for (int j = 0; j < kKeysPerWriter; ++j) write(section, KeyOf(g, j), Value(g, j, round));
        if (round % 2 == 1) {
            write(own, "t", Value(g, kOwnKeyIndex, round));
        } else {
            Remove(document, own.c_str(), nullptr);  // absent when an earlier save was lost
        }
        MIniEndS(document);
        if (!written) return kDocumentWriteFailed;
    }
    return kNone;
}

// What a reader has seen of each key: the newest round.
using Seen = std::map<std::string, int>;

// Checks one value read of writer g's key j against what the reader saw
// before.
int CheckValue(const std::optional<std::string> &value, int g, int j, Seen *seen) {
    if (!value) return kKeyMissing;
    const int round = RoundOf(*value, g, j);
    if (round < 0) return kGarbledValue;
    int &last = (*seen)[KeyOf(g, j)];
    if (round < last) return kValueWentBack;
    last = round;
    return kNone;
}

// Every writer's keys and the last padding key, through one loaded document.
int CheckDocument(const std::string &path, Seen *seen) {
    MIniDocument *document = MIniStartS(path.c_str());
    if (document == nullptr) return kLoadFailed;
    int result = ReadString(document, kPaddingSection, PaddingKey(kPaddingKeys - 1).c_str()) ==
                         PaddingValue(kPaddingKeys - 1)
                     ? kNone
                     : kGarbledValue;
    for (int g = 0; g < kWorkers && result == kNone; ++g) {
        if (!IsWriter(g)) continue;
        for (int j = 0; j < kKeysPerWriter && result == kNone; ++j) {
            result = CheckValue(ReadString(document, SectionOf(g).c_str(), KeyOf(g, j).c_str()), g, j, seen);
        }
    }
    MIniEndS(document);
    return result;
}

// Reads the writers' keys in turn, alternately one key single-shot and all
// of them through a loaded document. Every key exists from the start, and
// each writer writes rising rounds, so a key may never be missing or go back
// to an older round.
int Reader(const std::string &path, int g) {
    Seen seen;
    for (int i = 0; i < kReadsPerReader; ++i) {
        const int writer = (i + g) % kWorkers;
        if (!IsWriter(writer)) continue;
        const int j = i % kKeysPerWriter;
        const int result =
            i % 4 == 0 ? CheckDocument(path, &seen)
                       : CheckValue(ReadSingle(path, SectionOf(writer).c_str(), KeyOf(writer, j).c_str()),
                                    writer, j, &seen);
        if (result != kNone) return result;
    }
    return kNone;
}

int RunWorker(const std::string &path, int g) {
    switch (RoleOf(g)) {
        case Role::kSingleShotWriter:
            return SingleShotWriter(path, g);
        case Role::kDocumentWriter:
            return DocumentWriter(path, g);
        case Role::kReader:
            return Reader(path, g);
    }
    return kNone;
}

// Workers first .. first + count - 1, each on a thread of its own when there
// are several; the first failure is the process's result.
int RunWorkers(const std::string &path, int first, int count) {
    if (count == 1) return RunWorker(path, first);
    std::vector<int> results(static_cast<size_t>(count), kNone);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] { results[static_cast<size_t>(t)] = RunWorker(path, first + t); });
    }
    for (std::thread &thread : threads) thread.join();
    for (int result : results) {
        if (result != kNone) return result;
    }
    return kNone;
}

// The file when every writer's keys hold their values of a round. Writes
// replace the keys in place, and a document writer's own section is gone
// again after an even round, so after the last round every byte is known.
std::string FileText(int round) {
    std::string text;
    const auto add_section = [&](const std::string &name) {
        text += "[" + name + "]\r\n";
        for (int g = 0; g < kWorkers; ++g) {
            if (!IsWriter(g) || SectionOf(g) != name) continue;
            for (int j = 0; j < kKeysPerWriter; ++j) text += KeyOf(g, j) + "=" + Value(g, j, round) + "\r\n";
        }
    };
    add_section(SectionOf(0));
    text += "[" + std::string(kPaddingSection) + "]\r\n";
    for (int p = 0; p < kPaddingKeys; ++p) text += PaddingKey(p) + "=" + PaddingValue(p) + "\r\n";
    add_section(SectionOf(1));
    return text;
}
static_assert(kRounds % 2 == 0);

// Where text parts from the text it should be, for a failure message.
std::string Parting(const std::string &text, const std::string &expected) {
    const size_t at = static_cast<size_t>(
        std::mismatch(text.begin(), text.end(), expected.begin(), expected.end()).first - text.begin());
    const size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = line == std::string::npos || at == 0 ? 0 : line + 1;
    return "the file parts from its expected text at byte " + std::to_string(at) + ": '" +
           text.substr(start, 60) + "' instead of '" + expected.substr(start, 60) + "'";
}

// The same six workers, spread over processes and threads in different ways.
struct Spread {
    const char *label;
    int processes;
    int threads_per_process;
};

void PrintTo(const Spread &spread, std::ostream *out) { *out << spread.label; }

class IniConcurrency : public TempDirTest, public ::testing::WithParamInterface<Spread> {};

TEST_P(IniConcurrency, EveryUpdateSurvivesAndReadersSeeOnlyWrittenValues) {
    const Spread spread = GetParam();
    ASSERT_EQ(spread.processes * spread.threads_per_process, kWorkers);
    const std::string path = dir_.Path("shared.ini");
    WriteFile(path, FileText(0));

    Gate gate;
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < spread.processes; ++p) {
        const int first = p * spread.threads_per_process;
        children.push_back(std::make_unique<Child>(
            [&] {
                gate.Pass();
                return RunWorkers(path, first, spread.threads_per_process);
            },
            ChildOptions{false, kTimeLimitSeconds}));
        ASSERT_TRUE(children.back()->started());
    }
    gate.Open();
    for (size_t p = 0; p < children.size(); ++p) {
        const kestrum_test::ChildEnd end = children[p]->Wait();
        EXPECT_TRUE(end.Succeeded()) << "process " << p << " " << end.Describe()
                                     << (end.exited ? ": " + DescribeFailure(end.code) : "");
    }

    const std::string text = ReadFile(path);
    EXPECT_TRUE(text == FileText(kRounds)) << Parting(text, FileText(kRounds));
    EXPECT_FALSE(FileExists(path + "_tmp"));
}

INSTANTIATE_TEST_SUITE_P(Spreads, IniConcurrency,
                         ::testing::Values(Spread{"processes", kWorkers, 1}, Spread{"threads", 1, kWorkers},
                                           Spread{"processes_of_threads", 2, kWorkers / 2}),
                         [](const ::testing::TestParamInfo<Spread> &param) {
                             return std::string(param.param.label);
                         });

}  // namespace
