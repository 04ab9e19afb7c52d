// The program run as a subprocess on small fixtures: what it writes, what it
// reports, its exit status and what it leaves on disk.

#include "cli/version.h"
#include "jobs/jobs.h"
#include "run_program.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string sep = "   \t";

// What --version writes: the name and version, the kernel, the license.
std::string version_text(const std::string& kernel) {
    return "connfilter " CONNFILTER_VERSION "\nkernel: " + kernel + "\n" CONNFILTER_COPYRIGHT "\n" +
           "License: MIT <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

struct program {
    std::string name;
    std::string path;
};

void PrintTo(const program& build, std::ostream* os) { *os << build.name; }

// "name=value,...", as CMake lists the builds restricted to one kernel
// (value: the build's path) and the kernels that a CPU may lack (value: a
// CPU model that lacks it).
std::vector<program> program_list(std::string list) {
    std::vector<program> found;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string entry = list.substr(0, comma);
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
        const std::size_t equals = entry.find('=');
        found.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
    }
    return found;
}

std::vector<program> kernel_builds() { return program_list(CONNFILTER_KERNEL_PROGRAMS); }

// The program as built, and each build restricted to one kernel.
std::vector<program> programs() {
    std::vector<program> found = kernel_builds();
    found.insert(found.begin(), {"best", CONNFILTER_PROGRAM});
    return found;
}

// "@" at the start of a path stands for the test's directory.
std::string at(const temp_dir& dir, const std::string& text) {
    std::string result;
    for (char c : text) {
        result += c == '@' ? dir.root() : std::string(1, c);
    }
    return result;
}

run_result run_in(const temp_dir& dir, const std::string& program_path,
                  const std::vector<std::string>& args, run_options options = {}) {
    std::vector<std::string> expanded;
    for (const std::string& arg : args) {
        expanded.push_back(at(dir, arg));
    }
    options.stdin_path = at(dir, options.stdin_path);
    options.stdout_path = at(dir, options.stdout_path);
    return run_program(program_path, expanded, options);
}

// A build restricted to a kernel that this CPU cannot run is skipped, and
// says so; ProgramKernels shows it refuse.
class Program : public testing::TestWithParam<program> {
  protected:
    void SetUp() override {
        if (!named_kernel_runs_here(GetParam().name)) {
            GTEST_SKIP() << "this CPU cannot run the " << GetParam().name << " kernel";
        }
    }
    run_result run(const std::vector<std::string>& args, const run_options& options = {}) {
        return run_in(dir, GetParam().path, args, options);
    }
    temp_dir dir;
};

struct output_case {
    const char* name;
    std::string input;
    std::string rows;
};

// A record whose tokens hold every control byte but the whitespace and NUL.
std::string control_bytes_line() {
    std::string line = "CONN ";
    for (int byte = 1; byte < 0x20; ++byte) {
        if (byte < '\t' || byte > '\r') {
            line += static_cast<char>(byte);
        }
    }
    return line + " \x7f\n";
}

std::string control_bytes_row() {
    const std::string line = control_bytes_line();
    return line.substr(5, line.size() - 5 - 3) + sep + "\x7f" + sep + "\n";
}

