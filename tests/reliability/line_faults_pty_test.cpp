// Transfers through KovMain on pseudo-terminals, with the real Linux layer,
// against peers that fail the way plants do: a peer that stops reading, a
// line that drips noise, a cable pulled mid-transaction, a controller that
// is killed and comes back behind the same name. Each transfer must end
// with 2 within its bound and without busy looping; the channel must work
// again after command 13 or command 1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "channel/host_err.h"
#include "kovlyn/kovlyn.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// CPU time of this process (user + system), in ms.
long long CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// How long a call took and how much CPU it used meanwhile.
struct Timed {
    int32_t result;
    long long ms;
    long long cpuMs;
};

// plc3sim as a separate process serving a pty behind a symlink.
struct SimProcess {
    pid_t pid = -1;

    bool Start(const std::string &link)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(PLC3SIM_PATH, PLC3SIM_PATH, "--pty", "--link", link.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The first line (the pty) comes once the link is in place.
        char c;
        bool line = false;
        while (read(out[0], &c, 1) == 1)
            if (c == '\n') {
                line = true;
                break;
            }
        close(out[0]);
        return pid > 0 && line;
    }
    // Stops the process and returns once it has stopped (it answers nothing more).
    bool Stop()
    {
        int status = 0;
        return pid > 0 && kill(pid, SIGSTOP) == 0 && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }
    void Kill()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~SimProcess() { Kill(); }
};

struct LineFaultsPty : ::testing::Test {
    ChannelBlock ch{};
    std::string dir, oldDir;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir = cwd;
        char tmpl[] = "/tmp/kovlyn-faults-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        if (ch.port != 0)
            Run(KOV_CMD_CLOSE_CHANNEL, nullptr);
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    int32_t Run(int32_t command, void *params)
    {
        DriverRequest r{};
        r.channel = &ch;
        r.command = command;
        r.channelNumber = 99; // no station file: own station 8
        r.params = params;
        return KovMain(&r);
    }
    int32_t Open(const char *name, uint32_t timeout, uint16_t baud = 9600)
    {
        OpenParams p{};
        std::strcpy(p.portName, name);
        p.enable = 1;
        p.timeout = timeout;
        p.line = {baud, 8, 0, 0};
        return Run(KOV_CMD_OPEN_CHANNEL, &p);
    }
    // Command 13 opens at the default read timeout of 1 s; a host that wants
    // its own sends command 15 with it afterwards.
    int32_t Reopen(uint32_t timeout)
    {
        const int32_t reopened = Run(KOV_CMD_REOPEN_PORT, nullptr);
        if (reopened != 0)
            return reopened;
        PortParams p{};
        std::strcpy(p.portName, ch.settings.name);
        p.timeout = timeout;
        return Run(KOV_CMD_RECONFIGURE, &p);
    }
    // N7:5 at station 5, one word; the simulator holds 5 there.
    Timed ReadWord(uint16_t *value)
    {
        uint16_t data[2] = {0, 0xBEEF};
        IoRequest io{};
        io.station = 5;
        io.fileType = 'N';
        io.packedAddress = 0x30070005;
        io.bitNumber = KOV_NO_BIT;
        io.count = 1;
        io.data = data;
        const auto start = Clock::now();
        const long long cpu = CpuMs();
        const int32_t result = Run(KOV_CMD_READ_VALUE, &io);
        *value = data[1];
        return {result, MsSince(start), CpuMs() - cpu};
    }
    Timed WriteWord(uint16_t value)
    {
        uint16_t data[2] = {0, value};
        IoRequest io{};
        io.station = 5;
        io.fileType = 'N';
        io.packedAddress = 0x30070006;
        io.bitNumber = KOV_NO_BIT;
        io.count = 1;
        io.data = data;
        const auto start = Clock::now();
        const long long cpu = CpuMs();
        const int32_t result = Run(KOV_CMD_WRITE_VALUE, &io);
        return {result, MsSince(start), CpuMs() - cpu};
    }
};

// A failed transfer that waited rather than spun: it used far less CPU than
// the time it took (a busy loop uses all of it).
void ExpectNoSpin(const Timed &t)
{
    EXPECT_LE(t.cpuMs, t.ms / 4 + 100) << "CPU ms over " << t.ms << " ms";
}

