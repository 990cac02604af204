// The serial module's exact platform call sequences and failure paths, on the
// scripted platform layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "serial/serial.h"
#include "support/fake_platform.h"

using namespace kov;
using Names = std::vector<std::string>;

namespace {

// The line every open in these tests uses unless a case gives its own: 9600 baud, 8 data bits,
// stop-bit code 0 and parity code 0, which the write-timeout cases count as 10 bits a byte.
const LineParams kLine = {9600, 8, 0, 0};

struct SerialFake : ::testing::Test {
    // Clears recorded calls, scripted failures, arrivals and open handles, so no test sees what an
    // earlier one left on the fake.
    void SetUp() override { fake::Reset(); }

    // Flags default to 8, the value the channel commands pass. `line` is taken by value so its
    // address can go to SerialOpen. Failures are EXPECTs, so the test goes on and may use a handle
    // of 0.
    KovHandle OpenOk(const char *name = "COM1", LineParams line = kLine, uint16_t flags = 8)
    {
        KovHandle h = 0;
        EXPECT_EQ(SerialOpen(name, &line, flags, &h), kSerialOk);
        EXPECT_NE(h, 0u);
        return h;
    }
};

TEST_F(SerialFake, OpenSetsTimeoutsBeforeLineStateAndQueueSizesLast)
{
    const KovHandle h = OpenOk();
    EXPECT_EQ(fake::CallNames(), (Names{"Open", "GetLineState", "SetTimeouts", "SetLineState", "SetQueueSizes"}));
    // Each configuring call after Open must target the handle that Open returned, not some other
    // handle.
    for (const fake::Call &c : fake::Calls())
        if (c.name != "Open")
            EXPECT_EQ(c.handle, h) << c.name;
    EXPECT_EQ(fake::Calls()[0].text, "COM1");

    // Reads are bounded only by the total constant: no interval and no per-byte term, so a read
    // waits at most 1000 ms.
    const PlatformTimeouts t = fake::CallsNamed("SetTimeouts")[0].timeouts;
    EXPECT_EQ(t.readInterval, 0u);
    EXPECT_EQ(t.readTotalMultiplier, 0u);
    EXPECT_EQ(t.readTotalConstant, 1000u);
    // Writes are bounded: 2 ms a byte at 9600 8N1 (1.04 rounded up), plus 0.5 s.
    EXPECT_EQ(t.writeTotalMultiplier, 2u);
    EXPECT_EQ(t.writeTotalConstant, 500u);
    // Both queues are asked for 1200 bytes.
    EXPECT_EQ(fake::InputQueueSize(), 1200u);
    EXPECT_EQ(fake::OutputQueueSize(), 1200u);
}

// The write timeout per byte is one character's wire time, rounded up, with
// the bits the line settings give it; never 0, so no write waits forever.
TEST_F(SerialFake, WriteTimeoutFollowsTheLineSettings)
{
    // bits is start bit plus data bits, plus 1 for any nonzero parity code, plus 1 stop bit for
    // code 0 or 2 for codes 1 and 2. Example: {9600, 8, 2, 2} gives 1+8+1+2 = 12. perByteMs and
    // wire601Ms are those bits over the rate, rounded up: 601 x 12 / 9600 = 751.25, so 752.
    struct Case {
        LineParams line;
        uint32_t bits, perByteMs, wire601Ms;
    } cases[] = {
        {{9600, 8, 0, 0}, 10, 2, 627},       // 601 x 10 / 9600 = 626.04
        {{9600, 8, 2, 2}, 12, 2, 752},       // even parity, two stop bits
        {{9600, 7, 0, 1}, 10, 2, 627},       // 7 data bits, odd parity
        {{19200, 8, 1, 0}, 11, 1, 345},      // one and a half stop bits count as two
        {{1200, 8, 0, 2}, 11, 10, 5510},
        {{110, 8, 2, 2}, 12, 110, 65564},
        {{0, 8, 0, 0}, 10, 200, 120200},     // no rate: the slowest, 50
        {{57600, 0x0308, 0, 0}, 10, 1, 105}, // only the low byte of dataBits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.baud);
        EXPECT_EQ(SerialBitsPerByte(&c.line), c.bits);
        EXPECT_EQ(SerialWireTimeMs(&c.line, 1), c.perByteMs);
        EXPECT_EQ(SerialWireTimeMs(&c.line, 601), c.wire601Ms);
        // Reset before each open so Timeouts() and the call log hold only this case's
        // configuration; the close below releases the device too.
        fake::Reset();
        const KovHandle h = OpenOk("COM1", c.line);
        EXPECT_EQ(fake::Timeouts().writeTotalMultiplier, c.perByteMs);
        EXPECT_EQ(fake::Timeouts().writeTotalConstant, 500u);
        EXPECT_EQ(SerialClose(h), kSerialOk);
    }
}

TEST_F(SerialFake, OpenWritesTheLineStateItReadWithTheNamedFieldsChanged)
{
    // High bytes of dataBits, stopBits and parity are ignored; baud is taken whole.
    const LineParams line = {57600, 0x0307, 0x0402, 0x0504};
    OpenOk("COM3", line, 8);
    const PlatformLineState s = fake::CallsNamed("SetLineState")[0].line;
    EXPECT_EQ(s.baudRate, 57600u);
    EXPECT_EQ(s.byteSize, 7);
    EXPECT_EQ(s.stopBits, 2);
    EXPECT_EQ(s.parity, 4);
    // Binary mode and parity checking are on; all flow control, XON/XOFF, error-character
    // replacement, null stripping and abort-on-error are off. errorChar is still written as 0xFC.
    EXPECT_EQ(s.fBinary, 1);
    EXPECT_EQ(s.fParity, 1);
    EXPECT_EQ(s.fOutxCtsFlow, 0);
    EXPECT_EQ(s.fOutxDsrFlow, 0);
    EXPECT_EQ(s.fDsrSensitivity, 0);
    EXPECT_EQ(s.fOutX, 0);
    EXPECT_EQ(s.fInX, 0);
    EXPECT_EQ(s.fErrorChar, 0);
    EXPECT_EQ(s.fNull, 0);
    EXPECT_EQ(s.fAbortOnError, 0);
    EXPECT_EQ(s.errorChar, 0xFC);
    // Every field the module does not name keeps what the device reported.
    const PlatformLineState before = fake::InitialLineState();
    // `raw` holds the bytes of the fields the module does not name; it must match what
    // GetLineState first reported.
    EXPECT_EQ(std::memcmp(s.raw, before.raw, sizeof s.raw), 0);
}

TEST_F(SerialFake, LineFlagsSelectDtrAndRtsControl)
{
    // DTR is enabled by 0x0001 or 0x0100, else set to handshake by 0x8000, else disabled. RTS is
    // enabled by 0x0002 or 0x0200, else set to handshake by 0x1000, else to toggle by 0x2000, else
    // disabled. Example: 0x3202 holds 0x0200, so RTS is enabled despite 0x1000 and 0x2000.
    struct Case {
        uint16_t flags;
        uint8_t dtr, rts;
    } cases[] = {
        {0x0008, kDtrDisable, kRtsDisable},   // what the channel commands pass
        {0x0000, kDtrDisable, kRtsDisable},
        {0x0001, kDtrEnable, kRtsDisable},
        {0x0100, kDtrEnable, kRtsDisable},
        {0x8000, kDtrHandshake, kRtsDisable},
        {0x8001, kDtrEnable, kRtsDisable},    // enable wins over handshake
        {0x8100, kDtrEnable, kRtsDisable},
        {0x0002, kDtrDisable, kRtsEnable},
        {0x0200, kDtrDisable, kRtsEnable},
        {0x1000, kDtrDisable, kRtsHandshake},
        {0x2000, kDtrDisable, kRtsToggle},
        {0x3000, kDtrDisable, kRtsHandshake}, // 0x1000 is tested before 0x2000
        {0x3202, kDtrDisable, kRtsEnable},
        {0xFFFF, kDtrEnable, kRtsEnable},
        {0x4C7C, kDtrDisable, kRtsDisable},   // no examined bit set
    };
    for (const Case &c : cases) {
        fake::Reset();
        OpenOk("COM1", kLine, c.flags);
        // Reset at the top of each case makes element 0 this open's SetLineState.
        const PlatformLineState s = fake::CallsNamed("SetLineState")[0].line;
        EXPECT_EQ(s.dtrControl, c.dtr) << std::hex << "flags 0x" << c.flags;
        EXPECT_EQ(s.rtsControl, c.rts) << std::hex << "flags 0x" << c.flags;
    }
}

TEST_F(SerialFake, EveryFailureAfterTheOpenClosesTheDevice)
{
    // A failing SetTimeouts reports the same status as a failing Open. A failing SetQueueSizes is
    // ignored, and its handle stays open.
    struct Case {
        const char *failing;
        int32_t status;
        Names calls;
    } cases[] = {
        {"Open", kSerialOpenFailed, {"Open"}},
        {"GetLineState", kSerialNoLineState, {"Open", "GetLineState", "Close"}},
        {"SetTimeouts", kSerialOpenFailed, {"Open", "GetLineState", "SetTimeouts", "Close"}},
        {"SetLineState", kSerialSetLineFailed, {"Open", "GetLineState", "SetTimeouts", "SetLineState", "Close"}},
        // The queue sizes' result is not examined.
        {"SetQueueSizes", kSerialOk, {"Open", "GetLineState", "SetTimeouts", "SetLineState", "SetQueueSizes"}},
    };
    for (const Case &c : cases) {
        fake::Reset();
        // The first call of that name since the reset fails.
        fake::FailCall(c.failing, 1);
        KovHandle h = 0;
        EXPECT_EQ(SerialOpen("COM1", &kLine, 8, &h), c.status) << c.failing;
        EXPECT_EQ(fake::CallNames(), c.calls) << c.failing;
        // On any failure the fake holds no device, so the module closed what it opened; on success
        // exactly one stays open.
        EXPECT_EQ(fake::OpenHandles().size(), c.status == kSerialOk ? 1u : 0u) << c.failing;
        if (c.status != kSerialOk)
            EXPECT_EQ(h, 0u) << c.failing;
    }
}

TEST_F(SerialFake, OpenOfMissingOrHeldDeviceReturnsOne)
{
    // A missing device and one already held by COM1's first handle give the same status, 1.
    fake::SetMissing("COM9");
    KovHandle h = 0;
    EXPECT_EQ(SerialOpen("COM9", &kLine, 8, &h), kSerialOpenFailed);
    OpenOk("COM1");
    EXPECT_EQ(SerialOpen("COM1", &kLine, 8, &h), kSerialOpenFailed);
}

TEST_F(SerialFake, NulIsOpenedWithoutConfigurationAndOnlyInThatCase)
{
    // Only the exact spelling "NUL" skips configuration.
    OpenOk("NUL");
    EXPECT_EQ(fake::CallNames(), (Names{"Open"}));

    // Another case is another name: full configuration, which a device
    // without a line state fails with 4, closed again.
    fake::Reset();
    fake::SetNotSerial("nul");
    KovHandle h = 0;
    EXPECT_EQ(SerialOpen("nul", &kLine, 8, &h), kSerialNoLineState);
    EXPECT_EQ(fake::CallNames(), (Names{"Open", "GetLineState", "Close"}));
    EXPECT_TRUE(fake::OpenHandles().empty());
}

// Timeouts are given and returned in hundredths of a second; the return is the old constant
// divided by 10.
TEST_F(SerialFake, SetReadTimeoutReturnsThePreviousValueAndWritesOnlyChanges)
{
    const KovHandle h = OpenOk();
    // The reset clears the device's timeouts as well, so 1000 ms is restored by hand.
    fake::Reset(); // forget the open's calls; the device keeps nothing, so put back its timeouts
    fake::Timeouts().readTotalConstant = 1000;

    // Asking for 100 hundredths when 1000 ms is set changes nothing, so only GetTimeouts is
    // called.
    EXPECT_EQ(SerialSetReadTimeout(h, 100), 100);
    EXPECT_EQ(fake::CallNames(), (Names{"GetTimeouts"}));
    EXPECT_EQ(SerialSetReadTimeout(h, 300), 100);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 3000u);
    EXPECT_EQ(SerialSetReadTimeout(h, 50), 300);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 500u);
    // Remainders of the old constant are dropped.
    fake::Timeouts().readTotalConstant = 1239;
    // 1239 / 10 truncates to 123.
    EXPECT_EQ(SerialSetReadTimeout(h, 7), 123);
    // Only the constant changes.
    fake::Timeouts() = {11, 12, 13, 14, 15};
    SerialSetReadTimeout(h, 2);
    const PlatformTimeouts t = fake::Timeouts();
    EXPECT_EQ(t.readInterval, 11u);
    EXPECT_EQ(t.readTotalMultiplier, 12u);
    EXPECT_EQ(t.readTotalConstant, 20u);
    EXPECT_EQ(t.writeTotalMultiplier, 14u);
    EXPECT_EQ(t.writeTotalConstant, 15u);
}

