// One regular file on several threads: the parts, the jobs that take them,
// and the turns in which their rows are written.

#include "jobs.h"

#include "assertions.h"
#include "filter.h"
#include "output.h"
#include "piece_reader.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

struct part_turn;

namespace {

// What every job shares.
struct jobs_shared {
    kernel_id kernel;
    int input_fd;
    unsigned long long input_start; // the file's offset where the input begins
    int output_fd;
    std::size_t part_size;
    // Parts are counted as offsets are, in 64 bits: a file of small parts
    // has more of them than a 32-bit size_t holds.
    unsigned long long part_count;             // the last part reads on to the end of the file
    std::atomic<unsigned long long> next_part; // the next part a job takes
    std::atomic<bool> stopping;                // `stopped`, for a look without the lock
    part_turn* jobs[jobs_max];                 // to wake the job whose turn comes
    unsigned job_count;
    // The POSIX lock and conditions, which std::mutex and
    // std::condition_variable wrap: those would make the program load the
    // C++ library at run time, which doubles the time a run on a small file
    // takes.
    pthread_mutex_t lock;
    // Under the lock: the part whose rows go out now, the first not yet
    // finished; whether a failure has been taken, after which no rows go out
    // and no part is taken; and that failure.  Only the job that has the
    // turn moves it on or takes a failure, so the failure taken is the first
    // in input order.
    unsigned long long turn;
    bool stopped;
    int read_errno;
    int write_errno;
};

} // namespace

// The turn of the part a job is on, and the rows it holds until then.
struct part_turn {
    jobs_shared* all;
    unsigned long long part;
    bool has_turn; // the part's turn has come: its rows go out at once
    char* held;    // job_rows_bytes; the rows [held, held + held_bytes) wait
    std::size_t held_bytes;
    // Under the shared lock: whether the job waits for its turn, on `come`.
    bool waiting;
    pthread_cond_t come;
};

namespace {

// Wakes the job that waits for the part whose turn it is, or every waiting
// job once the run has stopped; under the lock.
void wake_turn(jobs_shared* all) {
    for (unsigned k = 0; k < all->job_count; ++k) {
        part_turn* const turn = all->jobs[k];
        if (turn->waiting && (all->stopped || turn->part == all->turn)) {
            pthread_cond_signal(&turn->come);
        }
    }
}

// Passes the turn on to the next part.
void pass_turn(part_turn* turn) {
    jobs_shared* const all = turn->all;
    pthread_mutex_lock(&all->lock);
    all->turn = turn->part + 1;
    wake_turn(all);
    pthread_mutex_unlock(&all->lock);
}

// Marks the run failed, by a read or a write, in the failing part's turn.
void take_failure(jobs_shared* all, int read_errno, int write_errno) {
    pthread_mutex_lock(&all->lock);
    all->stopped = true;
    all->read_errno = read_errno;
    all->write_errno = write_errno;
    all->stopping.store(true, std::memory_order_relaxed);
    wake_turn(all);
    pthread_mutex_unlock(&all->lock);
}

// Waits until the part's turn has come; false when a failure came first,
// after which its rows never go out.
bool wait_for_turn(part_turn* turn) {
    jobs_shared* const all = turn->all;
    pthread_mutex_lock(&all->lock);
    turn->waiting = true;
    while (all->turn != turn->part && !all->stopped) {
        pthread_cond_wait(&turn->come, &all->lock);
    }
    turn->waiting = false;
    turn->has_turn = !all->stopped;
    pthread_mutex_unlock(&all->lock);
    return turn->has_turn;
}

// Leaves the buffer with no room, as a failed write does, so that the
// filter stops.
bool refuse_rows(output_buffer* out, int error) {
    out->write_errno = error;
    out->used = output_buffer_bytes;
    return false;
}

// Writes the held rows and the buffer's, in the part's turn.
bool write_in_turn(part_turn* turn, output_buffer* out) {
    iovec parts[] = {{turn->held, turn->held_bytes}, {out->data, out->used}};
    if (!write_all_parts(out->fd, parts, 2)) {
        const int error = errno;
        take_failure(turn->all, 0, error);
        return refuse_rows(out, error);
    }
    turn->held_bytes = 0;
    out->used = 0;
    return true;
}

} // namespace

