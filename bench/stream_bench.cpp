// Streams against the C library in one run: sequential 4 KiB pieces written
// and read back through a growable memory stream, open_memstream (read back
// through fmemopen) and a plain memcpy into one preallocated buffer; and
// through a file stream against fwrite and fread. Throughput is bytes moved
// (written, plus read when reading back) per second.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comparison.h"

namespace {

// Each benchmark moves the same 4 KiB piece over and over until the requested total is reached,
// optionally reads it back, and hands the byte count to a shared reporting helper. Opening and
// closing the streams happens inside the timed loop, so every iteration starts from a new stream,
// while the pieces and the memcpy target are built before it. The file benchmarks work in a
// scratch directory that outlives the loop. At the end the main function pairs results by
// benchmark name, so its strings depend on how the benchmarks are registered.
constexpr int64_t kPiece = 4096;
constexpr int64_t kMiB = 1024 * 1024;

// Calls step(offset) for every piece of a run of total bytes.
template <typename Step>
void InPieces(int64_t total, Step step) {
    // Every step covers a full piece, so total should be a multiple of kPiece: 1 MiB gives 256
    // steps, the last at offset 1044480. A remainder would still move a whole piece.
    for (int64_t done = 0; done < total; done += kPiece) step(done);
}

std::vector<char> Piece() {
    std::vector<char> piece(kPiece);
    // 131 is odd, so the low byte takes all 256 values before it repeats: 0, 131, 6 (262 - 256),
    // and so on.
    for (int64_t i = 0; i < kPiece; ++i) piece[static_cast<size_t>(i)] = static_cast<char>(i * 131);
    return piece;
}

void Report(benchmark::State &state, int64_t total, bool read_back) {
    // With read_back each iteration counts twice: 10 iterations of 1 MiB report 20 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total * (read_back ? 2 : 1));
}

// range(0): bytes to move; range(1): 1 to read them back as well.
void BM_GrowableStream(benchmark::State &state) {
    const int64_t total = state.range(0);
    const bool read_back = state.range(1) != 0;
    std::vector<char> piece = Piece(), back(kPiece);
    for (auto _ : state) {
        // Starting from an empty stream in each iteration keeps the cost of growing inside the
        // measurement.
        MStream *stream = MStreamOpenFromMemoryBlock(nullptr, 0);
        InPieces(total, [&](int64_t) { MStreamWrite(stream, piece.data(), kPiece); });
        if (read_back) {
            // The same stream serves both directions, so it has to go back to the start before
            // reading.
            MStreamSeek(stream, STREAM_SEEK_BEGIN, 0);
            InPieces(total, [&](int64_t) { MStreamRead(stream, back.data(), kPiece); });
            benchmark::DoNotOptimize(back.data());
        }
        MStreamClose(stream);
    }
    Report(state, total, read_back);
}

void BM_OpenMemstream(benchmark::State &state) {
    const int64_t total = state.range(0);
    const bool read_back = state.range(1) != 0;
    std::vector<char> piece = Piece(), back(kPiece);
    for (auto _ : state) {
        char *data = nullptr;
        size_t length = 0;
        FILE *stream = open_memstream(&data, &length);
        InPieces(total, [&](int64_t) { fwrite(piece.data(), 1, kPiece, stream); });
        // open_memstream guarantees data and length only after a flush or close, so this must come
        // before fmemopen and free use them.
        fclose(stream);
        if (read_back) {
            FILE *reader = fmemopen(data, length, "r");
            InPieces(total, [&](int64_t) { fread(back.data(), 1, kPiece, reader); });
            benchmark::DoNotOptimize(back.data());
            fclose(reader);
        }
        // The buffer belongs to the caller once the stream is closed, and the reader over it is
        // closed by now.
        free(data);
    }
    Report(state, total, read_back);
}

// The bound: copying into memory that is already allocated and touched.
void BM_Memcpy(benchmark::State &state) {
    const int64_t total = state.range(0);
    const bool read_back = state.range(1) != 0;
    // Filling buffer with 1 writes to its pages here, so first-touch page faults stay out of the
    // timed loop.
    std::vector<char> piece = Piece(), back(kPiece), buffer(static_cast<size_t>(total), 1);
    for (auto _ : state) {
        InPieces(total, [&](int64_t done) { memcpy(buffer.data() + done, piece.data(), kPiece); });
        benchmark::ClobberMemory();
        if (read_back) {
            InPieces(total, [&](int64_t done) {
                memcpy(back.data(), buffer.data() + done, kPiece);
                // Inside the loop because each copy overwrites back; after the loop, only the last
                // copy would have to be kept by the compiler.
                benchmark::DoNotOptimize(back.data());
            });
        }
    }
    Report(state, total, read_back);
}

// A scratch file in the temporary directory, removed with its directory.
class ScratchFile {
public:
    ScratchFile() {
        const char *base = getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the directory would land in the file system
        // root.
        dir_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestrum-bench-XXXXXX";
        // mkdtemp replaces the X's in place, so dir_ then holds the real name and path_ has to be
        // built afterwards. An empty dir_ is what ok() reports as failure.
        if (mkdtemp(dir_.data()) == nullptr) dir_.clear();
        path_ = dir_ + "/data";
    }
    ~ScratchFile() {
        // The file goes first, since rmdir removes only empty directories.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char *path() const { return path_.c_str(); }
    bool ok() const { return !dir_.empty(); }

private:
    std::string dir_;
    std::string path_;
};

void BM_FileStream(benchmark::State &state) {
    const int64_t total = state.range(0);
    std::vector<char> piece = Piece(), back(kPiece);
    ScratchFile file;
    // Returning here skips both the timed loop and the report.
    if (!file.ok()) return state.SkipWithError("no temporary directory");
    for (auto _ : state) {
        MStream *out = MStreamFileCreateS(file.path());
        InPieces(total, [&](int64_t) { MStreamWrite(out, piece.data(), kPiece); });
        // Closed before the file is opened again, so that the reader finds the complete contents.
        MStreamClose(out);
        MStream *in = MStreamOpenFromFileS(file.path(), STREAM_MODE_READ);
        InPieces(total, [&](int64_t) { MStreamRead(in, back.data(), kPiece); });
        benchmark::DoNotOptimize(back.data());
        MStreamClose(in);
    }
    Report(state, total, true);
}

void BM_Stdio(benchmark::State &state) {
    const int64_t total = state.range(0);
    std::vector<char> piece = Piece(), back(kPiece);
    ScratchFile file;
    if (!file.ok()) return state.SkipWithError("no temporary directory");
    for (auto _ : state) {
        FILE *out = fopen(file.path(), "wb");
        InPieces(total, [&](int64_t) { fwrite(piece.data(), 1, kPiece, out); });
        // fclose writes out what stdio still buffers; the next iteration's "wb" truncates the file
        // again.
        fclose(out);
        FILE *in = fopen(file.path(), "rb");
        InPieces(total, [&](int64_t) { fread(back.data(), 1, kPiece, in); });
        benchmark::DoNotOptimize(back.data());
        fclose(in);
    }
    Report(state, total, true);
}

void MemorySizes(benchmark::internal::Benchmark *bench) {
    // These names become part of the benchmark's name, as in BM_Memcpy/bytes:1048576/read_back:0,
    // which the table in main spells out.
    bench->ArgNames({"bytes", "read_back"});
    for (int64_t read_back : {0, 1})
        for (int64_t size : {kMiB, 64 * kMiB}) bench->Args({size, read_back});
}

}  // namespace

BENCHMARK(BM_GrowableStream)->Apply(MemorySizes);
BENCHMARK(BM_OpenMemstream)->Apply(MemorySizes);
BENCHMARK(BM_Memcpy)->Apply(MemorySizes);
// Wall-clock time also counts waiting for I/O, which CPU time would miss. It adds /real_time to
// the name, and without ArgNames the size stands bare: 16 * 1048576 gives
// BM_FileStream/16777216/real_time.
BENCHMARK(BM_FileStream)->Arg(16 * kMiB)->UseRealTime();
BENCHMARK(BM_Stdio)->Arg(16 * kMiB)->UseRealTime();

int main(int argc, char **argv) {
    // Changing a size, an argument name or UseRealTime above means changing the matching strings
    // here too.
    return kestrum_bench::RunAndCompare(
        argc, argv,
        {
            {"write 1 MiB, vs open_memstream", "BM_GrowableStream/bytes:1048576/read_back:0",
             "BM_OpenMemstream/bytes:1048576/read_back:0", "open_memstream", true},
            {"write 64 MiB, vs open_memstream", "BM_GrowableStream/bytes:67108864/read_back:0",
             "BM_OpenMemstream/bytes:67108864/read_back:0", "open_memstream", true},
            {"write and read 1 MiB, vs open_memstream", "BM_GrowableStream/bytes:1048576/read_back:1",
             "BM_OpenMemstream/bytes:1048576/read_back:1", "open_memstream", true},
            {"write and read 64 MiB, vs open_memstream", "BM_GrowableStream/bytes:67108864/read_back:1",
             "BM_OpenMemstream/bytes:67108864/read_back:1", "open_memstream", true},
            {"write 1 MiB, vs memcpy into one buffer", "BM_GrowableStream/bytes:1048576/read_back:0",
             "BM_Memcpy/bytes:1048576/read_back:0", "memcpy", true},
            {"write 64 MiB, vs memcpy into one buffer", "BM_GrowableStream/bytes:67108864/read_back:0",
             "BM_Memcpy/bytes:67108864/read_back:0", "memcpy", true},
            {"file stream, 16 MiB written and read, vs fwrite/fread", "BM_FileStream/16777216/real_time",
             "BM_Stdio/16777216/real_time", "stdio", true},
        });
}
