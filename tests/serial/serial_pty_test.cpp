// The serial module with the Linux platform layer, on pseudo-terminal pairs:
// the driver opens the slave by its path, the test plays the far end on the
// master.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "serial/platform.h"
#include "serial/platform_posix.h"
#include "serial/serial.h"

using namespace kov;
using Clock = std::chrono::steady_clock;

namespace {

const LineParams kLine = {9600, 8, 0, 0};

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct SerialPty : ::testing::Test {
    int master = -1;
    int slave = -1; // kept open so the master never sees a hang-up
    std::string path;
    KovHandle port = 0;

    void SetUp() override
    {
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    void TearDown() override
    {
        if (port != 0)
            EXPECT_EQ(SerialClose(port), kSerialOk);
        close(master);
        close(slave);
    }
    void Open(LineParams line = kLine)
    {
        ASSERT_EQ(SerialOpen(path.c_str(), &line, 8, &port), kSerialOk);
        ASSERT_NE(port, 0u);
    }
    void Send(const std::string &bytes)
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the driver's side has `count` bytes queued.
    void AwaitQueued(uint32_t count)
    {
        const auto start = Clock::now();
        uint32_t waiting = 0;
        while (MsSince(start) < 10000) {
            ASSERT_TRUE(PlatformInputCount(port, &waiting));
            if (waiting >= count)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "only " << waiting << " of " << count << " bytes arrived";
    }
    std::string Receive(size_t count)
    {
        std::string out;
        const auto start = Clock::now();
        while (out.size() < count && MsSince(start) < 10000) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buf[256];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, static_cast<size_t>(n));
            }
        }
        return out;
    }
};

// What the driver asks of a tty, as termios. (A pty on current kernels keeps
// only rate and stop bits, always reporting CS8 without parity, so data bits
// and parity are checked on the termios the layer builds.)
TEST_F(SerialPty, LineStateBecomesRawTermios)
{
    struct Case {
        LineParams line;
        speed_t speed;
        tcflag_t size, parity, stop;
    } cases[] = {
        {{9600, 8, 0, 0}, B9600, CS8, 0, 0},
        {{19200, 7, 2, 2}, B19200, CS7, PARENB, CSTOPB},
        {{1200, 7, 0, 1}, B1200, CS7, PARENB | PARODD, 0},
        {{300, 5, 0, 3}, B300, CS5, PARENB | PARODD | CMSPAR, 0},
        {{57600, 6, 2, 4}, B57600, CS6, PARENB | CMSPAR, CSTOPB},
    };
    termios cooked;
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    cooked.c_cc[VINTR] = 0x11; // an unnamed field, to survive
    for (const Case &c : cases) {
        PlatformLineState s{};
        std::memcpy(s.raw, &cooked, sizeof cooked);
        s.baudRate = c.line.baud;
        s.byteSize = static_cast<uint8_t>(c.line.dataBits);
        s.parity = static_cast<uint8_t>(c.line.parity);
        s.stopBits = static_cast<uint8_t>(c.line.stopBits);
        termios t;
        ASSERT_TRUE(TermiosForLineState(s, &t)) << c.line.baud;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.line.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.line.baud;
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.line.baud;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.line.baud;
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stop) << c.line.baud;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        // Raw: no line editing, echo, signals, translation or flow control.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK), 0u);
        EXPECT_EQ(t.c_cc[VINTR], 0x11);
    }
}

TEST_F(SerialPty, LineSettingsReachTheDevice)
{
    const LineParams line = {19200, 0x0108, 0x0102, 0x0100}; // high bytes ignored
    KovHandle h = 0;
    ASSERT_EQ(SerialOpen(path.c_str(), &line, 8, &h), kSerialOk);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(SerialClose(h), kSerialOk);
}

