// connfilter: writes the connection records of a text file, the lines that
// begin with "CONN", as rows of a plain text table.

#include "byte_classes.h"
#include "command_line.h"
#include "diagnostics.h"
#include "file_setup.h"
#include "filter.h"
#include "output_buffer.h"
#include "piece_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifndef CONNFILTER_BYTE_PATH
#define CONNFILTER_BYTE_PATH best_byte_path()
#endif

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Large, so they live in static storage rather than on the stack.
piece_reader reader;
output_buffer output;

// Flushes and closes the output, so that a failure that shows only then is
// still reported.
bool finish_output(output_buffer* out) {
    if (!output_flush(out)) {
        return false;
    }
    if (close(out->fd) != 0 && errno != EINTR) {
        out->write_errno = errno;
        return false;
    }
    return true;
}

int run(const char* input_path, const char* output_path) {
    const int input_fd = open_input(input_path);
    if (input_fd < 0) {
        return exit_failure;
    }
    const int output_fd = open_output(output_path, input_fd);
    if (output_fd < 0) {
        return exit_failure;
    }
    piece_reader_open(&reader, input_fd, read_block_max_bytes);
    output_buffer_open(&output, output_fd);
    int status = EXIT_SUCCESS;
    const bool output_held = filter_records(&reader, &output);
    if (reader.read_errno != 0) {
        report("error reading '", input_name(input_path), "': ", std::strerror(reader.read_errno));
        status = exit_failure;
    }
    // After a failed write the buffered rows have nowhere to go; otherwise
    // they are written out, also after a failed read.
    if (!output_held || !finish_output(&output)) {
        report("error writing '", output_name(output_path),
               "': ", std::strerror(output.write_errno));
        status = exit_failure;
    }
    close(input_fd);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    reserve_standard_descriptors();
    use_byte_path(CONNFILTER_BYTE_PATH);
    const command_line command = parse_command_line(argc, argv);
    switch (command.kind) {
    case command_kind::run:
        return run(command.input_path, command.output_path);
    case command_kind::help:
    case command_kind::version:
        if (!(command.kind == command_kind::help ? print_help() : print_version())) {
            report("error writing 'standard output': ", std::strerror(errno));
            return exit_failure;
        }
        return EXIT_SUCCESS;
    case command_kind::usage_error:
        break;
    }
    report_usage();
    return exit_usage;
}
