// Linux: terminals, short port names, and child processes on pipes for the
// simulator.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "system.h"

namespace kovhost {
namespace os {

const char *SimulatorFileName() { return "plc3sim"; }

std::string ProgramPath()
{
    char path[PATH_MAX];
    // readlink does not add a terminator, so one byte is kept free for it; a failed call gives "".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    path[n] = '\0';
    return path;
}

bool IsTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }
void PrepareConsole() {}
void SleepMs(uint32_t milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000u); }

bool FileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

namespace {

// The short links this process made, for removal when a signal ends it.
// Fixed storage: the handler may only use async-signal-safe calls.
constexpr int kMaxLinks = 8;
// 16 bytes per slot holds names up to 15 characters; the /tmp/kvXXXX links take 11.
char g_links[kMaxLinks][16];
volatile sig_atomic_t g_linkUsed[kMaxLinks];

// Removes every recorded link, then restores the default action and raises the signal again, so
// the process still ends by that signal.
void RemoveLinksAndDie(int sig)
{
    for (int i = 0; i < kMaxLinks; ++i)
        if (g_linkUsed[i])
            unlink(g_links[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

void RememberLink(const std::string &name)
{
    // Handlers are installed only once, when the first link is remembered.
    static bool handlers = false;
    if (!handlers) {
        handlers = true;
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
            struct sigaction old;
            // A signal the caller ignores or handles itself stays so (poll ends on SIGINT by itself).
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
                signal(sig, RemoveLinksAndDie);
        }
    }
    for (int i = 0; i < kMaxLinks; ++i)
        if (!g_linkUsed[i] && name.size() < sizeof g_links[i]) {
            // Copies the terminating NUL as well.
            std::memcpy(g_links[i], name.c_str(), name.size() + 1);
            g_linkUsed[i] = 1;
            return;
        }
}

void ForgetLink(const std::string &name)
{
    // Clears every slot holding this name.
    for (int i = 0; i < kMaxLinks; ++i)
        if (g_linkUsed[i] && name == g_links[i])
            g_linkUsed[i] = 0;
}

} // namespace

bool TerminalSize(std::FILE *stream, int &columns, int &rows)
{
    struct winsize ws;
    // A terminal that reports 0 columns is treated as having no size.
    if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
        return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

bool PortPresent(const std::string &port)
{
    // COM names and NUL count as present without any check.
    if (port.rfind("COM", 0) == 0 || port == "NUL")
        return true;
    // A bare name such as ttyUSB0 is looked up as /dev/ttyUSB0.
    return FileExists(port.find('/') == std::string::npos ? "/dev/" + port : port);
}

bool ShortPortName(const std::string &port, std::string &shortName, bool &madeLink, std::string &error)
{
    madeLink = false;
    // Up to 11 characters fit the driver's field as they are.
    if (port.size() <= 11) {
        shortName = port;
        return true;
    }
    if (port.find('/') == std::string::npos) {
        error = "the name is longer than the driver's 11 characters";
        return false;
    }
    if (!FileExists(port)) {
        error = "no such device";
        return false;
    }
    // /tmp/kvXXXX: 11 characters.
    const unsigned start = static_cast<unsigned>(getpid());
    // Starting at the process id gives concurrent processes different first candidates. All 65536
    // four-digit names are tried, wrapping at 0xFFFF. The search stops at the first error other
    // than EEXIST.
    for (unsigned i = 0; i < 0x10000; ++i) {
        const std::string link = fmt::format("/tmp/kv{:04x}", (start + i) & 0xFFFF);
        if (symlink(port.c_str(), link.c_str()) == 0) {
            RememberLink(link);
            shortName = link;
            madeLink = true;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    // errno comes from the last symlink call; when every name exists it is EEXIST.
    error = fmt::format("cannot make a short link to it in /tmp: {}", std::strerror(errno));
    return false;
}

void RemoveShortName(const std::string &shortName)
{
    unlink(shortName.c_str());
    ForgetLink(shortName);
}

void SetEnv(const std::string &name, const std::string &value)
{
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

std::string TempFileName(const std::string &suffix)
{
    const char *dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; the process id keeps names apart between
    // processes.
    return fmt::format("{}/kovlyn-{}-{}", dir && *dir ? dir : "/tmp", getpid(), suffix);
}

bool Spawn(const std::vector<std::string> &argv, Child &child, std::string &error)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The pointers refer into `argv`'s strings; after fork, the child has its own copy of them for
    // execv.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Taken before fork, so the child can tell whether its parent already died before the death
    // signal was set.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The simulator goes when this program goes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // When the parent exited between fork and prctl, no death signal would ever come, so the
        // child gives up at once.
        if (getppid() != parent)
            _exit(127);
        // Standard input comes from /dev/null, and both output and error go into the pipe.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // execv does not search PATH, so args[0] must be a path. On failure, the message goes into
        // the pipe for the parent to read, and _exit skips the parent's atexit handlers and
        // buffered output.
        execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    // The parent closes its write end so that a read sees end of output once the child and its
    // copies are gone.
    close(fds[1]);
    // Keeps the read end out of any program this process starts later.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    child.pid = pid;
    child.out = fds[0];
    child.pending.clear();
    return true;
}

namespace {

// Waits up to timeoutMs for output and appends it; false at end of output or timeout.
bool Fill(Child &child, int timeoutMs)
{
    if (child.out < 0)
        return false;
    struct pollfd p = {child.out, POLLIN, 0};
    // A timeout or poll error returns false but keeps the pipe open; only a read of end of output
    // or an error closes it.
    const int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n <= 0) {
        close(child.out);
        child.out = -1;
        return false;
    }
    child.pending.append(buffer, static_cast<size_t>(n));
    return true;
}

bool TakeLine(Child &child, std::string &line)
{
    const size_t nl = child.pending.find('\n');
    if (nl == std::string::npos)
        return false;
    line = child.pending.substr(0, nl);
    // A line ending in CR LF loses its CR as well.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    child.pending.erase(0, nl + 1);
    return true;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool ReadLine(Child &child, std::string &line, uint32_t timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    while (!TakeLine(child, line)) {
        const int64_t left = deadline - NowMs();
        // After waiting fails, one last TakeLine still returns a whole line already buffered; text
        // with no newline stays pending.
        if (left <= 0 || !Fill(child, static_cast<int>(left)))
            return TakeLine(child, line);
    }
    return true;
}

std::vector<std::string> ReadQuiet(Child &child, uint32_t quietMs, uint32_t limitMs)
{
    const int64_t deadline = NowMs() + limitMs;
    // Keeps reading while output keeps arriving within quietMs. Since a wait starts before the
    // limit is checked again, the total can run over limitMs by up to quietMs.
    while (NowMs() < deadline && Fill(child, static_cast<int>(quietMs))) {
    }
    std::vector<std::string> lines;
    std::string line;
    // An unfinished last line stays in `pending` for a later read.
    while (TakeLine(child, line))
        lines.push_back(line);
    return lines;
}

void Stop(Child &child)
{
    if (child.pid > 0) {
        // SIGTERM first, then waitpid is polled every 10 ms, about a second in all, before SIGKILL
        // and a blocking wait.
        kill(static_cast<pid_t>(child.pid), SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            // A non-zero return means the child was reaped, or that waitpid failed; either way
            // polling ends.
            if (waitpid(static_cast<pid_t>(child.pid), &status, WNOHANG) != 0)
                break;
            if (i == 99) {
                kill(static_cast<pid_t>(child.pid), SIGKILL);
                waitpid(static_cast<pid_t>(child.pid), &status, 0);
            }
            usleep(10000);
        }
        child.pid = -1;
    }
    if (child.out >= 0) {
        close(child.out);
        child.out = -1;
    }
    child.pending.clear();
}

// localtime_r fills the caller's struct instead of shared storage, which makes it usable from
// several threads.
void LocalTime(std::time_t t, std::tm &out) { localtime_r(&t, &out); }

} // namespace os
} // namespace kovhost