TEST_F(SerialPty, RtsHandshakeIsHardwareFlowControl)
{
    KovHandle h = 0;
    ASSERT_EQ(SerialOpen(path.c_str(), &kLine, 0x1000, &h), kSerialOk);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(SerialClose(h), kSerialOk);
}

TEST_F(SerialPty, WhatLinuxCannotDoFailsWithFiveAndFreesTheDevice)
{
    struct Case {
        const char *what;
        LineParams line;
        uint16_t flags;
    } cases[] = {
        {"non-standard baud", {12345, 8, 0, 0}, 8},
        {"baud 0", {0, 8, 0, 0}, 8},
        {"one and a half stop bits", {9600, 8, 1, 0}, 8},
        {"9 data bits", {9600, 9, 0, 0}, 8},
        {"4 data bits", {9600, 4, 0, 0}, 8},
        {"parity 5", {9600, 8, 0, 5}, 8},
        {"stop bits 3", {9600, 8, 3, 0}, 8},
        {"DTR handshake", {9600, 8, 0, 0}, 0x8000},
        {"RTS toggle", {9600, 8, 0, 0}, 0x2000},
    };
    for (const Case &c : cases) {
        KovHandle h = 0;
        EXPECT_EQ(SerialOpen(path.c_str(), &c.line, c.flags, &h), kSerialSetLineFailed) << c.what;
        // Not left held: the next open works.
        ASSERT_EQ(SerialOpen(path.c_str(), &kLine, 8, &h), kSerialOk) << c.what;
        EXPECT_EQ(SerialClose(h), kSerialOk);
    }
}

// A pty keeps CS8 without parity whatever it is asked. tcsetattr reports
// that only when nothing else of the request changed, so without reading the
// settings back the first open (which also changes the rate) worked and every
// repeat failed. Each open must give the same answer.
TEST_F(SerialPty, SettingsThePtyDropsAreRefusedOnEveryOpen)
{
    struct Case {
        const char *what;
        LineParams line;
    } cases[] = {
        {"parity even", {19200, 8, 0, 2}},
        {"parity odd", {9600, 8, 0, 1}},
        {"7 data bits", {4800, 7, 0, 0}},
    };
    for (const Case &c : cases)
        for (int run = 0; run < 3; ++run) {
            KovHandle h = 0;
            EXPECT_EQ(SerialOpen(path.c_str(), &c.line, 8, &h), kSerialSetLineFailed) << c.what << " run " << run;
            EXPECT_EQ(h, 0u);
            // What the pty does keep still opens, at a new rate and the same one.
            ASSERT_EQ(SerialOpen(path.c_str(), &kLine, 8, &h), kSerialOk) << c.what;
            EXPECT_EQ(SerialClose(h), kSerialOk);
        }
}

TEST_F(SerialPty, NamesAndDevicesThatAreNotSerialPorts)
{
    KovHandle h = 0;
    EXPECT_EQ(SerialOpen("kovlyn-no-such-device", &kLine, 8, &h), kSerialOpenFailed);
    EXPECT_EQ(SerialOpen("/nonexistent/ttyX", &kLine, 8, &h), kSerialOpenFailed);
    EXPECT_EQ(SerialOpen("", &kLine, 8, &h), kSerialOpenFailed);
    // Plain names are looked up under /dev: "null" is found, and is no tty.
    EXPECT_EQ(SerialOpen("null", &kLine, 8, &h), kSerialNoLineState);
    // "nul" is the null device too but, not being exactly "NUL", gets configured.
    EXPECT_EQ(SerialOpen("nul", &kLine, 8, &h), kSerialNoLineState);
    char file[] = "/tmp/kovlyn-serial-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SerialOpen(file, &kLine, 8, &h), kSerialNoLineState);
    // ...and closed again: the lock is free.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    unlink(file);
}

