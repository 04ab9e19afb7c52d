// One regular file on several threads: the parts, the jobs that take them,
// and the turns in which their rows are written.

#include "jobs/jobs.h"

#include "assertions.h"
#include "filter.h"
#include "io/output.h"
#include "io/retry.h"
#include "jobs/cpu_quota.h"
#include "walk/piece_reader.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

struct part_turn;

namespace {

// A part's end is the first newline at or past its last byte, where the
// next part's first line starts, or no_newline when the file ends first.
// The part's reader finds it, and a part in which no line starts has the
// end of the part before it: the same line runs on through both.
constexpr unsigned long long no_newline = ULLONG_MAX;
enum class end_state : unsigned char { unknown, found, the_part_before };
struct part_end {
    unsigned long long part; // the part it is of: a slot is reused job_count parts on
    end_state state;
    unsigned long long newline; // found: the position of the end
};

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
    // C++ library at run time, which weighs on a run on a small file.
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
    // Under the lock: what is known of the ends of the parts not yet
    // finished, each in ends[part % job_count] (no more parts than jobs are
    // unfinished at once), and the end of the last finished part; the jobs
    // that wait for an end to be found wait on end_found.
    part_end ends[jobs_max];
    unsigned long long end_before_turn;
    pthread_cond_t end_found;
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

// Passes the turn on to the next part: the end of the part that had it is
// then the end before the turn.
void pass_turn(part_turn* turn) {
    jobs_shared* const all = turn->all;
    pthread_mutex_lock(&all->lock);
    const part_end& end = all->ends[turn->part % all->job_count];
    if (end.part == turn->part && end.state == end_state::found) {
        all->end_before_turn = end.newline;
    }
    all->turn = turn->part + 1;
    wake_turn(all);
    pthread_cond_broadcast(&all->end_found);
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
    pthread_cond_broadcast(&all->end_found);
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
// with pread(2) into `scratch`; a read is tried again as the reader tries
// its own.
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
        } while (count < 0 && ready_to_retry(fd, POLLIN));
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

// Records what is now known of the part's end, and wakes the jobs that wait
// for an end.
void set_end(jobs_shared* all, unsigned long long part, end_state state,
             unsigned long long newline) {
    pthread_mutex_lock(&all->lock);
    all->ends[part % all->job_count] = {part, state, newline};
    pthread_cond_broadcast(&all->end_found);
    pthread_mutex_unlock(&all->lock);
}

// The end of the part before a part, as far as it is known: found; not yet
// (unknown); not yet, but the part before holds no line start, so that the
// same line runs on into this one (in_a_line); or the run has stopped.
enum class lookup { found, unknown, in_a_line, stopped };
struct end_before {
    lookup kind;
    unsigned long long newline;
};

// Under the lock, for a part not yet finished.
end_before look_up_end_before(const jobs_shared* all, unsigned long long part) {
    if (all->stopped) {
        return {lookup::stopped, 0};
    }
    for (unsigned long long before = part - 1;; --before) {
        if (before < all->turn) {
            return {lookup::found, all->end_before_turn};
        }
        const part_end& end = all->ends[before % all->job_count];
        if (end.part != before || end.state == end_state::unknown) {
            return {before + 1 == part ? lookup::unknown : lookup::in_a_line, 0};
        }
        if (end.state == end_state::found) {
            return {lookup::found, end.newline};
        }
    }
}

// The end before the part, waited for while the part lies in a line that
// an earlier part's reader is reading: it finds the end without a search.
end_before wait_for_end_before(jobs_shared* all, unsigned long long part) {
    pthread_mutex_lock(&all->lock);
    end_before before = look_up_end_before(all, part);
    while (before.kind == lookup::in_a_line) {
        pthread_cond_wait(&all->end_found, &all->lock);
        before = look_up_end_before(all, part);
    }
    pthread_mutex_unlock(&all->lock);
    return before;
}

// Where a part's first line starts; its end is its reader's to find
// (piece_reader_open_part), so that a line that runs on past the part is
// read once, by the part in which it starts.  empty: no line starts in the
// part, a read error came first, or the run has stopped.
struct part_start {
    bool empty;
    unsigned long long start;
    int read_errno;
};

// The part's start after `newline`, the end before it: empty unless that is before `limit`.
part_start start_after(unsigned long long newline, unsigned long long limit) {
    if (newline < limit) {
        return {false, newline + 1, 0};
    }
    return {true, 0, 0};
}

// The part's first line starts after the end of the part before it, when
// that comes before the part's last byte.  Until that end is known, a
// search for it goes a block at a time, and stops when it becomes known.
part_start start_of(jobs_shared* all, unsigned long long part, char* scratch,
                    std::size_t scratch_bytes) {
    if (part == 0) {
        return {false, all->input_start, 0};
    }
    const unsigned long long size = all->part_size;
    const unsigned long long nominal = all->input_start + part * size;
    // A line that starts in [nominal, nominal + size) has its newline
    // before it in [nominal - 1, limit).
    const unsigned long long limit = nominal + size - 1;
    for (unsigned long long at = nominal - 1;;) {
        const end_before before = wait_for_end_before(all, part);
        if (before.kind == lookup::found) {
            return start_after(before.newline, limit);
        }
        if (before.kind == lookup::stopped || at >= limit) {
            return {true, 0, 0};
        }
        const unsigned long long block_end =
            limit - at < scratch_bytes ? limit : at + scratch_bytes;
        const newline_search block =
            find_newline(all->input_fd, scratch, scratch_bytes, at, block_end);
        if (block.found) {
            return {false, block.position + 1, 0};
        }
        if (block.read_errno != 0 || block.position < block_end) {
            return {true, 0, block.read_errno}; // failed, or the file ended
        }
        at = block_end;
    }
}

// Where the part's reader looks for the newline that ends it: before the
// next part's first byte; ULLONG_MAX for the last part, which reads on to
// the end of the file.
unsigned long long end_from(const jobs_shared* all, unsigned long long part) {
    if (part + 1 >= all->part_count) {
        return ULLONG_MAX;
    }
    return all->input_start + (part + 1) * static_cast<unsigned long long>(all->part_size) - 1;
}

// A job: the reader and the rows of the part it is on.
struct job {
    part_turn turn;
    output_buffer out;
    piece_reader reader;
};

// The end of the part its reader read: the last byte read, or no_newline if the file ended.
unsigned long long end_read(const piece_reader* reader) {
    return reader->part_ended ? static_cast<unsigned long long>(reader->file_offset) - 1
                              : no_newline;
}

// The part's rows, written in its turn; a read error taken there.
void filter_part(job* work, unsigned long long part) {
    jobs_shared* const all = work->turn.all;
    work->turn.part = part;
    work->turn.has_turn = false;
    work->turn.held_bytes = 0;
    output_buffer_open(&work->out, all->output_fd);
    work->out.turn = &work->turn;
    // The reader's buffer is free until it opens.
    const part_start start = start_of(all, part, work->reader.buffer, sizeof work->reader.buffer);
    int read_errno = start.read_errno;
    if (start.empty) {
        if (read_errno == 0) {
            set_end(all, part, end_state::the_part_before, 0);
        }
    } else {
        piece_reader_open_part(&work->reader, all->input_fd, read_block_max_bytes,
                               static_cast<long long>(start.start), end_from(all, part));
        filter_records(all->kernel, &work->reader, &work->out);
        read_errno = work->reader.read_errno;
        if (read_errno == 0 && work->out.write_errno == 0) {
            set_end(all, part, end_state::found, end_read(&work->reader));
        }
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
    if (!start.empty) {
        // The input's offset follows the rows written, as one run's reads
        // move it, so that a look at the descriptor shows the progress.  It
        // is only shown: a failure changes nothing the run does.
        static_cast<void>(
            lseek(all->input_fd, static_cast<off_t>(work->reader.file_offset), SEEK_SET));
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

// Frees the jobs, then the shared lock and condition.
void free_jobs(jobs_shared* all, job* const* work, unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
        free_job(work[k]);
    }
    pthread_cond_destroy(&all->end_found);
    pthread_mutex_destroy(&all->lock);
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
    const unsigned quota = cgroup_cpu_quota();
    if (quota != 0 && static_cast<long>(quota) < count) {
        count = static_cast<long>(quota);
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
    all.end_before_turn = no_newline;
    pthread_cond_init(&all.end_found, nullptr);

    // Each job's memory, as much of it as can be had, and no more jobs than
    // parts.
    const unsigned wanted = all.part_count < jobs ? static_cast<unsigned>(all.part_count) : jobs;
    job* work[jobs_max];
    unsigned count = 0;
    while (count < wanted && count < jobs_max) {
        job* const made = make_job(&all);
        if (made == nullptr) {
            break;
        }
        all.jobs[count] = &made->turn;
        work[count++] = made;
    }
    all.job_count = count;
    if (count == 0 || (count < 2 && wanted >= 2)) {
        free_jobs(&all, work, count);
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
    free_jobs(&all, work, count);
    return {true, all.read_errno, all.write_errno};
}
