// Commissioning with kovlyn end to end against plc3sim: finding the line
// settings and the stations, polling through a lost port and a station that
// stops answering, output for scripts, and a block write that fails partway.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <thread>

#include "e2e_support.h"

namespace {

using nlohmann::json;

// The process id keeps the paths apart when several test runs share /tmp.
std::string Unique(const std::string &what) { return "/tmp/kc-" + what + "-" + std::to_string(getpid()); }

// The JSON objects of a --json output, one a line; a line that is not JSON fails the test.
std::vector<json> JsonLines(const std::string &out)
{
    std::vector<json> objects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, a bad line parses to a discarded value instead of throwing,
        // so every line is still checked and reported.
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        if (!j.is_discarded())
            objects.push_back(j);
    }
    return objects;
}

// A control command to the simulator behind `link`; tried for a while, since
// a simulator just started may print its pty before its socket listens.
Outcome Control(const std::string &link, const std::vector<std::string> &words)
{
    std::vector<std::string> args = {PLC3SIM_PATH};
    args.insert(args.end(), words.begin(), words.end());
    // The words come first and --control with the link comes last, forming one plc3sim command
    // line.
    args.push_back("--control");
    args.push_back(link);
    Outcome r;
    // There are up to 50 tries 100 ms apart, about five seconds in all. Only an exit of 1 together
    // with the start-one hint is retried; any other outcome is returned at once.
    for (int i = 0; i < 50; ++i) {
        r = RunProgram(args, 10000);
        if (r.exit != 1 || !Has(r.err, "start one with"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
}

// Milliseconds between two "time" fields (ISO 8601 of the same day).
double TimeMs(const std::string &iso)
{
    int h = 0, m = 0;
    double s = 0;
    // Offset 11 skips the date and the 'T'. For a time of 01:02:03.5 the result is (62 x 60 + 3.5)
    // x 1000 = 3723500.
    std::sscanf(iso.c_str() + 11, "%d:%d:%lfZ", &h, &m, &s);
    return ((h * 60 + m) * 60 + s) * 1000.0;
}

// --- detect ---------------------------------------------------------------------

TEST(Detect, FindsTheSpeedOfTheInterface)
{
    // Paced at 4800: a probe whose timeout did not cover the frame at that speed would miss it.
    Simulator sim({"--line", "4800,8,N,1"});
    ASSERT_FALSE(sim.pty().empty());
    // Without --no-stations, detect also reports stations, as the next test shows. Here only the
    // line settings are checked.
    const Outcome r = Kovlyn({"detect", sim.pty(), "--no-stations"}, 120000);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "line 4800 8N1: the interface acknowledged")) << r.out;
    EXPECT_TRUE(Has(r.out, "use: --baud 4800 --parity none")) << r.out;
    // Faster settings were tried first and drew nothing.
    EXPECT_TRUE(Has(r.err, "9600 8N1: nothing")) << r.err;
    EXPECT_FALSE(Has(r.err, "2400")) << "it stops at the first setting that works\n" << r.err;
}

TEST(Detect, FindsSpeedAndStationsThatAreNotFive)
{
    // Stations 12 and 40: neither can be spelt by a 13-column text.
    Simulator sim({"--line", "19200,8,E,1", "--station", "12,40", "--absent", "sts"});
    ASSERT_FALSE(sim.pty().empty());
    const Outcome r = Kovlyn({"detect", sim.pty()}, 180000);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "line 19200 8N1: the interface acknowledged")) << r.out;
    // Both stations are found with N7:0 read as 0, and each line also gives the station in octal:
    // 14 and 50.
    EXPECT_TRUE(Has(r.out, "station 12 (octal 14): N7:0 = 0 (0x0000)")) << r.out;
    EXPECT_TRUE(Has(r.out, "station 40 (octal 50): N7:0 = 0 (0x0000)")) << r.out;
    EXPECT_FALSE(Has(r.out, "station 5 ")) << r.out;
    // The suggested command names station 12 rather than 40.
    EXPECT_TRUE(Has(r.out, "use: --baud 19200 --parity none --station 12")) << r.out;
}