TEST_F(SerialPty, NullDeviceOpensUnconfiguredReadsNothingAndTakesWrites)
{
    KovHandle a = 0, b = 0;
    ASSERT_EQ(SerialOpen("NUL", &kLine, 8, &a), kSerialOk);
    ASSERT_EQ(SerialOpen("NUL", &kLine, 8, &b), kSerialOk); // not exclusive
    uint8_t buf[4];
    uint32_t got = 9;
    const auto start = Clock::now();
    EXPECT_EQ(SerialRead(a, buf, 4, &got), kSerialIoFailed);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(MsSince(start), 5000);
    uint32_t written = 0;
    EXPECT_EQ(SerialWrite(a, "abc", 3, &written), kSerialOk);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(SerialClose(a), kSerialOk);
    EXPECT_EQ(SerialClose(b), kSerialOk);
}

TEST_F(SerialPty, SecondOpenFailsFromThisProcessAndFromAnother)
{
    Open();
    KovHandle again = 0;
    EXPECT_EQ(SerialOpen(path.c_str(), &kLine, 8, &again), kSerialOpenFailed);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KovHandle h = 0;
        _exit(SerialOpen(path.c_str(), &kLine, 8, &h));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kSerialOpenFailed);

    // Closed, the device can be opened again.
    ASSERT_EQ(SerialClose(port), kSerialOk);
    port = 0;
    Open();
}

TEST_F(SerialPty, ClosedHandleIsNoLongerUsable)
{
    Open();
    const KovHandle old = port;
    ASSERT_EQ(SerialClose(port), kSerialOk);
    port = 0;
    EXPECT_EQ(SerialClose(old), kSerialIoFailed);
    EXPECT_EQ(SerialWrite(old, "x", 1, nullptr), kSerialIoFailed);
    uint8_t b;
    EXPECT_EQ(SerialRead(old, &b, 1, nullptr), kSerialIoFailed);
}

TEST_F(SerialPty, ReadWithNothingArrivingReturnsAfterItsTimeout)
{
    Open();
    EXPECT_EQ(SerialSetReadTimeout(port, 20), 100);
    uint8_t buf[2];
    uint32_t got = 9;
    const auto start = Clock::now();
    EXPECT_EQ(SerialRead(port, buf, 2, &got), kSerialIoFailed);
    const long long ms = MsSince(start);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 10000);
}

TEST_F(SerialPty, HostTimeoutZeroStillBoundsReads)
{
    Open();
    SerialSetReadTimeout(port, 0);
    PlatformTimeouts t;
    ASSERT_TRUE(PlatformGetTimeouts(port, &t));
    EXPECT_EQ(t.readTotalConstant, 1000u);
    uint8_t b;
    const auto start = Clock::now();
    EXPECT_EQ(SerialRead(port, &b, 1, nullptr), kSerialIoFailed);
    EXPECT_LT(MsSince(start), 10000);
}

TEST_F(SerialPty, PartialReadsGoOnWaitingForTheRest)
{
    // A arrives in the first 1 s period, BC half-way through the next.
    Open();
    SerialSetReadTimeout(port, 100);
    Send("A");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Send("BC");
    });
    uint8_t buf[3] = {};
    uint32_t got = 0;
    EXPECT_EQ(SerialRead(port, buf, 3, &got), kSerialOk);
    later.join();
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "ABC");

    // The rest never comes: fails after one silent period, telling what arrived.
    SerialSetReadTimeout(port, 20);
    Send("D");
    EXPECT_EQ(SerialRead(port, buf, 2, &got), kSerialIoFailed);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], 'D');
}

TEST_F(SerialPty, PurgeDiscardsPendingInputAndRestoresTheTimeout)
{
    Open();
    SerialSetReadTimeout(port, 30);
    std::string junk(1000, 'j');
    Send(junk);
    AwaitQueued(1000);
    EXPECT_EQ(SerialPurge(port), kSerialOk);
    uint32_t waiting = 99;
    ASSERT_TRUE(PlatformInputCount(port, &waiting));
    EXPECT_EQ(waiting, 0u);
    PlatformTimeouts t;
    ASSERT_TRUE(PlatformGetTimeouts(port, &t));
    EXPECT_EQ(t.readTotalConstant, 300u);
    // What comes after the purge is read normally.
    Send("Z");
    uint8_t b = 0;
    EXPECT_EQ(SerialRead(port, &b, 1, nullptr), kSerialOk);
    EXPECT_EQ(b, 'Z');
}

