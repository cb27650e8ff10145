// bench_own_usage REPORT PROGRAM [ARG...]
//
// Runs PROGRAM and writes its own resource usage to REPORT, one line:
//   "<exit status> <signal> <user cpu us> <system cpu us> <peak rss KB> <blocks written> <bytes written>"
// then ends as the program ended (same status, or the same signal).
//
// A process forked from a large one keeps the parent's resident set as its high-water mark
// through exec, so a benchmark that has grown would report its own size as the program's peak.
// This launcher is small when it forks, so the figures are the program's.
//
// Blocks written are the pages the program dirtied: a page written again before the kernel
// wrote it back counts once, so the figure moves with the machine's writeback. Bytes written are
// what the program (with the children it reaped) handed to write(2) and its kin, the kernel's
// "wchar" of the process: read from /proc/<pid>/io while the program has exited and is not yet
// reaped, the last moment its figures are there. "-" when they could not be read.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The "wchar" line of /proc/<pid>/io; -1 when it cannot be read.
long long bytesWrittenBy(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/io";
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return -1;
    long long bytes = -1;
    char line[128];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "wchar:", 6) == 0 && std::sscanf(line + 6, "%lld", &bytes) != 1) bytes = -1;
    }
    std::fclose(in);
    return bytes;
}

}  // namespace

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
    // Wait for the end without reaping: the program's /proc entry stays until wait4 below.
    siginfo_t ended {};
    long long bytes = -1;
    int waited;
    while ((waited = waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (waited == 0) bytes = bytesWrittenBy(pid);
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
        std::fprintf(report, "%d %d %lld %lld %ld %ld ", status, signal,
                     static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec,
                     static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec, usage.ru_maxrss,
                     usage.ru_oublock);
        if (bytes >= 0) std::fprintf(report, "%lld\n", bytes);
        else std::fprintf(report, "-\n");
        std::fclose(report);
    }
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        raise(signal);
    }
    return status < 0 ? 1 : status;
}
