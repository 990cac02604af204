// The kovlyn program end to end: it runs as a subprocess against plc3sim,
// itself a subprocess serving a pty, and is judged by its exit code and output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(errp[1]);
    Outcome run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    if (open > 0)
        kill(pid, SIGKILL);
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// plc3sim on a pty, for the life of one test.
class Simulator {
public:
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
            if (read(out_, &c, 1) != 1)
                break;
            line += c;
        }
        if (!line.empty() && line.back() == '\n')
            pty_ = line.substr(0, line.size() - 1);
    }
    ~Simulator()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    const std::string &pty() const { return pty_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pty_;
};

Outcome Kovlyn(std::vector<std::string> args, int limitMs = 60000)
{
    args.insert(args.begin(), KOVLYN_PATH);
    return RunProgram(args, limitMs);
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class CliAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(sim.pty().empty()) << "plc3sim did not start"; }
    Simulator sim;
};

TEST(CliUsage, ArgumentErrorsExitWith64)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"read"},
        {"read", "NUL"},
        {"read", "NUL", "05N0070012", "--count", "0"},
        {"read", "NUL", "05N0070012", "--count", "121"},
        {"read", "NUL", "05N0070012", "--parity", "bogus"},
        {"read", "NUL", "05N0070012", "--stop-bits", "3"},
        {"read", "NUL", "05N0070012", "--data-bits", "9"},
        {"read", "NUL", "05N0070012", "--timeout", "0"},
        {"write", "NUL", "05N0070012"},
        {"write", "NUL", "05N0070012", "abc"},
        {"write", "NUL", "05N0070012", "70000"},
        {"write", "NUL", "05F0080000", "nan"},
        {"write", "NUL", "05B003000105", "2"},
        {"write", "NUL", "05B003000105", "1", "0"},
        {"parse", "05N0070012", "--kind", "double"},
        {"poll", "NUL"},
        {"read", "NUL", "05N0070012", "--no-such-option"},
    };
    for (const auto &args : cases) {
        const Outcome run = Kovlyn(args);
        std::string line;
        for (const auto &a : args)
            line += a + " ";
        EXPECT_EQ(run.exit, 64) << line << "\n" << run.err;
    }
}

TEST(CliUsage, HelpOnEveryCommand)
{
    for (const char *cmd : {"info", "parse", "read", "write", "poll", "scan", "demo"}) {
        const Outcome run = Kovlyn({cmd, "--help"});
        EXPECT_EQ(run.exit, 0) << cmd;
        EXPECT_TRUE(Has(run.out, "Usage")) << cmd << run.out;
    }
    const Outcome run = Kovlyn({"read", "--help"});
    EXPECT_TRUE(Has(run.out, "--baud"));
    EXPECT_TRUE(Has(run.out, "--channel"));
}

TEST(CliInfo, ShowsTheBannerInUtf8)
{
    const Outcome run = Kovlyn({"info"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "╔═══")) << run.out;
    EXPECT_TRUE(Has(run.out, "║ █████▓▓▓▓▓▓▒▒▒▒▒▒░░░░░░ K O V L Y N ░░░░░░▒▒▒▒▒▒▓▓▓▓█████ ║")) << run.out;
    EXPECT_TRUE(Has(run.out, "Allen Bradley PLC3"));
    EXPECT_TRUE(Has(run.out, "9600 baud"));
}

TEST(CliInfo, DriverNamedWithDriverOption)
{
    const Outcome ok = Kovlyn({"--driver", KOVLYN_DRIVER_PATH, "info"});
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_TRUE(Has(ok.out, "Allen Bradley PLC3"));
    // A file that is not a driver is refused.
    const Outcome bad = Kovlyn({"--driver", PLC3SIM_PATH, "info"});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_TRUE(Has(bad.err, "cannot load the driver")) << bad.err;
}

TEST(CliInfo, AnotherDriverPathThatDoesNotExistFails)
{
    const Outcome run = Kovlyn({"--driver", "/nonexistent/libkovlyn.so", "info"});
    EXPECT_EQ(run.exit, 2);
    EXPECT_TRUE(Has(run.err, "cannot find the driver"));
}

