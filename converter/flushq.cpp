#include "flushq.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "state.h"

namespace {

struct Job {
    FILE* file;
    const char* name;
};

// Out of Cvt: a thread and atomics cannot be reset by its memset. Only the
// main thread writes jobs, handed and told; only the writer done, failed
// and failed_name.
struct Queue {
    Job jobs[FLUSHQ_JOBS];
    std::atomic<uint32_t> handed{0};
    std::atomic<uint32_t> done{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    // Each side sleeps on its bell, rung by the other only when it says it
    // sleeps: a hand-off to a writer that is spinning costs no system call.
    std::atomic<uint32_t> writer_bell{0};
    std::atomic<uint32_t> main_bell{0};
    std::atomic<bool> writer_asleep{false};
    std::atomic<bool> main_asleep{false};
    bool told = false;
    bool no_writer = false;  // none could be started: flushes stay the caller's
    char failed_name[160] = {};
    // Text of the main thread while flushes are pending (the console's
    // lines of data packets): put out once they are done, which it follows.
    FILE* later_file = nullptr;
    size_t later_len = 0;
    char later[4096];
    std::thread writer;
};

Queue Q;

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

void serve() {
    uint32_t next = 0;
    auto ready = [&next] { return Q.stop.load() || Q.handed.load() != next; };
    for (;;) {
        wait_for(ready, WRITER_SPIN, Q.writer_bell, Q.writer_asleep);
        if (Q.stop.load()) return;
        const Job job = Q.jobs[next % FLUSHQ_JOBS];
        if (!flush_file(job.file)) {
            // The run ends at this failure: no later job runs.
            std::snprintf(Q.failed_name, sizeof Q.failed_name, "%s", job.name ? job.name : "");
            Q.failed.store(true);
            ring(Q.main_bell, Q.main_asleep);
            break;
        }
        Q.done.store(++next);
        ring(Q.main_bell, Q.main_asleep);
    }
    wait_for([] { return Q.stop.load(); }, WRITER_SPIN, Q.writer_bell, Q.writer_asleep);
}

bool settled() { return Q.failed.load() || Q.done.load() == Q.handed.load(std::memory_order_relaxed); }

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

}  // namespace

bool flush_file(FILE* file) { return !file || (std::fflush(file) == 0 && !std::ferror(file)); }

bool Flushq_hand(FILE* file, const char* name) {
    if (!file) return true;
    if (!Kv_options.Flush_writer || !start()) return false;
    const uint32_t n = Q.handed.load(std::memory_order_relaxed);
    auto room = [n] { return Q.failed.load() || n - Q.done.load() < FLUSHQ_JOBS; };
    if (!room()) wait_for(room, MAIN_SPIN, Q.main_bell, Q.main_asleep);
    if (Q.failed.load()) return true;  // the next settle ends the run
    Q.jobs[n % FLUSHQ_JOBS] = Job{file, name};
    Q.handed.store(n + 1);
    ring(Q.writer_bell, Q.writer_asleep);
    return true;
}

bool Flushq_wait() {
    if (!settled()) wait_for(settled, MAIN_SPIN, Q.main_bell, Q.main_asleep);
    if (Q.failed.load()) {
        Q.later_len = 0;  // the run ends before it
        return false;
    }
    if (Q.later_len > 0) {
        std::fwrite(Q.later, 1, Q.later_len, Q.later_file);
        Q.later_len = 0;
    }
    return true;
}

bool Flushq_later(FILE* file, const void* bytes, size_t n) {
    if (settled()) return false;
    if ((Q.later_len > 0 && Q.later_file != file) || n > sizeof Q.later - Q.later_len) return false;
    std::memcpy(Q.later + Q.later_len, bytes, n);
    Q.later_len += n;
    Q.later_file = file;
    return true;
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
    Q.done.store(0);
    Q.failed.store(false);
    Q.stop.store(false);
    Q.told = false;
    Q.no_writer = false;
    Q.failed_name[0] = '\0';
    Q.later_len = 0;
}
