// A scripted client on the slave side of the simulator's pty: writes raw
// bytes and reads back whatever arrives, with timeouts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plc3sim/codec.h"

namespace plc3sim {

class PtyClient {
public:
    explicit PtyClient(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open " + path);
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
    }
    ~PtyClient() { Close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    // Sets the line speed of this end, as a driver does when it opens a port
    // (the simulator on the master side sees it).
    void SetBaud(speed_t speed) {
        termios t{};
        tcgetattr(fd_, &t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr");
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Writes all bytes; gives up when the line is gone (the simulator
    // died) or takes none for 10 s, so a broken simulator fails a test
    // instead of hanging it.
    void Write(const Bytes& bytes) {
        size_t done = 0;
        auto stallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done < bytes.size()) {
            const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += size_t(w);
                stallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            } else if ((w < 0 && errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() > stallEnd) {
                ADD_FAILURE() << "cannot write to the line: " << (w < 0 ? std::strerror(errno) : "stalled");
                return;
            } else {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }

    // Reads until n bytes have come or the timeout passes.
    Bytes Read(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t buf[256];
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // Reads until the line has been quiet for the given time.
    Bytes ReadUntilQuiet(std::chrono::milliseconds quiet) {
        Bytes out;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(quiet.count())) <= 0) return out;
            uint8_t buf[256];
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r > 0) out.insert(out.end(), buf, buf + r);
            if (r <= 0) return out;
        }
    }

private:
    int fd_ = -1;
};

}  // namespace plc3sim
