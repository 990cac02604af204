// The driver's pure paths under Google Benchmark: no line, no system calls.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "df1/link.h"
#include "kovlyn/kovlyn.h"
#include "plc3/float.h"
#include "plc3/messages.h"
#include "plc3/transactions.h"

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

// Command 3 on a bit address and command 4 on a timer block.
void AddressParsing(benchmark::State &state)
{
    const char *texts[] = {"05N007001215", "00T00400052", "10I001001717", "05F0080000"};
    PointDefinition point{};
    DriverRequest request{};
    ChannelBlock channel{};
    request.channel = &channel;
    request.params = &point;
    size_t i = 0;
    for (auto _ : state) {
        point.addressText = texts[i++ % 4];
        point.kind = 0;
        point.count = 1;
        request.command = KOV_CMD_PARSE_ADDRESS;
        benchmark::DoNotOptimize(KovMain(&request));
    }
}
BENCHMARK(AddressParsing);

IoRequest ReadOf(int32_t count)
{
    IoRequest io{};
    io.station = 5;
    io.fileType = 'N';
    io.packedAddress = 0x30070000;
    io.bitNumber = KOV_NO_BIT;
    io.count = count;
    return io;
}

// The 120-word read request, framed as it goes on the line.
void BuildRequestFrame(benchmark::State &state)
{
    ChannelBlock channel{};
    channel.tns = 0x1010; // both TNS bytes are doubled
    const IoRequest io = ReadOf(120);
    uint8_t message[32];
    uint8_t frame[80];
    for (auto _ : state) {
        const int32_t length = 11 + kov::BuildWordRangeRead(&channel, &io, message);
        frame[0] = kov::kDle;
        frame[1] = kov::kStx;
        const int32_t d = kov::DoubleDles(frame + 2, message, length);
        frame[length + d + 2] = kov::kDle;
        frame[length + d + 3] = kov::kEtx;
        frame[length + d + 4] = kov::ComputeBcc(message, length);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BuildRequestFrame);

// The reply checks (station, status, length, TNS, BCC) and the copy of 120
// words out of the reply.
void CheckAndDecode120WordReply(benchmark::State &state)
{
    ChannelBlock channel{};
    channel.tns = 0x1234;
    const IoRequest io = ReadOf(120);
    uint8_t message[32];
    kov::BuildWordRangeRead(&channel, &io, message);
    uint8_t reply[kov::kReplyBufferSize] = {};
    reply[0] = 0;
    reply[1] = message[0];
    reply[2] = 0x4F;
    reply[3] = 0;
    reply[4] = 0x34;
    reply[5] = 0x12;
    for (int i = 0; i < 240; ++i)
        reply[6 + i] = static_cast<uint8_t>(i * 7);
    reply[246] = kov::kDle;
    reply[247] = kov::kEtx;
    reply[248] = kov::ComputeBcc(reply, 246);
    uint8_t values[240];
    for (auto _ : state) {
        const int32_t checked = kov::CheckReadReply(&channel, reply, 249, message, 248);
        if (checked != 0) {
            state.SkipWithError("reply refused");
            break;
        }
        std::memcpy(values, reply + 6, sizeof values);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(CheckAndDecode120WordReply);

// 60 values each way between the host's and the controller's format.
void FloatConversion60(benchmark::State &state)
{
    float host[60];
    for (int i = 0; i < 60; ++i)
        host[i] = 1.5f * static_cast<float>(i) - 20.25f;
    uint8_t wire[240];
    float back[60];
    for (auto _ : state) {
        for (int i = 0; i < 60; ++i)
            kov::EncodePlc3Float(wire + 4 * i, reinterpret_cast<const uint8_t *>(host + i));
        for (int i = 0; i < 60; ++i)
            kov::DecodePlc3Float(reinterpret_cast<uint8_t *>(back + i), wire + 4 * i);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(FloatConversion60);

} // namespace

BENCHMARK_MAIN();
