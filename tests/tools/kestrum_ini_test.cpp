// The kestrum-ini program run as users run it: real files, its exit status
// and what it prints, failures included.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

#include <kestrum.h>

namespace {

using kestrum_test::FileExists;
using kestrum_test::ReadFile;
using kestrum_test::WriteFile;

// What one run of a program left behind. status keeps -1 when the streams could not be set up, the
// fork failed or the program ended by a signal, so it never matches an exit status that a test
// expects.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Where the tool's standard input comes from.
enum class Input {
    NOTHING,   // /dev/null
    PIPE,      // a pipe that the test writes RunOptions::input into
    REDIRECT,  // a regular file that holds RunOptions::input
};

// How one run differs from a plain one. Tests name just the members they change, as in
// {.unprivileged = true}, and the initializers supply the rest: no input, the current directory
// and the caller's own rights.
struct RunOptions {
    bool unprivileged = false;   // drop root before running the tool
    rlim_t file_size_limit = 0;  // nonzero: writes past it fail as on a full disk
    Input input_from = Input::NOTHING;
    std::string input{};      // what the tool reads on standard input
    std::string directory{};  // nonempty: the tool's working directory
    std::string tmpdir{};     // nonempty: the tool's TMPDIR
    bool host = false;        // a program of the host (cmake), run without the emulator
};

std::string Drain(FILE *file) {
    std::string text;
    // The child wrote through the same open file, which left the shared offset at the end; reading
    // from there would give nothing.
    rewind(file);
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
    fclose(file);
    return text;
}

// Sets up the child of RunTool and runs program; returns only on failure.
[[noreturn]] void ExecTool(const std::string &program, const std::vector<std::string> &args, int in, int out,
                           int err, const RunOptions &options) {
    // dup2 leaves its copies open across exec, while the descriptors OpenInput made carry
    // close-on-exec and vanish. The tool therefore starts with its input only as descriptor 0 and
    // holds no stray end of the pipe.
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
        _exit(127);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
    if (!options.tmpdir.empty() && setenv("TMPDIR", options.tmpdir.c_str(), 1) != 0) _exit(127);
    // Groups go before the user: once setuid has given up root, the process may no longer change
    // its groups. Without root at the start there is nothing to drop, and the run goes on as the
    // present user.
    if (options.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kestrum_test::kUnprivilegedGid) != 0 ||
            setuid(kestrum_test::kUnprivilegedUid) != 0)
            _exit(127);
    }
    // Only the soft limit is lowered. A write past it normally kills the process with SIGXFSZ; the
    // ignored signal is inherited through exec, so the write fails with EFBIG and the tool can
    // report it. The limit also covers the files that catch standard output and standard error.
    if (options.file_size_limit != 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = options.file_size_limit;
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    }
    if (options.host) {
        // argv holds pointers into words, so words must be complete before the first pointer is
        // taken: a later insert could move the strings. execv also needs the closing null pointer.
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
    } else {
        kestrum_test::ExecProgram(program, args);
    }
    // Reached when exec fails. 127 is what a shell returns for a command it cannot find, and it
    // differs from the 0, 1 and 2 the tests expect. _exit skips the exit handlers and stdio
    // buffers the child copied from the test process.
    _exit(127);
}

// Opens what the child reads as its standard input: the read end of a
// pipe (*feed: its write end), or a file; -1 on failure.
int OpenInput(const RunOptions &options, int *feed) {
    *feed = -1;
    // With /dev/null a tool that reads its input sees the end at once instead of waiting on the
    // terminal of whoever runs the tests.
    if (options.input_from == Input::NOTHING) return open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (options.input_from == Input::PIPE) {
        int ends[2];
        // Close-on-exec matters for the write end: a copy of it left open in the tool would keep
        // the pipe from ever reporting its end, and the tool would wait on itself.
        if (pipe2(ends, O_CLOEXEC) != 0) return -1;
        *feed = ends[1];
        return ends[0];
    }
    FILE *file = tmpfile();
    if (file == nullptr) return -1;
    // A second descriptor for the same open file. It outlives the fclose below, so the data stay
    // readable after the stream is gone.
    const int fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    // The flush is part of the condition: until it succeeds the bytes may sit in the stream's
    // buffer, where the descriptor cannot see them.
    const bool written =
        fwrite(options.input.data(), 1, options.input.size(), file) == options.input.size() &&
        fflush(file) == 0;
    fclose(file);
    // The two descriptors share one offset, which the write moved to the end; without the seek the
    // tool would read an empty input. When a step failed the copy is closed, so the caller gets
    // either a usable descriptor or -1.
    if (fd >= 0 && (!written || lseek(fd, 0, SEEK_SET) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes the input into the pipe and closes it; a tool that stops reading
// early ends the write.
void Feed(int feed, const std::string &input) {
    // A tool that exits before reading everything breaks the pipe. With SIGPIPE ignored the write
    // returns an error and the loop ends; otherwise the signal would kill the test program. The
    // old handler comes back at the end.
    void (*saved)(int) = signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < input.size();) {
        // A write may take only part of the data, so at moves by what went through; an interrupted
        // call is tried again from the same place.
        const ssize_t written = write(feed, input.data() + at, input.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        at += static_cast<size_t>(written);
    }
    // Closing is what tells the tool its input is over. For an empty input the loop does nothing,
    // and this alone gives an immediate end of file.
    close(feed);
    signal(SIGPIPE, saved);
}

// Runs program with args.
ToolRun RunProgram(const std::string &program, const std::vector<std::string> &args,
                   const RunOptions &options) {
    // Output goes to files, not pipes. The parent writes the whole input before it reads any
    // output, and a tool that prints meanwhile could fill an output pipe and block, with both
    // sides waiting for each other.
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    ToolRun run;
    int feed = -1;
    const int in = OpenInput(options, &feed);
    if (out == nullptr || err == nullptr || in < 0) {
        ADD_FAILURE() << "cannot set up the tool's standard streams";
        return run;
    }
    // Pending output of the test program is written before the fork, so the child starts with
    // empty stdio buffers and nothing can appear twice.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) ExecTool(program, args, in, fileno(out), fileno(err), options);
    // The parent must give up its read end before Feed runs. While it is open, a tool that has
    // exited does not break the pipe, and a write into the full pipe would wait for ever.
    close(in);
    if (feed >= 0) Feed(feed, options.input);
    int status = 0;
    // Only a normal exit sets the status. The wait comes after Feed, since a tool that reads to
    // the end of its input cannot finish before the pipe is closed.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = Drain(out);
    run.err = Drain(err);
    return run;
}

// command FILE operands..., from a case's {command, operands...}.
std::vector<std::string> OnFile(const std::vector<std::string> &command, const std::string &file) {
    // {"set", "a", "x", "5"} becomes set FILE a x 5. command must hold at least the command name,
    // which is taken first.
    std::vector<std::string> args = {command[0], file};
    args.insert(args.end(), command.begin() + 1, command.end());
    return args;
}

std::string Describe(const std::vector<std::string> &args) {
    std::string text = "kestrum-ini";
    for (const std::string &arg : args) text += " '" + arg + "'";
    return text;
}

// The file most cases start from: a comment, two sections.
const char kSample[] =
    "; display and sound\r\n"
    "[video]\r\n"
    "Width=640\r\n"
    "depth=4294967295\r\n"
    "\r\n"
    "; audio follows\r\n"
    "[audio]\r\n"
    "volume = 7 \r\n";

// Joins the directory dir_ of the base class with two helpers: one puts the sample there, the
// other runs the tool. A test typically writes a file, runs a command on it, and compares exit
// status, output, messages and the bytes left. Status 1 means here that a key or section was not
// found, 2 that the call was refused or failed.
class KestrumIniTest : public kestrum_test::TempDirTest {
protected:
    std::string Sample() {
        const std::string path = dir_.Path("sample.ini");
        WriteFile(path, kSample);
        return path;
    }

    // Runs kestrum-ini with args. An unprivileged run gets a copy of the
    // tool in the test's directory: the build tree may lie where that user
    // cannot reach it.
    ToolRun RunTool(const std::vector<std::string> &args, const RunOptions &options = {}) {
        if (!options.unprivileged) return RunProgram(KESTRUM_TOOL_PATH, args, options);
        const std::string copy = dir_.Path(".kestrum-ini");
        if (!FileExists(copy)) {
            WriteFile(copy, ReadFile(KESTRUM_TOOL_PATH));
            EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
        }
        return RunProgram(copy, args, options);
    }
};

// ---- Usage ----------------------------------------------------------------

TEST_F(KestrumIniTest, BadUsageExitsWithTwoAndSaysWhy) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{}, "missing command"},
        {{"frob"}, "unknown command 'frob'"},
        {{"--bogus", "get", "f", "s", "k"}, "unknown option '--bogus'"},
        {{"get", "f", "s"}, "too few arguments for get"},
        {{"set", "f", "s", "k", "v", "extra"}, "too many arguments for set"},
        {{"remove", "f"}, "too few arguments for remove"},
        {{"remove", "f", "s", "k", "extra"}, "too many arguments for remove"},
        {{"--int", "sections", "f"}, "--int does not apply to sections"},
        {{"--int", "remove", "f", "s"}, "--int does not apply to remove"},
        {{"keys", "f"}, "too few arguments for keys"},
        {{"list", "f", "extra"}, "too many arguments for list"},
        {{"list", "--int", "f"}, "--int does not apply to list"},
        {{"get", "f", "s", "k", "--default"}, "--default needs a value"},
        {{"--default", "v", "set", "f", "s", "k", "v"}, "--default does not apply to set"},
        {{"--default=v", "keys", "f", "s"}, "--default does not apply to keys"},
        {{"remove", "f", "s", "--json"}, "--json does not apply to remove"},
        {{"get", "f", "s", "k", "-x"}, "unknown option '-x'"},
        // After "--" an option is an operand.
        {{"--", "--int", "get", "f", "s", "k"}, "unknown command '--int'"},
    };
    // No case makes the file f, so a message about usage, rather than about a file that cannot be
    // found, shows that the command line is judged first. Each refusal also prints the usage text
    // on standard error and leaves standard output empty.
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 2) << Describe(c.args);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(c.args) << ": " << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << Describe(c.args);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(KestrumIniTest, HelpPrintsTheUsage) {
    // {"get", "f", "--help"} has too few operands for get, yet help wins: it exits with 0 and
    // writes nothing to standard error.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"get", "f", "--help"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 0);
        // rfind with position 0 can match only at the start, so this checks that the output begins
        // with the text.
        EXPECT_EQ(run.out.rfind("Usage: kestrum-ini", 0), 0u) << run.out;
        for (const char *topic : {"Exit status", "CR LF", "comment", "--version", "--int"})
            EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(KestrumIniTest, VersionNamesTheToolAndTheLibrary) {
    char utility[31] = "";
    char stream[31] = "";
    char date[11] = "";
    char notice[33] = "";
    _tag_vxkernel_Version record = {0, 0, 0, 0, utility, date, notice};
    VXUTILITY_GetVersion(&record);
    // Points the record at another buffer before the second call, so the first call's version text
    // stays in utility and both can be looked for in the tool's output.
    record.version_text = stream;
    VXSTREAM_GetVersion(&record);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--version"}, {"get", "f", "s", "k", "--version"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 0) << Describe(args);
        EXPECT_EQ(run.out.rfind(std::string("kestrum-ini ") + KESTRUM_TOOL_VERSION + "\n", 0), 0u) << run.out;
        const char *texts[] = {utility, stream, notice, "3.0.0.1"};
        for (const char *text : texts)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << " in " << run.out;
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(KestrumIniTest, OptionsStandAnywhereUntilDoubleDash) {
    // depth is 4294967295, the largest unsigned 32-bit number; read as a signed one it is -1, so
    // the output also tells whether --int was recognised at its place in the line.
    const std::string file = Sample();
    const struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"get", "--int", file, "video", "depth"}, "-1\n"},
        {{"get", file, "video", "depth", "--int"}, "-1\n"},
        {{"get", "--", file, "video", "depth"}, "4294967295\n"},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 0) << Describe(c.args) << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << Describe(c.args);
    }
    // A negative number is an operand; after "--" so is anything else.
    EXPECT_EQ(RunTool({"--int", "set", file, "video", "depth", "-2"}).status, 0);
    // -2 is stored in its unsigned form, 4294967296 - 2 = 4294967294, which a plain get prints as
    // text.
    EXPECT_EQ(RunTool({"get", file, "video", "depth"}).out, "4294967294\n");
    EXPECT_EQ(RunTool({"set", file, "video", "mode", "--", "-x"}).status, 0);
    EXPECT_EQ(RunTool({"get", file, "video", "mode"}).out, "-x\n");
    EXPECT_EQ(RunTool({"set", file, "video", "mode", "--", "--int"}).status, 0);
    EXPECT_EQ(RunTool({"get", file, "video", "mode"}).out, "--int\n");
}