TEST_F(SerialFake, SetReadTimeoutBoundsEveryRead)
{
    struct Case {
        // ms is hundredths x 10, except that 0 becomes 1000 ms and any product above 32 bits is
        // capped at 0xFFFFFFFE. Example: 0x80000000 x 10 is 5 x 2^32, which would wrap to 0.
        uint32_t hundredths, ms;
    } cases[] = {
        {0, 1000},                     // 0 would mean no timeout at all: the default instead
        {1, 10},
        {429496729, 4294967290u},
        {429496730, 0xFFFFFFFEu},      // would wrap past 32 bits
        {0x80000000u, 0xFFFFFFFEu},    // would wrap to exactly 0
        {0xFFFFFFFFu, 0xFFFFFFFEu},
    };
    for (const Case &c : cases) {
        fake::Reset();
        fake::Timeouts().readTotalConstant = 5;
        // Each call returns 0 because the old 5 ms divided by 10 truncates to 0.
        EXPECT_EQ(SerialSetReadTimeout(0x100, c.hundredths), 0);
        EXPECT_EQ(fake::Timeouts().readTotalConstant, c.ms) << c.hundredths;
    }
}

TEST_F(SerialFake, SetReadTimeoutReturnsZeroWhenTheTimeoutsCannotBeReadOrWritten)
{
    fake::Timeouts().readTotalConstant = 1000;
    // A failed read of the timeouts stops before any write; a failed write leaves the old constant
    // and returns 0 as well.
    fake::FailCall("GetTimeouts", 1);
    EXPECT_EQ(SerialSetReadTimeout(0x100, 300), 0);
    EXPECT_EQ(fake::CallNames(), (Names{"GetTimeouts"}));
    fake::FailCall("SetTimeouts", 1);
    EXPECT_EQ(SerialSetReadTimeout(0x100, 300), 0);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 1000u);
}

