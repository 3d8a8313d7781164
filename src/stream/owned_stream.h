// A stream owned by one scope, for the library's own work on files.
#pragma once

#include <kestrum.h>

namespace kestrum::stream {

// Closes the stream, if any, when the scope ends, unless Close came first.
class OwnedStream {
public:
    explicit OwnedStream(MStream *stream) : stream_(stream) {}
    ~OwnedStream() {
        if (stream_ != nullptr) MStreamClose(stream_);
    }
    OwnedStream(const OwnedStream &) = delete;
    OwnedStream &operator=(const OwnedStream &) = delete;

    MStream *get() const { return stream_; }

    // Closes now. False when there was no stream or its close failed, as a
    // file stream's does when its last buffered bytes cannot be written.
    bool Close() {
        MStream *stream = stream_;
        stream_ = nullptr;
        return MStreamClose(stream) == 1;
    }

private:
    MStream *stream_;
};

}  // namespace kestrum::stream
