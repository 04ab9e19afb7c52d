#include "io/output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(OutputBuffer, FlushesWhenFullAndKeepsEveryByte) {
    temp_dir dir;
    const int fd = open(dir.path("out").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    static output_buffer out;
    output_buffer_open(&out, fd);
    output_rows rows = output_rows_open(&out);
    std::string expected;
    for (int k = 0; k < 3000; ++k) {
        const std::string chunk(static_cast<std::size_t>(k % 500 + 1),
                                static_cast<char>('a' + k % 26));
        ASSERT_LE(chunk.size(), row_max_bytes);
        ASSERT_TRUE(output_rows_have_room(&rows) || output_rows_make_room(&rows));
        std::memcpy(rows.end, chunk.data(), chunk.size());
        output_rows_commit(&rows, rows.end + chunk.size());
        expected += chunk;
    }
    output_rows_close(&rows);
    ASSERT_TRUE(output_flush(&out));
    close(fd);
    EXPECT_EQ(read_file(dir.path("out")), expected);
}

TEST(OutputBuffer, FailedWriteStopsAllLaterOutput) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    static output_buffer out;
    output_buffer_open(&out, fd);
    output_rows rows = output_rows_open(&out);
    ASSERT_TRUE(output_rows_have_room(&rows));
    output_rows_commit(&rows, rows.end + 10);
    output_rows_close(&rows);
    EXPECT_FALSE(output_flush(&out));
    EXPECT_EQ(out.write_errno, ENOSPC);
    rows = output_rows_open(&out);
    EXPECT_FALSE(output_rows_have_room(&rows));
    EXPECT_FALSE(output_rows_make_room(&rows));
    EXPECT_FALSE(output_rows_have_room(&rows));
    output_rows_close(&rows);
    EXPECT_FALSE(output_flush(&out));
    close(fd);
}

// In a build with assertions a broken contract of the row buffer stops the
// program, with one message of its own on standard error: a row begun where
// less than row_max_bytes are left, a row longer than that.  A row of
// row_max_bytes at the last place with room is fine.
TEST(OutputBufferDeathTest, BrokenContractsStopTheProgram) {
    if (!assertions_enabled) {
        GTEST_SKIP() << "this build has no assertions";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* one_message = "^connfilter: [^\n]*\n$";
    static output_buffer out;
    output_buffer_open(&out, -1);
    output_rows rows = output_rows_open(&out);
    EXPECT_DEATH(output_rows_commit(&rows, rows.end + row_max_bytes + 1), one_message);
    out.used = output_buffer_bytes - row_max_bytes + 1;
    rows = output_rows_open(&out);
    ASSERT_FALSE(output_rows_have_room(&rows));
    EXPECT_DEATH(output_rows_commit(&rows, rows.end + 1), one_message);
    out.used = output_buffer_bytes - row_max_bytes;
    rows = output_rows_open(&out);
    ASSERT_TRUE(output_rows_have_room(&rows));
    output_rows_commit(&rows, rows.end + row_max_bytes);
    output_rows_close(&rows);
    EXPECT_EQ(out.used, output_buffer_bytes);
}

// A pipe of one page, non-blocking, drained slowly: writev takes the parts a
// few pages at a time, cut anywhere, and waits whenever the pipe is full.
TEST(WriteAllParts, PartsCutAnywhereArriveWholeAndInOrder) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    // Bytes that tell their place, so that a part resumed in the wrong place shows.
    const auto counting = [](std::size_t length, char first) {
        std::string text;
        for (std::size_t k = 0; k < length; ++k) {
            text += static_cast<char>(first + static_cast<char>(k % 61));
        }
        return text;
    };
    std::string texts[] = {counting(3000, 'a'), "", counting(5000, 'A'), "c", counting(9000, '0')};
    std::string expected;
    iovec parts[std::size(texts)];
    for (std::size_t k = 0; k < std::size(texts); ++k) {
        parts[k] = {texts[k].data(), texts[k].size()};
        expected += texts[k];
    }
    std::string received;
    std::thread reader([&] {
        char block[1000];
        ssize_t count = 0;
        while ((count = read(ends[0], block, sizeof block)) > 0) {
            received.append(block, static_cast<std::size_t>(count));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_TRUE(write_all_parts(ends[1], parts, std::size(parts)));
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
}

} // namespace