// Adds helpers that list the constant of each SetTimeouts call and the bytes each Read actually
// delivered. Read's `a` is the count asked and `b` the count delivered.
struct SerialPurgeFake : SerialFake {
    std::vector<uint32_t> ConstantsSet()
    {
        std::vector<uint32_t> out;
        for (const fake::Call &c : fake::CallsNamed("SetTimeouts"))
            out.push_back(c.timeouts.readTotalConstant);
        return out;
    }
    std::vector<uint32_t> ReadSizes()
    {
        std::vector<uint32_t> out;
        for (const fake::Call &c : fake::CallsNamed("Read"))
            out.push_back(c.b);
        return out;
    }
};

TEST_F(SerialPurgeFake, EmptyQueueReadsNothingAndKeepsTheTimeout)
{
    fake::Timeouts().readTotalConstant = 1000;
    EXPECT_EQ(SerialPurge(0x100), kSerialOk);
    // With nothing queued the purge neither reads nor touches the timeouts.
    EXPECT_EQ(fake::CallNames(), (Names{"InputCount"}));
}

TEST_F(SerialPurgeFake, PendingInputIsDrainedIn512ByteReadsAt50Ms)
{
    fake::Timeouts().readTotalConstant = 1000;
    fake::ArriveBytes(std::vector<uint8_t>(1000, 0x55));
    EXPECT_EQ(SerialPurge(0x100), kSerialOk);
    // Each read asks for 512 bytes. 1000 = 512 + 488, and the short second read ends the drain.
    EXPECT_EQ(ReadSizes(), (std::vector<uint32_t>{512, 488}));
    for (const fake::Call &c : fake::CallsNamed("Read"))
        EXPECT_EQ(c.a, 512u);
    // The timeout drops to 50 ms for the drain, then goes back to the 1000 ms it had.
    EXPECT_EQ(ConstantsSet(), (std::vector<uint32_t>{50, 1000}));
    EXPECT_TRUE(fake::Pending().empty());
    EXPECT_EQ(fake::CallNames().front(), "InputCount");
}