// ---- get ------------------------------------------------------------------

TEST_F(KestrumIniTest, GetPrintsValuesOrSaysWhatIsMissing) {
    const std::string file = Sample();
    const std::string stray = dir_.Path("stray.ini");
    WriteFile(stray, "stray=1\r\n[a]\r\nk=1\r\n");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *out;
        const char *message;
    } cases[] = {
        {{"get", file, "video", "Width"}, 0, "640\n", ""},
        {{"get", file, "VIDEO", "width"}, 0, "640\n", ""},
        {{"get", file, "audio", "volume"}, 0, "7\n", ""},
        {{"--int", "get", file, "video", "width"}, 0, "640\n", ""},
        {{"--int", "get", file, "video", "depth"}, 0, "-1\n", ""},
        {{"get", file, "video", "depth"}, 0, "4294967295\n", ""},
        {{"get", file, "video", "height"}, 1, "", "no key 'height' in section [video]"},
        {{"get", file, "network", "port"}, 1, "", "no section [network]"},
        {{"--int", "get", file, "video", "height"}, 1, "", "no key 'height'"},
        // Keys before the first header belong to no section.
        {{"get", stray, "", "stray"}, 1, "", "no section []"},
        {{"get", stray, "a", "stray"}, 1, "", "no key 'stray'"},
        {{"get", dir_.Path("absent.ini"), "video", "width"}, 2, "", "No such file or directory"},
        {{"get", dir_.path(), "video", "width"}, 2, "", "Is a directory"},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << Describe(c.args);
        EXPECT_EQ(run.out, c.out) << Describe(c.args);
        // find returns 0 for an empty message, so rows without one accept anything on standard
        // error.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(c.args) << ": " << run.err;
    }
}

TEST_F(KestrumIniTest, GetIntRefusesAValueThatIsNotAnInteger) {
    const std::string file = dir_.Path("values.ini");
    // Several values sit on the edges of what --int takes: 4294967296 is one past the largest
    // unsigned 32-bit number, -2147483648 is the smallest signed one. Blanks around a value are
    // dropped and a leading plus is accepted, but hexadecimal and trailing letters are not.
    WriteFile(file,
              "[player]\n"
              "theme=dark\n"
              "volume=12abc\n"
              "empty=\n"
              "hex=0x10\n"
              "huge=4294967296\n"
              "low=-2147483648\n"
              "plus=+7\n"
              "padded =  42  \n");
    const struct {
        const char *key;
        int status;
        const char *out;
        const char *message;
    } cases[] = {
        {"theme", 2, "", "the value of 'theme' in [player] is not an integer: 'dark'"},
        {"volume", 2, "", "is not an integer: '12abc'"},
        {"empty", 2, "", "is not an integer: ''"},
        {"hex", 2, "", "is not an integer: '0x10'"},
        {"huge", 2, "", "is not a 32-bit integer: '4294967296'"},
        {"low", 0, "-2147483648\n", ""},
        {"plus", 0, "7\n", ""},
        {"padded", 0, "42\n", ""},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool({"--int", "get", file, "player", c.key});
        // The key is there in every row, so a refusal exits with 2 rather than the 1 of a key that
        // is not found.
        EXPECT_EQ(run.status, c.status) << c.key;
        EXPECT_EQ(run.out, c.out) << c.key;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.key << ": " << run.err;
    }
}

TEST_F(KestrumIniTest, GetPrintsValuesOfEveryLength) {
    // Around and far beyond any first guess at a buffer size, up to the
    // longest value a line can hold.
    const std::string file = dir_.Path("long.ini");
    // The steps 63, 64, 65 and 255, 256, 257 lie on both sides of two powers of two, where an
    // off-by-one in a growing buffer would lose or add a byte; 0 checks that an empty value prints
    // just a line end.
    for (size_t length : {0u, 1u, 63u, 64u, 65u, 255u, 256u, 257u, 1024u, 2042u}) {
        const std::string value(length, 'v');
        WriteFile(file, "[s]\r\nk=" + value + "\r\n");
        const ToolRun run = RunTool({"get", file, "s", "k"});
        EXPECT_EQ(run.status, 0) << length << ": " << run.err;
        EXPECT_EQ(run.out, value + "\n") << length;
    }
}

