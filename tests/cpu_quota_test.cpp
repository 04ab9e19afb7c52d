// The CPUs a cgroup v2 quota gives -j 0: cpu.max read as whole CPUs, and
// the fewest of the process's cgroup and those above it.

#include "jobs/cpu_quota.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

TEST(CpuQuota, CpuMaxIsTheQuotaOverThePeriodRoundedUp) {
    struct quota_case {
        const char* text;
        unsigned cpus;
    };
    const std::vector<quota_case> cases{
        {"max 100000\n", 0},    // no quota
        {"200000 100000\n", 2}, // two CPUs' time
        {"150000 100000\n", 2}, // one and a half: the jobs it can keep busy, rounded up
        {"50000 100000\n", 1},  // less than one CPU still runs one job
        {"1000 1000", 1},       // without the newline
        {"", 0},
        {"100000\n", 0},    // no period
        {"200000 0\n", 0},  // no time to divide
        {"-1 100000\n", 0}, // not a number
        {"200000 100000 x", 0},
        {"99999999999999999999 100000\n", 0}, // does not fit
    };
    for (const quota_case& one : cases) {
        EXPECT_EQ(cpus_of_cpu_max(one.text), one.cpus) << "'" << one.text << "'";
    }
}

// A hierarchy in a directory: the cgroup list names /a/b, whose cpu.max
// files (nullptr: none) are given from the root down.
unsigned quota_of(const temp_dir& dir, const char* list, std::vector<const char*> cpu_max) {
    const std::vector<std::string> levels{"", "/a", "/a/b"};
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::string level = dir.path("root") + levels[k];
        mkdir(level.c_str(), 0755);
        if (k < cpu_max.size() && cpu_max[k] != nullptr) {
            write_file(level + "/cpu.max", cpu_max[k]);
        }
    }
    if (list != nullptr) {
        write_file(dir.path("cgroup"), list);
    }
    return cgroup_cpu_quota_at(dir.path("root").c_str(), dir.path("cgroup").c_str());
}

TEST(CpuQuota, TheFewestOfTheCgroupAndThoseAboveIt) {
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, "0::/a/b\n", {nullptr, nullptr, nullptr}), 0U) << "no cpu.max";
    }
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, "0::/a/b\n", {nullptr, "max 100000\n", "200000 100000\n"}), 2U)
            << "the cgroup's own";
    }
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, "0::/a/b\n", {nullptr, "150000 100000\n", "max 100000\n"}), 2U)
            << "a parent's, rounded up";
    }
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, "0::/a/b\n", {nullptr, "300000 100000\n", "800000 100000\n"}), 3U)
            << "the parent's, fewer";
    }
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, "12:cpu:/x\n0::/a/b\n", {nullptr, nullptr, "100000 100000\n"}), 1U)
            << "the unified line among others";
    }
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, "12:cpu:/a/b\n", {nullptr, nullptr, "100000 100000\n"}), 0U)
            << "no unified hierarchy";
    }
    {
        const temp_dir dir;
        EXPECT_EQ(quota_of(dir, nullptr, {nullptr, nullptr, "100000 100000\n"}), 0U)
            << "no cgroup list";
    }
}

} // namespace
