// kovlyn demo: starts the simulator on a pty and tours the driver against it,
// step by step, each with the simulator's decoded wire trace.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "commands.h"
#include "cp437.h"
#include "messages.h"
#include "system.h"

#ifndef KOVLYN_BUILD_SIM
// Without a build-time path, the macro's first character is zero and FindSimulator drops that
// candidate.
#define KOVLYN_BUILD_SIM ""
#endif

namespace kovcli {
namespace {

namespace fs = std::filesystem;

// Read timeout of the demo's channel: short, so that the faults that cost a
// timeout keep the tour quick.
constexpr uint32_t kDemoTimeoutHundredths = 10;

// Parse steps only run the address parser; read and write steps go through the channel and the
// simulator.
enum class Op { Read, Write, Parse };

// One step of the tour, with its expected result and values; a failed step does not stop the tour.
// Read steps compare the formatted values against values, and write steps send them.
struct Step {
    std::string title;
    Op op;
    std::string address;
    std::vector<std::string> values;   // to write, or to expect from a read (formatted)
    int count = 1;                     // elements to read
    int32_t expectResult = 0;          // the driver's result code
    std::string fault;                 // plc3sim --fault for this step; "" none
    std::string note;                  // what to look for
};

// Takes the arguments in Step's field order, so the tour table stays one call per line; arguments
// left out keep a single element, an expected result of 0, no fault and no note.
Step S(std::string title, Op op, std::string address, std::vector<std::string> values, int count = 1,
       int32_t expectResult = 0, std::string fault = "", std::string note = "")
{
    Step step;
    step.title = std::move(title);
    step.op = op;
    step.address = std::move(address);
    step.values = std::move(values);
    step.count = count;
    step.expectResult = expectResult;
    step.fault = std::move(fault);
    step.note = std::move(note);
    return step;
}

// One row of the final summary. asExpected combines the result check with the value check.
struct Outcome {
    std::string title;
    int32_t result = 0;
    bool asExpected = false;
    double ms = 0;
    std::string detail;
};

// An explicit --sim path is returned as given; RunDemo checks that it exists. Otherwise the
// program's directory is tried, then a sibling simulator directory, then the build-time path. An
// empty file name stops the search early.
std::string FindSimulator(const std::string &given)
{
    if (!given.empty())
        return given;
    const std::string self = os::ProgramPath();
    const std::string dir = self.substr(0, self.find_last_of("/\\") == std::string::npos ? 0 : self.find_last_of("/\\"));
    const std::string name = os::SimulatorFileName();
    if (name.empty())
        return "";
    // The empty build-time candidate is skipped, so no existence check runs on an empty path.
    for (const std::string &path : {dir + "/" + name, dir + "/../plc3sim/" + name, std::string(KOVLYN_BUILD_SIM)})
        if (!path.empty() && os::FileExists(path))
            return path;
    return "";
}

// The tour. Values follow the simulator's built-in table (N7:n = n, F8:n = 1.5n,
// B3:n = 1 << n%16, T4:n PRE = 100 + 10n, ACC = 5n); the station is 05.
std::vector<Step> Tour()
{
    std::vector<Step> steps;
    steps.push_back(S("read a word N7:12 (table value 12)", Op::Read, "05N0070012", {"12 (0x000C)"}));
    steps.push_back(S("write a negative word to N7:12", Op::Write, "05N0070012", {"-1234"}));
    steps.push_back(S("read it back", Op::Read, "05N0070012", {"-1234 (0xFB2E)"}));
    steps.push_back(S("write floats 0.0, -12.5, 3.25 to F8:0..2", Op::Write, "05F0080000", {"0.0", "-12.5", "3.25"}));
    steps.push_back(S("read them back as a block", Op::Read, "05F0080000", {"0.0", "-12.5", "3.25"}, 3));
    steps.push_back(S("write a single float -0.375 to F8:3", Op::Write, "05F0080003", {"-0.375"}));
    steps.push_back(S("read it back", Op::Read, "05F0080003", {"-0.375"}));
    steps.push_back(S("set bit B3:1/5 (bit write)", Op::Write, "05B003000105", {"1"}));
    steps.push_back(S("read the bit back", Op::Read, "05B003000105", {"1"}));
    // Table value 1 << 1 is 2; setting bit 5 adds 32, which gives 34, or 0x0022.
    steps.push_back(S("read the word B3:1 (bit 1 from the table, bit 5 set)", Op::Read, "05B0030001", {"34 (0x0022)"}));
    steps.push_back(S("clear bit B3:1/5", Op::Write, "05B003000105", {"0"}));
    steps.push_back(S("read the word B3:1 again", Op::Read, "05B0030001", {"2 (0x0002)"}));
    steps.push_back(S("write timer T4:3 ACC (sub-element 2)", Op::Write, "05T00400032", {"77"}));
    // For T4:3 the table gives PRE = 100 + 30 = 130, and ACC was just written as 77; the control
    // word is read as 0.
    steps.push_back(S("read T4:3 control, PRE and ACC as a block", Op::Read, "05T00400030",
                     {"0 (0x0000)", "130 (0x0082)", "77 (0x004D)"}, 3));
    {
        Step write = S("write a 120-word block to N7:100..219", Op::Write, "05N0070100", {});
        Step read = S("read the 120-word block back", Op::Read, "05N0070100", {}, 120);
        // Values run from -16000 at i = 0 to 16487 at i = 119, so every one fits in a signed word.
        // The cast to uint16_t gives the read-back text in the form FormatWord prints.
        for (int i = 0; i < 120; ++i) {
            const int v = i * 273 - 16000;
            write.values.push_back(std::to_string(v));
            read.values.push_back(FormatWord(static_cast<uint16_t>(v)));
        }
        steps.push_back(write);
        steps.push_back(read);
    }
    steps.push_back(S("a mistyped address (bit 8 of a word file)", Op::Parse, "05N007001208", {}, 1, 1, "",
                     "the host rejects it before anything is sent"));
    steps.push_back(S("read a point the controller lacks (N9:0)", Op::Read, "05N0090000", {}, 1, 1, "",
                     "five attempts, each answered with STS 0x50"));

    // One injected fault per kind: the first attempt meets the fault, the retry succeeds.
    const char *const transient[][2] = {
        {"silent", "no answer: the attempt times out"},
        {"nak", "DLE NAK instead of DLE ACK"},
        {"enq", "DLE ENQ instead of DLE ACK"},
        {"bad-bcc", "a reply with a wrong block check"},
        {"bad-tns", "a reply with another transaction number"},
        {"other-station", "a reply from another station"},
        {"stray", "a stray byte before the reply"},
        {"short", "a reply cut off halfway"},
        {"trailing", "garbage after the reply"},
        {"slow", "reply bytes paced slowly"},
    };
    // Each transient fault is set with ":1", and these steps expect result 0 with the normal table
    // value.
    for (const auto &t : transient)
        steps.push_back(S(fmt::format("fault {}: {}", t[0], t[1]), Op::Read, "05N0070012", {"12 (0x000C)"}, 1, 0,
                           std::string(t[0]) + ":1"));
    // Status faults on every attempt: the transfer fails and the status is explained.
    steps.push_back(S("fault sts=0x10 on every attempt", Op::Read, "05N0070012", {}, 1, 1, "sts=0x10:5",
                     "illegal command or format: result 1"));
    steps.push_back(S("fault sts=0x02 (a local status) on every attempt", Op::Read, "05N0070012", {}, 1, 2,
                     "sts=0x02:5", "local status 1..8: result 2"));
    steps.push_back(S("fault sts=0xF0 with EXT STS 0x06 on every attempt", Op::Write, "05N0070012", {"5"}, 1, 1,
                     "sts=0xF0,ext=0x06:5", "the extended status is logged as well"));
    return steps;
}

// Owns one child simulator process at a time. Start reports its pty path, and Stop ends the child.
// The destructor also stops it, so an early return cannot leave the child running.
class Simulator {
public:
    ~Simulator() { Stop(); }

