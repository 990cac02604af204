// The kovlyn program end to end: it runs as a subprocess against plc3sim,
// itself a subprocess serving a pty, and is judged by its exit code and output.
#include <gtest/gtest.h>

#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// kovlyn running in the background for the life of one test, its output discarded.
class Background {
public:
    // Puts KOVLYN_PATH in front as argv[0] and forks. The child sends its stdout and stderr to
    // /dev/null and execs kovlyn. The parent only keeps the pid. If fork fails, pid_ stays -1, so
    // pid() reports -1 and Stop has nothing to stop.
    explicit Background(std::vector<std::string> args)
    {
        args.insert(args.begin(), KOVLYN_PATH);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            // execv takes argv[0] both as the program path and as its name. The c_str pointers
            // stay valid because args lives in this child until the exec replaces it.
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit ends the child without running atexit handlers
            // or flushing stdio buffers copied from the test process, and 127 is the shell's code
            // for a command that could not be run.
            _exit(127);
        }
    }
    // Stopping in the destructor means a test that returns early on a failed ASSERT still leaves
    // no kovlyn running behind it.
    ~Background() { Stop(); }
    // Stopped as a user's kill would: kovlyn ends its poll and cleans up.
    void Stop()
    {
        // pid_ is set to -1 once the child is reaped, so an explicit Stop followed by the
        // destructor signals and waits only once.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child, so no zombie is left. It also means that when Stop returns,
            // kovlyn has finished its SIGTERM cleanup, which the lock test relies on to check that
            // the trace file is gone.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Each test gets a simulator of its own. SetUp fails the test before it runs if the simulator
// reported no pty path, so the body never reads from an empty port name.
class CliAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(sim.pty().empty()) << "plc3sim did not start"; }
    Simulator sim;
};

TEST(CliUsage, ArgumentErrorsExitWith64)
{
    // Every list must end with exit 64. The port "NUL" does not exist, and a missing port gives
    // exit 2 elsewhere, so a 64 here shows that the arguments are checked before any port is
    // opened.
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
        // Joins the arguments with spaces so that a failing case names itself in the message.
        std::string line;
        for (const auto &a : args)
            line += a + " ";
        EXPECT_EQ(run.exit, 64) << line << "\n" << run.err;
    }
}

TEST(CliUsage, HelpOnEveryCommand)
{
    // Every command must accept --help, exit 0 and print a Usage text on standard output.
    for (const char *cmd : {"info", "parse", "read", "write", "poll", "scan", "demo"}) {
        const Outcome run = Kovlyn({cmd, "--help"});
        EXPECT_EQ(run.exit, 0) << cmd;
        EXPECT_TRUE(Has(run.out, "Usage")) << cmd << run.out;
    }
    // The help for read must also list the line options, not only the command's own.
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
    // A --driver path that names the real driver gives the same info as the default lookup.
    const Outcome ok = Kovlyn({"--driver", KOVLYN_DRIVER_PATH, "info"});
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_TRUE(Has(ok.out, "Allen Bradley PLC3"));
    // A file that is not a driver is refused.
    const Outcome bad = Kovlyn({"--driver", PLC3SIM_PATH, "info"});
    // PLC3SIM_PATH exists but is not a driver, so this is exit 2 with "cannot load". A path that
    // does not exist gets "cannot find" instead, so the message tells the two cases apart.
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
    // The out parts are looked for on stdout when the case expects exit 0 and on stderr otherwise.
    // As the cases show, the station columns 0-1 are hex ("10" gives 16, octal 20) and the bit
    // digits are octal ("17" gives 15), so '8' at column 11 is refused. "40" gives 0x40 = 64 and
    // is refused. A nine-character text ends at column 9.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> out; // in stdout (accepted) or stderr (rejected)
    } cases[] = {
        {{"05N0070012"}, 0, {"station       5 (octal 5) (text 05)", "packed        0x3007000C", "bit           none"}},
        {{"10I001001717"}, 0, {"station       16 (octal 20) (text 10)", "0x3001000F", "bit           15 (octal 17)"}},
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
    // Each case writes with one kovlyn run and reads back with another, so the value has to last
    // in the simulator between processes. Words print in two's complement: -1234 is 65536 - 1234 =
    // 64302 = 0xFB2E, and 0xBEEF = 48879 reads back as 48879 - 65536 = -16657.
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
    // The order matters: the T4:3.ACC value 77 written by the last case is checked again below in
    // the timer block read.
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
    // Setting bit 5 of a word that holds 2 gives 2 + 32 = 34 = 0x0022, so a bit write that
    // overwrote the whole word would show 32 or 1 here.
    EXPECT_TRUE(Has(word.out, "B3:1 = 34 (0x0022)")) << word.out;
    // A timer block is named by sub-element.
    const Outcome timer = Kovlyn({"read", sim.pty(), "05T00400030", "--count", "3"});
    // Reading three words from sub-element 0 gives control, PRE and ACC in order. ACC is the 77
    // written in the loop above.
    EXPECT_TRUE(Has(timer.out, "T4:3.control = 0 (0x0000)\nT4:3.PRE = 130 (0x0082)\nT4:3.ACC = 77 (0x004D)\n"))
        << timer.out;
}