// ---- set ------------------------------------------------------------------

TEST_F(KestrumIniTest, SetCreatesAFileOrChangesOneLine) {
    const std::string created = dir_.Path("new.ini");
    ToolRun run = RunTool({"set", created, "video", "mode", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(created), "[video]\r\nmode=3\r\n");

    const std::string file = Sample();
    run = RunTool({"set", file, "video", "width", "800"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected = kSample;
    // Only these 9 bytes may differ. The key line takes the spelling given in the call, so Width
    // becomes width while the comments, the other keys and the line ends stay as they were.
    expected.replace(expected.find("Width=640"), 9, "width=800");
    EXPECT_EQ(ReadFile(file), expected);
    // The edit goes through a file beside the original, named with _tmp at the end; none may
    // remain after success.
    EXPECT_FALSE(FileExists(file + "_tmp"));

    run = RunTool({"set", file, "network", "host", "example.org"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(file), expected + "[network]\r\nhost=example.org\r\n");
}

TEST_F(KestrumIniTest, SetIntStoresThirtyTwoBitIntegers) {
    const std::string file = dir_.Path("numbers.ini");
    // Each row gives what is passed, what the file holds and what --int reads back. -2147483648 is
    // stored as 2147483648, the same 32 bits taken as unsigned; 4294967295 goes in unchanged and
    // comes back as -1.
    const struct {
        const char *given;
        const char *stored;
        const char *read_back;
    } cases[] = {
        {"0", "0", "0"},
        {"42", "42", "42"},
        {"-1", "4294967295", "-1"},
        {"-2147483648", "2147483648", "-2147483648"},
        {"4294967295", "4294967295", "-1"},
    };
    for (const auto &c : cases) {
        ToolRun run = RunTool({"--int", "set", file, "n", "v", c.given});
        EXPECT_EQ(run.status, 0) << c.given << ": " << run.err;
        // The plain get shows the stored text and the --int one the signed reading, so a mistake
        // in storing cannot hide behind an equal one in reading.
        EXPECT_EQ(RunTool({"get", file, "n", "v"}).out, std::string(c.stored) + "\n") << c.given;
        EXPECT_EQ(RunTool({"--int", "get", file, "n", "v"}).out, std::string(c.read_back) + "\n") << c.given;
    }
}

TEST_F(KestrumIniTest, SetRefusesWhatWouldNotReadBack) {
    const std::string file = Sample();
    const std::string absent = dir_.Path("absent.ini");
    // 2043 bytes. With the key kk that makes 2045, one too many, and with k 2044, which the last
    // check of the test writes and reads back.
    const std::string long_value(2044 - 1, 'x');  // with the one-byte key: 2044
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"set", file, "video", "width", "8\n00"}, "value with a line break refused"},
        {{"set", file, "video", "width", "800\r"}, "value with a line break refused"},
        {{"set", file, "video", "wid\nth", "800"}, "key with a line break refused"},
        {{"set", file, "vid\r\neo", "width", "800"}, "section name with a line break refused"},
        {{"set", file, "video", "a=b", "800"}, "key with '=' refused"},
        {{"set", file, "video", " \t", "800"}, "empty key refused"},
        {{"set", file, "video", "[x]", "800"}, "key starting with '[' refused"},
        {{"set", file, "video", " ;x", "800"}, "key starting with ';' refused"},
        {{"set", file, "video", "kk", long_value},
         "key and value too long (2045 bytes together, at most 2044)"},
        {{"--int", "set", file, "video", "width", "4294967296"}, "not a 32-bit integer: '4294967296'"},
        {{"--int", "set", file, "video", "width", "-2147483649"}, "not a 32-bit integer"},
        {{"--int", "set", file, "video", "width", "12abc"}, "not a 32-bit integer"},
        {{"--int", "set", file, "video", "width", ""}, "not a 32-bit integer"},
        {{"set", absent, "video", "width", "8\n00"}, "value with a line break refused"},
        {{"set", file, std::string(2043, 's'), "k", "v"}, "section name too long for a new section"},
        {{"set", file, "]x", "k", "v"}, "section name starting or ending with ']' refused"},
        {{"set", file, "x]", "k", "v"}, "section name starting or ending with ']' refused"},
        // The value as read back, without blanks and "=" at its ends.
        {{"set", file, "video", "width", " 800"}, "value refused: it would read back as '800'"},
        {{"set", file, "video", "width", "800\t"}, "it would read back as '800'"},
        {{"set", file, "video", "width", "==v="}, "it would read back as 'v'"},
        {{"set", file, "video", "width", "= a b ="}, "it would read back as 'a b'"},
        {{"set", file, "video", "width", " = "}, "it would read back as ''"},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 2) << Describe(c.args);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(c.args) << ": " << run.err;
    }
    EXPECT_EQ(ReadFile(file), kSample);
    EXPECT_FALSE(FileExists(absent));

    // The longest key line that fits is written.
    EXPECT_EQ(RunTool({"set", file, "video", "k", long_value}).status, 0);
    EXPECT_EQ(RunTool({"get", file, "video", "k"}).out, long_value + "\n");
}

TEST_F(KestrumIniTest, SetStoresValuesThatReadBackAsGiven) {
    // Inner blanks, "=", ";" and quotes are part of a value; so is an
    // empty one.
    const std::string file = Sample();
    // Some of these texts have a meaning elsewhere: [x] may not start a key and ; starts a comment
    // line, but after the first = of a key line they are plain text.
    for (const char *value : {"a=b", "v ; not a comment", "\"quoted\"", "two  words", "", "#hash", "[x]"}) {
        const ToolRun run = RunTool({"set", file, "video", "title", value});
        EXPECT_EQ(run.status, 0) << value << ": " << run.err;
        EXPECT_EQ(RunTool({"get", file, "video", "title"}).out, std::string(value) + "\n") << value;
    }
}

