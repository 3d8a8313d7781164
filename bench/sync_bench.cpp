// Event hand-offs against the platform in one run: two threads bounce a
// token back and forth through a pair of auto-reset events, once with
// kestrum's events and once with the same flag, mutex and condition
// variable written directly over pthreads. The figure is round trips per
// second.
#include <benchmark/benchmark.h>
#include <kestrum.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "comparison.h"

namespace {

// kestrum's event.
class KestrumEvent {
public:
    KestrumEvent() : event_(MEventCreate()) {}
    ~KestrumEvent() { MEventDestroy(event_); }
    KestrumEvent(const KestrumEvent &) = delete;
    KestrumEvent &operator=(const KestrumEvent &) = delete;

    void Signal() { MEventSignal(event_); }
    void Wait() { MEventWait(event_, MEVENT_INFINITE); }

private:
    MEvent *event_;
};

// The same auto-reset event written directly over pthreads.
class PthreadEvent {
public:
    PthreadEvent() {
        pthread_mutex_init(&mutex_, nullptr);
        pthread_cond_init(&condition_, nullptr);
    }
    ~PthreadEvent() {
        pthread_cond_destroy(&condition_);
        pthread_mutex_destroy(&mutex_);
    }
    PthreadEvent(const PthreadEvent &) = delete;
    PthreadEvent &operator=(const PthreadEvent &) = delete;

    void Signal() {
        pthread_mutex_lock(&mutex_);
        set_ = true;
        pthread_cond_signal(&condition_);
        pthread_mutex_unlock(&mutex_);
    }
    void Wait() {
        pthread_mutex_lock(&mutex_);
        while (!set_) pthread_cond_wait(&condition_, &mutex_);
        set_ = false;
        pthread_mutex_unlock(&mutex_);
    }

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    bool set_ = false;
};

// The benchmark thread pings, a partner thread answers every ping with a
// pong until it finds the stop flag raised after a ping.
template <typename Event>
void BM_PingPong(benchmark::State &state) {
    Event ping, pong;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.Wait();
            if (stop.load(std::memory_order_acquire)) return;
            pong.Signal();
        }
    });
    for (auto _ : state) {
        ping.Signal();
        pong.Wait();
    }
    stop.store(true, std::memory_order_release);
    ping.Signal();
    partner.join();
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_TEMPLATE(BM_PingPong, KestrumEvent)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PingPong, PthreadEvent)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    return kestrum_bench::RunAndCompare(
        argc, argv,
        {
            {"event ping-pong, vs a pthread condition variable", "BM_PingPong<KestrumEvent>/real_time",
             "BM_PingPong<PthreadEvent>/real_time", "pthreads", true},
        });
}