TEST(Detect, PortThatIsNotThereEndsAtOnce)
{
    const Outcome r = Kovlyn({"detect", "/dev/nope-kovlyn"}, 60000);
    // A missing port is a failure with exit 2, and the message names the device.
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "cannot open port /dev/nope-kovlyn: no such device")) << r.err;
}

// --- scan -------------------------------------------------------------------------

TEST(Scan, ReachesEveryStationUpTo63)
{
    Simulator sim({"--station", "12,63", "--absent", "sts"});
    ASSERT_FALSE(sim.pty().empty());
    // A 60 ms timeout keeps a scan across many absent stations short.
    const Outcome text = Kovlyn({"scan", sim.pty(), "--timeout", "60"}, 120000);
    EXPECT_EQ(text.exit, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "station 12 (octal 14): N7:0 = 0 (0x0000)\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "station 63 (octal 77): N7:0 = 0 (0x0000)\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "2 stations answered")) << text.out;

    const Outcome j = Kovlyn({"scan", sim.pty(), "--json", "--point", "N7:3"}, 120000);
    EXPECT_EQ(j.exit, 0) << j.err;
    const std::vector<json> lines = JsonLines(j.out);
    // The JSON output has one line for each of the 64 stations, 0 to 63, whether it answered or
    // not.
    ASSERT_EQ(lines.size(), 64u) << j.out;
    for (const json &l : lines) {
        const bool served = l["station"] == 12 || l["station"] == 63;
        EXPECT_EQ(l["answered"], served) << l.dump();
        if (served)
            EXPECT_EQ(l["value"], 3) << l.dump();
    }
}

TEST(Scan, NeverSuggestsTheTimeoutAlreadyGiven)
{
    Simulator silent({"--fault", "silent:1000"});
    ASSERT_FALSE(silent.pty().empty());
    // The simulator stays silent. Since --timeout 10 was already given, the hint must not suggest
    // 10 again and must point to detect instead.
    const Outcome r = Kovlyn({"scan", silent.pty(), "--timeout", "10"}, 120000);
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, "no station answered")) << r.err;
    EXPECT_FALSE(Has(r.err, "e.g. 10")) << r.err;
    EXPECT_TRUE(Has(r.err, "kovlyn detect")) << r.err;
}

// --- poll through outages ---------------------------------------------------------------

TEST(Poll, SurvivesTheSimulatorBeingKilledAndRestarted)
{
    const std::string link = Unique("restart");
    auto sim = std::make_unique<Simulator>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(sim->pty().empty());
    Outcome r;
    std::thread poll([&] {
        // Forty rounds at 200 ms keep the poll running through the outage below.
        r = Kovlyn({"poll", link, "05N0070001", "--interval", "200", "--timeout", "50", "--count", "40", "--json"},
                   120000);
    });
    // Several good reads happen before the kill, so the first line carries the value from before
    // the outage.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    sim->Stop(SIGKILL); // no goodbye: its pty vanishes under the poll
    // Its link would dangle to a pty number that another test's simulator may
    // get meanwhile (ctest -j): the poll would reopen onto that one.
    unlink(link.c_str());
    // The link stays absent for 1.5 s, long enough for the poll to see the port gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sim = std::make_unique<Simulator>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(sim->pty().empty());
    // The value 4242 sets reads from the restarted simulator apart from the 1 read before the
    // outage.
    EXPECT_EQ(Control(link, {"set", "05N0070001", "4242"}).exit, 0);
    poll.join();

    const std::vector<json> lines = JsonLines(r.out);
    // lines.size() stands for not found. down keeps the first link-down, reopened the last
    // reopened event and newValue the first 4242.
    size_t down = lines.size(), reopened = lines.size(), newValue = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const json &l = lines[i];
        if (l.value("event", "") == "link-down" && down == lines.size())
            down = i;
        if (l.value("event", "") == "reopened")
            reopened = i;
        if (l.contains("value") && l["value"] == 4242 && newValue == lines.size())
            newValue = i;
    }
    ASSERT_LT(down, lines.size()) << r.out;
    ASSERT_LT(reopened, lines.size()) << r.out;
    ASSERT_LT(newValue, lines.size()) << "the restarted simulator's value was read\n" << r.out;
    // The events must come in order: link lost, port reopened, then the new value read.
    EXPECT_LT(down, reopened);
    EXPECT_LT(reopened, newValue);
    EXPECT_TRUE(Has(lines[down]["message"].get<std::string>(), "reopening it with backoff"));
    EXPECT_EQ(lines.back()["quality"], "good") << lines.back().dump();
    // The value read before the outage was 1, then 4242: its change time moved on.
    EXPECT_NE(lines.back()["changed"], lines[0]["changed"]);
}