TEST_F(KestrumIniTest, SetRefusesAPathTooLongForTheTemporaryName) {
    // Directories of 200 bytes until the path passes the limit.
    std::string path = dir_.path();
    // Each turn adds 201 bytes, so the loop ends between 2040 and 2240; with the 13 bytes of
    // /settings.ini the path has 2053 to 2253. That is past the 2043 the tool allows for a write,
    // while the directories can still be made.
    while (path.size() < 2040) {
        path += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    path += "/settings.ini";
    const ToolRun run = RunTool({"set", path, "s", "k", "v"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(
        run.err.find("path too long for a write (" + std::to_string(path.size()) + " bytes, at most 2043)"),
        std::string::npos)
        << run.err;
    EXPECT_FALSE(FileExists(path));
}

TEST_F(KestrumIniTest, EditsOfAnLfFileAddCrLfLines) {
    // Lines the engine writes end in CR LF, and a copied stretch that ends
    // in LF alone gets CR LF after it: an empty line at each edit and at
    // the end.
    const std::string file = dir_.Path("lf.ini");
    const struct {
        std::vector<std::string> args;
        const char *after;
    } cases[] = {
        {{"set", "a", "x", "5"}, "[a]\n\r\nx=5\r\ny=2\n[b]\nz=3\n\r\n"},
        {{"set", "a", "new", "5"}, "[a]\nx=1\ny=2\n\r\nnew=5\r\n[b]\nz=3\n\r\n"},
        {{"set", "c", "w", "5"}, "[a]\nx=1\ny=2\n[b]\nz=3\n\r\n[c]\r\nw=5\r\n"},
        {{"remove", "a", "y"}, "[a]\nx=1\n\r\n[b]\nz=3\n\r\n"},
    };
    for (const auto &c : cases) {
        // Starts each row from the same LF file. For set a x 5, the line [a] is copied and gets a
        // CR LF, then x=5 is written with its own CR LF, then the rest is copied and gets one more
        // at the end.
        WriteFile(file, "[a]\nx=1\ny=2\n[b]\nz=3\n");
        const std::vector<std::string> args = OnFile(c.args, file);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 0) << Describe(args) << ": " << run.err;
        EXPECT_EQ(ReadFile(file), c.after) << Describe(args);
    }
}

// ---- remove ---------------------------------------------------------------

TEST_F(KestrumIniTest, RemoveTakesOutAKeyOrASection) {
    const std::string file = Sample();
    // Names match without regard to case: VIDEO finds [video], and width finds Width.
    ToolRun run = RunTool({"remove", file, "VIDEO", "width"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected = kSample;
    expected.erase(expected.find("Width=640\r\n"), 11);
    EXPECT_EQ(ReadFile(file), expected);

    run = RunTool({"remove", file, "audio"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Everything from the header to the end goes, but the line "; audio follows" above it stays,
    // since it stands before the header and so outside the section.
    expected.erase(expected.find("[audio]"));
    EXPECT_EQ(ReadFile(file), expected);
    EXPECT_FALSE(FileExists(file + "_tmp"));
}

TEST_F(KestrumIniTest, RemoveOfWhatIsNotThereChangesNothing) {
    // LF lines, which any save would change.
    const std::string twice = "[a]\nx=1\n[a]\ny=2\n";
    const struct {
        const char *content;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {kSample, {"remove", "video", "height"}, "no key 'height' in section [video]"},
        {kSample, {"remove", "network"}, "no section [network]"},
        {kSample, {"remove", "network", "port"}, "no section [network]"},
        // Every header of the section is looked under, and none has it.
        {twice.c_str(), {"remove", "a", "z"}, "no key 'z' in section [a]"},
        {twice.c_str(), {"remove", "b"}, "no section [b]"},
    };
    const std::string file = dir_.Path("remove.ini");
    for (const auto &c : cases) {
        WriteFile(file, c.content);
        const std::vector<std::string> args = OnFile(c.args, file);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 1) << Describe(args);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(args) << ": " << run.err;
        EXPECT_EQ(ReadFile(file), c.content) << Describe(args);
    }
}

TEST_F(KestrumIniTest, RemoveReachesEveryHeaderOfTheSection) {
    // What get and keys see of a section or key is gone after its removal.
    const struct {
        const char *content;
        std::vector<std::string> args;
        const char *after;
        std::vector<std::string> read;  // finds nothing afterwards
    } cases[] = {
        {"[a]\r\nk=1\r\n[a]\r\nk=3\r\n", {"remove", "a", "k"}, "[a]\r\n[a]\r\n", {"get", "a", "k"}},
        {"[a]\r\nj=1\r\n[a]\r\nk=3\r\n", {"remove", "a", "k"}, "[a]\r\nj=1\r\n[a]\r\n", {"get", "a", "k"}},
        {"[a]\r\nk=1\r\nk=2\r\n[b]\r\nk=3\r\n[ A ]\r\nK=4\r\n",
         {"remove", "a", "k"},
         "[a]\r\n[b]\r\nk=3\r\n[ A ]\r\n",
         {"get", "A", "K"}},
        {"[a]\r\nk=1\r\n[b]\r\nx=2\r\n[A]\r\nk=3\r\n", {"remove", "a"}, "[b]\r\nx=2\r\n", {"get", "a", "k"}},
    };
    const std::string file = dir_.Path("remove.ini");
    // The third row shows what counts as the same section: [ A ] matches a, so K goes there and
    // both k lines under [a] go too, while k under [b] stays. The last row removes [a] and [A]
    // whole, with their keys.
    for (const auto &c : cases) {
        WriteFile(file, c.content);
        const std::vector<std::string> args = OnFile(c.args, file);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 0) << Describe(args) << ": " << run.err;
        EXPECT_EQ(run.err, "") << Describe(args);
        EXPECT_EQ(ReadFile(file), c.after) << Describe(args);
        // Reads back with the row's own command; status 1 shows that no later header still answers
        // for the removed name.
        const ToolRun read = RunTool(OnFile(c.read, file));
        EXPECT_EQ(read.status, 1) << Describe(args) << ", then " << Describe(c.read);
        EXPECT_EQ(read.out, "") << Describe(args) << ", then " << Describe(c.read);
    }
}

// ---- sections -------------------------------------------------------------

TEST_F(KestrumIniTest, SectionsListsEveryHeaderInOrder) {
    const std::string long_name(300, 'n');
    // Names are printed as spelled, one a line, repeats included; [] gives an empty line. The
    // 300-byte name is longer than a 256-byte buffer would hold. A file with no headers is a
    // success with empty output.
    const struct {
        std::string content;
        std::string out;
    } cases[] = {
        {kSample, "video\naudio\n"},
        {"[b]\n[A]\n[]\n[b]\n[" + long_name + "]\n", "b\nA\n\nb\n" + long_name + "\n"},
        {"", ""},
        {"; only a comment\n", ""},
    };
    const std::string file = dir_.Path("sections.ini");
    for (const auto &c : cases) {
        WriteFile(file, c.content);
        const ToolRun run = RunTool({"sections", file});
        EXPECT_EQ(run.status, 0) << c.content << run.err;
        EXPECT_EQ(run.out, c.out) << c.content;
        EXPECT_EQ(ReadFile(file), c.content);
    }
}

// ---- keys and list --------------------------------------------------------

// One file of every style: LF and CR LF lines, comments of the three kinds,
// a repeated section and key, invalid lines, no line end at the end.
const char kMixed[] =
    "# colours and sizes\n"
    "[window]\r\n"
    "width = 800\n"
    "; a comment\r\n"
    "title = \"main\" ; not a comment\n"
    "\n"
    "[fonts]\n"
    "* also a comment\n"
    "size=12\n"
    "[Window]\n"
    "height=600\n"
    "width=1024\n"
    "junk line\n"
    "[empty]\n"
    "[ spaced name ]\n"
    "k  v = x = y";

TEST_F(KestrumIniTest, KeysListsEveryKeyOfEveryHeaderOfTheSection) {
    const std::string file = dir_.Path("mixed.ini");
    WriteFile(file, kMixed);
    // window gathers its keys from [window] and [Window] in file order, so width appears twice,
    // and the junk line gives no key. A section without keys exits with 0 and prints nothing; one
    // that does not exist exits with 1.
    const struct {
        const char *section;
        int status;
        const char *out;
        const char *message;
    } cases[] = {
        {"window", 0, "width\ntitle\nheight\nwidth\n", ""},
        {"FONTS", 0, "size\n", ""},
        {"  spaced name\t", 0, "k  v\n", ""},
        {"empty", 0, "", ""},
        {"absent", 1, "", "no section [absent]"},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool({"keys", file, c.section});
        EXPECT_EQ(run.status, c.status) << c.section;
        EXPECT_EQ(run.out, c.out) << c.section;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.section << ": " << run.err;
    }
    EXPECT_EQ(ReadFile(file), kMixed);
}

TEST_F(KestrumIniTest, ListPrintsEverySectionAndKeyAsReadsSeeThem) {
    const std::string file = dir_.Path("mixed.ini");
    WriteFile(file, kMixed);
    const ToolRun run = RunTool({"list", file});
    EXPECT_EQ(run.status, 0) << run.err;
    // Blanks around names and values are dropped and a line is split at its first =: "k  v = x =
    // y" becomes the key "k  v" with the value "x = y". Comments and blank lines go, while a
    // semicolon inside a value stays.
    EXPECT_EQ(run.out,
              "[window]\n"
              "width=800\n"
              "title=\"main\" ; not a comment\n"
              "[fonts]\n"
              "size=12\n"
              "[Window]\n"
              "height=600\n"
              "width=1024\n"
              "[empty]\n"
              "[spaced name]\n"
              "k  v=x = y\n");
    // The junk line is the thirteenth of kMixed, comments and the blank line counted. It is named
    // on standard error while the status stays 0.
    EXPECT_EQ(run.err, "kestrum-ini: " + file + ":13: 'junk line' is not a key line (no '='): passed over\n");
    EXPECT_EQ(ReadFile(file), kMixed);

    // The listing reads back as the same sections, keys and values.
    const std::string copy = dir_.Path("copy.ini");
    WriteFile(copy, run.out);
    EXPECT_EQ(RunTool({"list", copy}).out, run.out);
}

TEST_F(KestrumIniTest, JsonCarriesUtf8TextAndRefusesOtherBytes) {
    // Valid UTF-8 goes out as it is; any other byte is refused, since an
    // escape of it would stand for another character.
    const struct {
        // Many rows sit on the edges of UTF-8: the first or last sequence that is allowed and a
        // near one that is not, as with U+D7FF just below the surrogates and U+D800, the first of
        // them.
        const char *bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\x7f", true},
        {"\xc2\x80", true},  // U+0080, the first two-byte form
        {"\xdf\xbf", true},
        {"\xe0\xa0\x80", true},      // U+0800
        {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},      // U+E000, just above them
        {"\xef\xbf\xbf", true},      // U+FFFF
        {"\xf0\x90\x80\x80", true},  // U+10000
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last code point
        {"\x80", false},             // a continuation byte alone
        {"\xc0\xaf", false},         // an overlong '/'
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},      // an overlong three-byte form
        {"\xed\xa0\x80", false},      // U+D800, a surrogate half
        {"\xf0\x8f\xbf\xbf", false},  // an overlong four-byte form
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x82", false},   // cut short by the end of the value
        {"\xe2\x82x", false},  // cut short by another character
        {"\xff", false},
    };
    const std::string file = dir_.Path("utf8.ini");
    for (const auto &c : cases) {
        const std::string value = std::string("<") + c.bytes + ">";
        WriteFile(file, "[s]\r\nk=" + value + "\r\n");
        // Both commands that print values are tried, since each must refuse before it prints: an
        // invalid byte leaves standard output empty rather than a cut-off JSON text.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"get", "--json", file, "s", "k"}, {"list", "--json", file}}) {
            const ToolRun run = RunTool(args);
            if (c.valid) {
                EXPECT_EQ(run.status, 0) << Describe(args) << ": " << run.err;
                EXPECT_NE(run.out.find("\"" + value + "\""), std::string::npos)
                    << Describe(args) << ": " << run.out;
                EXPECT_EQ(run.err, "") << Describe(args);
            } else {
                EXPECT_EQ(run.status, 2) << Describe(args);
                EXPECT_EQ(run.out, "") << Describe(args);
                EXPECT_NE(run.err.find("is not UTF-8 text, which --json cannot carry"), std::string::npos)
                    << Describe(args) << ": " << run.err;
            }
        }
    }
}

TEST_F(KestrumIniTest, ListNamesTheLinesThatReadsPassOver) {
    // In the third row k=1 is printed ahead of any header since it belongs to none. In the fourth
    // and fifth the header is not accepted, so j=2 is printed without one as well, and the message
    // gives the cause.
    const struct {
        const char *content;
        const char *out;
        const char *message;
    } cases[] = {
        {"", "", ""},
        {"; only a comment\r\n", "", ""},
        {"k=1\n[s]\nj=2\n", "k=1\n[s]\nj=2\n", ":1: key line before the first section header: in no section"},
        {"[s] ; note\nj=2\n", "j=2\n",
         ":1: '[s] ; note' is not a section header (text after ']'): passed over"},
        {"[s\r\nj=2\n", "j=2\n", ":1: '[s' is not a section header (no ']' at its end): passed over"},
        {"[s]\n =2\n", "[s]\n", ":2: ' =2' is not a key line (no key name before '='): passed over"},
    };
    const std::string file = dir_.Path("list.ini");
    for (const auto &c : cases) {
        WriteFile(file, c.content);
        const ToolRun run = RunTool({"list", file});
        // Lines that are passed over do not make the call fail: the status stays 0 and they are
        // only named on standard error.
        EXPECT_EQ(run.status, 0) << c.content;
        EXPECT_EQ(run.out, c.out) << c.content;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.content << ": " << run.err;
    }
}

TEST_F(KestrumIniTest, ReadingCommandsNeverCreateAMissingFile) {
    const std::string absent = dir_.Path("absent.ini");
    // set is left out because it does create a file that is absent; removing from one must fail
    // instead, and with 2 rather than the 1 of a name that is not found.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"sections", absent},
                                                 {"remove", absent, "a"},
                                                 {"remove", absent, "a", "k"},
                                                 {"keys", absent, "a"},
                                                 {"list", absent}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 2) << Describe(args);
        EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(absent)) << Describe(args);
    }
}

