/*
 * Runs test code under restrictions and starts programs. RunAsUnprivileged leaves forking and
 * reaping to Child and reduces the child's end to one int. FileSizeLimit changes settings of the
 * whole process, so its scope affects every thread.
 */
#include "support/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>

#include "support/child.h"

namespace kestrum_test {

int RunAsUnprivileged(const std::function<int()> &body) {
    Child child(body, ChildOptions{true});
    const ChildEnd end = child.Wait();
    return end.exited && end.code != kCannotDropRoot ? end.code : -1;
}

void ExecProgram(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> words;
    std::istringstream launcher(KESTRUM_TEST_LAUNCHER);
    // Splitting at whitespace lets the launcher bring its own arguments; if it holds no words,
    // argv[0] is program.
    for (std::string word; launcher >> word;) words.push_back(word);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into words, so words must not change from here on.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
}

FileSizeLimit::FileSizeLimit(off_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    saved_soft_ = limit.rlim_cur;
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // privileges.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_soft_);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, saved_handler_);
}

}  // namespace kestrum_test