    bool Start(const std::string &program, const std::string &fault, std::string &error)
    {
        // The station is 5, which matches the 05 prefix of every address in the tour.
        std::vector<std::string> argv = {program, "--pty", "--trace", "--station", "5", "--slow-gap", "15"};
        if (!fault.empty()) {
            argv.push_back("--fault");
            argv.push_back(fault);
        }
        if (!os::Spawn(argv, child_, error))
            return false;
        std::string line;
        // Reads the child's output lines until one starts with "/dev/", taking that line as the
        // pty path. If no such line arrives, the child is stopped and false is returned.
        while (os::ReadLine(child_, line, 5000)) {
            if (line.rfind("/dev/", 0) == 0) {
                pty_ = line;
                fault_ = fault;
                return true;
            }
        }
        error = "the simulator did not report its pty";
        Stop();
        return false;
    }
    void Stop()
    {
        os::Stop(child_);
        pty_.clear();
    }
    // The trace lines of the exchanges so far (the simulator's banner left out).
    std::vector<std::string> Trace()
    {
        std::vector<std::string> lines;
        // Lines beginning "plc3sim:" are the simulator's own notices, not the exchanges, so they
        // are dropped.
        for (std::string &l : os::ReadQuiet(child_, 60, 3000))
            if (l.rfind("plc3sim:", 0) != 0)
                lines.push_back(l);
        return lines;
    }
    const std::string &pty() const { return pty_; }
    const std::string &fault() const { return fault_; }

private:
    os::Child child_;
    std::string pty_;
    std::string fault_;
};

void Heading(const std::string &text) { std::printf("\n== %s\n", text.c_str()); }

} // namespace

int RunDemo(const GlobalOptions &g, const DemoArgs &a)
{
    const auto tourStart = std::chrono::steady_clock::now();
    const std::string simulator = FindSimulator(a.simulator);
    // The existence check also covers a --sim path given by the user, which FindSimulator returns
    // unchecked.
    if (simulator.empty() || !os::FileExists(simulator)) {
        std::fprintf(stderr, "kovlyn: cannot find the simulator plc3sim%s; name it with --sim PATH\n",
                     os::SimulatorFileName()[0] ? " next to the program or in the build tree" : " (Linux only)");
        return kExitFailed;
    }
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    Driver driver(entry);
    // Quiet is set because the demo prints the driver's messages itself, after each step.
    SetQuiet(true);

    std::printf("kovlyn demo: the driver against a simulated PLC-3 (plc3sim, station 05) on a pseudo-terminal\n");

    Heading("The driver (command 14)");
    DriverInfo info{};
    if (driver.Describe(info) == KOV_OK && info.banner)
        std::fputs(Cp437ToUtf8(info.banner).c_str(), stdout);

    // The station file lives in the current directory; the demo runs in a
    // folder of its own with one that names the own station 8.
    std::error_code ec;
    // The current directory is saved so that every exit path can restore it before the work folder
    // is deleted.
    const fs::path home = fs::current_path(ec);
    // A random eight-digit hex suffix keeps concurrent demos from sharing a folder.
    const fs::path work = fs::temp_directory_path(ec) / fmt::format("kovlyn-demo-{:08x}", std::random_device{}());
    fs::create_directories(work, ec);
    {
        std::ofstream station(work / "rirEDI01.int");
        station << "STATION = 8\n";
    }
    // The driver reads the station file from the current directory, so the demo moves into the
    // work folder before any step runs.
    fs::current_path(work, ec);
    Heading(fmt::format("Station file {}: \"STATION = 8\" (own station 8, channel 1)", (work / "rirEDI01.int").string()));

    std::vector<Outcome> outcomes;
    Simulator sim;
    Channel channel(driver);
    const std::vector<Step> steps = Tour();
    bool started = false;
    bool faultsShown = false;
    int number = 0;
    for (const Step &step : steps) {
        ++number;
        // A fresh simulator for every fault, and one shared by the plain steps.
        if (step.op != Op::Parse && (!started || sim.fault() != step.fault || !step.fault.empty())) {
            // Closes the channel before the simulator stops, so the driver never holds a pty whose
            // other end has gone.
            channel.Close();
            sim.Stop();
            std::string error;
            if (!sim.Start(simulator, step.fault, error)) {
                std::fprintf(stderr, "kovlyn: cannot start %s: %s\n", simulator.c_str(), error.c_str());
                // Every early return after the folder was made restores the directory and removes
                // the folder.
                fs::current_path(home, ec);
                fs::remove_all(work, ec);
                return kExitFailed;
            }
            if (!started) {
                Heading(fmt::format("Simulator on {}; channel opened with 9600 8N1, read timeout {} ms", sim.pty(),
                                    kDemoTimeoutHundredths * 10));
                std::printf("'wire' lines are the simulator's trace of each exchange: source->destination station,\n"
                            "the request, the reply's status and data, and whether the driver acknowledged it.\n"
                            "'driver' lines are the driver's own messages through this program's err function.\n");
            }
            else if (!step.fault.empty() && !faultsShown) {
                Heading("Injected faults: plc3sim restarted with --fault KIND for each step");
                faultsShown = true;
            }
            started = true;
            LineOptions line;
            line.port = sim.pty();
            // 10 hundredths, or 100 ms per attempt.
            line.timeout = kDemoTimeoutHundredths;
            line.channel = 1;
            if (channel.Open(line) != KOV_OK) {
                std::fprintf(stderr, "kovlyn: %s\n", channel.error().c_str());
                for (const std::string &m : TakeMessages())
                    std::fprintf(stderr, "  driver: %s\n", m.c_str());
                fs::current_path(home, ec);
                fs::remove_all(work, ec);
                return kExitFailed;
            }
            for (const std::string &m : TakeMessages())
                std::printf("   driver: %s\n", m.c_str());
        }

        std::printf("\n-- %d. %s%s\n", number, step.title.c_str(),
                    step.fault.empty() ? "" : fmt::format("  [plc3sim --fault {}]", step.fault).c_str());
        Outcome out;
        out.title = step.title;
        // Drops the messages from earlier steps and from the channel opening.
        TakeMessages();
        const auto start = std::chrono::steady_clock::now();
        Point p;
        if (step.op == Op::Parse) {
            out.result = driver.ParseAuto(step.address, step.count, p);
            out.ms = MsSince(start);
            std::printf("   parse %s -> result %s\n", step.address.c_str(), ResultText(out.result).c_str());
            const Diagnosis d = DiagnoseAddress(step.address, GuessKind(step.address));
            for (const std::string &l : PointAt(step.address, d))
                std::printf("     %s\n", l.c_str());
            std::printf("     %s\n", d.problem.c_str());
            // The parse step counts as expected only if the driver's result matches and the column
            // check also finds the fault.
            out.asExpected = out.result == step.expectResult && !d.ok;
            out.detail = "column diagnosis";
            outcomes.push_back(out);
            continue;
        }
        // A write sends as many elements as the step has values; a read uses the step's count.
        const int count = step.op == Op::Write ? static_cast<int>(step.values.size()) : step.count;
        int32_t parsed = driver.ParseAuto(step.address, count, p);
        std::vector<Value> values;
        if (parsed == KOV_OK && step.op == Op::Write) {
            values.resize(step.values.size());
            for (size_t i = 0; i < values.size(); ++i) {
                std::string error;
                // A value that does not parse marks the step KOV_REJECTED without stopping the
                // loop, so every bad value is seen.
                if (!ParseValue(p, step.values[i], values[i], error))
                    parsed = KOV_REJECTED;
            }
        }
        if (parsed != KOV_OK) {
            out.result = parsed;
            out.detail = "address or value rejected";
            std::printf("   %s: rejected\n", step.address.c_str());
            outcomes.push_back(out);
            continue;
        }
        out.result = step.op == Op::Read ? channel.Read(p, values) : channel.Write(p, values);
        out.ms = MsSince(start);
        const std::vector<std::string> messages = TakeMessages();
        int attempts = 0;
        for (const std::string &l : sim.Trace()) {
            std::printf("   wire   %s\n", l.c_str());
            // Lines with " tns=" are the attempts the note reports; the other trace lines are not
            // counted.
            attempts += l.find(" tns=") != std::string::npos ? 1 : 0;
        }
        for (const std::string &m : messages)
            std::printf("   driver %s\n", m.c_str());
        const std::string verb = step.op == Op::Read ? "read" : "write";
        std::printf("   %s %s -> result %s in %.0f ms\n", verb.c_str(), step.address.c_str(),
                    ResultText(out.result).c_str(), out.ms);
        bool valuesOk = true;
        if (out.result == KOV_OK) {
            // Long blocks are shortened: 120 values show elements 0..2, then "... (116 more)",
            // then element 119.
            const size_t shown = values.size() > 6 ? 3 : values.size();
            for (size_t i = 0; i < values.size(); ++i) {
                const std::string v = FormatValue(p, values[i]);
                if (step.op == Op::Read && i < step.values.size() && v != step.values[i])
                    valuesOk = false;
                if (i < shown || i + 1 == values.size())
                    std::printf("   %s %s %s\n", ElementLabel(p, static_cast<int>(i)).c_str(),
                                step.op == Op::Read ? "=" : "<-", v.c_str());
                else if (i == shown)
                    std::printf("   ... (%zu more)\n", values.size() - shown - 1);
            }
            // A read that returns a different number of values than expected is wrong even if
            // every shown value matched.
            if (step.op == Op::Read && values.size() != step.values.size())
                valuesOk = false;
        } else {
            for (const std::string &l : ExplainFailure(out.result, ReadStatusMessages(messages)))
                std::printf("   %s\n", l.c_str());
        }
        if (!step.note.empty())
            std::printf("   (%s)\n", step.note.c_str());
        else if (!step.fault.empty())
            std::printf("   (%d attempt%s on the wire)\n", attempts, attempts == 1 ? "" : "s");
        // A failed transfer is still as expected when its result code is the one the step names.
        out.asExpected = out.result == step.expectResult && valuesOk;
        if (out.result == KOV_OK && step.op == Op::Read)
            out.detail = valuesOk ? fmt::format("{} value{} as expected", values.size(), values.size() == 1 ? "" : "s")
                                  : "VALUES DIFFER";
        else if (out.result == KOV_OK)
            out.detail = fmt::format("{} value{} written", values.size(), values.size() == 1 ? "" : "s");
        else {
            const StatusReport r = ReadStatusMessages(messages);
            out.detail = ShortFailure(out.result, r);
        }
        if (!valuesOk) {
            std::printf("   expected:");
            for (const std::string &v : step.values)
                std::printf(" %s", v.c_str());
            std::printf("\n");
        }
        outcomes.push_back(out);
    }
    channel.Close();
    sim.Stop();
    // The directory is restored before the work folder is deleted.
    fs::current_path(home, ec);
    fs::remove_all(work, ec);

    Heading("Summary");
    int good = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome &o = outcomes[i];
        good += o.asExpected ? 1 : 0;
        // Titles are cut to 56 characters so the columns stay aligned.
        std::printf("%3zu. %-56.56s result %d %-8s %6.0f ms  %s\n", i + 1, o.title.c_str(), o.result,
                    o.asExpected ? "ok" : "UNEXPECTED", o.ms, o.detail.c_str());
    }
    std::printf("\n%d of %zu steps as expected, %.1f s in all\n", good, outcomes.size(), MsSince(tourStart) / 1000.0);
    // The demo succeeds only if every step was as expected, including the faults expected to fail.
    return good == static_cast<int>(outcomes.size()) ? kExitOk : kExitFailed;
}

} // namespace kovcli