TEST(Poll, SilentStationIsDemotedAndComesBackWhileTheOtherKeepsItsInterval)
{
    const std::string link = Unique("silent");
    Simulator sim({"--link", link, "--station", "5,7"});
    ASSERT_FALSE(sim.pty().empty());
    // A silent read costs five timeouts (5 x 100 ms), twice the interval: read
    // every round it would make station 5 late every round.
    const int interval = 250;
    Outcome r;
    std::thread poll([&] {
        r = Kovlyn({"poll", link, "05N0070001", "07N0070002", "--interval", std::to_string(interval), "--timeout",
                    "100", "--retry", "500", "--count", "40", "--json"},
                   120000);
    });
    // Station 7 goes offline after 1.5 s and comes back 4.5 s later, while the 40 rounds run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Control(link, {"offline", "7"}).exit, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(Control(link, {"online", "7"}).exit, 0);
    poll.join();
    EXPECT_EQ(r.exit, 2) << "a failed read is the worst result seen";

    const std::vector<json> lines = JsonLines(r.out);
    double demotedAt = -1, restoredAt = -1;
    std::vector<double> station5;
    bool station7GoodAfter = false;
    for (const json &l : lines) {
        const double t = TimeMs(l["time"].get<std::string>());
        if (l.value("event", "") == "station-demoted" && l["station"] == 7)
            demotedAt = t;
        if (l.value("event", "") == "station-restored" && l["station"] == 7)
            restoredAt = t;
        if (l.contains("point") && l["station"] == 5) {
            EXPECT_EQ(l["quality"], "good") << l.dump();
            station5.push_back(t);
        }
        if (l.contains("point") && l["station"] == 7 && restoredAt > 0 && l["quality"] == "good")
            station7GoodAfter = true;
        // Once silent, station 7's reads that are not good must be stale.
        if (l.contains("point") && l["station"] == 7 && l["quality"] != "good")
            EXPECT_EQ(l["quality"], "stale") << "station 7 had a value before it went silent";
    }
    ASSERT_GT(demotedAt, 0) << r.out;
    ASSERT_GT(restoredAt, demotedAt) << r.out;
    EXPECT_TRUE(station7GoodAfter) << r.out;
    // Station 5's reads while 7 was demoted: mostly one interval apart.
    std::vector<double> gaps;
    // Only gaps with both reads inside the demoted span count, which leaves out the slow rounds
    // before station 7 was demoted.
    for (size_t i = 1; i < station5.size(); ++i)
        if (station5[i - 1] > demotedAt && station5[i] < restoredAt)
            gaps.push_back(station5[i] - station5[i - 1]);
    ASSERT_GE(gaps.size(), 5u) << r.out;
    std::sort(gaps.begin(), gaps.end());
    // The median, the middle of the sorted gaps, must stay under 1.4 x 250 = 350 ms.
    EXPECT_LT(gaps[gaps.size() / 2], interval * 1.4) << "median gap of station 5 while 7 was demoted\n" << r.out;
}

// --- output for scripts ---------------------------------------------------------------

