#include "output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(OutputBuffer, FlushesWhenFullAndKeepsEveryByte) {
    temp_dir dir;
    const int fd = open(dir.path("out").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    static output_buffer out;
    output_buffer_open(&out, fd);
    std::string expected;
    for (int k = 0; k < 3000; ++k) {
        const std::string chunk(static_cast<std::size_t>(k % 500 + 1),
                                static_cast<char>('a' + k % 26));
        char* room = output_reserve(&out, chunk.size());
        ASSERT_NE(room, nullptr);
        std::memcpy(room, chunk.data(), chunk.size());
        output_commit(&out, room + chunk.size());
        expected += chunk;
    }
    ASSERT_TRUE(output_flush(&out));
    close(fd);
    EXPECT_EQ(read_file(dir.path("out")), expected);
}

TEST(OutputBuffer, FailedWriteStopsAllLaterOutput) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    static output_buffer out;
    output_buffer_open(&out, fd);
    char* room = output_reserve(&out, 10);
    ASSERT_NE(room, nullptr);
    output_commit(&out, room + 10);
    EXPECT_FALSE(output_flush(&out));
    EXPECT_EQ(out.write_errno, ENOSPC);
    EXPECT_EQ(output_reserve(&out, 1), nullptr);
    EXPECT_FALSE(output_flush(&out));
    close(fd);
}

} // namespace