bool output_flush_in_turn(output_buffer* out) {
    part_turn* const turn = out->turn;
    if (out->write_errno != 0) {
        return false;
    }
    if (!turn->has_turn && out->used <= job_rows_bytes - turn->held_bytes) {
        std::memcpy(turn->held + turn->held_bytes, out->data, out->used);
        turn->held_bytes += out->used;
        out->used = 0;
        return true;
    }
    if (!turn->has_turn && !wait_for_turn(turn)) {
        return refuse_rows(out, ECANCELED);
    }
    return write_in_turn(turn, out);
}

namespace {

// Where the first newline at or after `from` and before `limit` is, read
// with pread(2) into `scratch`.
struct newline_search {
    bool found;
    unsigned long long position; // of the newline; else where the search stopped
    int read_errno;              // 0, or the error that stopped it at `position`
};

newline_search find_newline(int fd, char* scratch, std::size_t scratch_bytes,
                            unsigned long long from, unsigned long long limit) {
    unsigned long long at = from;
    while (at < limit) {
        const std::size_t wanted =
            limit - at < scratch_bytes ? static_cast<std::size_t>(limit - at) : scratch_bytes;
        ssize_t count = 0;
        do {
            count = pread(fd, scratch, wanted, static_cast<off_t>(at));
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            return {false, at, count < 0 ? errno : 0};
        }
        const auto bytes = static_cast<std::size_t>(count);
        if (const void* newline = std::memchr(scratch, '\n', bytes)) {
            return {true,
                    at + static_cast<std::size_t>(static_cast<const char*>(newline) - scratch), 0};
        }
        at += bytes;
    }
    return {false, at, 0};
}

// The bytes of one part: [start, start + bytes), bytes ULLONG_MAX for "to
// the end of the file"; a read error before the first of them, or at their
// end.
struct part_bounds {
    bool empty;
    unsigned long long start;
    unsigned long long bytes;
    int error_before;
    int error_after;
};

part_bounds bounds_of(const jobs_shared* all, unsigned long long part, char* scratch,
                      std::size_t scratch_bytes) {
    const unsigned long long size = all->part_size;
    const unsigned long long nominal = all->input_start + part * size;
    part_bounds bounds{false, all->input_start, ULLONG_MAX, 0, 0};
    if (part > 0) {
        // A line that starts in [nominal, nominal + size) has its newline
        // before it in [nominal - 1, nominal + size - 1).
        const newline_search first =
            find_newline(all->input_fd, scratch, scratch_bytes, nominal - 1, nominal + size - 1);
        if (!first.found) {
            bounds.empty = true;
            bounds.error_before = first.read_errno;
            return bounds;
        }
        bounds.start = first.position + 1;
    }
    if (part + 1 < all->part_count) {
        const newline_search last =
            find_newline(all->input_fd, scratch, scratch_bytes, nominal + size - 1, ULLONG_MAX);
        if (last.found) {
            bounds.bytes = last.position + 1 - bounds.start;
        } else if (last.read_errno != 0) {
            bounds.bytes = last.position - bounds.start;
            bounds.error_after = last.read_errno;
        }
    }
    return bounds;
}

// A job: the reader and the rows of the part it is on.
struct job {
    part_turn turn;
    output_buffer out;
    piece_reader reader;
};

// The part's rows, written in its turn; a read error taken there.
void filter_part(job* work, unsigned long long part) {
    jobs_shared* const all = work->turn.all;
    work->turn.part = part;
    work->turn.has_turn = false;
    work->turn.held_bytes = 0;
    output_buffer_open(&work->out, all->output_fd);
    work->out.turn = &work->turn;
    // The reader's buffer is free until it opens.
    const part_bounds bounds =
        bounds_of(all, part, work->reader.buffer, sizeof work->reader.buffer);
    int read_errno = bounds.error_before;
    if (!bounds.empty) {
        piece_reader_open_part(&work->reader, all->input_fd, read_block_max_bytes,
                               static_cast<long long>(bounds.start), bounds.bytes,
                               bounds.error_after);
        filter_records(all->kernel, &work->reader, &work->out);
        read_errno = work->reader.read_errno;
    }
    if (work->out.write_errno != 0) {
        return; // refused or failed: the failure is taken
    }
    if (!work->turn.has_turn && !wait_for_turn(&work->turn)) {
        return;
    }
    if (!write_in_turn(&work->turn, &work->out)) {
        return;
    }
    if (read_errno != 0) {
        take_failure(all, read_errno, 0);
        return;
    }
    pass_turn(&work->turn);
}

void run_job(job* work) {
    jobs_shared* const all = work->turn.all;
    while (!all->stopping.load(std::memory_order_relaxed)) {
        const unsigned long long part = all->next_part.fetch_add(1, std::memory_order_relaxed);
        if (part >= all->part_count) {
            return;
        }
        filter_part(work, part);
    }
}

void* job_thread(void* work) {
    run_job(static_cast<job*>(work));
    return nullptr;
}

// A job's memory from the C library, so that the program needs nothing of
// the C++ one's at run time; nullptr when it cannot be had.
job* make_job(jobs_shared* all) {
    constexpr std::size_t alignment = alignof(job);
    constexpr std::size_t bytes = (sizeof(job) + alignment - 1) / alignment * alignment;
    auto* const made = static_cast<job*>(std::aligned_alloc(alignment, bytes));
    auto* const held = static_cast<char*>(std::malloc(job_rows_bytes));
    if (made == nullptr || held == nullptr) {
        std::free(made);
        std::free(held);
        return nullptr;
    }
    made->turn.all = all;
    made->turn.part = 0;
    made->turn.has_turn = false;
    made->turn.held = held;
    made->turn.held_bytes = 0;
    made->turn.waiting = false;
    pthread_cond_init(&made->turn.come, nullptr);
    return made;
}

void free_job(job* work) {
    pthread_cond_destroy(&work->turn.come);
    std::free(work->turn.held);
    std::free(work);
}

} // namespace

