// The plc3sim program as a parent process sees it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "plc3sim/line.h"
#include "plc3sim/message.h"
#include "pty_client.h"

// Handed to posix_spawn so the program runs with the test's own environment.
extern char** environ;

namespace plc3sim {
namespace {

using namespace std::chrono_literals;

#ifdef PLC3SIM_PROGRAM

// Runs the built program with its standard input and output on pipes to the test. The destructor
// kills and reaps it unless Wait has already seen it end.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        // out carries the child's standard output to the test; in carries the test's writes to the
        // child's standard input.
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child drops the test's ends of both pipes; if it kept in[1] open, closing stdin here
        // would never give it end of file.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // argv[0] is the program path, as a shell would pass it.
        args.insert(args.begin(), PLC3SIM_PROGRAM);
        std::vector<char*> argv;
        // The strings in args outlive the spawn, so these pointers stay valid for it.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, PLC3SIM_PROGRAM, &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        // The test closes the child's ends too, so ReadAll and ReadLine see end of file once the
        // child exits.
        close(out[1]);
        close(in[0]);
        stdout_ = out[0];
        stdin_ = in[1];
    }
    ~Program() {
        // pid_ is -1 once Wait has reaped the child, so a program that has ended is not signalled
        // again.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseStdin();
        close(stdout_);
    }

    // As an ASSERT in a void function, a short write fails the test and returns from this helper
    // only.
    void WriteStdin(const std::string& text) { ASSERT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size())); }

    void CloseStdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    // One line of standard output, without its newline; "" on timeout or EOF.
    std::string ReadLine(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Bytes past the newline stay in buffer_ for the next call, so a read that brings
            // several lines at once loses none.
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{stdout_, POLLIN, 0};
            // A poll timeout or interruption loops back to work out the time left; the deadline
            // check above ends the wait.
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[512];
            const ssize_t r = read(stdout_, buf, sizeof buf);
            if (r <= 0) return "";
            buffer_.append(buf, size_t(r));
        }
    }

    // Everything up to end of file.
    std::string ReadAll(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Reads until end of file or the deadline, polling in 100 ms slices; whatever ReadLine
        // left buffered comes first in the result.
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t r = read(stdout_, buf, sizeof buf);
            if (r <= 0) break;
            buffer_.append(buf, size_t(r));
        }
        return std::move(buffer_);
    }

    // Exit status, or -1 when it does not end in time (it is then killed).
    int Wait(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG lets the loop check the deadline every 10 ms instead of blocking on a
            // program that hangs.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal is reported shell-style as 128 plus the signal number, so it
                // never equals the statuses 0 or 2 the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    void Signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int stdin_ = -1;
    std::string buffer_;
};

// Gives each test a fresh directory under /tmp for presets, links and control sockets, and removes
// it with rm -rf afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/plc3sim_cli_XXXXXX";
        // mkdtemp fills in the X's in place, so tmpl then holds the path it made.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a program is started on it.
        std::ofstream(path) << text;
        return path;
    }

    std::string dir;
};

// A framed read from station 8 to station 5 of N7:0: four bytes, transaction 1, as the trace in
// the first test spells out. The last byte is the negated sum of the bytes between 0x10 0x02 and
// 0x10 0x03: they sum to 0x5C, giving 0xA4.
const Bytes kExampleRequest{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                            0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4};
// DLE ACK for the request, then the reply holding 0x1234 and 0x0010 low byte first. The data byte
// 0x10 goes on the wire doubled, and the check byte counts it once: the sum 0xB3 gives 0x4D.
const Bytes kExampleAnswer{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01,
                           0x00, 0x34, 0x12, 0x10, 0x10, 0x00, 0x10, 0x03, 0x4D};

