// Reading the cgroup v2 CPU quota: the process's cgroup from
// /proc/self/cgroup ("0::PATH"), then cpu.max of it and of each cgroup above.

#include "jobs/cpu_quota.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Room for the path of a cgroup: the root, then the path under it.
constexpr std::size_t cgroup_path_bytes = std::size_t{2} * PATH_MAX;

// Reads a small file whole into text, NUL-terminated; false when it cannot
// be opened or read, or does not fit.
bool read_small_file(const char* path, char* text, std::size_t text_bytes) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t used = 0;
    bool read_whole = false;
    while (used + 1 < text_bytes) {
        const ssize_t count = read(fd, text + used, text_bytes - 1 - used);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            read_whole = count == 0;
            break;
        }
        used += static_cast<std::size_t>(count);
    }
    close(fd);
    text[used] = '\0';
    return read_whole;
}

// The decimal number at *text, moving past it; false when there is none or
// it does not fit.
bool read_number(const char** text, unsigned long long* number) {
    const char* at = *text;
    unsigned long long value = 0;
    if (*at < '0' || *at > '9') {
        return false;
    }
    for (; *at >= '0' && *at <= '9'; ++at) {
        const auto digit = static_cast<unsigned long long>(*at - '0');
        if (value > (ULLONG_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *text = at;
    *number = value;
    return true;
}

// The cgroup path in the unified hierarchy, the line "0::PATH" of
// cgroup_list, copied to path; false without one.
bool unified_cgroup_path(const char* cgroup_list, char* path, std::size_t path_bytes) {
    char text[PATH_MAX + 64];
    if (!read_small_file(cgroup_list, text, sizeof text)) {
        return false;
    }
    for (const char* line = text; *line != '\0';) {
        const char* const end = std::strchr(line, '\n');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
        if (length >= 3 && std::strncmp(line, "0::", 3) == 0 && length - 3 < path_bytes) {
            std::memcpy(path, line + 3, length - 3);
            path[length - 3] = '\0';
            return path[0] == '/';
        }
        line += length + (end != nullptr ? 1 : 0);
    }
    return false;
}

// The CPUs allowed by the cpu.max of the cgroup path[0, length); 0 for no quota or no file.
unsigned cpus_of_cgroup(const char* path, std::size_t length) {
    char file[cgroup_path_bytes + sizeof "/cpu.max"];
    std::memcpy(file, path, length);
    std::memcpy(file + length, "/cpu.max", sizeof "/cpu.max");
    char text[64];
    if (!read_small_file(file, text, sizeof text)) {
        return 0;
    }
    return cpus_of_cpu_max(text);
}

} // namespace

unsigned cpus_of_cpu_max(const char* text) {
    unsigned long long quota = 0;
    unsigned long long period = 0;
    const char* at = text;
    if (!read_number(&at, &quota) || *at++ != ' ' || !read_number(&at, &period) || period == 0 ||
        (*at != '\0' && *at != '\n')) {
        return 0; // "max PERIOD", or not a quota
    }
    const unsigned long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
    if (cpus == 0) {
        return 1;
    }
    return cpus < UINT_MAX ? static_cast<unsigned>(cpus) : UINT_MAX;
}

unsigned cgroup_cpu_quota() { return cgroup_cpu_quota_at("/sys/fs/cgroup", "/proc/self/cgroup"); }

unsigned cgroup_cpu_quota_at(const char* cgroup_root, const char* cgroup_list) {
    char path[cgroup_path_bytes];
    const std::size_t root_length = std::strlen(cgroup_root);
    if (root_length >= PATH_MAX) {
        return 0;
    }
    std::memcpy(path, cgroup_root, root_length);
    if (!unified_cgroup_path(cgroup_list, path + root_length, sizeof path - root_length)) {
        return 0;
    }
    // From the cgroup up to the root, which has no cpu.max.
    unsigned fewest = 0;
    for (std::size_t length = std::strlen(path); length >= root_length;) {
        const unsigned cpus = cpus_of_cgroup(path, length);
        if (cpus != 0 && (fewest == 0 || cpus < fewest)) {
            fewest = cpus;
        }
        if (length == root_length) {
            break;
        }
        while (length > root_length && path[length - 1] != '/') {
            --length;
        }
        if (length > root_length) {
            --length; // the slash before the last name
        }
    }
    return fewest;
}
