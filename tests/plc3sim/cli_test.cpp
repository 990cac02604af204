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
#include "pty_client.h"

extern char** environ;

namespace plc3sim {
namespace {

using namespace std::chrono_literals;

#ifdef PLC3SIM_PROGRAM

class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        args.insert(args.begin(), PLC3SIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, PLC3SIM_PROGRAM, &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(in[0]);
        stdout_ = out[0];
        stdin_ = in[1];
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseStdin();
        close(stdout_);
    }

    void CloseStdin() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }

    // One line of standard output, without its newline; "" on timeout or EOF.
    std::string ReadLine(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{stdout_, POLLIN, 0};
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
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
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

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/plc3sim_cli_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string dir;
};

const Bytes kExampleRequest{0x10, 0x02, 0x05, 0x08, 0x0F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                            0x02, 0x00, 0x2C, 0x05, 0x07, 0x00, 0x04, 0x10, 0x03, 0xA4};
const Bytes kExampleAnswer{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01,
                           0x00, 0x34, 0x12, 0x10, 0x10, 0x00, 0x10, 0x03, 0x4D};

TEST_F(CliTest, PtyTraceAnswersTheExampleRead) {
    const std::string preset = WriteFile("p.txt", "N7:0 = 0x1234 0x0010\n");
    Program sim({"--pty", "--trace", "--preset", preset});
    const std::string slave = sim.ReadLine();
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    PtyClient client(slave);
    client.Write(kExampleRequest);
    EXPECT_EQ(client.Read(kExampleAnswer.size()), kExampleAnswer);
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
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST_F(CliTest, ExitsWhenStdinClosesIfAsked) {
    Program sim({"--pty", "--stdin-exit"});
    ASSERT_FALSE(sim.ReadLine().empty());
    sim.CloseStdin();
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(CliTest, StrictPresetAndFaultsFromTheCommandLine) {
    const std::string preset = WriteFile("p.txt", "file N7 size 2\n");
    Program sim({"--pty", "--preset", preset, "--strict", "--fault", "nak", "--station", "5"});
    PtyClient client(sim.ReadLine());
    client.Write(kExampleRequest);
    EXPECT_EQ(client.Read(2), (Bytes{0x10, 0x15}));  // the fault, once
    client.Write(kExampleRequest);
    EXPECT_EQ(client.Read(17), (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x10, 0x03, 0xA3}));
    client.Write({0x10, 0x06});
    // F8 is in the demo table but not in this preset.
    client.Write(FrameMessage({0x05, 0x08, 0x0F, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2C, 0x06, 0x08, 0x00, 0x04}));
    EXPECT_EQ(client.Read(13), (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x50, 0x02, 0x00, 0x10, 0x03,
                                      uint8_t(0x100 - ((0x08 + 0x05 + 0x4F + 0x50 + 0x02) & 0xFF))}));
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// A device is any terminal: here the slave of a pty whose master plays the driver.
TEST_F(CliTest, ServesADevice) {
    PtyPair pair = OpenPty();
    close(pair.slaveHolder);
    Program sim({"--device", pair.slavePath, "--baud", "19200", "--parity", "E", "--data-bits", "8", "--stop-bits",
                 "2", "--station", "5"});
    auto writeAll = [&](const Bytes& b) { ASSERT_EQ(write(pair.master, b.data(), b.size()), ssize_t(b.size())); };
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
    EXPECT_EQ(readN(17), (Bytes{0x10, 0x06, 0x10, 0x02, 0x08, 0x05, 0x4F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                0x10, 0x03, 0xA2}));
    writeAll({0x10, 0x06});
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    close(pair.master);
}

TEST_F(CliTest, RefusesBadCommandLines) {
    const std::string bad = WriteFile("bad.txt", "N7:0 = 1\nN7:1 = many\n");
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
    };
    for (const auto& args : cases) {
        Program sim(args);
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
                             "--stdin-exit", "silent", "nak", "enq", "bad-bcc", "bad-tns", "other-station", "sts=0x",
                             "stray", "short", "trailing", "slow"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
}

#else
TEST(CliTest, NeedsTheProgram) { GTEST_SKIP() << "plc3sim is not built (KOVLYN_TOOLS is OFF)"; }
#endif  // PLC3SIM_PROGRAM

}  // namespace
}  // namespace plc3sim
