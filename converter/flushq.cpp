#include "flushq.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "state.h"

namespace {

enum class Kind : uint8_t { Flush, Write, Check };

struct Job {
    FILE* file;
    const char* name;  // Write: null when its result is not looked at
    uint64_t end;      // Write: where its bytes end in the run's byte count
    uint32_t len;
    Kind kind;
};

// Out of Cvt: a thread and atomics cannot be reset by its memset. Only the
// main thread writes jobs, bytes, made, handed and told; only the writer done,
// written, failed and failed_name. Each side's counters have a cache line
// of their own, as the other side reads them while it works.
struct Queue {
    Job jobs[FLUSHQ_JOBS];
    alignas(64) std::atomic<uint32_t> handed{0};  // the jobs the writer may run
    uint32_t made = 0;                            // jobs written, handed or not yet
    uint64_t bytes_in = 0;                        // the end of the last bytes written
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<uint64_t> written{0};  // the end of the last bytes written
    std::atomic<bool> failed{false};
    // Each side sleeps on its bell, rung by the other only when it says it
    // sleeps: a hand-off to a writer that is spinning costs no system call.
    alignas(64) std::atomic<bool> stop{false};
    std::atomic<uint32_t> writer_bell{0};
    std::atomic<bool> writer_asleep{false};
    alignas(64) std::atomic<uint32_t> main_bell{0};
    std::atomic<bool> main_asleep{false};
    alignas(64) bool told = false;
    bool no_writer = false;  // none could be started: the output stays the caller's
    char failed_name[160] = {};
    std::thread writer;
    // The bytes of the writes handed, a ring: each write's bytes lie in one
    // piece, the end of the ring left unused where they would not fit.
    alignas(64) char bytes[FLUSHQ_BYTES];
};

Queue Q;

// Jobs made that go to the writer at once; fewer wait for Flushq_hand_all.
constexpr uint32_t HAND_AT = 16;

// Bytes that a write hands over at most; a larger one waits and is made at once.
constexpr size_t MOST_HANDED = FLUSHQ_BYTES / 4;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// A job takes a few microseconds and the next comes within tens: a spin of
// this long mostly spares both sides a sleep and its wake-up.
constexpr std::chrono::microseconds WRITER_SPIN{50};
constexpr std::chrono::microseconds MAIN_SPIN{200};

// Spins, pausing between looks, while ready() is false for about most;
// false when it still is.
template <class Ready>
bool spin(Ready ready, std::chrono::microseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        cpu_pause();
        if (i % 32 == 0 && std::chrono::steady_clock::now() > until) return false;
    }
}

// Waits while ready() is false: a spin, then sleeps on the bell until the
// other side rings it.
template <class Ready>
void wait_for(Ready ready, std::chrono::microseconds most, std::atomic<uint32_t>& bell,
              std::atomic<bool>& asleep) {
    if (spin(ready, most)) return;
    for (;;) {
        const uint32_t rung = bell.load();
        asleep.store(true);
        if (ready()) break;
        bell.wait(rung);
    }
    asleep.store(false);
}

void ring(std::atomic<uint32_t>& bell, const std::atomic<bool>& asleep) {
    if (!asleep.load()) return;
    bell.fetch_add(1);
    bell.notify_one();
}

// What the main thread would have done at once; false for a failure.
bool run(const Job& job) {
    switch (job.kind) {
    case Kind::Flush: return flush_file(job.file);
    case Kind::Write: {
        const char* at = Q.bytes + (job.end - job.len) % FLUSHQ_BYTES;
        return std::fwrite(at, 1, job.len, job.file) == job.len || !job.name;
    }
    case Kind::Check: return !std::ferror(job.file);
    }
    return true;
}

void serve() {
    uint32_t next = 0;
    auto ready = [&next] { return Q.stop.load() || Q.handed.load() != next; };
    for (;;) {
        wait_for(ready, WRITER_SPIN, Q.writer_bell, Q.writer_asleep);
        if (Q.stop.load()) return;
        const Job job = Q.jobs[next % FLUSHQ_JOBS];
        if (Kv_options.Writer_job) Kv_options.Writer_job();
        if (!run(job)) {
            // The run ends at this failure: no later job runs.
            std::snprintf(Q.failed_name, sizeof Q.failed_name, "%s", job.name ? job.name : "");
            Q.failed.store(true);
            ring(Q.main_bell, Q.main_asleep);
            break;
        }
        if (job.kind == Kind::Write) Q.written.store(job.end);
        Q.done.store(++next);
        ring(Q.main_bell, Q.main_asleep);
    }
    wait_for([] { return Q.stop.load(); }, WRITER_SPIN, Q.writer_bell, Q.writer_asleep);
}

