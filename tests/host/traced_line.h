// The scripted line with the driver's trace on, for the host library's
// tests of what it reads from the trace: DF1 frames to answer with, and a
// fixture whose peer gives each frame the driver sends the next answer.
#ifndef KOVLYN_TESTS_HOST_TRACED_LINE_H
#define KOVLYN_TESTS_HOST_TRACED_LINE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "channel.h"
#include "kovlyn/kovlyn.h"
#include "messages.h"
#include "support/fake_platform.h"
#include "support/fake_trace_platform.h"
#include "trace.h"

namespace kovtest {

using namespace kovhost;

using Bytes = std::vector<uint8_t>;

inline constexpr char kTrace[] = "/trace/host.log";
inline const Bytes kAck = {0x10, 0x06};
inline const Bytes kNak = {0x10, 0x15};

// A DF1 frame of a message, DLEs doubled; `bcc` overrides the block check.
inline Bytes Frame(const Bytes &message, int bcc = -1)
{
    Bytes out = {0x10, 0x02};
    uint8_t sum = 0;
    for (uint8_t b : message) {
        out.push_back(b);
        if (b == 0x10)
            out.push_back(0x10);
        sum = static_cast<uint8_t>(sum + b);
    }
    out.insert(out.end(), {0x10, 0x03, bcc < 0 ? static_cast<uint8_t>(0x100 - sum) : static_cast<uint8_t>(bcc)});
    return out;
}

inline Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The reply of station 5 to own station 8 for transaction `tns`: one word 0x1234.
inline Bytes WordReply(uint16_t tns, uint8_t sts = 0, int bcc = -1)
{
    if (sts != 0)
        return Frame({0x08, 0x05, 0x4F, sts, static_cast<uint8_t>(tns), static_cast<uint8_t>(tns >> 8)}, bcc);
    return Frame({0x08, 0x05, 0x4F, 0x00, static_cast<uint8_t>(tns), static_cast<uint8_t>(tns >> 8), 0x34, 0x12}, bcc);
}

// A channel of the host library on the scripted line with the trace on: each
// frame the driver sends gets the next scripted answer (empty: silence).
struct TracedChannel : ::testing::Test {
    Driver driver{&KovMain};
    LineOptions line;
    std::vector<Bytes> answers;
    size_t next = 0;

    void SetUp() override
    {
        fake::Reset();
        fake::ResetTrace();
        answers.clear();
        next = 0;
        SetQuiet(true);
        fake::SetEnv("KOVLYN_TRACE", kTrace);
        line.port = "COM1";
        line.timeout = 20;
        line.channel = 99996;
        fake::SetPeer([this](const Bytes &written) {
            if (written.size() < 2 || written[0] != 0x10 || written[1] != 0x02)
                return;
            if (next < answers.size())
                fake::ArriveBytes(answers[next]);
            ++next;
        });
    }
    void TearDown() override { TakeMessages(); }

    int32_t ReadN70(Channel &channel)
    {
        std::vector<Value> values;
        return channel.Read(DirectPoint(5, 'N', PackAddress(7, 0)), values);
    }
    std::vector<TraceEvent> Events() { return ParseTrace(fake::TraceFile(kTrace)); }
};

} // namespace kovtest

#endif
