// kvtext started as a process of its own that the test waits for later, so
// that runs can go on at once.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace kvtest {

struct ProcessOptions {
    std::string console;              // file that receives stdout and stderr
    std::string input = "/dev/null";  // standard input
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
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    const int in = open(opt.input.c_str(), O_RDONLY);
    const int out = open(opt.console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (chdir(cwd.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(out, 2) < 0)
        _exit(126);
    execv(program.c_str(), argv.data());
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