TEST_F(SerialPty, WritesReachTheFarEndUnchanged)
{
    Open();
    // Every byte value, including CR, LF, DLE and XON/XOFF, passes untranslated.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    uint32_t written = 0;
    EXPECT_EQ(SerialWrite(port, all.data(), 256, &written), kSerialOk);
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(Receive(256), all);

    Send(all);
    uint8_t back[256];
    EXPECT_EQ(SerialRead(port, back, 256, nullptr), kSerialOk);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 256), all);
}

} // namespace

// Reads are served from a per-port buffer, and a hint of the bytes on their
// way lets the port wait for them together. Whatever the hint and however the
// bytes arrive, the reads give the same bytes in order, each read ends by its
// own timeout, and one that finds nothing more fails rather than hangs.
TEST_F(SerialPty, HintedReadsGiveTheBytesInOrderAndEndByTheirTimeout)
{
    struct Case {
        const char *what;
        size_t bytes;  // sent by the far end
        uint32_t hint; // bytes the link says are coming
        int gapMs;     // between bytes; 0: all at once
    };
    const Case cases[] = {
        {"a whole frame at once, more than a tty hands out per read", 300, 300, 0},
        {"fewer bytes than hinted", 10, 200, 0},
        {"bytes one at a time, as a line delivers them", 40, 40, 2},
        {"no hint", 20, 0, 0},
    };
    Open();
    SerialSetReadTimeout(port, 30);
    for (const Case &c : cases) {
        std::string sent;
        for (size_t i = 0; i < c.bytes; ++i)
            sent.push_back(static_cast<char>(i * 7 + 1));
        SerialExpect(port, c.hint);
        std::thread far([&] {
            if (c.gapMs == 0) {
                Send(sent);
                return;
            }
            for (char b : sent) {
                Send(std::string(1, b));
                std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
            }
        });
        std::string got;
        uint8_t b = 0;
        while (got.size() < sent.size() && SerialRead(port, &b, 1, nullptr) == kSerialOk)
            got.push_back(static_cast<char>(b));
        far.join();
        EXPECT_EQ(got, sent) << c.what;
        const auto start = Clock::now();
        uint32_t n = 9;
        EXPECT_EQ(SerialRead(port, &b, 1, &n), kSerialIoFailed) << c.what;
        EXPECT_EQ(n, 0u) << c.what;
        EXPECT_LT(MsSince(start), 10000) << c.what; // ends, never hangs
        SerialExpect(port, 0);
    }
}

TEST_F(SerialPty, PurgeDiscardsBufferedBytesToo)
{
    Open();
    SerialSetReadTimeout(port, 30);
    Send("ABCDEFGH");
    AwaitQueued(8);
    SerialExpect(port, 8);
    uint8_t b = 0;
    ASSERT_EQ(SerialRead(port, &b, 1, nullptr), kSerialOk);
    EXPECT_EQ(b, 'A');
    uint32_t waiting = 0;
    ASSERT_TRUE(PlatformInputCount(port, &waiting));
    EXPECT_EQ(waiting, 7u) << "the buffered bytes count as waiting";
    EXPECT_EQ(SerialPurge(port), kSerialOk);
    ASSERT_TRUE(PlatformInputCount(port, &waiting));
    EXPECT_EQ(waiting, 0u);
    Send("Z");
    ASSERT_EQ(SerialRead(port, &b, 1, nullptr), kSerialOk);
    EXPECT_EQ(b, 'Z');
}
