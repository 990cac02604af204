// The channel commands through KovMain on the scripted platform layer: the
// state table, the station file, the messages and the driver description.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "channel/host_err.h"
#include "support/fake_platform.h"

namespace {

// The exact texts the driver hands the host; tests compare both the format and the final text, so
// each character counts. The StationFile cases expect ownStation 8 whenever one of these appears.
const char kCantFind[] = "RirEDI: Can not find rirEDInn.int file, addr = 8";
const char kIllegal[] = "RirEDI: Illegat Station Address (valid 01..63)";

// Runs each test in a fresh temporary current directory, where the station
// files live.
struct ChannelTest : ::testing::Test {
    // The channel record that Run uses unless another is passed; SetUp zeroes it so port 0 means
    // the channel holds no port.
    ChannelBlock ch;
    std::string dir, oldDir;

    // The current directory is saved before the chdir so TearDown can return to it; the station
    // files the driver reads are written and found relative to the fresh directory.
    void SetUp() override
    {
        fake::Reset();
        HostMessages().clear();
        std::memset(&ch, 0, sizeof ch);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir = cwd;
        char tmpl[] = "/tmp/kovlyn-channel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    // Leaves the temporary directory before removing it, so the next test starts from the original
    // current directory.
    void TearDown() override
    {
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Binary mode keeps "\r\n" and embedded NUL bytes exactly as written; the StationFile cases
    // depend on both.
    static void WriteFile(const std::string &name, const std::string &content)
    {
        std::ofstream(name, std::ios::binary) << content;
    }

    // The request is zeroed first so fields not set here reach KovMain as 0. The default channel
    // number 7 makes the driver look for rirEDI07.int. A null channel argument falls back to ch,
    // so tests that need a null channel build their own request.
    int32_t Run(int32_t command, void *params = nullptr, uint32_t channelNumber = 7, ChannelBlock *channel = nullptr)
    {
        DriverRequest r;
        std::memset(&r, 0, sizeof r);
        r.channel = channel ? channel : &ch;
        r.command = command;
        r.channelNumber = channelNumber;
        r.params = params;
        return KovMain(&r);
    }

    // After the memset, strncpy with size - 1 leaves the last byte 0, so the name is always
    // terminated. enable 0 makes command 1 change only the active field.
    static OpenParams Open(const char *name, uint32_t enable = 1, uint32_t timeout = 50,
                           LineParams line = {9600, 8, 0, 0})
    {
        OpenParams p;
        std::memset(&p, 0, sizeof p);
        std::strncpy(p.portName, name, sizeof p.portName - 1);
        p.enable = enable;
        p.timeout = timeout;
        p.line = line;
        return p;
    }
    // timeout 0 and baud 0 are the values command 15 reads as "keep the old setting", so
    // Port("COM2") changes only the name.
    static PortParams Port(const char *name, uint32_t timeout = 0, LineParams line = {0, 0, 0, 0})
    {
        PortParams p;
        std::memset(&p, 0, sizeof p);
        std::strncpy(p.portName, name, sizeof p.portName - 1);
        p.timeout = timeout;
        p.line = line;
        return p;
    }
    int32_t OpenChannel(const char *name, uint32_t timeout = 50)
    {
        OpenParams p = Open(name, 1, timeout);
        return Run(KOV_CMD_OPEN_CHANNEL, &p);
    }
    // The device never stays held behind the channel's back: what the
    // platform has open is exactly the channel's port.
    void ExpectNoLeak(const std::string &what)
    {
        // Expected handles are the channel's port alone, or none when port is 0; any other handle
        // still open in the fake platform counts as a leak.
        std::vector<KovHandle> expected;
        if (ch.port != 0)
            expected.push_back(ch.port);
        EXPECT_EQ(fake::OpenHandles(), expected) << what;
    }
};

TEST_F(ChannelTest, StateTable)
{
    // kClosed still means a channel that was opened once and closed by command 11, so its stored
    // settings let command 13 reopen COM1.
    enum Start { kClosed, kOpen };
    struct Case {
        const char *what;
        Start start;
        int32_t command;
        const char *name;            // port name for commands 1 and 15
        std::function<void()> script; // failures to arrange after the start
        int32_t result;
        bool endOpen;
        bool sameHandle;             // the channel still holds the handle of the start
        // Host messages the command leaves. The temporary directory has no station file, so each
        // command 1 that gets past enable adds the "Can not find" message, and a failed open adds
        // a second one.
        size_t messages;
    };
    // Failures are arranged after the start state is reached, so the open and close in the setup
    // are never affected by them.
    const auto nothing = [] {};
    const auto closeFails = [] { fake::FailCall("Close", 1); };
    const auto com2Missing = [] { fake::SetMissing("COM2"); };
    const auto com1Missing = [] { fake::SetMissing("COM1"); };
    const auto openFails = [] { fake::FailAlways("Open"); };
    const Case cases[] = {
        {"1 enable 0 on a closed channel", kClosed, 1, nullptr, nothing, 0, false, true, 0},
        {"1 enable 0 leaves an open port open", kOpen, 1, nullptr, nothing, 0, true, true, 0},
        {"1 opens a closed channel", kClosed, 1, "COM1", nothing, 0, true, false, 1},
        {"1 whose open fails", kClosed, 1, "COM1", com1Missing, 2, false, true, 2},
        {"11 closes", kOpen, 11, nullptr, nothing, 0, false, false, 0},
        {"12 closes", kOpen, 12, nullptr, nothing, 0, false, false, 0},
        {"11 whose close fails keeps the handle", kOpen, 11, nullptr, closeFails, 2, true, true, 0},
        {"12 whose close fails keeps the handle", kOpen, 12, nullptr, closeFails, 2, true, true, 0},
        {"11 on a closed channel", kClosed, 11, nullptr, nothing, 0, false, true, 0},
        {"12 on a closed channel", kClosed, 12, nullptr, nothing, 0, false, true, 0},
        {"13 reopens a closed channel", kClosed, 13, nullptr, nothing, 0, true, false, 0},
        {"13 whose open fails", kClosed, 13, nullptr, openFails, 2, false, true, 0},
        {"15 with another name", kOpen, 15, "COM2", nothing, 0, true, false, 0},
        {"15 with another name that does not open", kOpen, 15, "COM2", com2Missing, 2, false, false, 0},
        {"15 on a closed channel", kClosed, 15, "COM2", nothing, 0, true, false, 0},
        {"15 on a closed channel, open fails", kClosed, 15, "COM2", com2Missing, 2, false, true, 0},
        {"2 on an open channel", kOpen, 2, nullptr, nothing, 0, true, true, 0},
        {"2 on a closed channel", kClosed, 2, nullptr, nothing, 0, false, true, 0},
        {"14 on an open channel", kOpen, 14, nullptr, nothing, 0, true, true, 0},
        {"14 on a closed channel", kClosed, 14, nullptr, nothing, 0, false, true, 0},
        // A held port is closed before it is opened again.
        {"1 on an open channel", kOpen, 1, "COM1", nothing, 0, true, false, 1},
        {"1 on an open channel whose close fails", kOpen, 1, "COM1", closeFails, 2, true, true, 2},
        {"13 on an open channel", kOpen, 13, nullptr, nothing, 0, true, false, 0},
        {"13 on an open channel whose close fails", kOpen, 13, nullptr, closeFails, 2, true, true, 0},
        {"15 with the same name", kOpen, 15, "COM1", nothing, 0, true, false, 0},
        {"15 with the same name whose close fails", kOpen, 15, "COM1", closeFails, 2, true, true, 0},
        {"15 with another name whose close fails", kOpen, 15, "COM2", closeFails, 2, true, true, 0},
    };
    // Each case starts from a reset fake platform, empty messages and a zeroed channel, so no
    // handle or failure carries over from the previous case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        HostMessages().clear();
        std::memset(&ch, 0, sizeof ch);
        if (c.start == kOpen) {
            ASSERT_EQ(OpenChannel("COM1"), 0);
            // A value no command would store, so the check below shows that a successful 13 or 15
            // sets active to 1.
            ch.active = 77;
        } else {
            // A channel closed by command 11 after it ran, so 13 has settings.
            ASSERT_EQ(OpenChannel("COM1"), 0);
            ASSERT_EQ(Run(KOV_CMD_CLOSE_CHANNEL), 0);
        }
        HostMessages().clear();
        // Taken after the start state, so sameHandle compares against the port the command found.
        const KovHandle before = ch.port;
        c.script();

        // With no name the case is "enable 0": the name is still filled but must be ignored.
        OpenParams open = Open(c.name ? c.name : "COM1", c.name ? 1 : 0);
        PortParams port = Port(c.name ? c.name : "COM1");
        DriverInfo info;
        // Only commands 1, 15 and 14 take parameters; the others get null, which they accept.
        void *params = c.command == 1 ? static_cast<void *>(&open)
                       : c.command == 15 ? static_cast<void *>(&port)
                       : c.command == 14 ? static_cast<void *>(&info)
                                         : nullptr;
        EXPECT_EQ(Run(c.command, params), c.result);
        EXPECT_EQ(ch.port != 0, c.endOpen);
        if (c.sameHandle)
            EXPECT_EQ(ch.port, before);
        else if (c.endOpen)
            EXPECT_NE(ch.port, before);
        ExpectNoLeak(c.what);
        // ownStation comes from the (missing) station file: its message.
        EXPECT_EQ(HostMessages().size(), c.messages);
        // Command 1 stores enable in active instead, so it is left out of this check.
        if (c.endOpen && !c.sameHandle && c.command != 1)
            EXPECT_EQ(ch.active, 1u);
    }
}

// A host that did not zero its records: the port field holds a value this
// driver never opened. Every command treats it as "no port": it is never
// closed (it may be any handle of the host's), and the channel opens.
TEST_F(ChannelTest, StrayPortValueIsNeverClosedAndTheChannelOpens)
{
    struct Case {
        const char *what;
        int32_t command;
        bool endOpen;
    };
    const Case cases[] = {
        {"1 opens", 1, true},   {"11 closes nothing", 11, false}, {"12 closes nothing", 12, false},
        {"13 opens", 13, true}, {"15 opens", 15, true},
    };
    // Three stray values, including one of 1, which no earlier open in this test produced.
    for (KovHandle stray : {KovHandle{0x5A5A5A5A}, KovHandle{1}, KovHandle{0x100}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " with port " + std::to_string(stray));
            fake::Reset();
            std::memset(&ch, 0, sizeof ch);
            // Command 13 opens the stored name, so it is set by hand in this record that was never
            // opened.
            std::strcpy(ch.settings.name, "COM1"); // what 13 opens
            ch.port = stray;
            OpenParams open = Open("COM1");
            PortParams port = Port("COM1");
            void *params = c.command == 1 ? static_cast<void *>(&open)
                           : c.command == 15 ? static_cast<void *>(&port)
                                             : nullptr;
            EXPECT_EQ(Run(c.command, params), 0);
            // No Close call at all: a port value this driver did not open is never passed to the
            // platform.
            EXPECT_TRUE(fake::CallsNamed("Close").empty());
            EXPECT_EQ(ch.port != 0, c.endOpen);
            if (c.endOpen)
                EXPECT_EQ(fake::NameOf(ch.port), "COM1");
            ExpectNoLeak(c.what);
            // Afterwards the channel works as any other.
            EXPECT_EQ(Run(KOV_CMD_CLOSE_CHANNEL), 0);
            EXPECT_EQ(Run(KOV_CMD_CLOSE_CHANNEL), 0);
            EXPECT_TRUE(fake::OpenHandles().empty());
        }
    }
}

TEST_F(ChannelTest, OpenChannelFillsTheChannel)
{
    WriteFile("rirEDI07.int", "STATION = 12\n");
    // A nonzero value, to show that a successful command 1 resets tns to 0.
    ch.tns = 1234;
    OpenParams p = Open("COM3", 5, 250, {19200, 7, 2, 2});
    ASSERT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 0);
    // The enable value is stored as given, not reduced to 1.
    EXPECT_EQ(ch.active, 5u); // the value itself
    EXPECT_EQ(ch.ownStation, 12);
    EXPECT_EQ(ch.tns, 0);
    EXPECT_EQ(ch.timeout, 250u);
    // The timeout is in hundredths of a second and the platform read timeout in milliseconds: 250
    // times 10 gives 2500.
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 2500u);
    EXPECT_STREQ(ch.settings.name, "COM3");
    EXPECT_EQ(ch.settings.line.baud, 19200);
    EXPECT_EQ(ch.settings.line.dataBits, 7);
    EXPECT_EQ(ch.settings.line.stopBits, 2);
    EXPECT_EQ(ch.settings.line.parity, 2);
    // lineFlags is not a parameter of command 1, yet the open leaves it at 8.
    EXPECT_EQ(ch.settings.lineFlags, 8);
    EXPECT_EQ(fake::NameOf(ch.port), "COM3");
    EXPECT_TRUE(HostMessages().empty());
}