// ---- Files the engine refuses, and failed writes --------------------------

TEST_F(KestrumIniTest, FilesTheEngineRefusesAreNamedWithTheirLine) {
    // 2 bytes for k=, 2050 for the value and 2 for CR LF make the 2054 that the messages name.
    const std::string long_line = "[s]\r\nk=" + std::string(2050, 'x') + "\r\nj=1\r\n";
    const std::string key_first = "k=1\r\n[s]\r\nj=1\r\n";
    const struct {
        const std::string &content;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {long_line, {"get", "s", "j"}, ":2: line too long (2054 bytes, at most 2048 here)"},
        {long_line, {"set", "s", "j", "2"}, ":2: line too long"},
        {long_line, {"sections"}, ":2: line too long"},
        {long_line, {"remove", "s", "j"}, ":2: line too long"},
        {long_line, {"keys", "s"}, ":2: line too long (2054 bytes, at most 2048 here)"},
        {long_line, {"list"}, ":2: line too long"},
        {key_first, {"sections"}, ":1: key line before the first section header"},
        {key_first, {"remove", "s", "j"}, ":1: key line before the first section header"},
    };
    const std::string file = dir_.Path("refused.ini");
    for (const auto &c : cases) {
        WriteFile(file, c.content);
        const std::vector<std::string> args = OnFile(c.args, file);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 2) << Describe(args);
        EXPECT_NE(run.err.find(file + c.message), std::string::npos) << Describe(args) << ": " << run.err;
        // Nothing of [s], which stands before the long line, may have been printed by the time the
        // call fails.
        EXPECT_EQ(run.out, "") << Describe(args);
        EXPECT_EQ(ReadFile(file), c.content) << Describe(args);
    }
}

TEST_F(KestrumIniTest, AHeaderWithTextAfterItIsNamedAsTheCause) {
    // A header with a comment after it is an invalid line: the keys under
    // it fall before the first header, which a document refuses, and in
    // no section, where reads do not look.
    const std::string file = dir_.Path("client.ini");
    const std::string content =
        "; a network client\n"
        "\n"
        "[server]        ; where to connect\n"
        "host = example.org\n"
        "port = 8080\n"
        "\n"
        "[retry]\n"
        "count = 3\n"
        "delay: 5\n";
    WriteFile(file, content);
    const std::string cause =
        file + ":3: '[server]        ; where to connect' is not a section header (text after ']')";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"sections"},
         2,
         "kestrum-ini: " + file +
             ":4: key line before the first section header, which a document cannot hold\n" +
             "kestrum-ini: " + cause + ", so line 4 is in no section\n"},
        {{"remove", "retry", "count"}, 2, cause + ", so line 4 is in no section"},
        {{"get", "server", "host"},
         1,
         "kestrum-ini: " + file + ": no section [server]\nkestrum-ini: " + cause + "\n"},
        {{"keys", "server"}, 1, cause},
        {{"get", "retry", "delay"},
         1,
         "kestrum-ini: " + file + ": no key 'delay' in section [retry]\nkestrum-ini: " + file +
             ":9: 'delay: 5' is not a key line (no '=')\n"},
        {{"get", "retry", "port"}, 1, "kestrum-ini: " + file + ": no key 'port' in section [retry]\n"},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> args = OnFile(c.args, file);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, c.status) << Describe(args);
        // An expectation that starts with the program's name is the whole of standard error; one
        // that does not is a piece to be found in it.
        if (c.err.rfind("kestrum-ini: ", 0) == 0)
            EXPECT_EQ(run.err, c.err) << Describe(args);
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << Describe(args) << ": " << run.err;
        EXPECT_EQ(ReadFile(file), content);
    }
}

TEST_F(KestrumIniTest, LineLimitsFollowTheLineEnd) {
    // The longest line of each kind is read; one byte more is refused.
    const struct {
        const char *kind;
        std::string line;  // without its value, which fills it to the limit
        const char *end;
        bool last;
        size_t limit;
    } cases[] = {
        {"CR LF", "k=", "\r\n", false, 2048},
        {"CR LF, last", "k=", "\r\n", true, 2048},
        {"LF", "k=", "\n", false, 2047},
        {"LF, last", "k=", "\n", true, 2046},
        {"unterminated, last", "k=", "", true, 2046},
    };
    const std::string file = dir_.Path("limits.ini");
    for (const auto &c : cases) {
        for (size_t length : {c.limit, c.limit + 1}) {
            // Fills the line to exactly length bytes: for CR LF at 2048 the value has 2048 - 2 - 2
            // = 2044.
            const std::string value(length - c.line.size() - std::string(c.end).size(), 'x');
            // When the row is not about the last line, j=1 follows, so the line under test is not
            // the one that ends the file.
            WriteFile(file, "[s]\r\n" + c.line + value + c.end + (c.last ? "" : "j=1\r\n"));
            const ToolRun run = RunTool({"get", file, "s", "k"});
            if (length == c.limit) {
                EXPECT_EQ(run.status, 0) << c.kind << ": " << run.err;
            } else {
                EXPECT_EQ(run.status, 2) << c.kind;
                EXPECT_NE(run.err.find("line too long"), std::string::npos) << c.kind << ": " << run.err;
            }
        }
    }
}

