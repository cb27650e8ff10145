// bench_own_usage REPORT PROGRAM [ARG...]
//
// Runs PROGRAM and writes its own resource usage to REPORT, one line:
//   "<exit status> <signal> <user cpu us> <system cpu us> <peak rss KB> <blocks written>"
// then ends as the program ended (same status, or the same signal).
//
// A process forked from a large one keeps the parent's resident set as its high-water mark
// through exec, so a benchmark that has grown would report its own size as the program's peak.
// This launcher is small when it forks, so the figures are the program's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_own_usage REPORT PROGRAM [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("bench_own_usage: fork");
        return 2;
    }
    if (pid == 0) {
        execv(argv[2], argv + 2);
        std::perror("bench_own_usage: exec");
        _exit(127);
    }
    int raw = 0;
    struct rusage usage {};
    while (wait4(pid, &raw, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_own_usage: wait");
            return 2;
        }
    }
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const int signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    if (FILE* report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%d %d %lld %lld %ld %ld\n", status, signal,
                     static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec,
                     static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec, usage.ru_maxrss,
                     usage.ru_oublock);
        std::fclose(report);
    }
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        raise(signal);
    }
    return status < 0 ? 1 : status;
}