TEST_F(CliAgainstSimulator, WholeBlockOf120Words)
{
    // Elements 200 to 319 get i*271 - 16000. i = 0 gives -16000 (65536 - 16000 = 0xC180) and i =
    // 119 gives 32249 - 16000 = 16249 (0x3F79). Every value stays inside a signed 16-bit word.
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
    // The simulator has no file N9, so the controller answers with STS 0x50 and kovlyn exits 1
    // rather than the 2 used for link failures.
    const Outcome r = Kovlyn({"read", sim.pty(), "05N0090000"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.err, "STS 0x50: addressing problem")) << r.err;
    // The driver's own messages come through the exported err, with a timestamp.
    EXPECT_TRUE(Has(r.err, "RIREDI : Status Error: STS = 50")) << r.err;
    // A failed read prints nothing on stdout, so scripts can take stdout as the value alone.
    EXPECT_EQ(r.out, "");
}

TEST_F(CliAgainstSimulator, RejectedAddressNamesTheColumnAndSendsNothing)
{
    // The element digits in columns 6-9 are decimal, so the 'A' at column 8 is refused when the
    // address is parsed.
    const Outcome r = Kovlyn({"read", sim.pty(), "05N00700A2"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.err, "column 8: found 'A'")) << r.err;
}

TEST_F(CliAgainstSimulator, PollCountsRoundsInPlainLines)
{
    const Outcome r = Kovlyn({"poll", sim.pty(), "05N0070007", "05F0080002", "--count", "3", "--interval", "10"});
    EXPECT_EQ(r.exit, 0) << r.err;
    // One line per read, before the summary of the counters.
    const std::string lines = r.out.substr(0, r.out.find("\nlink counters"));
    int n7 = 0, f8 = 0;
    // The search starts again one past each hit, so every occurrence is counted once. The loop
    // ends when find returns npos.
    for (size_t pos = 0; (pos = lines.find("N7:7 ", pos)) != std::string::npos; ++pos)
        ++n7;
    for (size_t pos = 0; (pos = lines.find("F8:2 ", pos)) != std::string::npos; ++pos)
        ++f8;
    EXPECT_EQ(n7, 3) << r.out;
    EXPECT_EQ(f8, 3) << r.out;
    EXPECT_TRUE(Has(r.out, "7 (0x0007)"));
    EXPECT_TRUE(Has(r.out, "3.0"));
    // stdout is captured here, not a terminal, so poll must print plain lines without cursor or
    // colour sequences.
    EXPECT_FALSE(Has(r.out, "\x1b[")) << "no escape sequences when stdout is not a terminal";
}

