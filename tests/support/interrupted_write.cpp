/*
 * Runs the same write in two forked children: the first, recorded, finds the position among the
 * counted I/O calls at which bytes first go into the file, and the second is killed in that call.
 * The position carries over only if write makes the same calls both times, so the old text is put
 * back in between.
 */
#include "support/interrupted_write.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "support/child.h"
#include "support/io_faults.h"
#include "support/temp_dir.h"

namespace kestrum_test {

namespace {

// The place in the record (from 1) of the first call writing bytes into the
// file; 0 when there is none.
long FirstCopyOntoFile(const std::vector<IoEvent> &events) {
    for (size_t i = 0; i < events.size(); ++i) {
        const IoEvent &event = events[i];
        if (event.target == IoTarget::kFile &&
            (event.call == IoCall::kPwrite || event.call == IoCall::kCopyFileRange))
            return static_cast<long>(i) + 1;
    }
    return 0;
}

}  // namespace

std::string KillWriteInCopyBack(const std::string &file, const std::string &temporary,
                                const std::function<void()> &write) {
    const std::string old_text = ReadFile(file);
    // The record stays in the child's own memory, so the position travels back as text: "7" for
    // the seventh call, a message that starts with no digit otherwise.
    const ChildResult recorded = RunInChild([&] {
        StartIoRecord(file, temporary);
        write();
        const std::vector<IoEvent> events = StopIoRecord();
        const long nth = FirstCopyOntoFile(events);
        return nth > 0 ? std::to_string(nth) : "no copy onto the file among:\n" + Describe(events);
    });
    if (!recorded.end.Succeeded()) return "the uninterrupted write " + recorded.end.Describe();
    if (recorded.text.empty() || recorded.text[0] < '1' || recorded.text[0] > '9') return recorded.text;
    if (FileExists(temporary)) return "the uninterrupted write left " + temporary;
    WriteFile(file, old_text);
    const long nth = std::stol(recorded.text);

    // Arming inside the child leaves the parent's countdown untouched.
    Child child([&] {
        CrashAtNthIoCall(nth);
        write();
        return 0;
    });
    const ChildEnd end = child.Wait();
    if (end.signal != SIGKILL)
        return "the write was not killed in I/O call " + recorded.text + ": " + end.Describe();
    return "";
}

}  // namespace kestrum_test
