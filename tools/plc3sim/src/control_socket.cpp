/*
 * Runs a line-based control channel over a Unix stream socket. ControlServer refuses a path where
 * a live simulator already answers, removes a socket file that nobody answers, binds, and then
 * serves clients on a worker thread. That thread passes each newline-terminated line to the
 * Controller and writes the answer back with a newline. SendControl is the client side: it
 * connects, sends one line and waits up to a timeout for the first answer line. The destructor
 * wakes the worker through a pipe that the worker polls, joins it, then closes everything and
 * removes the socket file.
 */
#include "plc3sim/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace plc3sim {
namespace {

// Connections beyond this many clients are accepted and closed at once, and a client whose
// unterminated input grows past kMaxLine bytes is dropped.
constexpr size_t kMaxClients = 16;
constexpr size_t kMaxLine = 4096;

// The check keeps room for the terminating NUL that memcpy copies with the path (size()+1 bytes),
// so the longest accepted path is one character shorter than sun_path.
sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) throw std::runtime_error(path + ": path too long for a socket");
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// A connected socket, or -1 (errno set) when nothing listens there.
int Connect(const std::string& path) {
    const sockaddr_un a = AddressOf(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // errno is saved across close so SendControl can still report why the connect failed.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE, and any error or zero-byte send returns false.
bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// False when the path is missing, cannot be stat'ed, or is not a socket; stat follows symlinks.
bool IsSocket(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// A non-empty PLC3SIM_CONTROL wins, then XDG_RUNTIME_DIR/plc3sim.ctl, else a per-user name, for
// example /tmp/plc3sim-1000.ctl for uid 1000.
std::string DefaultControlPath() {
    if (const char* env = std::getenv("PLC3SIM_CONTROL"); env && *env) return env;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::string(run) + "/plc3sim.ctl";
    return "/tmp/plc3sim-" + std::to_string(getuid()) + ".ctl";
}

// A path that already names a socket is used as given; anything else gets ".ctl" appended, so
// "/dev/ttyS0" becomes "/dev/ttyS0.ctl".
std::string ResolveControlPath(const std::string& path) {
    if (IsSocket(path)) return path;
    return path + ".ctl";
}

ControlServer::ControlServer(Controller& controller, std::string path)
    : controller_(controller), path_(std::move(path)) {
    // Built before anything is opened, so a path that is too long throws with nothing to clean up.
    const sockaddr_un a = AddressOf(path_);
    if (IsSocket(path_)) {
        // A successful connect proves a live server owns the socket; only a socket that refuses
        // connections is treated as stale and unlinked.
        const int probe = Connect(path_);
        if (probe >= 0) {
            close(probe);
            throw std::runtime_error(path_ + ": another simulator listens there");
        }
        unlink(path_.c_str());  // left by a simulator that died
    }
    // Non-blocking, so accept4 after poll cannot hang if the pending connection went away in
    // between.
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // The error text is captured before close, because close may overwrite errno.
    if (bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0) {
        const std::string why = path_ + ": " + std::strerror(errno);
        close(listen_);
        throw std::runtime_error(why);
    }
    // Self-pipe: the destructor writes to stopPipe_[1], and Run sees stopPipe_[0] become readable.
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        close(listen_);
        unlink(path_.c_str());
        throw std::runtime_error("pipe");
    }
    // The worker starts last, so a throw anywhere above never leaves a thread running.
    worker_ = std::thread([this] { Run(); });
}

// The write is retried on EINTR so the wakeup is not lost. The join comes before the closes
// because Run still polls these descriptors until it returns.
ControlServer::~ControlServer() {
    const char c = 'x';
    while (write(stopPipe_[1], &c, 1) < 0 && errno == EINTR) {
    }
    worker_.join();
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    close(listen_);
    unlink(path_.c_str());
}

// The poll set is rebuilt every round: index 0 is the stop pipe, index 1 the listener, then one
// entry per client in order, so p[2+i] matches clients[i].
void ControlServer::Run() {
    struct Client {
        int fd;
        std::string buffer;
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> p{{stopPipe_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const auto& c : clients) p.push_back({c.fd, POLLIN, 0});
        // Any poll failure other than EINTR ends the loop, and all clients are closed below.
        if (poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop request ends the loop even if clients still have unread input.
        if (p[0].revents) break;
        // Only the clients polled this round: one accepted below has no entry in p yet.
        const size_t polled = p.size() - 2;
        if (p[1].revents) {
            // A failed accept is ignored; the listener is simply polled again next round.
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && clients.size() < kMaxClients)
                clients.push_back({fd, {}});
            else if (fd >= 0)
                close(fd);
        }
        // Walks backwards so that erasing clients[i] does not shift entries not yet visited; a
        // client appended just now sits at index polled or beyond and is skipped.
        for (size_t i = polled; i-- > 0;) {
            if (!p[2 + i].revents) continue;
            Client& c = clients[i];
            char buf[512];
            const ssize_t r = read(c.fd, buf, sizeof buf);
            // A return of 0 (peer closed) or any read error except EINTR drops the client. After
            // EINTR the buffered bytes are kept and the next poll retries.
            bool drop = r <= 0 && !(r < 0 && errno == EINTR);
            if (r > 0) c.buffer.append(buf, size_t(r));
            size_t nl;
            // Every complete line in the buffer gets its own answer, in order, and processing
            // stops at the first failed write.
            while (!drop && (nl = c.buffer.find('\n')) != std::string::npos) {
                std::string line = c.buffer.substr(0, nl);
                c.buffer.erase(0, nl + 1);
                // A trailing CR is stripped so CRLF clients give the same commands.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                drop = !WriteAll(c.fd, controller_.Execute(line) + "\n");
            }
            // What remains is a partial line; above 4096 bytes without a newline, for example
            // 4097, the client is dropped.
            if (c.buffer.size() > kMaxLine) drop = true;
            if (drop) {
                close(c.fd);
                clients.erase(clients.begin() + long(i));
            }
        }
    }
    for (const auto& c : clients) close(c.fd);
}

// Throws when nothing listens at path, or when the write fails, the peer closes, or no full line
// arrives in time. Returns the answer without its newline, and bytes after the first newline are
// discarded.
std::string SendControl(const std::string& path, const std::string& line, std::chrono::milliseconds timeout) {
    const int fd = Connect(path);
    if (fd < 0) throw std::runtime_error("no simulator at " + path + ": " + std::strerror(errno));
    std::string answer;
    // One deadline covers the whole exchange: with a 1000 ms timeout and 300 ms already spent, the
    // next poll waits 700 ms.
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool ok = WriteAll(fd, line + "\n");
    while (ok && answer.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // Time used up, a poll timeout or a poll error all count as no answer.
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) {
            ok = false;
            break;
        }
        char buf[512];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) {
            ok = false;
            break;
        }
        answer.append(buf, size_t(r));
    }
    close(fd);
    if (!ok) throw std::runtime_error("no answer from the simulator at " + path);
    return answer.substr(0, answer.find('\n'));
}

}  // namespace plc3sim
