// measure: runs a command several times and prints its median wall time
// and its peak resident memory.
//
//   measure RUNS [-i INPUT] [-o OUTPUT] -- PROGRAM ARGS...
//   measure RUNS -c 'SHELL COMMAND'
//
// Prints "median_seconds peak_rss_kib".  The program is started directly
// (no shell) so that the memory figure is the program's own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    int runs = std::atoi(argv[1]);
    const char* in = "/dev/null";
    const char* out = "/dev/null";
    std::vector<char*> cmd;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc) {
            in = argv[++i];
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            cmd = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), argv[++i]};
        } else if (std::strcmp(argv[i], "--") == 0) {
            cmd.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (cmd.empty())
        return 2;
    cmd.push_back(nullptr);

    std::vector<double> times;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int fi = open(in, O_RDONLY);
            int fo = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fi < 0 || fo < 0)
                _exit(126);
            dup2(fi, 0);
            dup2(fo, 1);
            execvp(cmd[0], cmd.data());
            _exit(127);
        }
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        auto t1 = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0)) {
            std::fprintf(stderr, "measure: %s failed (status %d)\n", cmd[0], status);
            return 1;
        }
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        peak = std::max(peak, ru.ru_maxrss);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %ld\n", times[times.size() / 2], peak);
    return 0;
}