std::vector<output_case> output_cases() {
    constexpr std::size_t piece = piece_max_bytes;
    const std::string filler(piece + 101, 'f');
    // A piece's bytes, its newline past them.
    const std::string whole_piece_record = "CONN a " + std::string(piece - 7, 'b') + "\n";
    std::string many_lines;
    std::string many_rows;
    for (int k = 0; k < 60000; ++k) {
        const std::string n = std::to_string(k);
        many_lines += "CONN " + n + " b" + n + "\nhost " + n + "\n";
        many_rows += n + sep + "b" + n + sep + "\n";
    }
    return {
        {"empty input", "", ""},
        {"no records", "host a b\nconn x\n CONN y\nCON\nCONX\n", ""},
        {"keyword alone", "CONN\n", sep + sep + "\n"},
        {"last line without newline", "x\nCONN a b", "a" + sep + "b" + sep + "\n"},
        {"CRLF like LF", "CONN a b\r\nCONN a b\n",
         "a" + sep + "b" + sep + "\n" + "a" + sep + "b" + sep + "\n"},
        {"blanks and tabs", "CONN \t a\t\tb  c\n", "a" + sep + "b" + sep + "c" + sep + "\n"},
        {"seven fields and more", "CONN A B C D E F G H\n",
         "A" + sep + "B" + sep + "C" + sep + "D" + sep + "EFG\n"},
        {"NUL ends the line", "CONN a\0b c\nCONN d\n"s,
         "a" + sep + sep + "\n" + "d" + sep + sep + "\n"},
        {"bytes 0x80 to 0xFF", "CONN \x80\xfe \xff\n", "\x80\xfe" + sep + "\xff" + sep + "\n"},
        {"every control byte", control_bytes_line(), control_bytes_row()},
        {"a line of only whitespace", " \t\v\f\r\nCONN \t\v\f\r\n", sep + sep + "\n"},
        // A whole piece and 101 bytes more, then a newline: the second
        // piece is 102 bytes.
        {"long record, second piece a record too",
         "CONN x " + std::string(piece - 7, 'y') + "CONN z " + std::string(94, 'w') + "\n",
         "x" + sep + std::string(piece - 7, 'y') + sep + "\n" + "z" + sep + std::string(94, 'w') +
             sep + "\n"},
        {"long record, second piece not a record", "CONN x " + filler + "\n",
         "x" + sep + std::string(piece - 7, 'f') + sep + "\n"},
        {"long other line, second piece a record", std::string(piece, 'h') + "CONN late piece\n",
         "late" + sep + "piece" + sep + "\n"},
        // The newline alone is a piece that gives no row; the next line's
        // record is still its own.
        {"record of a whole piece, then its newline alone", whole_piece_record + "CONN\n",
         "a" + sep + std::string(piece - 7, 'b') + sep + "\n" + sep + sep + "\n"},
        {"many rows through full buffers", many_lines, many_rows},
        // A last line without a newline whose length is a multiple of 64,
        // its last token running past the first two chunks up to its end.
        {"last line without newline, 192 bytes, one field", "CONN " + std::string(187, '0'),
         std::string(187, '0') + sep + sep + "\n"},
        {"last line without newline, 256 bytes, two fields", "CONN a " + std::string(249, 'b'),
         "a" + sep + std::string(249, 'b') + sep + "\n"},
        {"last line without newline, 320 bytes, four fields", "CONN a b c " + std::string(309, 'd'),
         "a" + sep + "b" + sep + "c" + sep + std::string(309, 'd') + sep + "\n"},
        {"last line without newline, 448 bytes, seven fields",
         "x\nCONN a b c d e f " + std::string(431, 'g'),
         "a" + sep + "b" + sep + "c" + sep + "d" + sep + "ef" + std::string(431, 'g') + "\n"},
    };
}

TEST_P(Program, WritesTheRowsOfTheRecords) {
    for (const output_case& test : output_cases()) {
        write_file(dir.path("in"), test.input);
        const run_result result = run({"@/in", "@/out"});
        EXPECT_EQ(result.status, 0) << test.name;
        EXPECT_EQ(result.err, "") << test.name;
        EXPECT_EQ(result.out, "") << test.name;
        EXPECT_EQ(read_file(dir.path("out")), test.rows) << test.name;
    }
}

// The second line of --version names the kernel the build runs on.
TEST_P(Program, VersionNamesItsKernel) {
    std::string kernel = GetParam().name;
    if (kernel == "best") {
        const std::string restricted = CONNFILTER_PROGRAM_KERNEL;
        kernel = restricted.empty() ? kernel_name(best_kernel()) : restricted;
    }
    const run_result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, version_text(kernel));
    EXPECT_EQ(version.err, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, Program, testing::ValuesIn(programs()),
                         [](const auto& test_info) { return test_info.param.name; });

// What follows does not depend on the kernel: the program as built.
run_result run_built(const temp_dir& dir, const std::vector<std::string>& args,
                     const run_options& options = {}) {
    return run_in(dir, CONNFILTER_PROGRAM, args, options);
}

// A file of several parts on several jobs: one run's bytes, to a file and to
// a pipe, also read from standard input and from where its offset was left.
TEST(ProgramFiles, JobsWriteOneRunsBytes) {
    temp_dir dir;
    std::string input;
    std::string long_line;
    for (std::size_t k = 0; k < 7 * piece_max_bytes; ++k) {
        long_line += k % piece_max_bytes == 0 ? "CONN" : "z";
    }
    for (int k = 0; input.size() < 3 * part_bytes + part_bytes / 2; ++k) {
        const std::string n = std::to_string(k);
        input += k % 97 == 0 ? long_line + "\n" : "CONN " + n + " b\t c\r\nhost " + n + "\n";
    }
    write_file(dir.path("in"), input);
    const run_result one = run_built(dir, {"@/in"});
    ASSERT_EQ(one.status, 0);
    for (const char* jobs : {"2", "3", "8", "0"}) {
        const run_result to_file = run_built(dir, {"-j", jobs, "@/in", "@/out"});
        EXPECT_EQ(to_file.status, 0) << jobs;
        EXPECT_EQ(to_file.err, "") << jobs;
        EXPECT_TRUE(read_file(dir.path("out")) == one.out) << jobs;
        const run_result to_pipe = run_built(dir, {"-j", jobs, "-"}, {.stdin_path = "@/in"});
        EXPECT_EQ(to_pipe.status, 0) << jobs;
        EXPECT_TRUE(to_pipe.out == one.out) << jobs;
    }
    // Standard input left past the first line, as a shell's read leaves it:
    // the rows of the rest, as one run gives them.
    const std::size_t first_line = input.find('\n') + 1;
    write_file(dir.path("rest"), input.substr(first_line));
    const run_result rest_once = run_built(dir, {"@/rest"});
    const run_result from_offset = run_built(
        dir, {"-j", "4"}, {.stdin_path = "@/in", .stdin_offset = static_cast<long>(first_line)});
    EXPECT_EQ(from_offset.status, 0);
    EXPECT_TRUE(from_offset.out == rest_once.out);
}

