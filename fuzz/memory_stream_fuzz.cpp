// A memory stream driven by the input against a model: a byte string with a
// position and a length. Fixed streams sit over an exactly-sized heap
// buffer; growable ones cross their chunk boundaries with long reads and
// writes. Every write, read, seek from each origin, tell, size and set-size
// must give what the model gives: seeks clamp into the data, set-size only
// truncates and keeps the position, reads of a fixed stream run to the end
// of its buffer, those of a growable one to the end of its data.
#include <kestrum.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t kChunkSize = 16384;

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "memory stream property broken: %s\n", what);
    abort();
}

// FUZZ_TRACE=1 prints every call, to follow a failing input.
const bool kTrace = getenv("FUZZ_TRACE") != nullptr;

void Trace(const char *call, int64_t a, int64_t b, int64_t result) {
    if (kTrace) {
        fprintf(stderr, "%s(%lld, %lld) = %lld\n", call, static_cast<long long>(a), static_cast<long long>(b),
                static_cast<long long>(result));
    }
}

void Check(bool condition, const char *what) {
    if (!condition) {
        Fail(what);
    }
}

struct Model {
    bool fixed;
    int64_t capacity;            // fixed: the buffer's size
    std::vector<uint8_t> bytes;  // every byte ever written (and a fixed buffer's bytes)
    int64_t length;
    int64_t position;
};

// The target clamped into the data, computed without overflow: a seek by
// an extreme offset from the end or the current position lands at an end.
int64_t Clamp(int64_t base, int64_t offset, int64_t length) {
    __int128 target = static_cast<__int128>(base) + offset;
    return target < 0 ? 0 : (target > length ? length : static_cast<int64_t>(target));
}

// Counts and offsets: mostly small, sometimes across chunk boundaries,
// sometimes absurd.
int64_t PickCount(FuzzedDataProvider &input) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return input.ConsumeIntegralInRange<int64_t>(-3, 0);
        case 1:
            return input.ConsumeIntegralInRange<int64_t>(kChunkSize - 4, kChunkSize + 4);
        case 2:
            return input.ConsumeIntegralInRange<int64_t>(1, 3 * kChunkSize);
        default:
            return input.ConsumeIntegralInRange<int64_t>(1, 300);
    }
}

int64_t PickOffset(FuzzedDataProvider &input, const Model &model) {
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return input.ConsumeIntegralInRange<int64_t>(-model.length - 10, model.length + 10);
        case 1:
            return input.PickValueInArray<int64_t>(
                {0, -1, 1, kChunkSize, -kChunkSize, model.length, -model.length});
        case 2:
            // Far outside the data, but not so far that adding the length or
            // the position overflows.
            return input.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 60), int64_t{1} << 60);
        default:
            return input.ConsumeIntegralInRange<int64_t>(-300, 300);
    }
}

class Driver {
public:
    Driver(MStream *stream, Model &model, FuzzedDataProvider &input)
        : stream_(stream), model_(model), input_(input) {}

    void Run() {
        while (input_.remaining_bytes() > 0) {
            switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
                case 0:
                case 1:
                    Write();
                    break;
                case 2:
                    Read();
                    break;
                case 3:
                    Seek();
                    break;
                case 4:
                    SetSize();
                    break;
                default:
                    Check(MStreamFlush(stream_) == 1, "flushing a memory stream is not 1");
                    break;
            }
            CheckPosition();
        }
    }