TEST_F(SerialPurgeFake, InputArrivingDuringTheDrainIsDiscardedToo)
{
    // 812 bytes come in before a silence of 50 ms; the byte after that
    // silence is left for the next read.
    fake::Timeouts().readTotalConstant = 1000;
    std::vector<int> script(812, 0x41);
    script.push_back(fake::kSilence);
    script.push_back(0x42);
    fake::Arrive(script);
    EXPECT_EQ(SerialPurge(0x100), kSerialOk);
    // 812 = 512 + 300: the second read stops at the silence and returns 300 bytes.
    EXPECT_EQ(ReadSizes(), (std::vector<uint32_t>{512, 300}));
    EXPECT_EQ(fake::Pending(), (fake::Script{0x42}));
}

TEST_F(SerialPurgeFake, EndlessInputEndsThePurgeAfterABoundedDrain)
{
    // A line faster than one chunk per 50 ms would keep every read full;
    // the purge stops after 64 chunks, restores the timeout and succeeds.
    fake::Timeouts().readTotalConstant = 1000;
    fake::ArriveBytes(std::vector<uint8_t>(512 * 100, 0x55));
    EXPECT_EQ(SerialPurge(0x100), kSerialOk);
    // The drain stops after 64 full chunks, 32768 bytes, so 100 - 64 = 36 chunks stay queued.
    EXPECT_EQ(ReadSizes().size(), 64u);
    EXPECT_EQ(ConstantsSet(), (std::vector<uint32_t>{50, 1000}));
    EXPECT_EQ(fake::Pending().size(), 512u * 36);
}