TEST_F(ChannelTest, OpenChannelWithTimeoutZeroKeepsZeroButReadsStayBounded)
{
    ASSERT_EQ(OpenChannel("COM1", 0), 0);
    EXPECT_EQ(ch.timeout, 0u);
    // A zero timeout is kept in the channel, but the port still gets a read timeout of 1000 ms,
    // the same default command 13 uses.
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 1000u);
}

TEST_F(ChannelTest, FailedOpenWritesItsMessageAndKeepsTheStationRead)
{
    // The station file is read even though the open fails: ownStation becomes 21 while port,
    // timeout, tns and the stored name keep their earlier values.
    WriteFile("rirEDI07.int", "ADDR=21\n");
    fake::SetMissing("COM4");
    ch.timeout = 33;
    ch.tns = 99;
    std::strcpy(ch.settings.name, "COM1");
    OpenParams p = Open("COM4", 1, 250);
    EXPECT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 2);
    ASSERT_EQ(HostMessages().size(), 1u);
    EXPECT_EQ(HostMessages()[0].category, 32);
    EXPECT_EQ(HostMessages()[0].format, "KOV%s : Fail to open %s");
    EXPECT_EQ(HostMessages()[0].text, "KOVAllen Bradley PLC3 : Fail to open COM4");
    EXPECT_EQ(ch.ownStation, 21);
    EXPECT_EQ(ch.active, 1u);
    EXPECT_EQ(ch.port, 0u);
    EXPECT_EQ(ch.timeout, 33u);
    EXPECT_EQ(ch.tns, 99);
    EXPECT_STREQ(ch.settings.name, "COM1");
}

