/* Runs a command and prints the CPU time it took, user plus system, in
 * seconds to the microsecond (wait4's rusage): bench/paired's clock, finer
 * than time(1)'s hundredths.  Fails, printing nothing, when the command
 * does not exit with 0.
 *
 * usage: cpu_time PROGRAM [ARG...] */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: cpu_time PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("cpu_time: fork");
        return 1;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        perror("cpu_time: exec");
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("cpu_time: wait4");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "cpu_time: %s failed\n", argv[1]);
        return 1;
    }
    printf("%.6f\n", (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                         (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    return 0;
}