unsigned jobs_for_every_cpu() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    long count = 0;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        count = CPU_COUNT(&cpus);
    } else {
        count = sysconf(_SC_NPROCESSORS_ONLN); // more CPUs than the set holds
    }
    if (count < 1) {
        return 1;
    }
    return count < long{jobs_every_cpu_max} ? static_cast<unsigned>(count) : jobs_every_cpu_max;
}

jobs_outcome filter_in_parts(kernel_id kernel, int input_fd, unsigned long long input_start,
                             unsigned long long input_bytes, int output_fd, unsigned jobs,
                             std::size_t part_size) {
    CONNFILTER_ASSERT(jobs >= 2 && part_size >= 1);
    jobs_shared all{};
    all.kernel = kernel;
    all.input_fd = input_fd;
    all.input_start = input_start;
    all.output_fd = output_fd;
    all.part_size = part_size;
    all.part_count = input_bytes / part_size + 1;
    all.next_part.store(0);
    all.stopping.store(false);
    pthread_mutex_init(&all.lock, nullptr);
    all.turn = 0;
    all.stopped = false;
    all.read_errno = 0;
    all.write_errno = 0;

    // Each job's memory, as much of it as can be had.
    job* work[jobs_max];
    unsigned count = 0;
    while (count < jobs && count < jobs_max) {
        job* const made = make_job(&all);
        if (made == nullptr) {
            break;
        }
        all.jobs[count] = &made->turn;
        work[count++] = made;
    }
    all.job_count = count;
    if (count < 2) {
        for (unsigned k = 0; k < count; ++k) {
            free_job(work[k]);
        }
        pthread_mutex_destroy(&all.lock);
        return {false, 0, 0};
    }
    // This thread is the first job; a thread that cannot be started is a
    // job fewer.
    pthread_t threads[jobs_max];
    unsigned started = 0;
    while (started + 1 < count &&
           pthread_create(&threads[started], nullptr, job_thread, work[started + 1]) == 0) {
        ++started;
    }
    run_job(work[0]);
    for (unsigned k = 0; k < started; ++k) {
        pthread_join(threads[k], nullptr);
    }
    for (unsigned k = 0; k < count; ++k) {
        free_job(work[k]);
    }
    pthread_mutex_destroy(&all.lock);
    return {true, all.read_errno, all.write_errno};
}