TEST_F(ChannelTest, PortNameFillingAllTwelveBytesIsCutNotOverread)
{
    // All twelve bytes are 'X' with no terminator; the driver uses only the first eleven, both for
    // the open and in the failure message.
    OpenParams p = Open("COM1");
    std::memset(p.portName, 'X', sizeof p.portName); // no NUL
    fake::SetMissing("XXXXXXXXXXX");
    EXPECT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 2);
    EXPECT_EQ(fake::CallsNamed("Open")[0].text, "XXXXXXXXXXX");
    EXPECT_EQ(HostTexts().back(), "KOVAllen Bradley PLC3 : Fail to open XXXXXXXXXXX");
}

TEST_F(ChannelTest, ReopenUsesStoredSettingsAndTheDefaultTimeout)
{
    OpenParams p = Open("COM5", 1, 300, {4800, 7, 0, 1});
    ASSERT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 0);
    ch.tns = 40;
    ch.ownStation = 30;
    ASSERT_EQ(Run(KOV_CMD_CLOSE_PORT), 0);
    // Closing an already closed port returns 0.
    EXPECT_EQ(Run(KOV_CMD_CLOSE_PORT), 0); // twice is fine
    // Reset after the close, so the checks below see only what command 13 did.
    fake::Reset();
    HostMessages().clear();
    ch.active = 0;
    ASSERT_EQ(Run(KOV_CMD_REOPEN_PORT), 0);
    EXPECT_EQ(fake::NameOf(ch.port), "COM5");
    EXPECT_EQ(fake::LineState().baudRate, 4800u);
    EXPECT_EQ(fake::LineState().byteSize, 7);
    EXPECT_EQ(fake::LineState().parity, 1);
    // Command 13 ignores the stored timeout of 300 (which would give 3000 ms) and uses the 1000 ms
    // default, while ch.timeout stays 300.
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 1000u); // not ch.timeout
    EXPECT_EQ(ch.timeout, 300u);
    EXPECT_EQ(ch.active, 1u);
    EXPECT_EQ(ch.tns, 40);
    EXPECT_EQ(ch.ownStation, 30);
    // Command 13 does not read the station file, so a missing file adds no message and ownStation
    // keeps 30.
    EXPECT_TRUE(HostMessages().empty()); // no station file read
}