TEST_F(KestrumIniTest, UnreadableFilesAreReportedAndLeftAlone) {
    const std::string file = Sample();
    // Mode 0 takes the right to read from ordinary users, but root ignores the mode, which is why
    // the runs below drop root.
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"get", file, "video", "width"},
                                                 {"set", file, "video", "width", "1"},
                                                 {"remove", file, "video"},
                                                 {"sections", file}}) {
        const ToolRun run = RunTool(args, {.unprivileged = true});
        EXPECT_EQ(run.status, 2) << Describe(args);
        EXPECT_NE(run.err.find(file + ": Permission denied"), std::string::npos)
            << Describe(args) << ": " << run.err;
    }
    EXPECT_EQ(ReadFile(file), kSample);
}

TEST_F(KestrumIniTest, FailedWritesAreReportedAndLeaveTheFile) {
    const std::string locked_dir = dir_.Path("locked");
    ASSERT_EQ(mkdir(locked_dir.c_str(), 0777), 0);
    const std::string in_locked_dir = locked_dir + "/settings.ini";
    WriteFile(in_locked_dir, kSample);
    // The file stays writable for everyone and only its directory is locked, so a refusal can come
    // just from making the temporary file there. The directory is locked last, after the file has
    // been put in it.
    ASSERT_EQ(chmod(in_locked_dir.c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked_dir.c_str(), 0555), 0);
    const std::string read_only = Sample();
    ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
    const std::string big = dir_.Path("big.ini");
    // More than 4096 bytes, well past the limit of 1024 in the rows below, so the new copy cannot
    // be written whole.
    std::string padding = "[padding]\r\n";
    while (padding.size() < 4096) padding += "; a comment line that makes the file longer\r\n";
    WriteFile(big, kSample + padding);
    const std::string big_content = ReadFile(big);
    // Something that no write of the library left stands at the temporary
    // name: writes refuse to touch it.
    const std::string blocked = dir_.Path("blocked.ini");
    WriteFile(blocked, kSample);
    ASSERT_EQ(mkdir((blocked + "_tmp").c_str(), 0755), 0);

    // file is a reference to a path above, and args leave the path out: OnFile puts it after the
    // command. The options decide how the write is made to fail, by a lost right or a size limit;
    // with none set, the directory at the temporary name does it.
    const struct {
        const std::string &file;
        std::vector<std::string> args;
        RunOptions options;
        std::string message;
    } cases[] = {
        {in_locked_dir,
         {"set", "video", "width", "1"},
         {.unprivileged = true},
         "cannot create the temporary file in " + locked_dir + ": Permission denied"},
        {in_locked_dir,
         {"remove", "video", "width"},
         {.unprivileged = true},
         "cannot create the temporary file"},
        {read_only,
         {"set", "video", "width", "1"},
         {.unprivileged = true},
         read_only + ": Permission denied"},
        {read_only, {"remove", "audio"}, {.unprivileged = true}, read_only + ": Permission denied"},
        {big,
         {"set", "video", "width", "1"},
         {.file_size_limit = 1024},
         big + ": could not be written: " + strerror(EFBIG)},
        {big,
         {"remove", "video", "width"},
         {.file_size_limit = 1024},
         big + ": could not be written: " + strerror(EFBIG)},
        {blocked, {"set", "video", "width", "1"}, {}, blocked + "_tmp is in the way"},
        {blocked, {"remove", "audio"}, {}, blocked + "_tmp is in the way"},
    };
    for (const auto &c : cases) {
        const std::string before = ReadFile(c.file);
        const std::vector<std::string> args = OnFile(c.args, c.file);
        const ToolRun run = RunTool(args, c.options);
        EXPECT_EQ(run.status, 2) << Describe(args);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(args) << ": " << run.err;
        EXPECT_EQ(ReadFile(c.file), before) << Describe(args);
        // A failed write must clear its own temporary file away. The blocked rows are the reverse:
        // there the name must still exist, because the directory at it was not the tool's to
        // remove.
        EXPECT_EQ(FileExists(c.file + "_tmp"), c.file == blocked) << Describe(args);
    }
    EXPECT_EQ(ReadFile(big), big_content);
}

TEST_F(KestrumIniTest, AnotherUsersTemporaryFileHoldsEveryCallOff) {
    // A regular file of another user's at the temporary name may be that
    // user's unfinished write: reads do not trust the file, writes do not
    // touch either.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the temporary file to another user";
    const std::string file = Sample();
    const std::string temporary = file + "_tmp";
    WriteFile(temporary, "[video]\r\nwidth=1\r\n");
    ASSERT_EQ(chown(temporary.c_str(), kestrum_test::kUnprivilegedUid, kestrum_test::kUnprivilegedGid), 0);
    const std::string message = temporary + " is in the way: it may hold another user's unfinished write";
    // Reading commands are in the list too: they exit with 2 and print nothing while the foreign
    // file stands there, although the file itself is complete.
    for (const std::vector<std::string> &command : {std::vector<std::string>{"get", "video", "width"},
                                                    {"set", "video", "width", "1"},
                                                    {"remove", "video"},
                                                    {"sections"},
                                                    {"keys", "video"},
                                                    {"list"}}) {
        const std::vector<std::string> args = OnFile(command, file);
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 2) << Describe(args);
        EXPECT_EQ(run.err.rfind("kestrum-ini: " + message, 0), 0u) << Describe(args) << ": " << run.err;
        EXPECT_EQ(run.out, "") << Describe(args);
        EXPECT_EQ(ReadFile(file), kSample) << Describe(args);
        // Running as root, the tool could remove or overwrite the other user's file; it must do
        // neither.
        EXPECT_EQ(ReadFile(temporary), "[video]\r\nwidth=1\r\n") << Describe(args);
    }
}

// ---- What a call leaves ---------------------------------------------------

// Stands for the path of the case's file in arguments and messages.
const char kFile[] = "<file>";
// A case without a file.
const char kNoFile[] = "\x01no file";

// Puts path in place of each kFile. The search goes on after the inserted path, so a path that
// itself held the mark would not be replaced again and again. sizeof counts the closing zero,
// hence the minus 1.
std::string Substitute(std::string text, const std::string &path) {
    for (size_t at = 0; (at = text.find(kFile, at)) != std::string::npos; at += path.size())
        text.replace(at, sizeof kFile - 1, path);
    return text;
}