TEST_F(CliAgainstSimulator, PollReportsFailuresAndExitsWithTheWorst)
{
    // One point reads and one gets STS 0x50. The run as a whole exits 1, as the failing point
    // alone would, while the good point still prints its lines.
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
    // The link name carries the test's pid so that concurrent test runs do not share one path.
    const std::string link = "/tmp/kvpoll" + std::to_string(getpid());
    auto first = std::make_unique<Simulator>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(first->pty().empty());
    Outcome r;
    // Ten rounds 300 ms apart run in a thread while the main thread removes the simulator at about
    // 700 ms and brings it back at about 1400 ms. That leaves later rounds to read from the second
    // simulator. r is written only by this thread and read only after join.
    std::thread poller([&] {
        r = Kovlyn({"poll", link, "05N0070007", "--count", "10", "--interval", "300", "--timeout", "20"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Destroying the Simulator ends its process, so the pty behind the link goes away mid-poll.
    first.reset(); // the controller's process ends, its pty with it
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Simulator second({"--link", link});
    poller.join();
    unlink(link.c_str());
    ASSERT_FALSE(second.pty().empty());
    EXPECT_TRUE(Has(r.out, "error:")) << r.out;
    // The last round read the value again (the lines before the counters' summary).
    const std::string lines = r.out.substr(0, r.out.find("\nlink counters"));
    // The last "N7:7 " line before the summary is the latest round. It must show the value again,
    // not an error.
    const size_t last = lines.rfind("N7:7 ");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_TRUE(Has(lines.substr(last), "7 (0x0007)")) << r.out;
}

TEST_F(CliAgainstSimulator, ScanFindsTheSimulatorsStation)
{
    // A timeout above the short default, so that a loaded machine cannot miss the answer.
    const Outcome r = Kovlyn({"scan", sim.pty(), "--timeout", "60"}, 300000);
    // The scan must finish successfully and report the simulator's station 5 as the only one
    // answering.
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "station 5 (octal 5): N7:0 = 0 (0x0000)")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 station answered")) << r.out;
}

TEST_F(CliAgainstSimulator, LongPortPathGoesThroughAShortLink)
{
    // The link is made in /tmp and named with the pid. It is removed right after the read, before
    // the checks, so a failed check does not leave it behind.
    const std::string link = "/tmp/kovlyn-cli-test-long-port-" + std::to_string(getpid());
    ASSERT_EQ(symlink(sim.pty().c_str(), link.c_str()), 0);
    const Outcome r = Kovlyn({"read", link, "05N0070004"});
    unlink(link.c_str());
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "N7:4 = 4 (0x0004)")) << r.out;
}

TEST(CliFailures, NoAnswerExitsWith2AndSaysWhy)
{
    // "silent:5" makes the simulator ignore five attempts. The 50 ms timeout keeps the five waits
    // short, and the run exits 2 because nothing answered.
    Simulator silent({"--fault", "silent:5"});
    ASSERT_FALSE(silent.pty().empty());
    const Outcome r = Kovlyn({"read", silent.pty(), "05N0070001", "--timeout", "50"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "no acknowledgement: nothing came back on all 5 attempts")) << r.err;
}

TEST(CliFailures, ExtendedStatusIsExplained)
{
    // The simulator replies with STS 0xF0 and an extended status. kovlyn explains the extended
    // byte and exits 1, as for other controller statuses.
    Simulator sim({"--fault", "sts=0xF0,ext=0x06:5"});
    ASSERT_FALSE(sim.pty().empty());
    const Outcome r = Kovlyn({"write", sim.pty(), "05N0070001", "5"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.err, "STS 0xF0")) << r.err;
    EXPECT_TRUE(Has(r.err, "EXT STS 0x06: address does not point to something usable")) << r.err;
}

TEST(CliFailures, PortThatDoesNotOpenExitsWith2)
{
    // A port that does not exist gives exit 2 and kovlyn's own explanation, and the driver's "Fail
    // to open" message also comes through on stderr.
    const Outcome r = Kovlyn({"read", "/dev/nope", "05N0070001"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "port /dev/nope does not exist")) << r.err;
    EXPECT_TRUE(Has(r.err, "Fail to open")) << r.err;
}

TEST(CliDemo, TourEndsWithEveryStepAsExpected)
{
    // The demo starts its own simulator from the path given with --sim, so it needs no fixture.
    const Outcome r = Kovlyn({"demo", "--sim", PLC3SIM_PATH}, 300000);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "K O V L Y N"));
    EXPECT_TRUE(Has(r.out, "wire   ")) << "each step shows the simulator's trace";
    EXPECT_TRUE(Has(r.out, "F8:0 = 0.0\n"));
    EXPECT_TRUE(Has(r.out, "F8:1 = -12.5\n"));
    EXPECT_TRUE(Has(r.out, "controller status STS 0x50: addressing problem"));
    // The starting values differ, so if sscanf read nothing, good == all could not pass by
    // accident.
    int good = -1, all = -2;
    // Searches back from the phrase to the newline that starts its line, so sscanf sees "\nN of M
    // steps".
    const size_t at = r.out.rfind("\n", r.out.find(" steps as expected"));
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\n%d of %d steps", &good, &all), 2) << r.out;
    EXPECT_EQ(good, all) << r.out;
    // The tour has to contain at least 25 steps, so a demo that stopped early cannot pass with a
    // small count.
    EXPECT_GE(all, 25);
}

