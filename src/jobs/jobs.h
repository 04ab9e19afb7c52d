#pragma once

// One regular file on several threads (-j; jobs/, with the CPU quota that
// -j 0 counts in cpu_quota.h): the file is cut into parts at
// line starts, each thread takes the next part and runs the filter over it
// with a reader of its own, and the parts' rows are written in input order,
// so that the output is byte for byte one run's.
//
//   part k       the lines that start in [k * part_bytes, (k + 1) * part_bytes):
//                from the first line start at or after k * part_bytes up to
//                the first at or after (k + 1) * part_bytes, the last part up
//                to the end of the file.  Every piece is counted from the start
//                of its line, as one run counts it.  A part inside a long line
//                holds no line start and is empty.
//   turn         the part whose rows go out now: the first not yet finished.
//                A job holds its part's rows (job_rows_bytes of them) until
//                its turn, and writes at once while it has the turn.
//   failure      a read error in a part, or a failed write, is taken at the
//                part's turn: the rows of the parts before it, and of the
//                part itself up to a read error, are out, none after them,
//                and no job takes another part.  So the first failure in
//                input order is the one reported, as one run reports it.

#include "kernels/kernels.h"
#include "sizes.h"

#include <cstddef>

// The most rows a part of `part_size` bytes gives before its last piece:
// a row of densest_row.row_bytes for every densest_row.input_bytes of it,
// or part of them; and then one row of its last piece, which may reach
// past the part's end.  A line that runs on further gives more, and makes
// its job wait for its turn.
constexpr std::size_t part_rows_max_bytes(std::size_t part_size) {
    return (part_size + densest_row.input_bytes - 1) / densest_row.input_bytes *
               densest_row.row_bytes +
           row_max_bytes;
}

// The rows a job holds before its part's turn: a whole part's, so that no
// job of short lines waits for its turn before it has read its part.
constexpr std::size_t job_rows_bytes = part_rows_max_bytes(part_bytes);

// At most 4 MiB, so that a thread holds at most about 5 MiB: the build keeps
// the part within it (cmake/build_sizes.cmake), and its bound,
// CONNFILTER_PART_BYTES_MAX, is the longest part whose rows fit.
constexpr std::size_t job_rows_max_bytes = std::size_t{4} * 1024 * 1024;
static_assert(job_rows_bytes <= job_rows_max_bytes, "a part's rows fit in what a job holds");
#ifndef CONNFILTER_PART_BYTES_MAX
#error "CONNFILTER_PART_BYTES_MAX is defined by the build (CMakeLists.txt)"
#endif
static_assert(part_rows_max_bytes(CONNFILTER_PART_BYTES_MAX) <= job_rows_max_bytes &&
                  part_rows_max_bytes(CONNFILTER_PART_BYTES_MAX + 1) > job_rows_max_bytes,
              "the build bounds the part as the rows a job holds do");

// -j 0: the CPUs this process may run on (sched_getaffinity, so that
// taskset, cpusets and a batch system's allocation count), fewer where a
// cgroup's CPU quota gives less time (cpu_quota.h), at most
// jobs_every_cpu_max (sizes.h).
unsigned jobs_for_every_cpu();

struct jobs_outcome {
    bool ran;        // false: too few jobs could be had; nothing was read or written
    int read_errno;  // 0, or the read error that ended the rows
    int write_errno; // 0, or the write error that ended them
};

// Writes the rows of the regular file input_fd, from its offset input_start,
// where input_bytes were left when it was opened, to output_fd, in parts of
// `part_size` bytes, on up to `jobs` threads but no more than there are
// parts.  The calling thread is one of them; every other has ended when it
// returns.  Threads or memory that cannot be had only make the jobs fewer,
// down to two where there are two parts or more, else the run is left to
// one thread.  The input's offset follows the rows written: after each
// part's it is at that part's end.
jobs_outcome filter_in_parts(kernel_id kernel, int input_fd, unsigned long long input_start,
                             unsigned long long input_bytes, int output_fd, unsigned jobs,
                             std::size_t part_size);