TEST(ProgramFiles, ReadsAndWritesPipesFifosAndSockets) {
    temp_dir dir;
    const std::string rows = "a" + sep + "b" + sep + "\n";
    write_file(dir.path("in"), "x\nCONN a b\n");
    const run_result piped = run_built(dir, {"-", "-"}, {.stdin_path = "@/in"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, rows);

    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        write_file(dir.path("fifo"), "CONN a b\n");
        _exit(0);
    }
    const run_result from_fifo = run_built(dir, {"@/fifo", "-"});
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(from_fifo.status, 0);
    EXPECT_EQ(from_fifo.out, rows);

    // One socket both ways, as inetd hands it over: its two directions are
    // apart, so it is not the input file.
    const run_result on_socket =
        run_program_on_socket(CONNFILTER_PROGRAM, {"-", "-"}, "x\nCONN a b\n");
    EXPECT_EQ(on_socket.status, 0);
    EXPECT_EQ(on_socket.err, "");
    EXPECT_EQ(on_socket.out, rows);
}

TEST(ProgramFiles, HelpAndVersion) {
    temp_dir dir;
    const run_result help = run_built(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: connfilter [OPTION]... [INPUT [OUTPUT]]\n", 0), 0U);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--help", "--version"}) {
        const run_result full = run_built(dir, {option}, {.stdout_path = "/dev/full"});
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(full.err,
                  "connfilter: error writing 'standard output': No space left on device\n")
            << option;
    }
}

// The program reads no environment: POSIXLY_CORRECT, which would end
// getopt_long's options at the first operand, leaves an option after the
// operands an option.
TEST(ProgramFiles, OptionsFollowOperandsWhateverTheEnvironment) {
    temp_dir dir;
    write_file(dir.path("in"), "x\nCONN a b\n");
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    const run_result result = run_built(dir, {"@/in", "@/out", "-j2"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("out")), "a" + sep + "b" + sep + "\n");
}

// A parent may leave its pipes non-blocking: the program waits until they are
// ready, and every row arrives, through many fillings of the pipes.
TEST(ProgramFiles, WaitsOnNonBlockingPipes) {
    std::string input;
    std::string rows;
    for (int k = 0; k < 100000; ++k) {
        const std::string n = std::to_string(k);
        input += "CONN " + n + " b" + n + "\n";
        rows += n + sep + "b" + n + sep + "\n";
    }
    const struct {
        const char* name;
        pipe_options options;
    } cases[] = {
        {"input non-blocking", {.nonblocking_input = true, .nonblocking_output = false}},
        {"output non-blocking", {.nonblocking_input = false, .nonblocking_output = true}},
        {"both non-blocking", {.nonblocking_input = true, .nonblocking_output = true}},
    };
    for (const auto& test : cases) {
        const run_result result =
            run_program_on_slow_pipes(CONNFILTER_PROGRAM, {"-", "-"}, input, test.options);
        EXPECT_EQ(result.status, 0) << test.name;
        EXPECT_EQ(result.err, "") << test.name;
        EXPECT_EQ(result.out.size(), rows.size()) << test.name;
        EXPECT_TRUE(result.out == rows) << test.name;
    }
}

// What every case starts from: an input with one record.
const std::string sample_input = "host a\nCONN a b c\n";
const std::string sample_rows = "a" + sep + "b" + sep + "c" + sep + "\n";

struct failure_case {
    const char* name;
    std::function<void(const temp_dir&)> setup;
    std::vector<std::string> args;
    run_options options;
    int status;
    std::string err; // "@" stands for the test directory
    std::function<void(const temp_dir&)> check;
};

void no_setup(const temp_dir&) {}

void input_intact(const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("in")), sample_input); }

void output_has_rows(const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), sample_rows); }

void output_absent(const temp_dir& dir) { EXPECT_FALSE(file_exists(dir.path("out"))); }

void output_empty(const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), ""); }

// A process that writes the sample input into the FIFO "fifo", once a
// reader opens it; it gives up after a while if none does.
pid_t fifo_writer = -1;