private:
    void CheckPosition() {
        bool direct = input_.ConsumeBool();
        Check((direct ? AMStreamMemTell(stream_) : MStreamTell(stream_)) == model_.position,
              "wrong position");
        Check((direct ? AMStreamMemGetSize(stream_) : MStreamGetSize(stream_)) == model_.length,
              "wrong size");
        Check(MStreamTell(stream_) == model_.position, "getting the size moved the position");
    }

    void Write() {
        int64_t count = PickCount(input_);
        uint8_t seed = input_.ConsumeIntegral<uint8_t>();
        std::vector<uint8_t> source(count > 0 ? static_cast<size_t>(count) : 0);
        for (size_t i = 0; i < source.size(); i++) {
            source[i] = static_cast<uint8_t>(seed + i * 13);
        }
        int64_t expected = count <= 0 ? 0 : count;
        if (model_.fixed && expected > model_.capacity - model_.position) {
            expected = model_.capacity - model_.position;
        }
        bool direct = input_.ConsumeBool();
        int64_t written = direct ? AMStreamMemWrite(stream_, source.data(), count)
                                 : MStreamWrite(stream_, source.data(), count);
        Trace("write", model_.position, count, written);
        Check(written == expected, "a write wrote another count than expected");
        if (count <= 0) {
            return;
        }
        if (written > 0) {
            size_t end = static_cast<size_t>(model_.position + written);
            if (model_.bytes.size() < end) {
                model_.bytes.resize(end);
            }
            memcpy(model_.bytes.data() + model_.position, source.data(), static_cast<size_t>(written));
            model_.position += written;
        }
        // Even a write that found no room makes a position left beyond a
        // truncated length part of the data again.
        if (model_.position > model_.length) {
            model_.length = model_.position;
        }
    }

    void Read() {
        int64_t count = PickCount(input_);
        int64_t limit = model_.fixed ? model_.capacity : model_.length;
        int64_t expected = count <= 0 ? 0 : count;
        if (expected > limit - model_.position) {
            expected = limit - model_.position > 0 ? limit - model_.position : 0;
        }
        // The destination holds exactly the count asked for.
        size_t room = count > 0 ? static_cast<size_t>(count) : 0;
        uint8_t *destination = static_cast<uint8_t *>(malloc(room));
        bool direct = input_.ConsumeBool();
        int64_t read =
            direct ? AMStreamMemRead(stream_, destination, count) : MStreamRead(stream_, destination, count);
        Trace("read", model_.position, count, read);
        Check(read == expected, "a read returned another count than expected");
        if (read > 0) {
            Check(memcmp(destination, model_.bytes.data() + model_.position, static_cast<size_t>(read)) == 0,
                  "a read returned other bytes than were written");
            model_.position += read;
        }
        free(destination);
    }

    void Seek() {
        int16_t origin = input_.ConsumeBool()
                             ? input_.ConsumeIntegral<int16_t>()
                             : static_cast<int16_t>(input_.ConsumeIntegralInRange<int>(0, 2));
        int64_t offset = PickOffset(input_, model_);
        bool direct = input_.ConsumeBool();
        int64_t result =
            direct ? AMStreamMemSeek(stream_, origin, offset) : MStreamSeek(stream_, origin, offset);
        Trace(origin == STREAM_SEEK_END       ? "seek-end"
              : origin == STREAM_SEEK_CURRENT ? "seek-current"
                                              : "seek",
              origin, offset, result);
        int64_t base;
        switch (origin) {
            case STREAM_SEEK_BEGIN:
                base = 0;
                break;
            case STREAM_SEEK_END:
                base = model_.length;
                break;
            case STREAM_SEEK_CURRENT:
                base = model_.position;
                break;
            default:
                Check(result != 0, "a seek with an unknown origin succeeded");
                if (direct) {
                    Check(result == 1, "AMStreamMemSeek with an unknown origin is not 1");
                }
                return;
        }
        Check(result == 0, "a seek failed");
        model_.position = Clamp(base, offset, model_.length);
    }

    void SetSize() {
        int64_t size = input_.ConsumeBool() ? PickOffset(input_, model_) : input_.ConsumeIntegral<int64_t>();
        if (size < model_.length) {
            model_.length = size < 0 ? 0 : size;
        }
        int64_t result = MStreamSetSize(stream_, size);
        Trace("set-size", model_.length, size, result);
        Check(result == model_.length, "set-size returned another size");
    }

    MStream *stream_;
    Model &model_;
    FuzzedDataProvider &input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    Model model{};
    uint8_t *buffer = nullptr;
    MStream *stream;
    if (input.ConsumeBool()) {
        model.fixed = true;
        model.capacity = input.ConsumeIntegralInRange<int64_t>(0, 600);
        buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(model.capacity)));
        model.bytes.resize(static_cast<size_t>(model.capacity));
        for (size_t i = 0; i < model.bytes.size(); i++) {
            model.bytes[i] = buffer[i] = static_cast<uint8_t>(i * 31 + 5);
        }
        model.length = model.capacity;
        stream = MStreamOpenFromMemoryBlock(buffer, model.capacity);
    } else {
        int64_t first_chunk = input.PickValueInArray<int64_t>(
            {-5, 0, 1, 2, 7, 100, 4096, kChunkSize - 1, kChunkSize, kChunkSize + 1, 20000});
        stream = MStreamOpenFromMemoryBlock(nullptr, first_chunk);
        Trace("open-growable", first_chunk, 0, 0);
    }
    Check(stream != nullptr, "opening a memory stream failed");
    Driver(stream, model, input).Run();
    Check(MStreamClose(stream) == 1, "closing a memory stream is not 1");
    if (buffer != nullptr) {
        // The caller's buffer keeps what was written into it.
        Check(model.bytes.empty() || memcmp(buffer, model.bytes.data(), model.bytes.size()) == 0,
              "the fixed buffer lost written bytes");
        free(buffer);
    }
    return 0;
}