TEST_F(ChannelTest, ReconfigureStoresNewSettingsEvenWhenTheOpenFails)
{
    OpenParams p = Open("COM1", 1, 300, {9600, 8, 0, 0});
    ASSERT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 0);
    ch.tns = 5;

    // timeout 0 and baud 0 keep the old values; only the name changes.
    PortParams q = Port("COM2");
    ASSERT_EQ(Run(KOV_CMD_RECONFIGURE, &q), 0);
    EXPECT_EQ(fake::NameOf(ch.port), "COM2");
    EXPECT_EQ(ch.timeout, 300u);
    // The kept timeout of 300 is applied again: 300 times 10 gives 3000 ms.
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 3000u);
    EXPECT_EQ(fake::LineState().baudRate, 9600u);
    EXPECT_EQ(ch.tns, 5);

    // New line and timeout; lineFlags never change.
    ch.settings.lineFlags = 8;
    q = Port("COM2", 120, {2400, 7, 2, 2});
    ASSERT_EQ(Run(KOV_CMD_RECONFIGURE, &q), 0);
    EXPECT_EQ(fake::LineState().baudRate, 2400u);
    EXPECT_EQ(ch.settings.line.stopBits, 2);
    EXPECT_EQ(ch.timeout, 120u);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 1200u);
    EXPECT_EQ(ch.settings.lineFlags, 8);

    // A device that does not exist: 2, the name kept, so 13 fails too.
    fake::SetMissing("COM9");
    // Baud 1200 is nonzero, so the new line is stored along with the name even though COM9 cannot
    // open.
    q = Port("COM9", 0, {1200, 8, 0, 0});
    EXPECT_EQ(Run(KOV_CMD_RECONFIGURE, &q), 2);
    EXPECT_EQ(ch.port, 0u);
    EXPECT_STREQ(ch.settings.name, "COM9");
    EXPECT_EQ(ch.settings.line.baud, 1200);
    // Command 13 reopens the stored name, now COM9, so it fails the same way.
    EXPECT_EQ(Run(KOV_CMD_REOPEN_PORT), 2);
    EXPECT_TRUE(fake::OpenHandles().empty());
}

