// A write of a file killed at the moment its new text starts going over the
// file: the temporary file is complete and marked, the file holds part of
// the new text over the old. That is the state that the next call on the
// file must either finish or refuse, and never read as it is.
#pragma once

#include <functional>
#include <string>

namespace kestrum_test {

// Runs write, a write of file through the library, in a child killed at the
// first pwrite or copy_file_range into file, after half of its bytes. The
// moment is found by running write once before, uninterrupted, with its calls
// recorded (support/io_faults.h); file's bytes are put back after that run.
// file must exist; temporary is where its temporary file is expected, which
// that run must leave empty. Returns "" when the child was killed there, else
// what went otherwise.
std::string KillWriteInCopyBack(const std::string &file, const std::string &temporary,
                                const std::function<void()> &write);

}  // namespace kestrum_test
