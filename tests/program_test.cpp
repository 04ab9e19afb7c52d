// The program run as a subprocess on small fixtures: what it writes, what it
// reports, its exit status and what it leaves on disk.

#include "run_program.h"
#include "test_support.h"
#include "version.h"

#include <gtest/gtest.h>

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

struct program {
    std::string name;
    std::string path;
};

void PrintTo(const program& build, std::ostream* os) { *os << build.name; }

// The builds restricted to one kernel, "name=path,...", as CMake lists them.
std::vector<program> kernel_builds() {
    std::vector<program> found;
    std::string list = CONNFILTER_KERNEL_PROGRAMS;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string entry = list.substr(0, comma);
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
        const std::size_t equals = entry.find('=');
        found.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
    }
    return found;
}

// The program as built, and each build restricted to a kernel this CPU runs.
std::vector<program> programs() {
    std::vector<program> found{{"best", CONNFILTER_PROGRAM}};
    for (const program& build : kernel_builds()) {
        for (kernel_id kernel : kernels_that_run_here()) {
            if (build.name == kernel_name(kernel)) {
                found.push_back(build);
            }
        }
    }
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

class Program : public testing::TestWithParam<program> {
  protected:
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
    const std::string filler(600, 'f');
    const std::string record_499 = "CONN a " + std::string(491, 'b') + "\n";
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
        // 600 bytes and a newline: pieces of 499 and 102 bytes.
        {"long record, second piece a record too",
         "CONN x " + std::string(492, 'y') + "CONN z " + std::string(94, 'w') + "\n",
         "x" + sep + std::string(492, 'y') + sep + "\n" + "z" + sep + std::string(94, 'w') + sep +
             "\n"},
        {"long record, second piece not a record", "CONN x " + filler + "\n",
         "x" + sep + std::string(492, 'f') + sep + "\n"},
        {"long other line, second piece a record", std::string(499, 'h') + "CONN late piece\n",
         "late" + sep + "piece" + sep + "\n"},
        {"record of 499 bytes, then its newline alone", record_499 + "CONN\n",
         "a" + sep + std::string(491, 'b') + sep + "\n" + sep + sep + "\n"},
        {"many rows through full buffers", many_lines, many_rows},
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
    EXPECT_EQ(version.out, "connfilter " CONNFILTER_VERSION "\nkernel: " + kernel + "\n");
    EXPECT_EQ(version.err, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, Program, testing::ValuesIn(programs()),
                         [](const auto& test_info) { return test_info.param.name; });

// What follows does not depend on the kernel: the program as built.
run_result run_built(const temp_dir& dir, const std::vector<std::string>& args,
                     const run_options& options = {}) {
    return run_in(dir, CONNFILTER_PROGRAM, args, options);
}

TEST(ProgramFiles, ReadsAndWritesPipesAndFifos) {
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
}

TEST(ProgramFiles, HelpAndVersion) {
    temp_dir dir;
    const run_result help = run_built(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: connfilter INPUT OUTPUT\n", 0), 0U);
    EXPECT_EQ(help.err, "");
    const run_result full = run_built(dir, {"--version"}, {.stdout_path = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "connfilter: error writing 'standard output': No space left on device\n");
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

std::vector<failure_case> failure_cases() {
    const std::string usage = "usage: connfilter INPUT OUTPUT\n";
    return {
        {"no arguments", no_setup, {}, {}, 2, usage, output_absent},
        {"one argument", no_setup, {"@/in"}, {}, 2, usage, output_absent},
        {"-- and one argument", no_setup, {"--", "@/out"}, {}, 2, usage, output_absent},
        {"-- before the paths", no_setup, {"--", "@/in", "@/out"}, {}, 0, "", output_has_rows},
        {"third argument ignored",
         no_setup,
         {"@/in", "@/out", "@/extra"},
         {},
         0,
         "",
         [](const temp_dir& dir) {
             output_has_rows(dir);
             EXPECT_FALSE(file_exists(dir.path("extra")));
         }},
        {"--help among two arguments is a path",
         no_setup,
         {"--help", "@/out"},
         {},
         1,
         "connfilter: cannot open '--help' for reading: No such file or directory\n",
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
        {"input a directory",
         no_setup,
         {"@", "@/out"},
         {},
         1,
         "connfilter: error reading '@': Is a directory\n",
         [](const temp_dir& dir) { EXPECT_EQ(read_file(dir.path("out")), ""); }},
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
         [](const temp_dir& dir) { link(dir.path("in").c_str(), dir.path("link").c_str()); },
         {"@/in", "@/link"},
         {},
         1,
         "connfilter: '@/link' is the input file\n",
         input_intact},
        {"output is the input by symlink",
         [](const temp_dir& dir) { symlink(dir.path("in").c_str(), dir.path("link").c_str()); },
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
         [](const temp_dir& dir) { symlink("/dev/stdout", dir.path("link").c_str()); },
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

#if defined(__x86_64__)
// Under an emulated CPU without AVX2 (QEMU's qemu64 model): the build
// restricted to the AVX2 kernel refuses to run, and touches nothing; the
// program as built (unless it too is restricted to AVX2), the SSE2 build
// and the portable build write the rows.
TEST(ProgramKernels, RefusesAKernelThatTheCpuLacks) {
    const std::string emulator = CONNFILTER_QEMU_X86_64;
    if (emulator.empty()) {
        GTEST_SKIP() << "no qemu-x86_64 for this build";
    }
    std::string avx2_build;
    std::vector<std::string> running_builds;
    for (const program& build : kernel_builds()) {
        if (build.name == "avx2") {
            avx2_build = build.path;
        } else {
            running_builds.push_back(build.path);
        }
    }
    temp_dir dir;
    write_file(dir.path("in"), sample_input);
    const run_result refused =
        run_in(dir, emulator, {"-cpu", "qemu64", avx2_build, "@/in", "@/out"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.err,
        "connfilter: this program was built for the avx2 kernel, which this CPU cannot run\n");
    EXPECT_FALSE(file_exists(dir.path("out")));
    // It still says what it was built for.
    const run_result version = run_in(dir, emulator, {"-cpu", "qemu64", avx2_build, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "connfilter " CONNFILTER_VERSION "\nkernel: avx2\n");
    if (std::string(CONNFILTER_PROGRAM_KERNEL) != "avx2") {
        running_builds.emplace_back(CONNFILTER_PROGRAM);
    }
    for (const std::string& build : running_builds) {
        const run_result ran = run_in(dir, emulator, {"-cpu", "qemu64", build, "@/in", "-"});
        EXPECT_EQ(ran.status, 0) << build;
        EXPECT_EQ(ran.out, sample_rows) << build;
        EXPECT_EQ(ran.err, "") << build;
    }
}
#endif

} // namespace