TEST(Output, ReadAndPollForScripts)
{
    Simulator sim({"--station", "5,12"});
    ASSERT_FALSE(sim.pty().empty());
    const std::string list = Unique("points.txt");
    {
        FILE *f = std::fopen(list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The list holds a comment line, a full 13-column text, a station with a short form and a
        // trailing comment, a station in octal (0o14 is 12) and a blank line. That makes three
        // points.
        std::fputs("# the plant\n05F0080002\n12 N7:12   # station 12\n0o14 B3:1/5\n\n", f);
        std::fclose(f);
    }
    // Two points on the command line plus three from the list make five lines, in that order.
    // T4:3.ACC takes its station from --station 5.
    const Outcome read = Kovlyn({"read", sim.pty(), "05N0070007", "T4:3.ACC", "--station", "5", "--points", list,
                                 "--json"});
    EXPECT_EQ(read.exit, 0) << read.err;
    const std::vector<json> lines = JsonLines(read.out);
    ASSERT_EQ(lines.size(), 5u) << read.out;
    EXPECT_EQ(lines[0]["point"], "N7:7");
    EXPECT_EQ(lines[0]["value"], 7);
    EXPECT_EQ(lines[1]["point"], "T4:3.ACC");
    EXPECT_EQ(lines[1]["value"], 15);
    // F8:2 is a float point, so its JSON value is the number 3.0.
    EXPECT_EQ(lines[2]["value"], 3.0);
    EXPECT_EQ(lines[3]["station"], 12);
    EXPECT_EQ(lines[3]["value"], 12);
    EXPECT_EQ(lines[4]["point"], "B3:1/5");
    EXPECT_EQ(lines[4]["value"], 0);
    for (const json &l : lines)
        EXPECT_EQ(l["quality"], "good");

    // Three listed points over two rounds give six rows.
    const Outcome csv = Kovlyn({"poll", sim.pty(), "--points", list, "--count", "2", "--interval", "10", "--csv"});
    EXPECT_EQ(csv.exit, 0) << csv.err;
    std::istringstream in(csv.out);
    std::string header, row;
    std::getline(in, header);
    EXPECT_EQ(header, "time,station,point,address,value,quality,changed,rtt_ms,error");
    int rows = 0;
    while (std::getline(in, row)) {
        ++rows;
        // The header has nine columns, so each row must have eight commas.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 8) << row;
    }
    EXPECT_EQ(rows, 6) << csv.out;
    unlink(list.c_str());
}

// --- writes that say what happened ------------------------------------------------------

TEST(Write, SplitBlockThatFailsPartwayNamesTheWrittenPart)
{
    Simulator sim; // F8 holds 300 values: a block of 120 from F8:200 runs past its end
    ASSERT_FALSE(sim.pty().empty());
    std::vector<std::string> args = {"write", sim.pty(), "F8:200", "--station", "5"};
    // The values are i.25 for i from 0 to 119, so F8:262 receives 62.25.
    for (int i = 0; i < 120; ++i)
        args.push_back(std::to_string(i) + ".25");
    const Outcome w = Kovlyn(args);
    EXPECT_EQ(w.exit, 1) << w.err;
    // At most 63 values go in one request. The first request covers F8:200 to F8:262 and succeeds.
    // The second starts at F8:263 and is refused with STS 0x50, so the exit is 1.
    EXPECT_TRUE(Has(w.err, "written: F8:200 .. F8:262 (63 of 120 values, in requests of at most 63); "
                           "not written: F8:263 and after"))
        << w.err;
    EXPECT_TRUE(Has(w.err, "STS 0x50")) << w.err;
    // The first request went through, the second did not.
    const Outcome r = Kovlyn({"read", sim.pty(), "05F0080262", "--count", "2"});
    // F8:263 still holds the simulator's own value, which shows that nothing of the second request
    // was stored.
    EXPECT_TRUE(Has(r.out, "F8:262 = 62.25\nF8:263 = 394.5\n")) << r.out << r.err;
}

// --- conventions ----------------------------------------------------------------------------

TEST(Conventions, VersionPointedMessagesAndConventionalForms)
{
    const Outcome version = Kovlyn({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_TRUE(Has(version.out, "kovlyn 7.")) << version.out;

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err; // part of standard error
    } cases[] = {
        {{"raed", "COM1"}, 64, "unknown command 'raed' (did you mean 'read'?)"},
        {{"bogus"}, 64, "unknown command 'bogus'; the commands are"},
        {{"COM1", "read", "05N0070001"}, 64, "'COM1' is a port, not a command"},
        {{"read", "05N0070001", "/dev/ttyUSB0"}, 64, "the port comes first"},
        {{"write", "N7:1", "COM2", "5"}, 64, "the port comes first"},
        {{"read", "NUL", "N7:12"}, 64, "add --station"},
        {{"write", "NUL", "05N0070012", "1", "--station", "5"}, 64, "holds its station in columns 0-1"},
        {{"read", "NUL", "N7:12", "--station", "64"}, 64, "give 0..63"},
        {{"read", "NUL", "N7:12", "--station", "0o78"}, 64, "give 0..63"},
        {{"parse", "N7", "--station", "5"}, 64, "expected ':'"},
        {{"parse", "T4:3.XYZ", "--station", "5"}, 64, "unknown sub-element"},
        {{"parse", "I1:018", "--station", "5"}, 64, "octal"},
        {{"parse", "T4:3.ACC/2", "--station", "5"}, 64, "control word"},
    };
    // Each misuse exits 64 with a hint in standard error. The cases cover a mistyped command, the
    // port out of place, a station missing, out of range or with a non-octal digit, and a
    // malformed short address.
    for (const Case &c : cases) {
        const Outcome r = Kovlyn(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.args[0] << " lacks '" << c.err << "':\n" << r.err;
    }

    struct Form {
        std::vector<std::string> args;
        std::vector<std::string> out;
    } forms[] = {
        {{"N7:12", "--station", "0o14"}, {"station       12 (octal 14)\n", "13 columns    none"}},
        {{"N7:12", "--station", "9"}, {"station       9 (octal 11) (text 09)", "13 columns    09N0070012"}},
        {{"T4:3.ACC", "--station", "5"}, {"13 columns    05T00400032", "sub-element   2 (ACC)"}},
        {{"I1:017/3", "--station", "16"}, {"13 columns    10I001001703", "element       15 (octal 17)"}},
        {{"B3:1/9", "--station", "5"}, {"bit           9", "13 columns    none"}},
        {{"F8:0", "--station", "5"}, {"13 columns    05F0080000", "element width 32 bits"}},
    };
    // parse prints the fields of a short address. Station 12 and bit 9 both give '13 columns
    // none', since the columns cannot hold them, while station 16 is written as 10.
    for (const Form &f : forms) {
        std::vector<std::string> args = {"parse"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        const Outcome r = Kovlyn(args);
        EXPECT_EQ(r.exit, 0) << f.args[0] << r.err;
        for (const std::string &part : f.out)
            EXPECT_TRUE(Has(r.out, part)) << f.args[0] << " lacks " << part << "\n" << r.out;
    }
}

TEST(Conventions, TemporaryLinkGoesOnSigtermAndSighup)
{
    Simulator sim;
    ASSERT_FALSE(sim.pty().empty());
    // For this long path, kovlyn is expected to make a short link under /tmp; the test finds that
    // link below by its target.
    const std::string longPath = Unique("a-port-path-longer-than-eleven");
    ASSERT_EQ(symlink(sim.pty().c_str(), longPath.c_str()), 0);
    for (int sig : {SIGTERM, SIGHUP}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        // The child sends its standard output into the pipe and becomes kovlyn poll. Exit 127
        // marks a failed exec.
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(KOVLYN_PATH, KOVLYN_PATH, "poll", longPath.c_str(), "05N0070001", "--interval", "100",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Once it has read, its link exists.
        char buffer[256];
        // The first output, awaited for up to 20 s, shows that a read has happened, and so the
        // link exists.
        struct pollfd p = {out[0], POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 20000), 0);
        ASSERT_GT(read(out[0], buffer, sizeof buffer), 0);
        std::vector<std::string> links;
        // The names /tmp/kv0000 to /tmp/kvffff are tried, starting from the child's pid in the low
        // 16 bits and wrapping around. The loop stops at the first one that links to the long
        // path.
        for (int i = 0; i < 0x10000 && links.empty(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/tmp/kv%04x", (static_cast<unsigned>(pid) + i) & 0xFFFF);
            char target[512];
            const ssize_t n = readlink(name, target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == longPath)
                links.push_back(name);
        }
        ASSERT_EQ(links.size(), 1u) << "kovlyn made its short link";
        // The signal must end kovlyn as that signal, and lstat failing afterwards shows that the
        // short link was removed.
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "it ends as the signal says";
        struct stat st;
        EXPECT_NE(lstat(links[0].c_str(), &st), 0) << links[0] << " left behind after signal " << sig;
    }
    unlink(longPath.c_str());
}

} // namespace