// Each fault the simulator injects, named by kovlyn with what to do.
TEST(CliCauses, EachInjectedFaultIsNamed)
{
    // Each case gives simulator arguments, the exit expected from kovlyn and parts of its
    // explanation. A link that never answered gives 2. A reply that came back but failed a check
    // gives 1.
    struct Case {
        std::vector<std::string> sim;
        int exit;
        std::vector<std::string> err;
    } cases[] = {
        {{"--station", "6"}, 2, {"acknowledged, but no reply", "The station number is wrong"}},
        {{"--fault", "silent:5"}, 2, {"no acknowledgement: nothing came back on all 5 attempts",
                                     "Check the port, the baud rate, the parity and the cable"}},
        {{"--fault", "nak:5"}, 2, {"DLE NAK on all 5 attempts: the interface received a bad frame", "noise"}},
        {{"--fault", "bad-bcc:5"}, 1, {"replies failed a check on all 5 attempts: block check 0x", "Noise"}},
        {{"--fault", "other-station:5"}, 1, {"source station 0x06, expected 0x05"}},
    };
    for (const Case &c : cases) {
        // A fresh simulator for each case, so a fault from one case cannot last into the next.
        Simulator sim(c.sim);
        ASSERT_FALSE(sim.pty().empty());
        const Outcome r = Kovlyn({"read", sim.pty(), "05N0070001", "--timeout", "50"});
        EXPECT_EQ(r.exit, c.exit) << c.sim[1] << r.err;
        EXPECT_TRUE(Has(r.err, "kovlyn: read of 05N0070001 (station 5 (octal 5), N7:1) failed after")) << r.err;
        for (const std::string &e : c.err)
            EXPECT_TRUE(Has(r.err, e)) << c.sim[1] << " lacks " << e << "\n" << r.err;
        // Every case runs all five attempts, and the report lists each one down to the fifth.
        EXPECT_TRUE(Has(r.err, "attempt 5: ")) << r.err;
    }
}