// Text without a line end comes back whole: find gives npos, and substr stops at the end. Empty
// text gives an empty line, which is what rows without a message expect.
std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// Each call as a user makes it, on a fresh file, and everything it leaves:
// its exit status, what it prints, what it says first on standard error,
// and the file's bytes.
TEST_F(KestrumIniTest, EachCallLeavesWhatItReports) {
    // Files with LF lines: a save leaves CR LF after copied stretches, so the expected bytes also
    // show where the edits were.
    const char repeated_key[] = "[a]\nk=1\n[a]\nk=3\n";
    const char later_key[] = "[a]\nj=1\n[a]\nk=3\n";
    std::string many_keys = "[a]\n";  // far more than a pipe holds at once
    // 40000 lines come to nearly 500000 bytes, while a Linux pipe usually holds 65536. The key
    // asked for is the last line, so it is found only if the tool goes on reading to the end.
    for (int i = 0; i < 40000; ++i) many_keys += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    many_keys += "last=1\n";
    // from and input have initializers, so rows that use no standard input end at after. kFile in
    // args and err is replaced by the real path before use, and kNoFile as before or after means
    // that no file exists at that moment.
    const struct {
        const char *what;
        std::string before;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // its first line, without the line end
        std::string after;
        Input from = Input::NOTHING;
        std::string input = "";
    } cases[] = {
        {"a key under two headers goes from both, and that is a success",
         repeated_key,
         {"remove", kFile, "a", "k"},
         0,
         "",
         "",
         "[a]\n\r\n[a]\n\r\n"},
        {"a key under the second header only is reached",
         later_key,
         {"remove", kFile, "a", "k"},
         0,
         "",
         "",
         "[a]\nj=1\n[a]\n\r\n"},
        {"a key under no header leaves the file alone",
         later_key,
         {"remove", kFile, "a", "x"},
         1,
         "",
         "kestrum-ini: <file>: no key 'x' in section [a]",
         later_key},
        {"every header of a repeated section goes",
         "[a]\nk=1\n[b]\nx=2\n[A]\nk=3\n",
         {"remove", kFile, "a"},
         0,
         "",
         "",
         "[b]\nx=2\n\r\n"},
        {"a missing section leaves the file alone",
         repeated_key,
         {"remove", kFile, "b"},
         1,
         "",
         "kestrum-ini: <file>: no section [b]",
         repeated_key},

        {"a byte order mark does not hide the first section from get",
         "\xEF\xBB\xBF[core]\r\nname=x\r\n",
         {"get", kFile, "core", "name"},
         0,
         "x\n",
         "",
         "\xEF\xBB\xBF[core]\r\nname=x\r\n"},
        {"nor from sections",
         "\xEF\xBB\xBF[core]\r\nname=x\r\n",
         {"sections", kFile},
         0,
         "core\n",
         "",
         "\xEF\xBB\xBF[core]\r\nname=x\r\n"},
        {"and set changes the key in place, the mark kept",
         "\xEF\xBB\xBF[core]\r\nname=x\r\n",
         {"set", kFile, "core", "name", "y"},
         0,
         "",
         "",
         "\xEF\xBB\xBF[core]\r\nname=y\r\n"},

        {"a default stands in for a missing key",
         kSample,
         {"get", "--default", "VALUE", kFile, "video", "mode"},
         0,
         "VALUE\n",
         "",
         kSample},
        {"and for a missing section",
         kSample,
         {"get", kFile, "network", "port", "--default=80"},
         0,
         "80\n",
         "",
         kSample},
        {"a default may be empty or start with '-'",
         kSample,
         {"get", "--default", "-x", kFile, "a", "b"},
         0,
         "-x\n",
         "",
         kSample},
        {"a key that is there is printed, not the default",
         kSample,
         {"get", "--default", "VALUE", kFile, "video", "width"},
         0,
         "640\n",
         "",
         kSample},
        {"with --int the default is an integer, printed signed",
         kSample,
         {"get", "--int", "--default", "4294967295", kFile, "video", "mode"},
         0,
         "-1\n",
         "",
         kSample},
        {"with --int a default that is not one is refused",
         kSample,
         {"get", "--int", "--default", "dark", kFile, "video", "mode"},
         2,
         "",
         "kestrum-ini: --default with --int takes a 32-bit integer: 'dark'",
         kSample},
        {"a value that is there but not an integer still fails",
         "[a]\nk=dark\n",
         {"get", "--int", "--default", "1", kFile, "a", "k"},
         2,
         "",
         "kestrum-ini: <file>: the value of 'k' in [a] is not an integer: 'dark'",
         "[a]\nk=dark\n"},
        {"a line that looks like the key is still named",
         "[a]\nk: 1\n",
         {"get", "--default", "0", kFile, "a", "k"},
         0,
         "0\n",
         "kestrum-ini: <file>:2: 'k: 1' is not a key line (no '=')",
         "[a]\nk: 1\n"},
        {"a file that is not there is no missing key",
         kNoFile,
         {"get", "--default", "0", kFile, "a", "k"},
         2,
         "",
         std::string("kestrum-ini: <file>: ") + strerror(ENOENT),
         kNoFile},

        {"get - reads a pipe",
         kNoFile,
         {"get", "-", "a", "k"},
         0,
         "1\n",
         "",
         kNoFile,
         Input::PIPE,
         repeated_key},
        {"and a redirected file",
         kNoFile,
         {"get", "-", "a", "k"},
         0,
         "1\n",
         "",
         kNoFile,
         Input::REDIRECT,
         repeated_key},
        {"a pipe larger than the pipe's buffer is read whole",
         kNoFile,
         {"get", "-", "a", "last"},
         0,
         "1\n",
         "",
         kNoFile,
         Input::PIPE,
         many_keys},
        {"set - prints the edited text and writes no file",
         kNoFile,
         {"set", "-", "a", "k", "v"},
         0,
         "[a]\n\r\nk=v\r\n[a]\nk=3\n\r\n",
         "",
         kNoFile,
         Input::PIPE,
         repeated_key},
        {"so does set - from a redirected file",
         kNoFile,
         {"set", "-", "a", "k", "v"},
         0,
         "[a]\n\r\nk=v\r\n[a]\nk=3\n\r\n",
         "",
         kNoFile,
         Input::REDIRECT,
         repeated_key},
        {"set - on nothing makes the section",
         kNoFile,
         {"set", "-", "a", "k", "v"},
         0,
         "[a]\r\nk=v\r\n",
         "",
         kNoFile,
         Input::PIPE,
         ""},
        {"remove - prints the text it leaves",
         kNoFile,
         {"remove", "-", "a", "k"},
         0,
         "[a]\n\r\n[a]\n\r\n",
         "",
         kNoFile,
         Input::PIPE,
         repeated_key},
        {"remove - that finds nothing prints the text as it was",
         kNoFile,
         {"remove", "-", "a", "x"},
         1,
         repeated_key,
         "kestrum-ini: standard input: no key 'x' in section [a]",
         kNoFile,
         Input::PIPE,
         repeated_key},
        {"a refused set - prints nothing",
         kNoFile,
         {"set", "-", "a", "k", "v\n"},
         2,
         "",
         "kestrum-ini: value with a line break refused",
         kNoFile,
         Input::PIPE,
         repeated_key},
        {"list - lists the input",
         kNoFile,
         {"list", "-"},
         0,
         "[a]\nk=1\n[a]\nk=3\n",
         "",
         kNoFile,
         Input::REDIRECT,
         repeated_key},
        {"lines of standard input are named as such",
         kNoFile,
         {"sections", "-"},
         2,
         "",
         "kestrum-ini: standard input:1: key line before the first section header, which a document cannot "
         "hold",
         kNoFile,
         Input::PIPE,
         "k=1\n[a]\n"},
        {"get --json prints a JSON string",
         kSample,
         {"get", "--json", kFile, "video", "Width"},
         0,
         "\"640\"\n",
         "",
         kSample},
        {"with --int a JSON number",
         kSample,
         {"get", "--json", "--int", kFile, "video", "depth"},
         0,
         "-1\n",
         "",
         kSample},
        {"a default is printed as JSON too",
         kSample,
         {"get", "--json", "--default", "a \"b\"", kFile, "x", "y"},
         0,
         "\"a \\\"b\\\"\"\n",
         "",
         kSample},
        {"a missing key prints no JSON",
         kSample,
         {"get", "--json", kFile, "video", "mode"},
         1,
         "",
         "kestrum-ini: <file>: no key 'mode' in section [video]",
         kSample},
        {"sections --json prints an array of strings",
         kSample,
         {"sections", "--json", kFile},
         0,
         "[\n  \"video\",\n  \"audio\"\n]\n",
         "",
         kSample},
        {"an empty array when there are none",
         "; nothing\n",
         {"sections", "--json", kFile},
         0,
         "[]\n",
         "",
         "; nothing\n"},
        {"keys --json prints the keys of every header of the section",
         kMixed,
         {"keys", "--json", kFile, "window"},
         0,
         "[\n  \"width\",\n  \"title\",\n  \"height\",\n  \"width\"\n]\n",
         "",
         kMixed},
        {"keys --json of a missing section prints nothing",
         kSample,
         {"keys", "--json", kFile, "network"},
         1,
         "",
         "kestrum-ini: <file>: no section [network]",
         kSample},
        {"list --json prints one object a key in file order, and one for a header without keys",
         "k=0\n[a]\nx=\"q\" \\ \x01\n[empty]\n[A]\nx=\xc3\xa9\xf0\x9f\x98\x80\n[end]\n",
         {"list", "--json", kFile},
         0,
         "[\n"
         "  {\"section\": null, \"key\": \"k\", \"value\": \"0\"},\n"
         "  {\"section\": \"a\", \"key\": \"x\", \"value\": \"\\\"q\\\" \\\\ \\u0001\"},\n"
         "  {\"section\": \"empty\", \"key\": null, \"value\": null},\n"
         "  {\"section\": \"A\", \"key\": \"x\", \"value\": \"\xc3\xa9\xf0\x9f\x98\x80\"},\n"
         "  {\"section\": \"end\", \"key\": null, \"value\": null}\n"
         "]\n",
         "kestrum-ini: <file>:1: key line before the first section header: in no section",
         "k=0\n[a]\nx=\"q\" \\ \x01\n[empty]\n[A]\nx=\xc3\xa9\xf0\x9f\x98\x80\n[end]\n"},
        {"list --json refuses text that is not UTF-8, and prints nothing",
         "[a]\nx=1\ny=\xff\n",
         {"list", "--json", kFile},
         2,
         "",
         "kestrum-ini: <file>:3: the value is not UTF-8 text, which --json cannot carry",
         "[a]\nx=1\ny=\xff\n"},
        {"--json applies to reading commands only",
         kSample,
         {"set", "--json", kFile, "a", "k", "v"},
         2,
         "",
         "kestrum-ini: --json does not apply to set",
         kSample},

        {"a pipe through /dev/stdin is no file, and - is named instead",
         kNoFile,
         {"get", "/dev/stdin", "a", "k"},
         2,
         "",
         "kestrum-ini: /dev/stdin: not a regular file (FILE '-' reads standard input)",
         kNoFile,
         Input::PIPE,
         repeated_key},
    };
    // The tool runs in the test's directory, where "-" must never appear,
    // and keeps its copies of standard input under tmpdir, which it must
    // leave empty.
    const std::string file = dir_.Path("call.ini");
    const std::string tmpdir = dir_.Path("tmp");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    for (const auto &c : cases) {
        // Removes what the row before left; kNoFile rows then start without a file, and the others
        // write their own bytes.
        unlink(file.c_str());
        if (c.before != kNoFile) WriteFile(file, c.before);
        std::vector<std::string> args;
        for (const std::string &arg : c.args) args.push_back(Substitute(arg, file));
        RunOptions options;
        options.input_from = c.from;
        options.input = c.input;
        // With the test's directory as working directory, a tool that took - for a file name would
        // create it where the check below looks.
        options.directory = dir_.path();
        options.tmpdir = tmpdir;
        const ToolRun run = RunTool(args, options);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        // Only the first line is compared: usage errors go on with the usage text, and other calls
        // may name more than one line of the file.
        EXPECT_EQ(FirstLine(run.err), Substitute(c.err, file)) << c.what;
        if (c.after == kNoFile)
            EXPECT_FALSE(FileExists(file)) << c.what;
        else
            EXPECT_EQ(ReadFile(file), c.after) << c.what;
        EXPECT_FALSE(FileExists(dir_.Path("-"))) << c.what;
        // rmdir works on an empty directory only, so a leftover copy makes it fail. It serves as
        // the check and clears the way for the next row, for which the directory is made again. If
        // something is left, that mkdir fails too and ends the test.
        EXPECT_EQ(rmdir(tmpdir.c_str()), 0) << c.what << ": something was left in " << tmpdir;
        ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    }
}