TEST_F(CliTest, PtyTraceAnswersTheExampleRead) {
    // 4660 and 16 in the expected trace are these two values in decimal.
    const std::string preset = WriteFile("p.txt", "N7:0 = 0x1234 0x0010\n");
    Program sim({"--pty", "--trace", "--preset", preset});
    // With --pty, the first line of standard output is the slave's path.
    const std::string slave = sim.ReadLine();
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    PtyClient client(slave);
    client.Write(kExampleRequest);
    EXPECT_EQ(client.Read(kExampleAnswer.size()), kExampleAnswer);
    // The trace line is read only after the host's DLE ACK, and it must report the reply as acked.
    client.Write({0x10, 0x06});
    const std::string trace = sim.ReadLine();
    EXPECT_NE(trace.find("8->5 read N7:0 count=2 size=4 tns=0x0001 | sts=0x00 [4660 16] | acked"), std::string::npos)
        << trace;
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(CliTest, LinkIsMadeAndRemoved) {
    const std::string link = dir + "/com5";
    Program sim({"--pty", "--link", link});
    const std::string slave = sim.ReadLine();
    ASSERT_FALSE(slave.empty());
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(slave, target);
    {
        PtyClient client(link);
        client.Write(kExampleRequest);
        EXPECT_EQ(client.Read(2), (Bytes{0x10, 0x06}));
    }
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0);
    struct stat st {};
    // lstat failing shows that the link itself is gone, not just its target.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST_F(CliTest, ExitsWhenStdinClosesIfAsked) {
    Program sim({"--pty", "--stdin-exit"});
    ASSERT_FALSE(sim.ReadLine().empty());
    // With --stdin-exit, end of file on standard input ends the program with status 0.
    sim.CloseStdin();
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(CliTest, StrictPresetAndFaultsFromTheCommandLine) {
    const std::string preset = WriteFile("p.txt", "file N7 size 2\n");
    // The preset declares N7 with two elements and no values; with --strict, the F8 request below
    // is refused although the demo table has F8.
    Program sim({"--pty", "--preset", preset, "--strict", "--fault", "nak", "--station", "5"});
    PtyClient client(sim.ReadLine());
    client.Write(kExampleRequest);
    EXPECT_EQ(client.Read(2), (Bytes{0x10, 0x15}));  // the fault, once
    client.Write(kExampleRequest);
    // The reply data is four zero bytes, since N7 has no values. The check byte 0xA3 is the
    // negation of the sum 0x5D.
    EXPECT_EQ(client.Read(17), (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x10, 0x03, 0xA3}));
    client.Write({0x10, 0x06});
    // F8 is in the demo table but not in this preset.
    client.Write(FrameMessage({0x05, 0x08, 0x0F, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2C, 0x06, 0x08, 0x00, 0x04}));
    // A reply with status 0x50 and no data, for transaction 2. The check byte is worked out in
    // place: 0x08+0x05+0x4F+0x50+0x02 is 0xAE, giving 0x52.
    EXPECT_EQ(client.Read(13), (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x50, 0x02, 0x00, 0x10, 0x03,
                                      uint8_t(0x100 - ((0x08 + 0x05 + 0x4F + 0x50 + 0x02) & 0xFF))}));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// A device is any terminal: here the slave of a pty whose master plays the driver.
TEST_F(CliTest, ServesADevice) {
    PtyPair pair = OpenPty();
    // The test keeps only the master; the program opens the slave by its path.
    close(pair.slaveHolder);
    Program sim({"--device", pair.slavePath, "--baud", "19200", "--parity", "E", "--data-bits", "8", "--stop-bits",
                 "2", "--station", "5"});
    auto writeAll = [&](const Bytes& b) { ASSERT_EQ(write(pair.master, b.data(), b.size()), ssize_t(b.size())); };
    // Reads at most the bytes still wanted, so anything after the n-th stays in the pty; it gives
    // up after 10 s.
    auto readN = [&](size_t n) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{pair.master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[64];
            const ssize_t r = read(pair.master, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    };
    std::this_thread::sleep_for(300ms);  // let it open the device (bytes sent earlier wait in the pty anyway)
    writeAll(kExampleRequest);
    // With no preset, N7:0 and N7:1 read as 0 and 1. The bytes sum to 0x5E, giving the check byte
    // 0xA2.
    EXPECT_EQ(readN(17), (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                0x10, 0x03, 0xA2}));
    writeAll({0x10, 0x06});
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    close(pair.master);
}