void start_fifo_writer(const temp_dir& dir) {
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    fifo_writer = fork();
    if (fifo_writer == 0) {
        alarm(90);
        write_file(dir.path("fifo"), sample_input);
        _exit(0);
    }
}

void fifo_writer_gone(const temp_dir&) { waitpid(fifo_writer, nullptr, 0); }

std::vector<failure_case> failure_cases() {
    const std::string try_help = "Try 'connfilter --help' for more information.\n";
    // Standard input from the input, standard output to "out".
    const run_options filter = {.stdin_path = "@/in", .stdout_path = "@/out"};
    const run_options to_out = {.stdout_path = "@/out"};
    const run_options to_help = {.stdout_path = "@/help"};
    const auto helped = [](const temp_dir& dir) {
        output_absent(dir);
        EXPECT_EQ(read_file(dir.path("help")).rfind("usage: connfilter ", 0), 0U);
    };
    const auto versioned = [](const temp_dir& dir) {
        output_absent(dir);
        EXPECT_EQ(read_file(dir.path("help")).rfind("connfilter " CONNFILTER_VERSION "\n", 0), 0U);
    };
    return {
        {"no arguments: standard input to standard output",
         no_setup,
         {},
         filter,
         0,
         "",
         output_has_rows},
        {"one argument: the file to standard output",
         no_setup,
         {"@/in"},
         to_out,
         0,
         "",
         output_has_rows},
        {"- alone: standard input to standard output",
         no_setup,
         {"-"},
         filter,
         0,
         "",
         output_has_rows},
        {"-- alone: standard input to standard output",
         no_setup,
         {"--"},
         filter,
         0,
         "",
         output_has_rows},
        {"-- and one argument", no_setup, {"--", "@/in"}, to_out, 0, "", output_has_rows},
        {"-- before the paths", no_setup, {"--", "@/in", "@/out"}, {}, 0, "", output_has_rows},
        // Usage errors write nothing to standard output.
        {"an unrecognized option",
         no_setup,
         {"--bogus"},
         filter,
         2,
         "connfilter: unrecognized option '--bogus'\n" + try_help,
         output_empty},
        {"an option with an argument",
         no_setup,
         {"--help=x"},
         filter,
         2,
         "connfilter: option '--help' doesn't allow an argument\n" + try_help,
         output_empty},
        {"an abbreviation with an argument: the whole name",
         no_setup,
         {"--vers=1"},
         filter,
         2,
         "connfilter: option '--version' doesn't allow an argument\n" + try_help,
         output_empty},
        {"a name longer than an option's",
         no_setup,
         {"--jobs2"},
         filter,
         2,
         "connfilter: unrecognized option '--jobs2'\n" + try_help,
         output_empty},
        {"a longer name before a value",
         no_setup,
         {"--jobsx", "3"},
         filter,
         2,
         "connfilter: unrecognized option '--jobsx'\n" + try_help,
         output_empty},
        {"a name with its value: the whole argument",
         no_setup,
         {"--jobsx=3"},
         filter,
         2,
         "connfilter: unrecognized option '--jobsx=3'\n" + try_help,
         output_empty},
        // An empty name begins every option's.
        {"an ambiguous abbreviation",
         no_setup,
         {"--=x"},
         filter,
         2,
         "connfilter: option '--=x' is ambiguous; possibilities: '--help' '--version' "
         "'--jobs'\n" +
             try_help,
         output_empty},
        {"an invalid short option",
         no_setup,
         {"-h"},
         filter,
         2,
         "connfilter: invalid option -- 'h'\n" + try_help,
         output_empty},
        {"short options: the first is named",
         no_setup,
         {"-xv"},
         filter,
         2,
         "connfilter: invalid option -- 'x'\n" + try_help,
         output_empty},
        {"an option's escape sequence quoted",
         no_setup,
         {"--bad\x1b[2J"},
         filter,
         2,
         "connfilter: unrecognized option '--bad'$'\\033''[2J'\n" + try_help,
         output_empty},
        {"an option after -- is a path",
         no_setup,
         {"--", "-x"},
         to_out,
         1,
         "connfilter: cannot open '-x' for reading: No such file or directory\n",
         output_empty},
        // -j N, in each of its forms, anywhere before "--".
        {"-j N", no_setup, {"-j", "3", "@/in", "@/out"}, {}, 0, "", output_has_rows},
        {"-jN after the operands", no_setup, {"@/in", "@/out", "-j3"}, {}, 0, "", output_has_rows},
        {"--jobs=N", no_setup, {"--jobs=0", "@/in", "@/out"}, {}, 0, "", output_has_rows},
        {"--jobs N between the operands",
         no_setup,
         {"@/in", "--jobs", "8", "@/out"},
         {},
         0,
         "",
         output_has_rows},
        {"-j with a word",
         no_setup,
         {"-j", "x", "@/in", "@/out"},
         {},
         2,
         "connfilter: invalid number of jobs: 'x': not a whole number from 0 to 256\n" + try_help,
         output_absent},
        {"-j with a negative number",
         no_setup,
         {"@/in", "@/out", "-j", "-3"},
         {},
         2,
         "connfilter: invalid number of jobs: '-3': not a whole number from 0 to 256\n" + try_help,
         output_absent},
        {"--jobs= with nothing",
         no_setup,
         {"--jobs=", "@/in", "@/out"},
         {},
         2,
         "connfilter: invalid number of jobs: '': not a whole number from 0 to 256\n" + try_help,
         output_absent},
        {"-j past the most",
         no_setup,
         {"-j257", "@/in", "@/out"},
         {},
         2,
         "connfilter: invalid number of jobs: '257': not a whole number from 0 to 256\n" + try_help,
         output_absent},
        {"-j the most", no_setup, {"-j", "256", "@/in", "@/out"}, {}, 0, "", output_has_rows},
        // Numbers that an unsigned int of 32 bits would wrap to 0 and to 1.
        {"-j 2^32",
         no_setup,
         {"-j", "4294967296", "@/in", "@/out"},
         {},
         2,
         "connfilter: invalid number of jobs: '4294967296': not a whole number from 0 to 256\n" +
             try_help,
         output_absent},
        {"--jobs=2^32 + 1",
         no_setup,
         {"--jobs=4294967297", "@/in", "@/out"},
         {},
         2,
         "connfilter: invalid number of jobs: '4294967297': not a whole number from 0 to 256\n" +
             try_help,
         output_absent},
        {"-j last, with no number",
         no_setup,
         {"@/in", "@/out", "-j"},
         {},
         2,
         "connfilter: option requires an argument -- 'j'\n" + try_help,
         output_absent},
        {"--jobs last, with no number",
         no_setup,
         {"@/in", "@/out", "--jobs"},
         {},
         2,
         "connfilter: option '--jobs' requires an argument\n" + try_help,
         output_absent},
        {"--jobs abbreviated, last, with no number: the whole name",
         no_setup,
         {"@/in", "@/out", "--jo"},
         {},
         2,
         "connfilter: option '--jobs' requires an argument\n" + try_help,
         output_absent},
        // Long options abbreviated to a beginning that no other shares.
        {"--jobs abbreviated, =N",
         no_setup,
         {"--jo=2", "@/in", "@/out"},
         {},
         0,
         "",
         output_has_rows},
        {"--jobs abbreviated to a letter, N",
         no_setup,
         {"@/in", "--j", "2", "@/out"},
         {},
         0,
         "",
         output_has_rows},
        // A shell pattern that names more than two files: none is emptied.
        {"a third operand: nothing opened",
         [](const temp_dir& dir) { write_file(dir.path("out"), "keep"); },
         {"@/in", "@/out", "@/c", "@/d"},
         {},
         2,
         "connfilter: extra operand '@/c'\n" + try_help,
         [](const temp_dir& dir) {
             EXPECT_EQ(read_file(dir.path("out")), "keep");
             EXPECT_FALSE(file_exists(dir.path("c")));
         }},
        // Options anywhere before "--"; standard output to "help".
        {"--help after the operands",
         no_setup,
         {"@/in", "@/out", "--help"},
         to_help,
         0,
         "",
         helped},
        {"--version between the operands",
         no_setup,
         {"@/in", "--version", "@/out"},
         to_help,
         0,
         "",
         versioned},
        {"--help abbreviated", no_setup, {"--he"}, to_help, 0, "", helped},
        {"--version abbreviated", no_setup, {"@/in", "@/out", "--vers"}, to_help, 0, "", versioned},
        {"--help after a third operand",
         no_setup,
         {"@/in", "@/out", "@/c", "--help"},
         to_help,
         0,
         "",
         helped},
        {"--help before an unknown option",
         no_setup,
         {"--help", "--bogus"},
         to_help,
         0,
         "",
         helped},
        {"an unknown option after the operands",
         no_setup,
         {"@/in", "@/out", "--bogus"},
         {},
         2,
         "connfilter: unrecognized option '--bogus'\n" + try_help,
         output_absent},
        {"a short option between the operands",
         no_setup,
         {"@/in", "-x", "@/out"},
         {},
         2,
         "connfilter: invalid option -- 'x'\n" + try_help,
         output_absent},
        {"-- between the operands", no_setup, {"@/in", "--", "@/out"}, {}, 0, "", output_has_rows},
        {"--help after -- is a path",
         no_setup,
         {"--", "--help", "@/out"},
         {},
         1,
         "connfilter: cannot open '--help' for reading: No such file or directory\n",
         output_absent},
        {"a second -- is a path",
         no_setup,
         {"--", "--", "@/out"},
         {},
         1,
         "connfilter: cannot open '--' for reading: No such file or directory\n",
         output_absent},
        {"input missing, output not created",
         no_setup,
         {"@/missing", "@/out"},
         {},
         1,
         "connfilter: cannot open '@/missing' for reading: No such file or directory\n",
         output_absent},
        {"input missing, output untouched",
         [](const temp_dir& dir) { write_file(dir.path("out"), "keep"); },
         {"@/missing", "@/out"},
         {},
         1,
         "connfilter: cannot open '@/missing' for reading: No such file or directory\n",
         [](const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), "keep"); }},
        {"output folder missing",
         no_setup,
         {"@/in", "@/nowhere/out"},
         {},
         1,
         "connfilter: cannot open '@/nowhere/out' for writing: No such file or directory\n",
         input_intact},
        {"output a directory",
         no_setup,
         {"@/in", "@"},
         {},
         1,
         "connfilter: cannot open '@' for writing: Is a directory\n",
         input_intact},
        // A directory can never be read: refused at open, before OUTPUT.
        {"input a directory, output untouched",
         [](const temp_dir& dir) { write_file(dir.path("out"), "keep"); },
         {"@", "@/out"},
         {},
         1,
         "connfilter: '@': Is a directory\n",
         [](const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), "keep"); }},
        {"standard input a directory",
         no_setup,
         {"-", "@/out"},
         {.stdin_path = "@"},
         1,
         "connfilter: 'standard input': Is a directory\n",
         output_absent},
        {"output emptied before writing",
         [](const temp_dir& dir) { write_file(dir.path("out"), std::string(10000, 'o')); },
         {"@/in", "@/out"},
         {},
         0,
         "",
         output_has_rows},
        {"no records: output emptied",
         [](const temp_dir& dir) {
             write_file(dir.path("in"), "host\n");
             write_file(dir.path("out"), "old rows\n");
         },
         {"@/in", "@/out"},
         {},
         0,
         "",
         [](const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), ""); }},
        {"output is the input by path",
         no_setup,
         {"@/in", "@/in"},
         {},
         1,
         "connfilter: '@/in' is the input file\n",
         input_intact},
        {"output is the input by hard link",
         [](const temp_dir& dir) {
             ASSERT_EQ(link(dir.path("in").c_str(), dir.path("link").c_str()), 0);
         },
         {"@/in", "@/link"},
         {},
         1,
         "connfilter: '@/link' is the input file\n",
         input_intact},
        {"output is the input by symlink",
         [](const temp_dir& dir) {
             ASSERT_EQ(symlink(dir.path("in").c_str(), dir.path("link").c_str()), 0);
         },
         {"@/in", "@/link"},
         {},
         1,
         "connfilter: '@/link' is the input file\n",
         input_intact},
        {"standard output appends to the input",
         no_setup,
         {"@/in", "-"},
         {.stdout_path = "@/in", .append_stdout = true},
         1,
         "connfilter: 'standard output' is the input file\n",
         input_intact},
        {"standard input is the output",
         no_setup,
         {"-", "@/in"},
         {.stdin_path = "@/in"},
         1,
         "connfilter: '@/in' is the input file\n",
         input_intact},
        // Reading a FIFO that the program holds open for writing would
        // never end: refused before the FIFO is opened for writing.
        {"output is the input FIFO",
         start_fifo_writer,
         {"@/fifo", "@/fifo"},
         {},
         1,
         "connfilter: '@/fifo' is the input file\n",
         fifo_writer_gone},
        {"standard input is the FIFO named as output",
         start_fifo_writer,
         {"-", "@/fifo"},
         {.stdin_path = "@/fifo"},
         1,
         "connfilter: '@/fifo' is the input file\n",
         fifo_writer_gone},
        {"one character device as both", no_setup, {"/dev/null", "/dev/null"}, {}, 0, "", no_setup},
        {"output /dev/full",
         no_setup,
         {"@/in", "/dev/full"},
         {},
         1,
         "connfilter: error writing '/dev/full': No space left on device\n",
         input_intact},
        {"output /dev/full, rows over many buffers",
         [](const temp_dir& dir) {
             std::string lines;
             for (int k = 0; k < 100000; ++k) {
                 lines += "CONN a b c d e f g\n";
             }
             write_file(dir.path("in"), lines);
         },
         {"@/in", "/dev/full"},
         {},
         1,
         "connfilter: error writing '/dev/full': No space left on device\n",
         no_setup},
        {"standard output /dev/full",
         no_setup,
         {"@/in", "-"},
         {.stdout_path = "/dev/full"},
         1,
         "connfilter: error writing 'standard output': No space left on device\n",
         input_intact},
        {"standard output closed",
         no_setup,
         {"@/in", "-"},
         {.close_stdout = true},
         1,
         "connfilter: error writing 'standard output': Bad file descriptor\n",
         input_intact},
        {"standard input closed",
         no_setup,
         {"-", "@/out"},
         {.close_stdin = true},
         1,
         "connfilter: error reading 'standard input': Bad file descriptor\n",
         [](const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), ""); }},
        // A path that names a closed standard descriptor fails as the
        // descriptor does, whatever leads there; /dev/null still works.
        {"/dev/stdout while standard output is closed",
         no_setup,
         {"@/in", "/dev/stdout"},
         {.close_stdout = true},
         1,
         "connfilter: cannot open '/dev/stdout' for writing: Bad file descriptor\n",
         input_intact},
        {"/dev/fd/1 while standard output is closed",
         no_setup,
         {"@/in", "/dev/fd/1"},
         {.close_stdout = true},
         1,
         "connfilter: cannot open '/dev/fd/1' for writing: Bad file descriptor\n",
         input_intact},
        {"/proc/self/fd/1 while standard output is closed",
         no_setup,
         {"@/in", "/proc/self/fd/1"},
         {.close_stdout = true},
         1,
         "connfilter: cannot open '/proc/self/fd/1' for writing: Bad file descriptor\n",
         input_intact},
        {"a link to /dev/stdout while standard output is closed",
         [](const temp_dir& dir) {
             ASSERT_EQ(symlink("/dev/stdout", dir.path("link").c_str()), 0);
         },
         {"@/in", "@/link"},
         {.close_stdout = true},
         1,
         "connfilter: cannot open '@/link' for writing: Bad file descriptor\n",
         input_intact},
        {"/dev/stdout as input while standard output is closed",
         no_setup,
         {"/dev/stdout", "@/out"},
         {.close_stdout = true},
         1,
         "connfilter: cannot open '/dev/stdout' for reading: Bad file descriptor\n",
         output_absent},
        {"/dev/stdin while standard input is closed",
         no_setup,
         {"/dev/stdin", "@/out"},
         {.close_stdin = true},
         1,
         "connfilter: cannot open '/dev/stdin' for reading: Bad file descriptor\n",
         output_absent},
        {"/dev/stdin as output while standard input is closed",
         no_setup,
         {"@/in", "/dev/stdin"},
         {.close_stdin = true},
         1,
         "connfilter: cannot open '/dev/stdin' for writing: Bad file descriptor\n",
         input_intact},
        {"/dev/null as output while standard output is closed",
         no_setup,
         {"@/in", "/dev/null"},
         {.close_stdout = true},
         0,
         "",
         input_intact},
        {"/dev/null as input while standard input is closed",
         no_setup,
         {"/dev/null", "@/out"},
         {.close_stdin = true},
         0,
         "",
         [](const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), ""); }},
        // A name is quoted so that it cannot break the line.
        {"a name with a newline",
         no_setup,
         {"@/no\nsuch", "@/out"},
         {},
         1,
         "connfilter: cannot open '@/no'$'\\n''such' for reading: No such file or directory\n",
         output_absent},
        // Messages longer than any path the system takes, whole.
        {"input name too long",
         no_setup,
         {"@/" + std::string(5000, 'a'), "@/out"},
         {},
         1,
         "connfilter: cannot open '@/" + std::string(5000, 'a') +
             "' for reading: File name too long\n",
         output_absent},
        {"output name too long",
         no_setup,
         {"@/in", "@/" + std::string(5000, 'a')},
         {},
         1,
         "connfilter: cannot open '@/" + std::string(5000, 'a') +
             "' for writing: File name too long\n",
         input_intact},
        {"output is the input by a path of over 4000 bytes",
         no_setup,
         {"@/in", "@" + std::string(4050, '/') + "in"},
         {},
         1,
         "connfilter: '@" + std::string(4050, '/') + "in' is the input file\n",
         input_intact},
    };
}

