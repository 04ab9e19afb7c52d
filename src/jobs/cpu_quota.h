#pragma once

// The CPU time a cgroup v2 quota gives this process, as whole CPUs: -j 0
// starts no more jobs than it can run at once.

// The CPUs that the text of a cgroup's cpu.max gives, "QUOTA PERIOD" in
// microseconds, or "max PERIOD" for none: the quota over the period,
// rounded up, at least 1; 0 for no quota, or for text that is not one.
unsigned cpus_of_cpu_max(const char* text);

// The fewest CPUs that the cpu.max of this process's cgroup, or of any
// cgroup above it, gives; 0 when none sets a quota or none can be read.
unsigned cgroup_cpu_quota();

// The same for the cgroup named by the line "0::PATH" of the file
// cgroup_list (/proc/self/cgroup), in the hierarchy mounted at
// cgroup_root (/sys/fs/cgroup).
unsigned cgroup_cpu_quota_at(const char* cgroup_root, const char* cgroup_list);