// Every bad command line must exit with status 2 and print no line on standard output.
TEST_F(CliTest, RefusesBadCommandLines) {
    const std::string bad = WriteFile("bad.txt", "N7:0 = 1\nN7:1 = many\n");
    const std::string sectioned = WriteFile("s.txt", "[station 7]\nN7:0 = 1\n");  // station 7 is not served
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--pty", "--fault", "loud"},
        {"--pty", "--preset", bad},
        {"--pty", "--trace=loud"},
        {"--pty", "--device", "/dev/null"},
        {"--pty", "--fault-kinds", "nak"},
        {"--pty", "--station", "300"},
        {"--pty", "--bogus"},
        {"--pty", "--preset", dir + "/missing.txt"},
        {"--pty", "--line", "19200,8,X,1"},
        {"--pty", "--line", "19200", "--baud", "9600"},
        {"--pty", "--station", "5,7,5"},
        {"--pty", "--absent", "loud"},
        {"--pty", "--absent", "sts=0xF0"},
        {"--pty", "--preset", sectioned},
    };
    for (const auto& args : cases) {
        Program sim(args);
        // An empty line means no slave path was printed before the program gave up.
        EXPECT_EQ(sim.ReadLine(2s), "");
        EXPECT_EQ(sim.Wait(), 2) << ::testing::PrintToString(args);
    }
}