TEST_F(ChannelTest, PurgeReachesThePortOnlyWhenOpen)
{
    // On a closed channel the purge returns 0 without reaching the platform.
    EXPECT_EQ(Run(KOV_CMD_PURGE_INPUT), 0);
    EXPECT_TRUE(fake::Calls().empty());
    ASSERT_EQ(OpenChannel("COM1"), 0);
    fake::ArriveBytes({1, 2, 3});
    // Purging asks for the input count once and reads once; a failing read does not change the
    // result of 0.
    fake::FailAlways("Read"); // a failing purge is still 0
    EXPECT_EQ(Run(KOV_CMD_PURGE_INPUT), 0);
    EXPECT_EQ(fake::CallsNamed("InputCount").size(), 1u);
    EXPECT_EQ(fake::CallsNamed("Read").size(), 1u);
}

TEST_F(ChannelTest, StationFile)
{
    struct Case {
        const char *what;
        const char *file; // nullptr: no file
        size_t size;      // 0: strlen(file)
        int32_t station;
        const char *message; // nullptr: none
    };
    // 133 'K's, '=' and '4' make the 135 kept characters, so only the 4 is read and the station is
    // 4.
    const std::string longKeep = std::string(133, 'K') + "=42";  // the 2 is the 136th kept character
    // 134 'K's and '=' fill the 135 characters, the 5 is dropped, and with no digits the station
    // falls back to 8 with a message.
    const std::string longCut = std::string(134, 'K') + "=5";    // the 5 is dropped
    // Blanks are dropped before counting, so the 300 leading spaces do not push "A=9" past the
    // limit.
    const std::string longBlank = std::string(300, ' ') + "A=9"; // blanks are not kept
    const Case cases[] = {
        {"key, blanks and value", "STATION = 12\n", 0, 12, nullptr},
        {"blanks before, inside, after", " \tAD DR\t= 1 2 \r\n", 0, 12, nullptr},
        {"no key", "=07\n", 0, 7, nullptr},
        {"63", "A=63\n", 0, 63, nullptr},
        {"1", "A=1\n", 0, 1, nullptr},
        {"plus sign", "A=+5\n", 0, 5, nullptr},
        {"digits stop at a non-digit", "A=5x9\n", 0, 5, nullptr},
        {"no final line feed", "ADDR=12", 0, 12, nullptr},
        {"0", "ADDR=0\n", 0, 8, kIllegal},
        {"64", "ADDR=64\n", 0, 8, kIllegal},
        {"negative", "ADDR=-3\n", 0, 8, kIllegal},
        {"no digits", "ADDR=X\n", 0, 8, kIllegal},
        {"nothing after =", "ADDR=\n", 0, 8, kIllegal},
        {"second = is text", "A=B=3\n", 0, 8, kIllegal},
        {"huge number", "A=99999999999999999999\n", 0, 8, kIllegal},
        {"huge number wrapping to 12 in 32 bits", "A=4294967308\n", 0, 8, kIllegal},
        {"DEL is kept", "A=\x7f" "5\n", 0, 8, kIllegal},
        {"no =", "ADDR 12\n", 0, 8, nullptr},
        {"empty file", "", 0, 8, nullptr},
        {"value on the second line", "\nADDR=12\n", 0, 8, nullptr},
        {"second line never seen", "ADDR=3\nADDR=12\n", 0, 3, nullptr},
        {"byte 0xA0 inside", "ADDR=1\xA0" "2\n", 0, 12, nullptr},
        {"bytes 0x80..0xFF dropped", "\x80" "A\xFF=\xC9" "3\xB0" "5\n", 0, 35, nullptr},
        {"NUL byte dropped", "A=1\0" "4\n", 6, 14, nullptr},
        {"135 characters kept", longKeep.c_str(), 0, 4, nullptr},
        {"the 136th is dropped", longCut.c_str(), 0, 8, kIllegal},
        {"blanks do not count", longBlank.c_str(), 0, 9, nullptr},
        {"missing file", nullptr, 0, 8, kCantFind},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        HostMessages().clear();
        unlink("rirEDI07.int");
        if (c.file)
            WriteFile("rirEDI07.int", std::string(c.file, c.size ? c.size : std::strlen(c.file)));
        // Set to 50 before each open so a case that expects 8 shows the fallback was written, not
        // left over.
        ch.ownStation = 50;
        ch.port = 0;
        // A missing or bad station file never makes command 1 fail; only ownStation and the
        // messages differ.
        ASSERT_EQ(OpenChannel("COM1"), 0); // the port opens either way
        EXPECT_EQ(ch.ownStation, c.station);
        if (c.message) {
            ASSERT_EQ(HostMessages().size(), 1u);
            EXPECT_EQ(HostMessages()[0].category, 32);
            EXPECT_EQ(HostMessages()[0].format, c.message);
            EXPECT_EQ(HostMessages()[0].text, c.message);
        } else {
            EXPECT_TRUE(HostMessages().empty());
        }
    }
}

