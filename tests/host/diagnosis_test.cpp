// Failures in words: each fault on the scripted line, traced by the driver
// itself, read back into its cause; and failed opens from what is known.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "diagnosis.h"
#include "traced_line.h"

using namespace kovhost;
using namespace kovtest;

namespace {

// True when part occurs anywhere in text; an empty part always matches, since find of an empty
// string returns 0.
bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The reply to whatever transaction the frame carries (no DLE in a small tns).
Bytes ReplyTo(const Bytes &request, uint8_t src = 0x05, int bcc = -1)
{
    // The transaction number sits little-endian in bytes 6 and 7 of the request, so the reply
    // answers whichever attempt it follows.
    const uint16_t tns = static_cast<uint16_t>(request[6] | request[7] << 8);
    Bytes reply = WordReply(tns, 0, bcc);
    reply[3] = src;
    // A changed source byte is rebuilt into a fresh Frame instead of being patched, so the
    // "another station" case is named by its source station and not by a failed block check.
    if (src != 0x05 && bcc < 0)
        reply = Frame({0x08, src, 0x4F, 0x00, static_cast<uint8_t>(tns), static_cast<uint8_t>(tns >> 8), 0x34, 0x12});
    return reply;
}

TEST_F(TracedChannel, EachFaultOnTheLineIsNamed)
{
    // One scripted fault, the cause kind it must produce, and phrases that must appear in the
    // cause and in its advice.
    struct Case {
        const char *what;
        std::function<void()> arrange; // the peer's answer to every frame, or a failing call
        CauseKind kind;
        std::string words; // in the cause's first line
        std::string advice;
    } cases[] = {
        {"silence", [] {}, CauseKind::NoAck, "no acknowledgement: nothing came back on all 5 attempts",
         "the baud rate, the parity and the cable"},
        {"wrong station: acknowledged only",
         [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes(kAck); }); },
         CauseKind::AckedNoReply, "acknowledged, but no reply", "The station number is wrong"},
        {"DLE NAK", [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes(kNak); }); },
         CauseKind::Nak, "DLE NAK on all 5 attempts: the interface received a bad frame", "noise"},
        {"DLE ENQ",
         [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes({0x10, 0x05}); }); },
         CauseKind::Enq, "DLE ENQ", "line settings or noise"},
        {"a bad block check",
         [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes(Cat(kAck, ReplyTo(w, 0x05, 0x99))); }); },
         CauseKind::FailedCheck, "replies failed a check on all 5 attempts: block check 0x99", "Noise"},
        {"another station",
         [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes(Cat(kAck, ReplyTo(w, 0x06))); }); },
         CauseKind::FailedCheck, "source station 0x06, expected 0x05", "share an address"},
        {"a reply cut off",
         [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes({0x10, 0x06, 0x10, 0x02, 0x08}); }); },
         CauseKind::CutOff, "replies cut off", "--timeout"},
        {"a babbling line",
         [] { fake::SetPeer([](const Bytes &w) { if (w.size() > 2 && w[1] == 0x02) fake::ArriveBytes(Cat(kAck, Bytes(400, 0x41))); }); },
         CauseKind::Noise, "no reply start", "baud rate"},
        {"the device went away", [] { fake::FailAlways("Read"); fake::SetErrorCode(5); }, CauseKind::DeviceGone,
         "the device went away (I/O error on read (OS error 5))", "USB adapter"},
        {"a status reply",
         [] { fake::SetPeer([](const Bytes &w) {
             // The peer answers only writes longer than two bytes whose second byte is 0x02, the
             // start of a request frame, so the driver's own short writes get no answer; echoing
             // w[6] and w[7] keeps the transaction number in step.
             if (w.size() > 2 && w[1] == 0x02)
                 fake::ArriveBytes(Cat(kAck, Frame({0x08, 0x05, 0x4F, 0x10, w[6], w[7]})));
         }); },
         CauseKind::Status, "status 0x10", "Check the address"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's SetUp is called again for each case, because the framework calls it only
        // once, before the test body.
        SetUp();
        Channel channel(driver);
        ASSERT_EQ(channel.Open(line), KOV_OK);
        // The fault is arranged after the open, so only the transfer meets it.
        c.arrange();
        EXPECT_NE(ReadN70(channel), KOV_OK);
        // The cause is worked out only from the events the driver traced during the read.
        const Cause cause = DiagnoseTransfer(Events());
        EXPECT_EQ(cause.kind, c.kind) << cause.what;
        EXPECT_TRUE(Has(cause.what, c.words)) << cause.what;
        EXPECT_TRUE(Has(cause.advice, c.advice)) << cause.advice;
        // Every line fault is retried five times and gives one detail line per attempt; a device
        // that went away is left out of this check.
        if (c.kind != CauseKind::DeviceGone)
            EXPECT_EQ(cause.details.size(), 5u) << "one line per attempt";
        const std::vector<std::string> lines = CauseLines(cause);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), cause.what);
        // CauseLines starts with the cause's first line and ends with the advice, behind "what to
        // do: ".
        EXPECT_EQ(lines.back(), "what to do: " + cause.advice);
    }
}

