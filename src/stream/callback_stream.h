// Streams whose operations are functions of a caller inside the library,
// for work that must see every byte a stream carries (hashing it, holding
// it back, comparing it with a file) while the code that reads or writes
// it only knows streams.
#pragma once

#include <kestrum.h>

namespace kestrum::stream {

// What a callback stream does; each function gets the stream's context.
// The results are those of the exported operations of the same names (a
// short count on failure, 0 from seek on success). A null function makes
// its operation fail: read and write return 0, seek -1, tell and size -1.
struct StreamCallbacks {
    int64_t (*read)(void *context, void *destination, int64_t count);
    int64_t (*write)(void *context, const void *source, int64_t count);
    int64_t (*seek)(void *context, int16_t origin, int64_t offset);
    int64_t (*tell)(void *context);
    int64_t (*size)(void *context);
};

// A stream over callbacks and context, both of which must outlive it;
// MStreamClose releases the record only. Null when there is no memory.
MStream *OpenCallbackStream(const StreamCallbacks *callbacks, void *context);

}  // namespace kestrum::stream