TEST_F(ChannelTest, StationFileNameFollowsTheChannelNumber)
{
    struct Case {
        uint32_t number;
        const char *file;
    } cases[] = {
        {0, "rirEDI00.int"},
        {3, "rirEDI03.int"},
        {12, "rirEDI12.int"},
        {99999, "rirEDI99999.int"},
        {1234567, "rirEDI1234567.int"},
        {0x7FFFFFFFu, "rirEDI2147483647.int"},
        {0x80000000u, "rirEDI-2147483648.int"}, // read as the signed number it always was
        {0xFFFFFFFFu, "rirEDI-01.int"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        fake::Reset();
        HostMessages().clear();
        WriteFile(c.file, "A=17\n");
        ch.port = 0;
        OpenParams p = Open("COM1");
        ASSERT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p, c.number), 0);
        EXPECT_EQ(ch.ownStation, 17);
        EXPECT_TRUE(HostMessages().empty());
        unlink(c.file);
    }
}

TEST_F(ChannelTest, EnableZeroChangesOnlyActive)
{
    WriteFile("rirEDI07.int", "A=3\n");
    ASSERT_EQ(OpenChannel("COM1"), 0);
    ch.active = 9;
    ch.tns = 4;
    ch.ownStation = 44;
    const ChannelBlock before = ch;
    fake::Reset();
    OpenParams p = Open("COM2", 0, 700);
    EXPECT_EQ(Run(KOV_CMD_OPEN_CHANNEL, &p), 0);
    EXPECT_EQ(ch.active, 0u);
    EXPECT_EQ(ch.port, before.port);
    EXPECT_EQ(ch.timeout, before.timeout);
    EXPECT_EQ(ch.tns, 4);
    EXPECT_EQ(ch.ownStation, 44);
    EXPECT_EQ(std::memcmp(&ch.settings, &before.settings, sizeof ch.settings), 0);
    // enable 0 makes no platform call and reads no station file, so port, timeout, settings, tns
    // and ownStation keep their values.
    EXPECT_TRUE(fake::Calls().empty());
    EXPECT_TRUE(HostMessages().empty());
}

