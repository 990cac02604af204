// What the kovlyn program tests share: running a program with a time limit,
// plc3sim on a pty for the life of a test, and kovlyn itself.
#ifndef KOVLYN_TESTS_CLI_E2E_SUPPORT_H
#define KOVLYN_TESTS_CLI_E2E_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// exit stays -1 and both strings stay empty when RunProgram cannot make its pipes, which no real
// run can give, since an exit status or 128 plus a signal is never negative.
struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs a program with a generous time limit; stdout and stderr kept apart.
Outcome RunProgram(const std::vector<std::string> &args, int limitMs = 60000)
{
    int out[2], errp[2];
    if (pipe(out) != 0 || pipe(errp) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(errp[1], 2);
        close(out[0]);
        close(errp[0]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does no PATH search, so args[0] must be a path to the program; if it cannot be
        // run, the child ends with status 127.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops its write ends; without this, read would never see end of file and each
    // stream would stay open until the deadline.
    close(out[1]);
    close(errp[1]);
    Outcome run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Waits at most 100 ms at a time so the deadline is checked again even while the program
        // prints nothing.
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error retires that stream; the loop ends once both are
            // retired.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    // A stream still open at the deadline means the program overran its limit, so it is killed
    // before waitpid, which would otherwise block on it.
    if (open > 0)
        kill(pid, SIGKILL);
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal reports 128 plus the signal number, so one killed at the limit
    // by SIGKILL gives 137.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// plc3sim on a pty, for the life of one test.
class Simulator {
public:
    // Starts the simulator with --pty and any extra arguments, sends its stderr to /dev/null and
    // keeps its stdout, then waits up to 20 seconds for the first line; pty() stays empty if no
    // whole line arrives.
    explicit Simulator(const std::vector<std::string> &extra = {})
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(out[0]);
            std::vector<std::string> args = {PLC3SIM_PATH, "--pty"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        // The first line is the pty's path.
        std::string line;
        struct pollfd p = {out_, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            // One byte at a time, so nothing past the first newline is taken from the pipe; a
            // failed read ends the wait.
            if (read(out_, &c, 1) != 1)
                break;
            line += c;
        }
        if (!line.empty() && line.back() == '\n')
            pty_ = line.substr(0, line.size() - 1);
    }
    ~Simulator() { Stop(); }
    // Ends the simulator as a signal would (SIGTERM: it removes its --link).
    void Stop(int sig = SIGTERM)
    {
        // Resetting pid_ and out_ makes a second call, such as the destructor's after an explicit
        // Stop, do nothing.
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }
    const std::string &pty() const { return pty_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pty_;
};

// args is taken by value so the program path can be put in front without touching the caller's
// vector.
Outcome Kovlyn(std::vector<std::string> args, int limitMs = 60000)
{
    args.insert(args.begin(), KOVLYN_PATH);
    return RunProgram(args, limitMs);
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace

#endif
