#include "differential.h"

#include "filter.h"
#include "io/output.h"
#include "jobs/jobs.h"
#include "reference_model.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

const std::size_t differential_block_sizes[] = {1,  2,   3,   5,   7,   63,   64,
                                                65, 127, 498, 499, 500, 4093, read_block_max_bytes};
const std::size_t differential_block_size_count = std::size(differential_block_sizes);

const std::size_t differential_part_sizes[] = {1, 2, 63, 64, 65, 498, 499, 500, 1000, 4096};
const std::size_t differential_part_size_count = std::size(differential_part_sizes);

namespace {

// Two in-memory files, made once and emptied for every input.
int memory_file(int* fd, std::string_view bytes) {
    if (*fd < 0) {
        *fd = memfd_create("connfilter-differential", 0);
    }
    if (*fd < 0 || ftruncate(*fd, 0) != 0 ||
        pwrite(*fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        lseek(*fd, 0, SEEK_SET) != 0) {
        std::perror("differential: memory file");
        std::abort();
    }
    return *fd;
}

std::string contents(int fd) {
    std::string bytes;
    char block[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t count = 0;
    while ((count = read(fd, block, sizeof block)) > 0) {
        bytes.append(block, static_cast<std::size_t>(count));
    }
    return bytes;
}

// The input in one memory file, the other emptied for the rows.
struct memory_files {
    int input_fd;
    int output_fd;
};

memory_files files_for(std::string_view input, kernel_id kernel) {
    if (!kernel_runs_here(kernel)) {
        std::abort();
    }
    static int input_file = -1;
    static int output_file = -1;
    return {memory_file(&input_file, input), memory_file(&output_file, "")};
}

} // namespace

const char* walk_mode_name(walk_mode way) {
    switch (way) {
    case walk_mode::skim:
        return "skim";
    case walk_mode::list:
        return "list";
    case walk_mode::lines:
        return "lines";
    }
    return "?";
}

std::string pipeline_rows(std::string_view input, kernel_id kernel, std::size_t block_size,
                          walk_mode first_window) {
    static piece_reader reader;
    static output_buffer out;
    const memory_files files = files_for(input, kernel);
    piece_reader_open(&reader, files.input_fd, block_size, first_window);
    output_buffer_open(&out, files.output_fd);
    filter_records(kernel, &reader, &out);
    output_flush(&out);
    return contents(files.output_fd);
}

std::string parts_rows(std::string_view input, kernel_id kernel, unsigned jobs,
                       std::size_t part_size) {
    const memory_files files = files_for(input, kernel);
    const jobs_outcome outcome =
        filter_in_parts(kernel, files.input_fd, 0, input.size(), files.output_fd, jobs, part_size);
    if (!outcome.ran || outcome.read_errno != 0 || outcome.write_errno != 0) {
        std::fprintf(stderr, "differential: the jobs failed\n");
        std::abort();
    }
    return contents(files.output_fd);
}

bool rows_match_reference(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return true;
    }
    kernel_id kernel = all_kernels[data[0] % std::size(all_kernels)];
    const walk_mode first_window =
        every_walk_mode[(data[0] / std::size(all_kernels)) % std::size(every_walk_mode)];
    if (!kernel_runs_here(kernel)) {
        kernel = kernel_id::portable;
    }
    const std::size_t block_size =
        differential_block_sizes[data[1] % differential_block_size_count];
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string expected = reference_rows(input);
    const std::string actual = pipeline_rows(input, kernel, block_size, first_window);
    if (actual != expected) {
        std::fprintf(
            stderr,
            "differential: %zu input bytes, %s kernel, walk begun %s, blocks of %zu: %zu bytes of "
            "rows, the reference has %zu\n",
            input.size(), kernel_name(kernel), walk_mode_name(first_window), block_size,
            actual.size(), expected.size());
        return false;
    }
    // The jobs start threads and take their memory for every input: on one
    // input in four, so that the fuzzer's rate stays near the reader's own.
    if (data[1] % 4 != 0) {
        return true;
    }
    const unsigned jobs = 2 + data[1] / 4U % 7;
    const std::size_t part_size =
        differential_part_sizes[(data[0] + data[1] / 7U) % differential_part_size_count];
    const std::string in_parts = parts_rows(input, kernel, jobs, part_size);
    if (in_parts != expected) {
        std::fprintf(stderr,
                     "differential: %zu input bytes, %s kernel, %u jobs, parts of %zu: %zu bytes "
                     "of rows, the reference has %zu\n",
                     input.size(), kernel_name(kernel), jobs, part_size, in_parts.size(),
                     expected.size());
        return false;
    }
    return true;
}
