// kvtext started as a process of its own, so that runs can go on at once and
// a run can meet limits that the test process must not share.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace kvtest {

struct ProcessOptions {
    std::string console;               // file that receives stdout and stderr
    std::string input = "/dev/null";   // standard input
    long long file_size_limit = -1;    // RLIMIT_FSIZE in bytes; -1: none
};

// In the child: descriptors 0-2 set up, limits set, then kvtext. Only
// async-signal-safe calls until exec.
[[noreturn]] inline void exec_kvtext(char* const* argv, const std::string& cwd, int in, int out,
                                     long long file_size_limit) {
    if (chdir(cwd.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0)
        _exit(126);
    if (file_size_limit >= 0) {
        // A write past the limit then fails with EFBIG instead of killing.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {rlim_t(file_size_limit), rlim_t(file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    execv(argv[0], argv);
    _exit(127);
}

struct Argv {
    explicit Argv(const std::vector<std::string>& args) : all{testsupport::bin("kvtext")} {
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
    }
    std::vector<std::string> all;
    std::vector<char*> ptrs;
};

// Starts kvtext with args in cwd; returns its process id.
inline pid_t start_kvtext(const std::vector<std::string>& args, const std::string& cwd,
                          const ProcessOptions& opt) {
    Argv argv(args);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    exec_kvtext(argv.ptrs.data(), cwd, open(opt.input.c_str(), O_RDONLY),
                open(opt.console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), opt.file_size_limit);
}

// Waits for the process: its exit status, or 128 + signal.
inline int finish(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct Outcome {
    int status;
    std::string console;
};

// One run whose files may grow to the limit only; its console goes through
// a pipe, which the limit does not bound.
inline Outcome run_limited(const std::vector<std::string>& args, const std::string& cwd,
                           long long file_size_limit) {
    Argv argv(args);
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        exec_kvtext(argv.ptrs.data(), cwd, open("/dev/null", O_RDONLY), fds[1], file_size_limit);
    }
    close(fds[1]);
    Outcome r{-1, ""};
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) r.console.append(buf, size_t(n));
        else if (errno != EINTR) break;
    }
    close(fds[0]);
    r.status = finish(pid);
    return r;
}

}  // namespace kvtest