TEST_F(ChannelTest, NullChannelOrParametersAreRefused)
{
    DriverRequest r;
    std::memset(&r, 0, sizeof r);
    // With no channel, each command that needs a channel returns 2, while command 2 returns 0.
    for (int32_t command : {1, 11, 12, 13, 15}) {
        r.command = command;
        EXPECT_EQ(KovMain(&r), 2) << command;
    }
    r.command = 2;
    EXPECT_EQ(KovMain(&r), 0);
    r.channel = &ch;
    // With a channel but null parameters, commands 1, 14 and 15 return 2; none of these refusals
    // reaches the platform.
    for (int32_t command : {1, 14, 15}) {
        r.command = command;
        EXPECT_EQ(KovMain(&r), 2) << command;
    }
    EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(ChannelTest, DescribeDriver)
{
    DriverInfo info;
    // Filled with 0xCC so any field the driver leaves unwritten shows up as a mismatch.
    std::memset(&info, 0xCC, sizeof info);
    DriverRequest r;
    std::memset(&r, 0, sizeof r);
    r.command = KOV_CMD_DESCRIBE;
    r.params = &info; // no channel: valid before any command 1
    ASSERT_EQ(KovMain(&r), 0);
    EXPECT_EQ(info.hostValue1, 70u);
    EXPECT_STREQ(info.driverName, "Allen Bradley PLC3");
    EXPECT_EQ(info.hostValue2, 40u);
    EXPECT_EQ(info.hostValue3, 4u);
    EXPECT_EQ(info.defaultLine.baud, 9600);
    EXPECT_EQ(info.defaultLine.dataBits, 8);
    EXPECT_EQ(info.defaultLine.stopBits, 0);
    EXPECT_EQ(info.defaultLine.parity, 0);
    EXPECT_EQ(info.hostValue4, 3u);

    // The banner: a line feed, then six rows of 62 characters and a line feed.
    const std::string banner = info.banner;
    // 379 is the leading line feed plus six rows of 62 characters, each followed by a line feed: 1
    // + 6 * 63.
    ASSERT_EQ(banner.size(), 379u);
    ASSERT_EQ(banner[0], '\n');
    std::vector<std::string> rows;
    for (size_t i = 0; i < 6; ++i) {
        rows.push_back(banner.substr(1 + i * 63, 62));
        EXPECT_EQ(banner[1 + i * 63 + 62], '\n') << "row " << i + 1;
    }
    const auto rep = [](unsigned char c, size_t n) { return std::string(n, static_cast<char>(c)); };
    const std::string v(1, static_cast<char>(0xBA));
    EXPECT_EQ(rows[0], " " + rep(0xC9, 1) + rep(0xCD, 59) + rep(0xBB, 1));
    // Row two adds up to 62: 3 leading characters, 23 fill bytes, the 13-character name, 21 fill
    // bytes and 2 closing characters.
    EXPECT_EQ(rows[1], " " + v + " " + rep(0xDB, 5) + rep(0xB2, 6) + rep(0xB1, 6) + rep(0xB0, 6) +
                           " K O V L Y N " + rep(0xB0, 6) + rep(0xB1, 6) + rep(0xB2, 4) + rep(0xDB, 5) + " " + v);
    EXPECT_EQ(rows[2], " " + v + std::string(9, ' ') + "Allen Bradley PLC-3 , Data Highway (DH)," +
                           std::string(10, ' ') + v);
    EXPECT_EQ(rows[3], " " + v + std::string(11, ' ') + "Serial port, Driver Installed" + std::string(19, ' ') + v);
    EXPECT_EQ(rows[5], " " + rep(0xC8, 1) + rep(0xCD, 59) + rep(0xBC, 1));
    // Row 5: 4 spaces, a 46-character notice ending in the version, 9 spaces.
    const std::string &r5 = rows[4];
    EXPECT_EQ(r5.substr(0, 6), " " + v + "    ");
    EXPECT_EQ(r5.substr(52), std::string(9, ' ') + v);
    // The notice fills columns 6 to 51; its last 15 characters are the version text, which starts
    // at notice offset 31, and 31 + 15 = 46.
    const std::string notice = r5.substr(6, 46);
    EXPECT_NE(notice[0], ' ');
    EXPECT_EQ(notice.substr(31), " - Version 7.00");
    for (char c : notice)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "notice is plain text";
}

} // namespace