// A job that failed is never done: jobs stay pending until the run ends.
bool pending() { return Q.done.load() != Q.made; }

// The jobs made go to the writer: a few at a time, each a store the writer
// sees, which costs the two sides a cache line each.
void hand_made() {
    if (Q.handed.load(std::memory_order_relaxed) == Q.made) return;
    Q.handed.store(Q.made);
    ring(Q.writer_bell, Q.writer_asleep);
}

void main_wait(auto ready) {
    hand_made();
    wait_for(ready, MAIN_SPIN, Q.main_bell, Q.main_asleep);
}

bool settled() { return Q.failed.load() || !pending(); }

bool start() {
    if (Q.writer.joinable()) return true;
    if (Q.no_writer) return false;
    try {
        Q.writer = std::thread(serve);
    } catch (const std::system_error&) {
        Q.no_writer = true;
        return false;
    }
    return true;
}

// Hands the job, with its bytes for a write, once there is room; nothing
// after a failure.
void push(Job job, const void* bytes) {
    const uint32_t n = Q.made;
    auto room = [n] { return Q.failed.load() || n - Q.done.load() < FLUSHQ_JOBS; };
    if (!room()) main_wait(room);
    if (job.kind == Kind::Write) {
        uint64_t at = Q.bytes_in;
        const size_t off = at % FLUSHQ_BYTES;
        if (off + job.len > FLUSHQ_BYTES) at += FLUSHQ_BYTES - off;
        job.end = at + job.len;
        auto free = [end = job.end] { return Q.failed.load() || end - Q.written.load() <= FLUSHQ_BYTES; };
        if (!free()) main_wait(free);
        if (Q.failed.load()) return;
        std::memcpy(Q.bytes + at % FLUSHQ_BYTES, bytes, job.len);
        Q.bytes_in = job.end;
    }
    if (Q.failed.load()) return;  // the next settle ends the run
    Q.jobs[n % FLUSHQ_JOBS] = job;
    Q.made = n + 1;
    if (Q.made - Q.handed.load(std::memory_order_relaxed) >= HAND_AT) hand_made();
}

}  // namespace

bool flush_file(FILE* file) { return !file || (std::fflush(file) == 0 && !std::ferror(file)); }

bool Flushq_hand(FILE* file, const char* name) {
    if (!file) return true;
    if (!Kv_options.Flush_writer || !start()) return false;
    push(Job{file, name, 0, 0, Kind::Flush}, nullptr);
    return true;
}

bool Flushq_write(FILE* file, const void* bytes, size_t n, const char* name) {
    if (pending()) {
        if (n <= MOST_HANDED) {
            push(Job{file, name, 0, uint32_t(n), Kind::Write}, bytes);
            return true;
        }
        if (!Flushq_wait()) return true;
    }
    return std::fwrite(bytes, 1, n, file) == n;
}

bool Flushq_check(FILE* file, const char* name) {
    if (!pending()) return !std::ferror(file);
    push(Job{file, name, 0, 0, Kind::Check}, nullptr);
    return true;
}

bool Flushq_failed() { return Q.failed.load(std::memory_order_relaxed); }

void Flushq_hand_all() { hand_made(); }

bool Flushq_wait() {
    if (!settled()) main_wait(settled);
    return !Q.failed.load();
}

const char* Flushq_settle() {
    if (Flushq_wait() || Q.told) return nullptr;
    Q.told = true;
    return Q.failed_name;
}

void Flushq_stop() {
    if (Q.writer.joinable()) {
        Flushq_wait();
        Q.stop.store(true);
        Q.writer_bell.fetch_add(1);
        Q.writer_bell.notify_one();
        Q.writer.join();
    }
    Q.handed.store(0);
    Q.made = 0;
    Q.done.store(0);
    Q.bytes_in = 0;
    Q.written.store(0);
    Q.failed.store(false);
    Q.stop.store(false);
    Q.told = false;
    Q.no_writer = false;
    Q.failed_name[0] = '\0';
}