// Faults that change from attempt to attempt: the most common one is the
// cause, an I/O error outranks all, and a transfer that got through has none.
TEST_F(TracedChannel, MixedAttemptsNameTheCommonCause)
{
    // answers lists the peer's reply for each attempt in turn; an empty Bytes is silence.
    struct Case {
        const char *what;
        std::vector<Bytes> answers;
        CauseKind kind;
        std::string words;
    } cases[] = {
        {"NAK, then silence twice, then NAK twice", {kNak, {}, {}, kNak, kNak}, CauseKind::Nak, "3 of 5 attempts"},
        {"silence three times, then NAK twice", {{}, {}, {}, kNak, kNak}, CauseKind::NoAck, "3 of 5 attempts"},
        {"NAK, then a good reply", {kNak, Cat(kAck, WordReply(2))}, CauseKind::None, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Channel channel(driver);
        // The first request carries transaction 1, so the good reply built for transaction 2
        // answers the second attempt, after the NAK.
        channel.SetFirstTns(1);
        ASSERT_EQ(channel.Open(line), KOV_OK);
        answers = c.answers;
        std::vector<Value> values;
        // The read's result is not checked here; the outcome is judged from the diagnosis alone,
        // and a cause of None with empty words passes the substring check.
        channel.Read(DirectPoint(5, 'N', PackAddress(7, 0)), values);
        const Cause cause = DiagnoseTransfer(Events());
        EXPECT_EQ(cause.kind, c.kind) << cause.what;
        EXPECT_TRUE(Has(cause.what, c.words)) << cause.what;
    }
}

TEST(OpenDiagnosis, EachCauseSaysWhatToDo)
{
    // Fills the fields every case shares; the cases below change a copy in a lambda that is called
    // on the spot.
    auto facts = [](os::OpenError error) {
        OpenFacts f;
        f.port = "/dev/ttyUSB3";
        f.status = error == os::OpenError::Refused ? 5 : 1;
        f.error = error;
        f.errorText = "text";
        return f;
    };
    struct Case {
        const char *what;
        OpenFacts facts;
        CauseKind kind;
        std::vector<std::string> words; // in the lines
    } cases[] = {
        {"missing, ports listed",
         [&] { OpenFacts f = facts(os::OpenError::Missing); f.ports = {"/dev/ttyS0", "/dev/ttyUSB0"}; return f; }(),
         CauseKind::Missing, {"port /dev/ttyUSB3 does not exist", "ports that exist: /dev/ttyS0 /dev/ttyUSB0"}},
        {"missing, no ports", facts(os::OpenError::Missing), CauseKind::Missing, {"no serial ports were found"}},
        {"no permission",
         [&] { OpenFacts f = facts(os::OpenError::NoPermission); f.group = "dialout";
               f.access = "/dev/ttyUSB3 is crw-rw---- root:dialout, and you (ann) are not in the group dialout"; return f; }(),
         CauseKind::NoPermission, {"no permission to open port /dev/ttyUSB3", "not in the group dialout",
                                   "sudo usermod -aG dialout $USER"}},
        {"held, holder known",
         [&] { OpenFacts f = facts(os::OpenError::Busy); f.holders = {{4242, "kovlyn"}}; return f; }(),
         CauseKind::Busy, {"held by another process: pid 4242 (kovlyn)", "Stop the program"}},
        {"held, holder unknown", facts(os::OpenError::Busy), CauseKind::Busy, {"the system does not say which"}},
        {"parity refused by a pty",
         [&] { OpenFacts f = facts(os::OpenError::Refused); f.port = "/dev/pts/3"; f.pty = true; f.refused = "parity even"; return f; }(),
         CauseKind::Refused, {"refused a line setting: parity even", "--parity none"}},
        {"a rate refused",
         [&] { OpenFacts f = facts(os::OpenError::Refused); f.refused = "baud 12345"; return f; }(),
         CauseKind::Refused, {"refused a line setting: baud 12345", "a setting the port has"}},
        {"not a serial port", facts(os::OpenError::NotSerial), CauseKind::NotSerial, {"is not a serial port (text)"}},
    };
    // The cause's lines are joined with newlines, so each phrase is found on whichever line it is
    // on.
    for (const Case &c : cases) {
        const Cause cause = DiagnoseOpen(c.facts);
        EXPECT_EQ(cause.kind, c.kind) << c.what;
        std::string all;
        for (const std::string &l : CauseLines(cause))
            all += l + "\n";
        for (const std::string &w : c.words)
            EXPECT_TRUE(Has(all, w)) << c.what << " lacks " << w << "\n" << all;
    }
    OpenFacts none;
    // Default OpenFacts carry no error, and the diagnosis names no cause.
    EXPECT_EQ(DiagnoseOpen(none).kind, CauseKind::None) << "no trace of the open: nothing to say";
}

// The driver's failed open line carries the status and the OS error.
TEST_F(TracedChannel, FailedOpenIsReadFromTheTrace)
{
    struct Case {
        const char *what;
        std::function<void()> arrange;
        uint16_t stopBits;
        CauseKind kind;
        std::string words;
    } cases[] = {
        {"missing", [] { fake::SetMissing("COM1"); fake::SetErrorCode(2); }, 0, CauseKind::Missing, "COM1 does not exist"},
        // Named without touching a device: no system has a code for it with 8 data bits.
        {"refused", [] { fake::FailCall("SetLineState", 1); fake::SetErrorCode(22); }, 1, CauseKind::Refused,
         "refused a line setting: 1.5 stop bits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        // Stop bits code 1 is "1.5" by StopBitsCode, so the refused line setting can be named from
        // the line options alone.
        line.stopBits = c.stopBits;
        Channel channel(driver);
        ASSERT_NE(channel.Open(line), KOV_OK);
        // The facts combine what the channel was asked for with what the trace recorded about the
        // open.
        const OpenFacts facts = GatherOpenFacts(line, Events());
        const Cause cause = DiagnoseOpen(facts);
        EXPECT_EQ(cause.kind, c.kind) << cause.what;
        EXPECT_TRUE(Has(cause.what, c.words)) << cause.what;
    }
}

} // namespace