// The simulator killed while kovlyn polls: the device went away, and the
// counters show the I/O errors.
TEST(CliCauses, ThePeerKilledIsTheDeviceGoingAway)
{
    Simulator sim;
    ASSERT_FALSE(sim.pty().empty());
    // SIGKILL after 700 ms gives the simulator no chance to close cleanly. The 15 rounds at 100 ms
    // keep poll running well past that moment.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        sim.Stop(SIGKILL);
    });
    const Outcome r = Kovlyn({"poll", sim.pty(), "05N0070001", "--interval", "100", "--count", "15", "--timeout", "50"});
    killer.join();
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_TRUE(Has(r.out, "N7:1 ")) << r.out;
    EXPECT_TRUE(Has(r.out, "error: I/O error: device gone")) << r.out;
    const std::string label = "station 5 (octal 5) ";
    const size_t at = r.out.find(label);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The numbers after the station label are the counters in the summary's column order, read in
    // that order.
    std::istringstream row(r.out.substr(at + label.size()));
    unsigned reads = 0, fail = 0, tries = 0, retry = 0, tmo = 0, nak = 0, enq = 0, bcc = 0, check = 0, io = 0;
    row >> reads >> fail >> tries >> retry >> tmo >> nak >> enq >> bcc >> check >> io;
    // Once the device is gone the port is closed and reads wait for its
    // reopen: the counters hold the reads made, a line each.
    size_t lines = 0;
    // The leading space matches poll's read lines but not the summary row, which starts right
    // after a newline. Only hits before the station row count, and the loop ends when find returns
    // npos, which is past at.
    for (size_t p = r.out.find(" N7:1 "); p < at; p = r.out.find(" N7:1 ", p + 1))
        ++lines;
    // Each read counted must have printed a line, so reads made while the port was closed are not
    // counted.
    EXPECT_EQ(reads, lines) << r.out;
    EXPECT_GT(fail, 0u) << r.out;
    EXPECT_GT(io, 0u) << r.out;
}

TEST(CliCauses, ALockedPortNamesItsHolder)
{
    Simulator sim;
    ASSERT_FALSE(sim.pty().empty());
    // No --count, so the background poll runs until Stop, holding the port the whole time.
    Background holder({"poll", sim.pty(), "05N0070001", "--interval", "200"});
    // Wait until the holder has locked the port (a read meanwhile could take
    // the port from under the holder's open).
    const std::string lock = "FLOCK  ADVISORY  WRITE " + std::to_string(holder.pid()) + " ";
    bool locked = false;
    for (int i = 0; i < 200 && !locked; ++i) {
        std::ifstream locks("/proc/locks");
        std::stringstream text;
        text << locks.rdbuf();
        locked = Has(text.str(), lock);
        if (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(locked) << "the background poll never locked " << sim.pty();
    const Outcome r = Kovlyn({"read", sim.pty(), "05N0070001"});
    // The second kovlyn finds the port locked and exits 2, naming the holder's pid and program.
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "port " + sim.pty() + " is held by another process: pid " + std::to_string(holder.pid()) +
                                " (kovlyn)"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "what to do: Stop the program that holds it")) << r.err;
    // Its private trace goes with it.
    const char *tmp = std::getenv("TMPDIR");
    const std::string trace = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovlyn-" + std::to_string(holder.pid()) +
                              "-wire.trace";
    EXPECT_TRUE(std::ifstream(trace).good()) << trace;
    // Stop sends SIGTERM and waits, so by the next line the holder's cleanup has removed its
    // trace.
    holder.Stop();
    EXPECT_FALSE(std::ifstream(trace).good()) << trace << " left behind";
}