TEST_F(SerialPurgeFake, TimeoutRestoreRules)
{
    struct Case {
        const char *what;
        uint32_t constant;             // before the purge
        const char *failing;           // call that fails once, or ""
        int32_t status;
        std::vector<uint32_t> constantsSet;
    } cases[] = {
        {"a constant below 10 ms is not restored", 5, "", kSerialOk, {50}},
        {"0 ms is not restored either", 0, "", kSerialOk, {50}},
        {"unreadable timeouts are not restored", 1000, "GetTimeouts", kSerialOk, {}},
        {"a failed read still restores and gives 1", 1000, "Read", kSerialOpenFailed, {50, 1000}},
        {"a failed queue count alone is no failure", 1000, "InputCount", kSerialOk, {50, 1000}},
    };
    for (const Case &c : cases) {
        fake::Reset();
        fake::Timeouts().readTotalConstant = c.constant;
        fake::ArriveBytes({1, 2, 3});
        // An empty `failing` string means no failure is scripted.
        if (*c.failing)
            fake::FailCall(c.failing, 1);
        EXPECT_EQ(SerialPurge(0x100), c.status) << c.what;
        EXPECT_EQ(ConstantsSet(), c.constantsSet) << c.what;
    }
}

TEST_F(SerialPurgeFake, FailedQueueCountStillDrainsAndThePreviousHostZeroIsNowTheDefault)
{
    // The queue count fails: the purge drains anyway, with nothing there.
    fake::Timeouts().readTotalConstant = 1000;
    fake::FailCall("InputCount", 1);
    EXPECT_EQ(SerialPurge(0x100), kSerialOk);
    // The single read delivers 0 bytes because nothing arrived.
    EXPECT_EQ(ReadSizes(), (std::vector<uint32_t>{0}));

    // A host timeout of 0 became 1000 ms, so the purge restores 1000 ms
    // instead of leaving the port at 50 ms.
    fake::Reset();
    // Stores the 1000 ms default, which is at least 10 ms, so the purge restores it after its 50
    // ms drain.
    SerialSetReadTimeout(0x100, 0);
    fake::ArriveBytes({1});
    EXPECT_EQ(SerialPurge(0x100), kSerialOk);
    EXPECT_EQ(fake::Timeouts().readTotalConstant, 1000u);
}