// The peer keeps the line open but takes nothing more: output towards it is
// held, as by flow control that never releases or a peer whose buffer is full
// (a stopped simulator, a hung USB adapter), so every write blocks. Before
// writes had a timeout this call never returned.
TEST_F(LineFaultsPty, PeerThatStopsReadingFailsTheWrite)
{
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(name, "stuck"), 0);
    ASSERT_EQ(Open("./stuck", 20), 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);

    const Timed t = WriteWord(1234);
    EXPECT_EQ(t.result, 2);
    // Five attempts; each write (the frame, the DLE ACK after the failure)
    // may take its wire time plus 0.5 s.
    EXPECT_LT(t.ms, 15000);
    ExpectNoSpin(t);
    std::printf("stopped peer: the write transfer returned 2 after %lld ms\n", t.ms);
    uint8_t sink[64];
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    EXPECT_LE(read(master, sink, sizeof sink), 0) << "nothing was sent while the line was held";

    // Released, the line works again without reopening.
    ASSERT_EQ(tcflow(slave, TCOON), 0);
    const Timed after = WriteWord(1234);
    EXPECT_EQ(after.result, 2) << "nobody answers, but the call returns";
    EXPECT_GT(read(master, sink, sizeof sink), 0) << "the frame went out";
    close(master);
    close(slave);
}

// One noise byte every 80 ms at a read timeout of 0.2 s: no single read ever
// times out. Before each attempt had its deadline this call took 121 s.
TEST_F(LineFaultsPty, SlowNoiseCannotHoldTheCall)
{
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(name, "noisy"), 0);
    ASSERT_EQ(Open("./noisy", 20, 19200), 0);
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        const char noise = 0x55;
        char sink[256];
        while (!stop.load()) {
            if (write(master, &noise, 1) != 1)
                break;
            while (read(master, sink, sizeof sink) > 0) { // keep the driver's writes flowing
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    });
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    uint16_t value = 0;
    const Timed t = ReadWord(&value);
    stop.store(true);
    drip.join();
    EXPECT_EQ(t.result, 2);
    // Five attempts of 2 x 0.2 s + 345 ms wire time + 0.5 s each, and a read
    // begun before each deadline.
    EXPECT_LT(t.ms, 15000);
    ExpectNoSpin(t);
    std::printf("slow noise: the read returned 2 after %lld ms\n", t.ms);
    close(master);
    close(slave);
}

// The cable is pulled while the driver waits for a reply: the peer's end of
// the pty goes away. The transfer ends at once with 2, and so does the next
// one; closing the channel still works.
TEST_F(LineFaultsPty, PulledCableMidTransaction)
{
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(name, "cable"), 0);
    ASSERT_EQ(Open("./cable", 100), 0);
    close(slave);
    std::thread pull([&] {
        // Take the request off the line, then pull the cable.
        pollfd p = {master, POLLIN, 0};
        poll(&p, 1, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(master);
    });
    uint16_t value = 0;
    const Timed t = ReadWord(&value);
    pull.join();
    EXPECT_EQ(t.result, 2);
    EXPECT_EQ(value, 0xBEEF) << "a failed read leaves the host's buffer alone";
    EXPECT_LT(t.ms, 5 * (1000 + 1000) + 2000);
    ExpectNoSpin(t);
    const Timed again = ReadWord(&value);
    EXPECT_EQ(again.result, 2);
    EXPECT_LT(again.ms, 5000) << "a dead line fails at once";
    ExpectNoSpin(again);
    EXPECT_EQ(Run(KOV_CMD_CLOSE_CHANNEL, nullptr), 0);
    EXPECT_EQ(ch.port, 0u);
}

// The controller's process dies mid-transaction and a new one comes up behind
// the same name (the link now points to another pty). Command 13 (then 15 for
// the host's own timeout) brings the channel back; so does command 1.
TEST_F(LineFaultsPty, RestartedControllerBehindTheSameName)
{
    SimProcess sim;
    ASSERT_TRUE(sim.Start("plc"));
    ASSERT_EQ(Open("./plc", 50), 0);
    uint16_t value = 0;
    ASSERT_EQ(ReadWord(&value).result, 0);
    EXPECT_EQ(value, 5);

    for (const char *recovery : {"13 then 15", "1"}) {
        SCOPED_TRACE(recovery);
        // Killed while it holds a request unanswered.
        ASSERT_TRUE(sim.Stop());
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sim.Kill();
        });
        const Timed dead = ReadWord(&value);
        killer.join();
        EXPECT_EQ(dead.result, 2);
        EXPECT_LT(dead.ms, 5 * (500 + 1000) + 2000);
        ExpectNoSpin(dead);

        ASSERT_TRUE(sim.Start("plc"));
        if (std::strcmp(recovery, "1") == 0)
            ASSERT_EQ(Open("./plc", 50), 0);
        else
            ASSERT_EQ(Reopen(50), 0);
        EXPECT_EQ(ch.timeout, 50u);
        ASSERT_EQ(ReadWord(&value).result, 0);
        EXPECT_EQ(value, 5);
        ASSERT_EQ(WriteWord(77).result, 0);
    }
}

} // namespace