// A setting the port will not take is named, the same on every run; the
// port then still works with settings it has.
TEST_F(CliAgainstSimulator, ARefusedSettingGivesTheSameAnswerEveryRun)
{
    struct Case {
        std::vector<std::string> option;
        std::string words;
    } cases[] = {
        {{"--parity", "even"}, "refused a line setting: parity even"},
        {{"--data-bits", "7"}, "refused a line setting: 7 data bits"},
        {{"--baud", "12345"}, "refused a line setting: baud 12345"},
        {{"--stop-bits", "1.5"}, "refused a line setting: 1.5 stop bits"},
    };
    // Three runs of each option show that a refusal gives the same words every time, not only on
    // the first open.
    for (const Case &c : cases)
        for (int run = 0; run < 3; ++run) {
            std::vector<std::string> args = {"read", sim.pty(), "05N0070001"};
            args.insert(args.end(), c.option.begin(), c.option.end());
            const Outcome r = Kovlyn(args);
            EXPECT_EQ(r.exit, 2) << c.words << " run " << run << r.out;
            EXPECT_TRUE(Has(r.err, "kovlyn: port " + sim.pty() + " " + c.words)) << run << r.err;
        }
    const Outcome parity = Kovlyn({"read", sim.pty(), "05N0070001", "--parity", "even"});
    EXPECT_TRUE(Has(parity.err, "A pseudo-terminal has no parity bit")) << parity.err;
    // After all the refused settings, a plain read must still work, so a refusal leaves the port
    // usable.
    const Outcome ok = Kovlyn({"read", sim.pty(), "05N0070001"});
    EXPECT_EQ(ok.exit, 0) << ok.err;
}

TEST(CliCauses, AMissingPortListsThePortsThatExist)
{
    // Both an absolute path and a bare device name must be reported as missing.
    for (const char *port : {"/dev/ttyUSB93", "ttyS93"}) {
        const Outcome r = Kovlyn({"read", port, "05N0070001"});
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(Has(r.err, std::string("port ") + port + " does not exist")) << r.err;
        // Either message is accepted, since which one appears depends on the ports the machine
        // has.
        EXPECT_TRUE(Has(r.err, "ports that exist: ") || Has(r.err, "no serial ports were found")) << r.err;
    }
}