TEST(ProgramFailures, ReportsEachFailureOnceWithItsStatus) {
    for (const failure_case& test : failure_cases()) {
        const temp_dir case_dir;
        write_file(case_dir.path("in"), sample_input);
        test.setup(case_dir);
        const run_result result = run_built(case_dir, test.args, test.options);
        EXPECT_EQ(result.status, test.status) << test.name;
        EXPECT_EQ(result.err, at(case_dir, test.err)) << test.name;
        test.check(case_dir);
    }
}

// Names are quoted as coreutils quotes them, so that a shell reads each back
// as its bytes: between single quotes, a single quote as '\'', every run of
// unreadable bytes as one $'...' of escapes; between double quotes instead
// when that spares a single quote its escape.  Readable UTF-8 stays as it
// is; other bytes from 0x80 up, C1 controls and U+2028 are escaped.
TEST(ProgramFailures, QuotesNamesAsAShellReadsThem) {
    const struct {
        std::string name;
        std::string quoted;
    } cases[] = {
        {"", "''"},
        {R"(a b\c"d$e*f)", R"('a b\c"d$e*f')"},
        {"\a\b\t\n\v\f\rx\x01\x1b\x7f", R"(''$'\a\b\t\n\v\f\r''x'$'\001\033\177')"},
        {"it's", R"("it's")"},
        {"#it's, a-b+c/d:e.f]_g%", R"("#it's, a-b+c/d:e.f]_g%")"},
        {"~it's", R"("~it's")"},
        {"x#it's", R"('x#it'\''s')"},
        {"it's $HOME", R"('it'\''s $HOME')"},
        {"''", R"("''")"},
        {"\n'", R"(''$'\n'\''')"},
        {"'\n", R"(''\'''$'\n')"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "'caf\xc3\xa9 \xf0\x9f\x98\x80'"},
        {"\xc3\xa9's", "\"\xc3\xa9's\""},
        // A lone lead byte, a C1 control, U+2028, a surrogate, an overlong
        // form, past U+10FFFF, cut short at the end.
        {"a\xc3 \xc2\x85 \xe2\x80\xa8 \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xe2\x82",
         R"('a'$'\303'' '$'\302\205'' '$'\342\200\250'' '$'\355\240\200'' '$'\300\257'' )"
         R"('$'\364\220\200\200'' '$'\342\202')"},
    };
    for (const auto& test : cases) {
        // A relative name that exists nowhere: no directory shows in it.
        const temp_dir dir;
        const run_result result = run_built(dir, {test.name, "@/out"});
        EXPECT_EQ(result.status, 1) << test.quoted;
        EXPECT_EQ(result.err, "connfilter: cannot open " + test.quoted +
                                  " for reading: No such file or directory\n")
            << test.quoted;
        EXPECT_FALSE(file_exists(dir.path("out"))) << test.quoted;
    }
}

// Under an emulated CPU that lacks a kernel (the table's LACKED_BY model),
// the build restricted to that kernel refuses to run and touches nothing,
// but still says what it was built for; the program as built (unless it too
// is restricted to that kernel) and the builds of the kernels that every CPU
// runs write the rows.
TEST(ProgramKernels, RefusesAKernelThatTheCpuLacks) {
    const std::string emulator = CONNFILTER_QEMU;
    const std::vector<program> lacked = program_list(CONNFILTER_KERNELS_LACKED);
    if (lacked.empty()) {
        GTEST_SKIP() << "every kernel of this target runs on every CPU of it";
    }
    if (emulator.empty()) {
        GTEST_SKIP() << "no user-mode emulator of this target for this build";
    }
    temp_dir dir;
    write_file(dir.path("in"), sample_input);
    for (const program& kernel : lacked) {
        const std::string& cpu = kernel.path; // the model's name
        std::vector<std::string> running_builds;
        if (std::string(CONNFILTER_PROGRAM_KERNEL) != kernel.name) {
            running_builds.emplace_back(CONNFILTER_PROGRAM);
        }
        std::string refusing_build;
        for (const program& build : kernel_builds()) {
            const bool needs_a_cpu =
                std::any_of(lacked.begin(), lacked.end(),
                            [&build](const program& other) { return other.name == build.name; });
            if (build.name == kernel.name) {
                refusing_build = build.path;
            } else if (!needs_a_cpu) {
                running_builds.push_back(build.path);
            }
        }
        ASSERT_FALSE(refusing_build.empty()) << kernel.name;
        const run_result refused =
            run_in(dir, emulator, {"-cpu", cpu, refusing_build, "@/in", "@/out"});
        EXPECT_EQ(refused.status, 1) << kernel.name;
        EXPECT_EQ(refused.err, "connfilter: this program was built for the " + kernel.name +
                                   " kernel, which this CPU cannot run\n")
            << kernel.name;
        EXPECT_FALSE(file_exists(dir.path("out"))) << kernel.name;
        const run_result version =
            run_in(dir, emulator, {"-cpu", cpu, refusing_build, "--version"});
        EXPECT_EQ(version.status, 0) << kernel.name;
        EXPECT_EQ(version.out, version_text(kernel.name));
        for (const std::string& build : running_builds) {
            const run_result ran = run_in(dir, emulator, {"-cpu", cpu, build, "@/in", "-"});
            EXPECT_EQ(ran.status, 0) << cpu << " " << build;
            EXPECT_EQ(ran.out, sample_rows) << cpu << " " << build;
            EXPECT_EQ(ran.err, "") << cpu << " " << build;
        }
    }
}

} // namespace
