// kvtext started as a process of its own that the test waits for later, so
// that runs can go on at once.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "tool_run.h"

namespace kvtest {

struct ProcessOptions {
    std::string console;              // file that receives stdout and stderr
    std::string input = "/dev/null";  // standard input
    int input_fd = -1;                // standard input from this descriptor (a pipe) instead
    std::vector<std::string> env;     // "NAME=value" entries added to the environment
    // RLIMIT_FSIZE in bytes, with SIGXFSZ at its default (kill) as a shell
    // leaves it; -1: no limit.
    long long file_size = -1;
    unsigned long long address_space = 0;  // RLIMIT_AS in bytes; 0: no limit
    unsigned alarm_seconds = 60;           // killed by SIGALRM after this long: a fault cannot hang the suite
};

// Starts kvtext with args in cwd and returns at once with its process id.
inline pid_t start_kvtext(const std::vector<std::string>& args, const std::string& cwd,
                          const ProcessOptions& opt) {
    const std::string program = testsupport::bin("kvtext");
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& mine : opt.env)
            replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), opt.env.begin(), opt.env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    const int in = opt.input_fd >= 0 ? opt.input_fd : open(opt.input.c_str(), O_RDONLY);
    const int out = open(opt.console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (chdir(cwd.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0)
        _exit(126);
    if (opt.file_size >= 0) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit lim{rlim_t(opt.file_size), rlim_t(opt.file_size)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (opt.address_space) {
        const rlimit lim{rlim_t(opt.address_space), rlim_t(opt.address_space)};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    if (opt.alarm_seconds) alarm(opt.alarm_seconds);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Waits for the process: its exit status, or 128 + signal.
inline int finish(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace kvtest