// ---- The manual page ------------------------------------------------------

// The page's source with roff's escapes for '-', quotes, '\' and blanks
// and its font changes undone, so that names can be found in it.
std::string PageText(std::string page) {
    const struct {
        const char *escape;
        const char *text;
    } escapes[] = {{"\\-", "-"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\ ", " "},
                   {"\\fB", ""}, {"\\fI", ""},    {"\\fR", ""},  {"\\fP", ""}};
    // Each escape is replaced over the whole page before the next one is looked for. \fB\-\-int\fR
    // becomes \fB--int\fR after the first pass, and --int once the font changes are gone.
    for (const auto &e : escapes) {
        const std::string escape = e.escape;
        // Moves on by the length of the replacement: a backslash put in for \e is not searched
        // again in this pass, and after an empty replacement the search goes on at the same place,
        // where the next escape may begin.
        for (size_t at = 0; (at = page.find(escape, at)) != std::string::npos; at += strlen(e.text))
            page.replace(at, escape.size(), e.text);
    }
    return page;
}

// The commands and options that --help names: the term at the start of
// each line indented by two blanks ("  get    print ...", "  --help, -h
// print ..."), in pieces separated by ", " and blanks, placeholders left
// out; of a piece such as "--default=VALUE", the part up to its '='.
std::vector<std::string> HelpTerms(const std::string &help) {
    std::vector<std::string> terms;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // A third blank means the line continues a description, and shorter lines hold no term;
        // both are left out.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        // The term ends at the next two blanks: "  get    print" has them at 5, so 5 - 2 = 3
        // characters give get. Without them find returns npos, and substr takes the rest of the
        // line.
        const std::string term = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream pieces(term);
        bool first = true;
        for (std::string piece; pieces >> piece; first = false) {
            if (!piece.empty() && piece.back() == ',') piece.pop_back();
            // Takes --, a dash with a lower case letter such as -h, and two dashes with one such
            // as --int. A single - is no option, as it stands for standard input.
            const bool option = piece == "--" || (piece.size() > 1 && piece[0] == '-' && islower(piece[1])) ||
                                (piece.size() > 2 && piece.compare(0, 2, "--") == 0 && islower(piece[2]));
            // A command can only be the first piece and must be lower case letters throughout, so
            // VALUE and similar placeholders are not taken for one.
            const bool command = first && !piece.empty() && islower(piece[0]) &&
                                 piece.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
            // With its = at 9, --default=VALUE is cut to 10 characters, --default=. Without one,
            // npos plus 0 keeps the whole piece.
            if (option)
                terms.push_back(piece.substr(0, piece.find('=') + (piece.find('=') != std::string::npos)));
            if (command) terms.push_back(piece);
            // A placeholder such as VALUE may follow a term, but a line that
            // starts with anything else is prose.
            if (first && !option && !command) break;
        }
    }
    return terms;
}

// Whether word stands in text with no letter, digit, '-' or '=' joined to
// either end of it.
bool HasWord(const std::string &text, const std::string &word) {
    // isalnum is undefined for most negative values, and char may be signed, so bytes above 127
    // are converted first.
    const auto joins = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '='; };
    // Goes on one byte after a failed match, not after the whole word, so an overlapping place is
    // tried too. word must not be empty; the terms from HelpTerms never are.
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; ++at) {
        const bool open_before = at == 0 || !joins(text[at - 1]);
        const size_t end = at + word.size();
        // A word that ends in = is followed by its value, so anything may come after it. Since =
        // counts as joined otherwise, --default is not found in --default=VALUE and must stand
        // alone somewhere in the page.
        const bool open_after = end == text.size() || word.back() == '=' || !joins(text[end]);
        if (open_before && open_after) return true;
    }
    return false;
}

TEST_F(KestrumIniTest, TheManualPageIsInstalledAndNamesWhatHelpNames) {
    // The page is installed below the test's own directory, so the run does not touch what is
    // installed on the machine.
    const std::string prefix = dir_.Path("prefix");
    RunOptions host;
    host.host = true;
    // The component restricts the install to what is assigned to kestrum-ini. Its output is kept
    // for the failure message.
    const ToolRun install =
        RunProgram(KESTRUM_CMAKE_COMMAND,
                   {"--install", KESTRUM_BUILD_DIR, "--prefix", prefix, "--component", "kestrum-ini"}, host);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string page_path = prefix + "/" + KESTRUM_MAN_DIR + "/man1/kestrum-ini.1";
    ASSERT_TRUE(FileExists(page_path)) << install.out;
    // Undoes the escapes first: in the source an option may be written \-\-int, which a search for
    // --int would not find.
    const std::string page = PageText(ReadFile(page_path));
    EXPECT_NE(page.find(".TH KESTRUM-INI 1"), std::string::npos);

    const ToolRun help = RunTool({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> terms = HelpTerms(help.out);
    // The reading of --help finds what it must, or the check below means
    // nothing.
    for (const char *expected : {"get", "set", "remove", "sections", "keys", "list", "--int", "--default",
                                 "--default=", "--json", "--help", "-h", "--version", "--"})
        EXPECT_NE(std::find(terms.begin(), terms.end(), expected), terms.end()) << expected << " in --help";
    // Goes by what --help really prints, so a command or option added there is looked for in the
    // page without a change to this test.
    for (const std::string &term : terms)
        EXPECT_TRUE(HasWord(page, term)) << term << " is not in the manual page";
}

}  // namespace