TEST(CliParse, DecodesOrNamesTheColumn)
{
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> out; // in stdout (accepted) or stderr (rejected)
    } cases[] = {
        {{"05N0070012"}, 0, {"station       5 (text 05)", "packed        0x3007000C", "bit           none"}},
        {{"10I001001717"}, 0, {"station       16 (text 10)", "0x3001000F", "bit           15 (octal 17)"}},
        {{"00T00400052"}, 0, {"sub-element   2 (ACC)", "0x20040005", "T4:5.ACC"}},
        {{"05F0080000"}, 0, {"element width 32 bits", "float"}},
        {{"05N0070000", "--count", "120"}, 0, {"command 4", "120 elements, N7:0 .. N7:119"}},
        {{"05N0070000", "--count", "121"}, 1, {"at most 120"}},
        {{"05N007001"}, 1, {"column 9", "the end of the text"}},
        {{"40N0070012"}, 1, {"columns 0-1", "0x40 = 64"}},
        {{"05F0080000", "--kind", "word"}, 1, {"column 2", "floating-point"}},
        {{"05N007001208"}, 1, {"column 11", "found '8'"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"parse"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = Kovlyn(args);
        EXPECT_EQ(run.exit, c.exit) << c.args[0] << run.err;
        for (const std::string &part : c.out)
            EXPECT_TRUE(Has(c.exit == 0 ? run.out : run.err, part)) << c.args[0] << " lacks " << part << "\n"
                                                                     << run.out << run.err;
    }
}

TEST_F(CliAgainstSimulator, WritesAndReadsBackEveryType)
{
    struct Case {
        std::string address;
        std::vector<std::string> values;
        std::string readArgs; // --count for the read back, or ""
        std::vector<std::string> expect;
    } cases[] = {
        {"05N0070012", {"-1234"}, "", {"N7:12 = -1234 (0xFB2E)"}},
        {"05N0070013", {"0xBEEF"}, "", {"N7:13 = -16657 (0xBEEF)"}},
        {"05F0080000", {"0.0", "-12.5", "3.25"}, "3", {"F8:0 = 0.0", "F8:1 = -12.5", "F8:2 = 3.25"}},
        {"05F0080005", {"-0.375"}, "", {"F8:5 = -0.375"}},
        {"05B003000105", {"1"}, "", {"B3:1/5 = 1"}},
        {"05T00400032", {"77"}, "", {"T4:3.ACC = 77 (0x004D)"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> write = {"write", sim.pty(), c.address};
        write.insert(write.end(), c.values.begin(), c.values.end());
        const Outcome w = Kovlyn(write);
        ASSERT_EQ(w.exit, 0) << c.address << w.err;
        std::vector<std::string> read = {"read", sim.pty(), c.address};
        if (!c.readArgs.empty()) {
            read.push_back("--count");
            read.push_back(c.readArgs);
        }
        const Outcome r = Kovlyn(read);
        ASSERT_EQ(r.exit, 0) << c.address << r.err;
        for (const std::string &e : c.expect)
            EXPECT_TRUE(Has(r.out, e + "\n")) << c.address << " lacks " << e << "\n" << r.out;
    }
    // The bit write left the rest of the word alone: B3:1 is 2 in the table.
    const Outcome word = Kovlyn({"read", sim.pty(), "05B0030001"});
    EXPECT_TRUE(Has(word.out, "B3:1 = 34 (0x0022)")) << word.out;
    // A timer block is named by sub-element.
    const Outcome timer = Kovlyn({"read", sim.pty(), "05T00400030", "--count", "3"});
    EXPECT_TRUE(Has(timer.out, "T4:3.control = 0 (0x0000)\nT4:3.PRE = 130 (0x0082)\nT4:3.ACC = 77 (0x004D)\n"))
        << timer.out;
}

TEST_F(CliAgainstSimulator, WholeBlockOf120Words)
{
    std::vector<std::string> args = {"write", sim.pty(), "05N0070200"};
    for (int i = 0; i < 120; ++i)
        args.push_back(std::to_string(i * 271 - 16000));
    ASSERT_EQ(Kovlyn(args).exit, 0);
    const Outcome r = Kovlyn({"read", sim.pty(), "05N0070200", "--count", "120"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "N7:200 = -16000 (0xC180)\n"));
    EXPECT_TRUE(Has(r.out, "N7:319 = 16249 (0x3F79)\n")) << r.out;
}

TEST_F(CliAgainstSimulator, MissingPointGivesTheAddressingProblemAndExit1)
{
    const Outcome r = Kovlyn({"read", sim.pty(), "05N0090000"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.err, "STS 0x50: addressing problem")) << r.err;
    // The driver's own messages come through the exported err, with a timestamp.
    EXPECT_TRUE(Has(r.err, "RIREDI : Status Error: STS = 50")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliAgainstSimulator, RejectedAddressNamesTheColumnAndSendsNothing)
{
    const Outcome r = Kovlyn({"read", sim.pty(), "05N00700A2"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.err, "column 8: found 'A'")) << r.err;
}

TEST_F(CliAgainstSimulator, PollCountsRoundsInPlainLines)
{
    const Outcome r = Kovlyn({"poll", sim.pty(), "05N0070007", "05F0080002", "--count", "3", "--interval", "10"});
    EXPECT_EQ(r.exit, 0) << r.err;
    int n7 = 0, f8 = 0;
    for (size_t pos = 0; (pos = r.out.find("N7:7 ", pos)) != std::string::npos; ++pos)
        ++n7;
    for (size_t pos = 0; (pos = r.out.find("F8:2 ", pos)) != std::string::npos; ++pos)
        ++f8;
    EXPECT_EQ(n7, 3) << r.out;
    EXPECT_EQ(f8, 3) << r.out;
    EXPECT_TRUE(Has(r.out, "7 (0x0007)"));
    EXPECT_TRUE(Has(r.out, "3.0"));
    EXPECT_FALSE(Has(r.out, "\x1b[")) << "no escape sequences when stdout is not a terminal";
}

TEST_F(CliAgainstSimulator, PollReportsFailuresAndExitsWithTheWorst)
{
    const Outcome r = Kovlyn({"poll", sim.pty(), "05N0070001", "05N0090000", "--count", "2", "--interval", "10"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.out, "N7:1 ")) << r.out;
    EXPECT_TRUE(Has(r.out, "error: STS 0x50 addressing problem")) << r.out;
}

// The controller goes away mid-poll and comes back behind the same name:
// poll opens the port again (command 13, then 15 for its own timeout) after a
// round in which every read failed, and the rounds after it read again.
TEST(CliPoll, ReopensThePortWhenTheControllerComesBack)
{
    const std::string link = "/tmp/kvpoll" + std::to_string(getpid());
    auto first = std::make_unique<Simulator>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(first->pty().empty());
    Outcome r;
    std::thread poller([&] {
        r = Kovlyn({"poll", link, "05N0070007", "--count", "10", "--interval", "300", "--timeout", "20"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    first.reset(); // the controller's process ends, its pty with it
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Simulator second({"--link", link});
    poller.join();
    unlink(link.c_str());
    ASSERT_FALSE(second.pty().empty());
    EXPECT_TRUE(Has(r.out, "error:")) << r.out;
    // The last round read the value again.
    const size_t last = r.out.rfind("N7:7 ");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_TRUE(Has(r.out.substr(last), "7 (0x0007)")) << r.out;
}

TEST_F(CliAgainstSimulator, ScanFindsTheSimulatorsStation)
{
    // A timeout above the short default, so that a loaded machine cannot miss the answer.
    const Outcome r = Kovlyn({"scan", sim.pty(), "--timeout", "60"}, 300000);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "station 05 ( 5): N7:0 = 0 (0x0000)")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 station answered")) << r.out;
}

TEST_F(CliAgainstSimulator, LongPortPathGoesThroughAShortLink)
{
    const std::string link = "/tmp/kovlyn-cli-test-long-port-" + std::to_string(getpid());
    ASSERT_EQ(symlink(sim.pty().c_str(), link.c_str()), 0);
    const Outcome r = Kovlyn({"read", link, "05N0070004"});
    unlink(link.c_str());
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "N7:4 = 4 (0x0004)")) << r.out;
}

TEST(CliFailures, NoAnswerExitsWith2AndSaysWhy)
{
    Simulator silent({"--fault", "silent:5"});
    ASSERT_FALSE(silent.pty().empty());
    const Outcome r = Kovlyn({"read", silent.pty(), "05N0070001", "--timeout", "50"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "no valid reply")) << r.err;
}

TEST(CliFailures, ExtendedStatusIsExplained)
{
    Simulator sim({"--fault", "sts=0xF0,ext=0x06:5"});
    ASSERT_FALSE(sim.pty().empty());
    const Outcome r = Kovlyn({"write", sim.pty(), "05N0070001", "5"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.err, "STS 0xF0")) << r.err;
    EXPECT_TRUE(Has(r.err, "EXT STS 0x06: address does not point to something usable")) << r.err;
}

TEST(CliFailures, PortThatDoesNotOpenExitsWith2)
{
    const Outcome r = Kovlyn({"read", "/dev/nope", "05N0070001"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "cannot open port /dev/nope")) << r.err;
    EXPECT_TRUE(Has(r.err, "Fail to open")) << r.err;
}

TEST(CliDemo, TourEndsWithEveryStepAsExpected)
{
    const Outcome r = Kovlyn({"demo", "--sim", PLC3SIM_PATH}, 300000);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "K O V L Y N"));
    EXPECT_TRUE(Has(r.out, "wire   ")) << "each step shows the simulator's trace";
    EXPECT_TRUE(Has(r.out, "F8:0 = 0.0\n"));
    EXPECT_TRUE(Has(r.out, "F8:1 = -12.5\n"));
    EXPECT_TRUE(Has(r.out, "controller status STS 0x50: addressing problem"));
    int good = -1, all = -2;
    const size_t at = r.out.rfind("\n", r.out.find(" steps as expected"));
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\n%d of %d steps", &good, &all), 2) << r.out;
    EXPECT_EQ(good, all) << r.out;
    EXPECT_GE(all, 25);
}

} // namespace