// --trace decodes both ways on standard error; --trace-file keeps the raw
// lines; the value still goes to standard output alone.
TEST(CliTrace, DecodedLiveAndRawInAFile)
{
    // "nak:1" answers the first attempt with a NAK, so the read succeeds on attempt 2 and the
    // trace shows both attempts.
    Simulator sim({"--fault", "nak:1"});
    ASSERT_FALSE(sim.pty().empty());
    const std::string file = "/tmp/kovlyn-cli-trace-" + std::to_string(getpid());
    // Any file left by an earlier run is removed first, so the line checks below see only this
    // run's lines.
    std::remove(file.c_str());
    const Outcome r = Kovlyn({"read", sim.pty(), "05N0070003", "--trace", "--trace-file", file, "--own-station", "12"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "N7:3 = 3 (0x0003)\n");
    for (const char *part : {"-> frame 12->5 command 0x0F", "<- DLE NAK", "<- DLE ACK", "<- frame 5->12 reply sts 0x00",
                             "-> DLE ACK", "attempt 2 tns", "done: result 0 after 2 attempts"})
        EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    bool nak = false;
    while (std::getline(in, line)) {
        ++lines;
        // Every line in the file must start with "kt=1 t=".
        EXPECT_EQ(line.rfind("kt=1 t=", 0), 0u) << line;
        // The NAK must also appear in raw form in the file, not only decoded on stderr.
        nak = nak || Has(line, "ev=rx what=nak len=2 hex=10 15");
    }
    EXPECT_GT(lines, 8);
    EXPECT_TRUE(nak);
    // With --own-station given, kovlyn must not look for a station file or mention one.
    EXPECT_FALSE(Has(r.err, "no station file")) << "--own-station needs no station file";
    std::remove(file.c_str());
}

// Each run starts at another transaction number; without --own-station the
// missing station file is said once, with its full path.
TEST_F(CliAgainstSimulator, RandomFirstTnsAndTheStationFileSaidOnce)
{
    // Runs one read with a trace file and returns the text from "tns=" up to " op=" on the
    // first-attempt line. It returns an empty string if no such line is found.
    auto firstTns = [&](Outcome &r) {
        const std::string file = "/tmp/kovlyn-cli-tns-" + std::to_string(getpid());
        std::remove(file.c_str());
        r = Kovlyn({"read", sim.pty(), "05N0070001", "--trace-file", file});
        std::ifstream in(file);
        std::string line, tns;
        while (tns.empty() && std::getline(in, line))
            if (Has(line, "ev=attempt n=1 "))
                tns = line.substr(line.find("tns="), line.find(" op=") - line.find("tns="));
        std::remove(file.c_str());
        return tns;
    };
    Outcome a, b;
    const std::string first = firstTns(a), second = firstTns(b);
    EXPECT_EQ(a.exit, 0) << a.err;
    EXPECT_FALSE(first.empty());
    // Two runs in a row must start at different transaction numbers.
    EXPECT_NE(first, second);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // With no station file in the working directory, kovlyn names its full path there and says
    // that the own station is 8.
    const std::string said = std::string("kovlyn: no station file ") + cwd + "/rirEDI01.int: the own station is 8";
    const size_t at = a.err.find(said);
    EXPECT_NE(at, std::string::npos) << a.err;
    // Searching again from one past the first hit shows the message appears only once.
    EXPECT_EQ(a.err.find(said, at + 1), std::string::npos) << "said once";
    // The driver's own message about the missing file must not appear as well.
    EXPECT_FALSE(Has(a.err, "Can not find rirEDInn.int")) << a.err;
}

// poll keeps the counters per point and per station, notes retries on each
// line, and sums them up when it stops.
TEST(CliPoll, CountersPerPointAndStationAndASummary)
{
    // "nak:2" NAKs the first two attempts, which fall on the first read of N7:1. That read takes 3
    // attempts and each later read takes 1.
    Simulator sim({"--fault", "nak:2"});
    ASSERT_FALSE(sim.pty().empty());
    const Outcome r = Kovlyn({"poll", sim.pty(), "05N0070001", "05N0070002", "--count", "3", "--interval", "10"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "rtt")) << r.out;
    EXPECT_TRUE(Has(r.out, ", 3 attempts (2 NAK)")) << r.out;
    EXPECT_TRUE(Has(r.out, "link counters after 3 rounds:")) << r.out;
    // Finds the row that begins a line with the name and reads up to ten counters after it. It
    // returns an empty vector if the row is missing, which then fails the comparison.
    auto row = [&](const std::string &name) {
        std::vector<unsigned> cells;
        const size_t at = r.out.find("\n" + name + " ");
        if (at == std::string::npos)
            return cells;
        std::istringstream in(r.out.substr(at + name.size() + 1));
        unsigned v;
        for (int i = 0; i < 10 && in >> v; ++i)
            cells.push_back(v);
        return cells;
    };
    // READS FAIL TRIES RETRY TMO NAK ENQ BCC CHECK I/O
    EXPECT_EQ(row("N7:1"), (std::vector<unsigned>{3, 0, 5, 2, 0, 2, 0, 0, 0, 0})) << r.out;
    // N7:1 made 3 reads with 3 + 1 + 1 = 5 tries, 2 of them retries after NAK. N7:2 never retried,
    // so its tries equal its reads.
    EXPECT_EQ(row("N7:2"), (std::vector<unsigned>{3, 0, 3, 0, 0, 0, 0, 0, 0, 0})) << r.out;
    // The station row sums the two points: 3 + 3 = 6 reads and 5 + 3 = 8 tries.
    EXPECT_EQ(row("station 5 (octal 5)"), (std::vector<unsigned>{6, 0, 8, 2, 0, 2, 0, 0, 0, 0})) << r.out;
    // With --no-summary, poll ends without printing the counters' table.
    const Outcome quiet = Kovlyn({"poll", sim.pty(), "05N0070001", "--count", "1", "--no-summary"});
    EXPECT_FALSE(Has(quiet.out, "link counters")) << quiet.out;
}

} // namespace
