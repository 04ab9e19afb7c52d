// connfilter: writes the connection records of a text file, the lines that
// begin with "CONN", as rows of a plain text table.
//
// The pipeline, a folder of src/ for each role: the command line and what
// the user reads (cli/); the row buffer and the retries (io/); the reader
// that cuts the input into pieces and its walk (walk/); the record that
// each piece beginning with "CONN" becomes, and its row (record/); one file
// on several threads (jobs/); the byte primitives of each SIMD width
// (kernels/).  files.* opens the input and the output, and filter.* is the
// loop that joins the rest, once per kernel.

#include "cli/command_line.h"
#include "cli/messages.h"
#include "files.h"
#include "filter.h"
#include "io/output.h"
#include "jobs/jobs.h"
#include "kernels/kernels.h"
#include "walk/piece_reader.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large, so they live in static storage rather than on the stack.
piece_reader reader;
output_buffer output;

// The kernel the loop runs on: the fastest this CPU has, or, in a build
// restricted to one kernel (CONNFILTER_KERNEL), that one; kernel_id names
// no kernel that the build does not hold.
kernel_id chosen_kernel() {
#if defined(CONNFILTER_KERNEL)
    return kernel_id::CONNFILTER_KERNEL;
#else
    return best_kernel();
#endif
}

// The bytes of a regular file left to read from its offset, when they make
// two parts or more; 0 otherwise, and for any other kind of input, which is
// read by one thread.
struct input_span {
    unsigned long long start;
    unsigned long long bytes;
};
input_span parts_to_cut(int input_fd) {
    struct stat status {};
    if (fstat(input_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return {0, 0};
    }
    const off_t start = lseek(input_fd, 0, SEEK_CUR);
    if (start < 0 || start >= status.st_size ||
        static_cast<unsigned long long>(status.st_size - start) <= part_bytes) {
        return {0, 0};
    }
    return {static_cast<unsigned long long>(start),
            static_cast<unsigned long long>(status.st_size - start)};
}

// Runs the filter on several jobs when they are asked for and the input is
// a regular file of two parts or more; their write error is left in
// `output`, as one thread leaves its own.  False when one thread is to run
// it, before anything was read or written.
bool filter_on_jobs(kernel_id kernel, int input_fd, int output_fd, unsigned jobs, int* read_errno) {
    if (jobs == 1) {
        return false;
    }
    const input_span span = parts_to_cut(input_fd);
    if (span.bytes == 0) {
        return false;
    }
    const jobs_outcome outcome =
        filter_in_parts(kernel, input_fd, span.start, span.bytes, output_fd, jobs, part_bytes);
    if (!outcome.ran) {
        return false;
    }
    output_buffer_open(&output, output_fd);
    output.write_errno = outcome.write_errno;
    *read_errno = outcome.read_errno;
    return true;
}

int run(kernel_id kernel, const char* input_path, const char* output_path, unsigned jobs) {
    const int input_fd = open_input(input_path);
    if (input_fd < 0) {
        return exit_failure;
    }
    const int output_fd = open_output(output_path, input_fd);
    if (output_fd < 0) {
        return exit_failure;
    }
    int read_errno = 0;
    if (!filter_on_jobs(kernel, input_fd, output_fd, jobs, &read_errno)) {
        piece_reader_open(&reader, input_fd, read_block_max_bytes, walk_mode::skim);
        output_buffer_open(&output, output_fd);
        filter_records(kernel, &reader, &output); // a failed write stays in output.write_errno
        read_errno = reader.read_errno;
    }
    int status = EXIT_SUCCESS;
    if (read_errno != 0) {
        report_read_error(input_path, read_errno);
        status = exit_failure;
    }
    // After a failed write the buffered rows have nowhere to go (the close
    // fails at once); otherwise they are written out, also after a failed
    // read.
    if (!output_close(&output)) {
        report_write_error(output_path, output.write_errno);
        status = exit_failure;
    }
    close(input_fd);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (!reserve_standard_descriptors()) {
        return exit_failure;
    }
    const command_line command = parse_command_line(argc, argv);
    switch (command.kind) {
    case command_kind::run: {
        const kernel_id kernel = chosen_kernel();
        if (!kernel_runs_here(kernel)) {
            report_unavailable_kernel(kernel_name(kernel));
            return exit_failure;
        }
        const unsigned jobs = command.jobs == 0 ? jobs_for_every_cpu() : command.jobs;
        return run(kernel, command.input_path, command.output_path, jobs);
    }
    case command_kind::help:
        return print_help() ? EXIT_SUCCESS : exit_failure;
    case command_kind::version:
        return print_version(kernel_name(chosen_kernel())) ? EXIT_SUCCESS : exit_failure;
    case command_kind::usage_error:
        break;
    }
    return exit_usage;
}
