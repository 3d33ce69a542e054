/*
 * Gives each test a temporary directory of its own and runs a built program in it as a child
 * process. run() and run_with() both end in run_child(), which forks, applies the RunSetup in the
 * child, then feeds standard input and collects both output streams over pipes until they close,
 * and last turns the wait status into a RunResult. Failures before the fork, or of the fork,
 * throw; a setup step that fails in the child shows up only as exit status 127.
 */
#include "tool_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(ZARVEK_BIN_DIR) || !defined(ZARVEK_TEST_BIN_DIR)
#error "ZARVEK_BIN_DIR and ZARVEK_TEST_BIN_DIR must name the directories of the built programs"
#endif

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
    // The tools name files by the real path of their working directory: a
    // temp dir behind a symbolic link must not make the paths differ.
    std::string tmpl = (fs::canonical(fs::temp_directory_path()) / "zarvek-test-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer itself, so tmpl holds the real name only after
    // this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form reports failure without throwing a filesystem_error, which must not
    // leave a destructor.
    fs::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    fs::path p = fs::path(path_) / name;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    write_file(p.string(), bytes);
}

std::string ScratchDir::read(const std::string& name) const { return read_file(file(name)); }

bool ScratchDir::exists(const std::string& name) const { return fs::exists(file(name)); }

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    // Subdirectories are listed as entries too, next to the files in them.
    for (const auto& e : fs::recursive_directory_iterator(path_))
        names.push_back(fs::relative(e.path(), path_).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string bin(const std::string& name) { return std::string(ZARVEK_BIN_DIR) + "/" + name; }

std::string test_bin(const std::string& name) { return std::string(ZARVEK_TEST_BIN_DIR) + "/" + name; }

namespace {

RunResult run_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& input, const std::vector<std::string>& env, const RunSetup& setup) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep the original pipe ends: with its own copy of in_pipe[1] open it
        // would never see the end of its input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // This comes after the dup2 calls, so closing 1 or 2 drops the child's last write end and
        // the parent reads an empty stream.
        for (int fd : setup.closed) close(fd);
        if (setup.address_space) {
            rlimit lim{setup.address_space, setup.address_space};
            // Here and below, _exit skips the exit handlers and buffered output that the child
            // copied from the test process.
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(127);
        }
        if (setup.alarm_seconds) alarm(setup.alarm_seconds);  // kept across execv
        if (!setup.stdout_path.empty()) {
            // There is no O_CREAT, so the file must exist. It is opened before the change of user
            // and directory: the caller's rights apply, and a relative path starts from the
            // caller's directory.
            int fd = open(setup.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || dup2(fd, 1) != 1) _exit(127);
            close(fd);
        }
        // Groups go first, since after setuid to an ordinary user the process may no longer change
        // them.
        if (setup.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(setup.gid)) != 0)) _exit(127);
        if (setup.uid >= 0 && setuid(uid_t(setup.uid)) != 0) _exit(127);
        if (setup.file_size >= 0) {
            // An ignored signal stays ignored across execv; the default is set
            // explicitly, as this process may have inherited SIG_IGN.
            std::signal(SIGXFSZ, setup.default_sigxfsz ? SIG_DFL : SIG_IGN);
            rlimit lim{rlim_t(setup.file_size), rlim_t(setup.file_size)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
        }
        // This runs as the new user, who needs search permission on cwd; mkdtemp makes its
        // directory with mode 0700, for the owner only.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // putenv keeps the pointer and makes no copy; the strings of env outlive the call to
        // execv, which passes them on.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    // While the parent held this write end, reading the output would never reach end of file and
    // the loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult r;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    char buf[65536];
    // Both outputs are drained in one loop: a child stuck on a full error pipe would never close
    // its standard output if that were read to its end first.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up can arrive without POLLIN, so any event leads to the read, which then
            // returns 0 and ends that stream.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t w = ::write(fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                (fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
            } else {
                close(fd);
                (fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // The child may close its outputs with input still unsent. The pipe must be closed before the
    // wait, or a child reading to the end of its input would never exit.
    if (in_fd >= 0) close(in_fd);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signaled = true;
        // A kill by SIGALRM, signal 14, gives 142; signaled tells it from a program that exits
        // with 142 itself.
        r.status = 128 + WTERMSIG(st);
    }
    return r;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input, const std::vector<std::string>& env) {
    return run_child(program, args, cwd, input, env, {});
}

RunResult run_with(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const RunSetup& setup) {
    // The empty input makes the child's standard input end at once.
    return run_child(program, args, cwd, "", {}, setup);
}

}  // namespace testsupport