TEST_F(SerialFake, WriteReportsShortAndFailedWrites)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint32_t written = 77;
    // `written` starts at 77 to show that it is overwritten on success.
    EXPECT_EQ(SerialWrite(0x100, data, 5, &written), kSerialOk);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(fake::Written(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    fake::ShortWrite(2, 3);
    // A short write gives kSerialShortWrite even with no out-pointer; the next call reports the 1
    // byte that got through.
    EXPECT_EQ(SerialWrite(0x100, data, 5, nullptr), kSerialShortWrite);
    fake::ShortWrite(3, 1);
    EXPECT_EQ(SerialWrite(0x100, data, 5, &written), kSerialShortWrite);
    EXPECT_EQ(written, 1u);

    fake::FailCall("Write", 4);
    written = 77;
    // A failed platform write leaves *outWritten untouched.
    EXPECT_EQ(SerialWrite(0x100, data, 5, &written), kSerialIoFailed);
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(fake::CallsNamed("Write").size(), 4u); // one platform call each, no retry
}

TEST_F(SerialFake, ReadAccumulatesPartialReadsAndFailsOnAReadThatBringsNothing)
{
    // A silence ends one read period. SerialRead asks again for the remainder until count bytes
    // have come. A read that brings nothing, or a platform read that fails, gives kSerialIoFailed
    // with the bytes received so far. A count of 0 makes one read of 0 and also fails.
    struct Case {
        const char *what;
        fake::Script line;
        uint32_t count;
        const char *failingRead; // "" or the nth read that fails
        int32_t status;
        uint32_t received;
        std::vector<uint32_t> asked; // count of each platform read
    } cases[] = {
        {"all at once", {1, 2, 3}, 3, "", kSerialOk, 3, {3}},
        {"second byte in the next period", {1, fake::kSilence, 2}, 2, "", kSerialOk, 2, {2, 1}},
        {"second byte never comes", {1}, 2, "", kSerialIoFailed, 1, {2, 1}},
        {"nothing at all", {}, 2, "", kSerialIoFailed, 0, {2}},
        {"count 0", {1, 2}, 0, "", kSerialIoFailed, 0, {0}},
        {"one byte per period", {1, fake::kSilence, 2, fake::kSilence, 3}, 3, "", kSerialOk, 3, {3, 2, 1}},
        {"platform read fails after one byte", {1, fake::kSilence, 2}, 2, "2", kSerialIoFailed, 1, {2, 1}},
    };
    for (const Case &c : cases) {
        fake::Reset();
        fake::Arrive(c.line);
        if (*c.failingRead)
            fake::FailCall("Read", std::atoi(c.failingRead));
        // Arrived bytes are 1, 2, 3, so buf[i] must equal i + 1 for each byte received.
        uint8_t buf[8] = {};
        uint32_t received = 99;
        EXPECT_EQ(SerialRead(0x100, buf, c.count, &received), c.status) << c.what;
        EXPECT_EQ(received, c.received) << c.what;
        std::vector<uint32_t> asked;
        for (const fake::Call &r : fake::CallsNamed("Read"))
            asked.push_back(r.a);
        EXPECT_EQ(asked, c.asked) << c.what;
        for (uint32_t i = 0; i < c.received; ++i)
            EXPECT_EQ(buf[i], i + 1) << c.what;
    }
    // outReceived may be null.
    fake::Reset();
    fake::Arrive({9, fake::kSilence, 8});
    uint8_t two[2];
    // The second byte arrives after a silence and is still placed at index 1.
    EXPECT_EQ(SerialRead(0x100, two, 2, nullptr), kSerialOk);
    EXPECT_EQ(two[1], 8);
}

TEST_F(SerialFake, LongReadsAskForAtMost65535BytesAtATime)
{
    std::vector<uint8_t> in(70000);
    // Multiplying by 13 makes neighbouring bytes differ, so a misplaced or repeated chunk shows up
    // in the comparison.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 13);
    fake::ArriveBytes(in);
    std::vector<uint8_t> out(in.size());
    uint32_t received = 0;
    EXPECT_EQ(SerialRead(0x100, out.data(), 70000, &received), kSerialOk);
    EXPECT_EQ(received, 70000u);
    EXPECT_EQ(out, in);
    const auto reads = fake::CallsNamed("Read");
    ASSERT_EQ(reads.size(), 2u);
    // 70000 = 65535 + 4465.
    EXPECT_EQ(reads[0].a, 65535u);
    EXPECT_EQ(reads[1].a, 4465u);
}

TEST_F(SerialFake, BreakAndDelay)
{
    // The duration comes first and the handle second. Break goes on (1), the module sleeps 250 ms,
    // then break goes off (0).
    EXPECT_EQ(SerialSendBreak(250, 0x100), kSerialOk);
    EXPECT_EQ(fake::CallNames(), (Names{"SetBreak", "Sleep", "SetBreak"}));
    EXPECT_EQ(fake::Calls()[0].a, 1u);
    EXPECT_EQ(fake::Calls()[1].a, 250u);
    EXPECT_EQ(fake::Calls()[2].a, 0u);
    EXPECT_FALSE(fake::BreakOn());
    // Failing platform calls are not examined.
    fake::FailAlways("SetBreak");
    EXPECT_EQ(SerialSendBreak(1, 0x100), kSerialOk);
    EXPECT_EQ(SerialDelay(40), kSerialOk);
    EXPECT_EQ(fake::Sleeps().back(), 40u);
}

TEST_F(SerialFake, CloseReportsAFailedClose)
{
    const KovHandle h = OpenOk();
    EXPECT_EQ(SerialClose(h), kSerialOk);
    // Closing a handle a second time fails, because the fake no longer holds it.
    EXPECT_EQ(SerialClose(h), kSerialIoFailed); // no longer open
    EXPECT_TRUE(fake::OpenHandles().empty());
}

} // namespace