TEST_F(CliTest, HelpNamesEveryOptionAndFault) {
    Program help({"--help"});
    const std::string text = help.ReadAll();
    EXPECT_EQ(help.Wait(), 0);
    for (const char* word : {"--pty", "--link", "--device", "--baud", "--data-bits", "--parity", "--stop-bits",
                             "--station", "--preset", "--strict", "--fault", "--fault-rate", "--seed", "--trace",
                             "--stdin-exit", "--line", "--absent", "--control", "--console", "--version", "silent", "nak", "enq", "bad-bcc", "bad-tns", "other-station", "sts=0x",
                             "stray", "short", "trailing", "slow"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}

TEST_F(CliTest, PrintsItsVersion) {
    Program v({"--version"});
    // The version text begins with the program name and a space.
    EXPECT_EQ(v.ReadAll().rfind("plc3sim ", 0), 0u);
    EXPECT_EQ(v.Wait(), 0);
}

// Runs a client command; returns its exit status and standard output.
std::pair<int, std::string> Client(std::vector<std::string> args) {
    Program p(std::move(args));
    // Output is read to end of file before Wait, so a child writing more than the pipe holds
    // cannot block and never exit.
    std::string out = p.ReadAll();
    return {p.Wait(), out};
}

// Read N7:n of a station over the wire: the value as the host sees it.
uint16_t ReadOverTheWire(PtyClient& client, uint8_t station, uint16_t element, uint16_t tns) {
    // Mask 0x2C, section 5 and file 7 make N7:element, as in the N7 addresses decoded in the
    // address tests.
    const LogicalAddress a{kMaskFileElement, 5, 7, element, 0};
    // One element of two bytes, asked for by station 8.
    client.Write(FrameMessage(BuildReadRequest(station, 8, tns, a, 1, 2)));
    // 15 bytes: DLE ACK plus a reply carrying one data word.
    const Bytes answer = client.Read(15);
    client.Write({0x10, 0x06});
    // answer[7] is the reply's status byte; answer[10] and answer[11] hold the word, low byte
    // first.
    if (answer.size() != 15 || answer[7] != 0) return 0xDEAD;  // the checks below name the value
    return uint16_t(answer[10] | answer[11] << 8);
}

// The rehearsal: a simulator fronting two stations, changed from outside
// while a host reads it.
TEST_F(CliTest, ControlSocketSetGetAnimateWhileAHostReads) {
    // Lines before any [station] heading go to station 5 here, so the same element holds 1 on
    // station 5 and 2 on station 12.
    const std::string preset = WriteFile("p.txt", "N7:12 = 1\n[station 12]\nN7:12 = 2\n");
    const std::string link = dir + "/com5";
    Program sim({"--pty", "--link", link, "--station", "5,12", "--preset", preset});
    ASSERT_FALSE(sim.ReadLine().empty());
    PtyClient host(link);
    EXPECT_EQ(ReadOverTheWire(host, 5, 12, 1), 1);
    EXPECT_EQ(ReadOverTheWire(host, 12, 12, 2), 2);

    const std::string control = link + ".ctl";  // next to the link; the client finds it from the link too
    // 05N0070012 is station 5's N7:12 in column form. -5 set through the control socket later
    // reads as 0xFFFB over the wire.
    EXPECT_EQ(Client({"set", "05N0070012", "-5", "--control", link}), std::make_pair(0, std::string()));
    // The table form takes its station from --station, 12 here.
    EXPECT_EQ(Client({"set", "N7:12", "300", "--station", "12", "--control", control}).first, 0);
    EXPECT_EQ(Client({"get", "05N0070012", "--control", control}), std::make_pair(0, std::string("-5\n")));
    EXPECT_EQ(ReadOverTheWire(host, 5, 12, 3), 0xFFFB);
    EXPECT_EQ(ReadOverTheWire(host, 12, 12, 4), 300);

    // Refusals: status 1 and nothing on standard output; bad arguments 2.
    EXPECT_EQ(Client({"get", "05N0079999", "--control", control}), std::make_pair(1, std::string()));
    EXPECT_EQ(Client({"get", "N7:0", "--station", "9", "--control", control}), std::make_pair(1, std::string()));
    EXPECT_EQ(Client({"set", "05N0070012", "--control", control}).first, 2);
    EXPECT_EQ(Client({"get", "N7:0", "--control", dir + "/nobody.ctl"}).first, 1);

    // A counter that counts, seen by the host.
    EXPECT_EQ(Client({"animate", "05N0070001", "counter", "period=20", "--control", control}).first, 0);
    uint16_t last = ReadOverTheWire(host, 5, 1, 5);
    bool rose = false;
    // Reads 25 ms apart, at most 194 times, stopping at the first value above the starting one.
    for (uint16_t tns = 6; tns < 200 && !rose; ++tns) {
        std::this_thread::sleep_for(25ms);
        rose = ReadOverTheWire(host, 5, 1, tns) > last;
    }
    EXPECT_TRUE(rose);
    const auto listed = Client({"animations", "--control", control});
    // A listing shows station/point, kind, step and period, with the default step of 1 filled in.
    EXPECT_EQ(listed.second, "5/N7:1 counter step=1 period=20\n");

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    struct stat st {};
    EXPECT_NE(lstat(control.c_str(), &st), 0);  // the socket is removed on exit
}

TEST_F(CliTest, ConsoleOnStandardInput) {
    Program sim({"--pty", "--console", "--control", dir + "/c.ctl"});
    ASSERT_FALSE(sim.ReadLine().empty());
    // Three commands: a set in column form, a get in table form, and a bad point. Each answer
    // comes back on its own line.
    sim.WriteStdin("set 05N0070003 77\nget N7:3\nget 05Q\n");
    EXPECT_EQ(sim.ReadLine(), "ok");
    EXPECT_EQ(sim.ReadLine(), "ok 77");
    // Column 2 is where the letter belongs in the column form.
    EXPECT_EQ(sim.ReadLine().rfind("error: point '05Q': column 2", 0), 0u);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// The line model as a probe for the line settings sees it: only frames at
// the simulator's speed are answered.
TEST_F(CliTest, LineModelAnswersOnlyAtItsSpeed) {
    // For each line setting, the host probes four speeds; only the matching speed gets DLE ACK and
    // a reply, the others get silence.
    for (const auto& [line, speed] : {std::make_pair("4800,8,N,1", B4800), std::make_pair("19200,8,E,1", B19200)}) {
        SCOPED_TRACE(line);
        Program sim({"--pty", "--line", line, "--baud", "0", "--control", dir + "/l.ctl"});
        PtyClient client(sim.ReadLine());
        for (speed_t probe : {B38400, B9600, B4800, B19200}) {
            client.SetBaud(probe);
            client.Write(kExampleRequest);
            const Bytes got = client.ReadUntilQuiet(150ms);
            if (probe == speed)
                EXPECT_EQ(got.size(), 17u);  // DLE ACK and the reply
            else
                EXPECT_TRUE(got.empty()) << "at speed code " << probe;
            // Any answer is acked so the next probe starts with no exchange left open.
            if (!got.empty()) client.Write({0x10, 0x06});
        }
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(), 0);
    }
}

#else
// Without PLC3SIM_PROGRAM there is no binary to spawn, so the suite reports a skip instead of
// passing silently.
TEST(CliTest, NeedsTheProgram) { GTEST_SKIP() << "plc3sim is not built (KOVLYN_TOOLS is OFF)"; }
#endif  // PLC3SIM_PROGRAM

}  // namespace
}  // namespace plc3sim
