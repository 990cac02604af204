// The transfer commands (5, 6, 7, 10) against a peer that answers every frame
// with a correct reply, a mangled one, line noise or nothing, chosen at
// random with fixed seeds. Whatever arrives, the host's memory outside its
// value buffer stays as it was, values arrive only from replies that a
// receiver could not tell from genuine ones, and every transfer ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "df1/link.h"
#include "plc3/float.h"
#include "support/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOwnStation = 8;
constexpr size_t kGuard = 32;
// Per attempt: response, the reply-start search, a full reply buffer, BCC and
// the purges before the frame and both DLE ACKs, with room to spare.
constexpr size_t kReadsPerAttempt = 700;

bool IsAck(const Bytes &w) { return w == Bytes{0x10, 0x06}; }

uint8_t Bcc(const Bytes &message) { return kov::ComputeBcc(message.data(), int32_t(message.size())); }

Bytes Framed(const Bytes &message)
{
    Bytes out = {0x10, 0x02};
    for (uint8_t b : message) {
        out.push_back(b);
        if (b == 0x10)
            out.push_back(0x10);
    }
    out.push_back(0x10);
    out.push_back(0x03);
    out.push_back(Bcc(message));
    return out;
}

// The message inside a frame the driver wrote; false unless the frame is
// DLE STX, the message with every DLE doubled, DLE ETX and the message's BCC.
bool Unframe(const Bytes &frame, Bytes *message)
{
    message->clear();
    if (frame.size() < 5 || frame[0] != 0x10 || frame[1] != 0x02)
        return false;
    size_t i = 2;
    for (;;) {
        if (i + 1 >= frame.size())
            return false;
        if (frame[i] != 0x10) {
            message->push_back(frame[i++]);
            continue;
        }
        if (frame[i + 1] == 0x10) {
            message->push_back(0x10);
            i += 2;
            continue;
        }
        if (frame[i + 1] != 0x03)
            return false;
        break;
    }
    return i + 3 == frame.size() && frame[i + 2] == Bcc(*message);
}

uint16_t Tns(const Bytes &message) { return uint16_t(message[4] | message[5] << 8); }

// How a receiver that follows the link rules reads a peer's answer: any two
// bytes but DLE NAK / DLE ENQ acknowledge; the reply starts after the first
// pair that begins with DLE or ends with STX (at most 150 pairs); DLE DLE is
// one 0x10, DLE ETX ends the message, DLE and any other byte are kept; the
// BCC follows. `reply` gets the message, `bcc` the byte after DLE ETX.
bool ModelReceive(const Bytes &line, Bytes *reply, uint8_t *bcc)
{
    reply->clear();
    if (line.size() < 2 || (line[0] == 0x10 && (line[1] == 0x15 || line[1] == 0x05)))
        return false;
    size_t p = 2;
    for (int pairs = 0;; ++pairs) {
        if (pairs == 150 || p + 2 > line.size())
            return false;
        const bool start = line[p] == 0x10 || line[p + 1] == 0x02;
        p += 2;
        if (start)
            break;
    }
    for (;;) {
        if (p >= line.size())
            return false;
        const uint8_t c = line[p++];
        if (c != 0x10) {
            reply->push_back(c);
            continue;
        }
        if (p >= line.size())
            return false;
        const uint8_t d = line[p++];
        if (d == 0x03)
            break;
        reply->push_back(0x10);
        if (d != 0x10)
            reply->push_back(d);
    }
    if (p >= line.size())
        return false;
    *bcc = line[p];
    return true;
}

// The reply message a request calls for is valid: right station, status 0,
// right length and transaction number, matching BCC.
bool ModelAccepts(const Bytes &request, size_t dataBytes, const Bytes &reply, uint8_t bcc)
{
    return reply.size() == 6 + dataBytes && reply[1] == request[0] && reply[3] == 0 && Tns(reply) == Tns(request) &&
           Bcc(reply) == bcc;
}

// Mutated: line bytes flipped, inserted, deleted or cut off. Misfit: a
// well-formed frame whose message does not answer the request.
enum class Answer { Correct, Mutated, Misfit, Noise, Silence };

// One frame the driver sent and what the peer did about it.
struct Exchange {
    Bytes request;       // the message, unframed
    size_t dataBytes;    // reply data a correct reply carries
    Bytes correctData;   // what a correct reply carried
    Answer answer;
    int mutations = 0;
    Bytes line;          // what the peer put on the line
    bool modelValid = false;
    Bytes modelData;     // the data of a valid reply as a receiver reads it
};

struct Transfer {
    int command;
    char fileType;
    int32_t count;      // cmd 6, 10
    int32_t bitNumber;  // cmd 5, 7
    int32_t station;
    uint32_t packed;
    int16_t tns;
};

std::string Describe(const Transfer &t, int caseNumber)
{
    std::ostringstream s;
    s << "case " << caseNumber << ": command " << t.command << " file type " << t.fileType << " count " << t.count
      << " bit " << t.bitNumber << " station " << t.station << " packed 0x" << std::hex << t.packed << std::dec
      << " tns " << t.tns;
    return s.str();
}

std::string Hex(const Bytes &b)
{
    std::ostringstream s;
    s << std::hex;
    for (uint8_t x : b)
        s << (x < 16 ? "0" : "") << int(x) << ' ';
    return s.str();
}

class TransferProperties : public ::testing::Test {
protected:
    // Bytes biased towards the link's control characters, so that stuffing,
    // early ends and false starts come up often.
    uint8_t LineByte()
    {
        static const uint8_t kSpecial[] = {0x10, 0x10, 0x10, 0x02, 0x03, 0x06, 0x15, 0x05, 0x00, 0xFF};
        if (rng() % 3 == 0)
            return kSpecial[rng() % sizeof kSpecial];
        return uint8_t(rng());
    }

    Bytes Mutate(Bytes line, int mutations)
    {
        for (int k = 0; k < mutations && !line.empty(); ++k) {
            const size_t at = rng() % line.size();
            switch (rng() % 4) {
            case 0: // replace a byte
                line[at] = rng() % 2 ? LineByte() : uint8_t(line[at] ^ (1u << (rng() % 8)));
                break;
            case 1:
                line.insert(line.begin() + long(at), LineByte());
                break;
            case 2:
                line.erase(line.begin() + long(at));
                break;
            default:
                line.resize(at);
                break;
            }
        }
        return line;
    }

    void Peer(const Bytes &written)
    {
        if (IsAck(written))
            return;
        Exchange x{};
        if (!Unframe(written, &x.request) || x.request.size() < 7) {
            violations.push_back("the driver wrote neither DLE ACK nor a well-formed frame: " + Hex(written));
            return;
        }
        const Bytes &r = x.request;
        // A read asks for its data bytes in its last byte; writes get a header only.
        x.dataBytes = r[6] == 0x01 ? r.back() : 0;
        for (size_t i = 0; i < x.dataBytes; ++i)
            x.correctData.push_back(LineByte());
        Bytes reply = {r[1], r[0], uint8_t(r[2] | 0x40), 0, r[4], r[5]};
        reply.insert(reply.end(), x.correctData.begin(), x.correctData.end());
        Bytes correct = {0x10, 0x06};
        const Bytes frame = Framed(reply);
        correct.insert(correct.end(), frame.begin(), frame.end());

        const unsigned pick = rng() % 100;
        if (pick < 25) {
            x.answer = Answer::Correct;
            x.line = correct;
        } else if (pick < 60) {
            x.answer = Answer::Mutated;
            x.mutations = 1 + int(rng() % 3);
            x.line = Mutate(correct, x.mutations);
        } else if (pick < 72) {
            x.answer = Answer::Misfit;
            Bytes misfit = reply;
            switch (rng() % 5) {
            case 0: // another station
                misfit[1] = uint8_t(misfit[1] + 1 + rng() % 255);
                break;
            case 1: // a status byte
                misfit[3] = uint8_t(1 + rng() % 255);
                break;
            case 2: // the transaction before, as from a late reply
                misfit[4] = uint8_t(Tns(r) - 1);
                misfit[5] = uint8_t((Tns(r) - 1) >> 8);
                break;
            case 3: // a byte too many
                misfit.push_back(LineByte());
                break;
            default: // a byte short, down to a bare header
                if (misfit.size() > 4)
                    misfit.pop_back();
                break;
            }
            x.line = {0x10, 0x06};
            const Bytes f = Framed(misfit);
            x.line.insert(x.line.end(), f.begin(), f.end());
        } else if (pick < 86) {
            x.answer = Answer::Noise;
            const size_t n = rng() % 320;
            if (rng() % 2)
                x.line = {0x10, 0x06, 0x10, 0x02};
            for (size_t i = 0; i < n; ++i)
                x.line.push_back(LineByte());
        } else {
            x.answer = Answer::Silence;
        }
        Bytes modelReply;
        uint8_t bcc = 0;
        if (ModelReceive(x.line, &modelReply, &bcc) && ModelAccepts(r, x.dataBytes, modelReply, bcc)) {
            x.modelValid = true;
            x.modelData.assign(modelReply.begin() + 6, modelReply.end());
        }
        if (x.answer == Answer::Correct && !(x.modelValid && x.modelData == x.correctData))
            violations.push_back("test model rejects a correct reply: " + Hex(x.line));
        fake::ArriveBytes(x.line);
        exchanges.push_back(x);
    }

    Transfer RandomTransfer()
    {
        static const char kTypes[] = "ABNDFIOTC";
        static const int kCommands[] = {5, 6, 7, 10};
        Transfer t{};
        t.command = kCommands[rng() % 4];
        t.fileType = kTypes[rng() % 9];
        t.count = 1 + int32_t(rng() % 120);
        t.bitNumber = 255;
        if ((t.command == 5 || t.command == 7) && t.fileType != 'F' && rng() % 2)
            t.bitNumber = int32_t(rng() % 16);
        t.station = int32_t(rng() % 64);
        const bool io = t.fileType == 'I' || t.fileType == 'O';
        const bool tc = t.fileType == 'T' || t.fileType == 'C';
        const uint32_t element = io ? rng() % 4096 : rng() % 10000;
        const uint32_t sub = tc ? (t.bitNumber != 255 ? 0 : rng() % 3) : 3;
        t.packed = element | (rng() % 1000) << 16 | sub << 28;
        t.tns = int16_t(rng());
        return t;
    }

    // Which attempts succeeded follows from the frames: attempts of one
    // request differ only in their transaction number, so a request's
    // attempts end at the first success or after the fifth failure. (Two
    // parts of a split transfer never share an address.)
    std::vector<std::pair<size_t, size_t>> Requests() const
    {
        std::vector<std::pair<size_t, size_t>> groups; // [first, last] exchange of each request
        auto key = [](Bytes m) {
            m[4] = m[5] = 0;
            return m;
        };
        for (size_t i = 0; i < exchanges.size(); ++i) {
            if (i > 0 && key(exchanges[i].request) == key(exchanges[i - 1].request))
                groups.back().second = i;
            else
                groups.push_back({i, i});
        }
        return groups;
    }

    void Check(const Transfer &t, int caseNumber);

    std::mt19937 rng;
    std::vector<Exchange> exchanges;
    std::vector<std::string> violations;
    size_t collisions = 0;   // valid replies with other data made from several mutations
    size_t accepted = 0;     // attempts that succeeded on a mangled reply
    size_t successes = 0, failures = 0;
};

void TransferProperties::Check(const Transfer &t, int caseNumber)
{
    fake::Reset();
    exchanges.clear();
    violations.clear();
    fake::SetPeer([this](const std::vector<uint8_t> &w) { Peer(w); });

    const bool single = t.command == 5 || t.command == 7;
    const bool isFloat = t.fileType == 'F';
    const bool bit = single && t.bitNumber != 255;
    const size_t width = isFloat ? 4 : 2;
    const size_t size = single ? 2 + width : size_t(t.count) * width;

    // The value buffer between guard bytes, all of it random.
    std::vector<uint8_t> memory(kGuard + size + kGuard);
    for (uint8_t &b : memory)
        b = LineByte();
    const std::vector<uint8_t> before = memory;
    uint8_t *values = memory.data() + kGuard;

    ChannelBlock channel{};
    channel.port = 0x100;
    channel.ownStation = kOwnStation;
    channel.tns = t.tns;
    IoRequest io{};
    io.station = t.station;
    io.fileType = t.fileType;
    io.packedAddress = t.packed;
    io.bitNumber = t.bitNumber;
    io.count = single ? int32_t(rng() % 200) : t.count;
    io.data = values;
    DriverRequest request{};
    request.channel = &channel;
    request.command = t.command;
    request.params = &io;

    const int32_t result = KovMain(&request);
    const std::string what = Describe(t, caseNumber);
    auto fail = [&](const std::string &text) { violations.push_back(text); };

    if (result < 0 || result > 2)
        fail("result " + std::to_string(result));
    (result == 0 ? successes : failures)++;

    // Guards never change; on failure, and on any write, nothing changes.
    if (!std::equal(memory.begin(), memory.begin() + kGuard, before.begin()) ||
        !std::equal(memory.end() - kGuard, memory.end(), before.end() - kGuard))
        fail("guard bytes around the value buffer changed");
    const bool isRead = t.command == 5 || t.command == 6;
    if ((result != 0 || !isRead) && memory != before)
        fail("the value buffer changed although " + std::string(isRead ? "the read failed" : "this is a write"));

    // Only frames and DLE ACK on the line (frames were checked as they came).
    for (const Bytes &w : fake::Writes()) {
        Bytes m;
        if (!IsAck(w) && !Unframe(w, &m))
            fail("stray write " + Hex(w));
    }

    // One fresh transaction number per attempt, and the channel keeps the last.
    const uint16_t t0 = uint16_t(t.tns);
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const Bytes &r = exchanges[i].request;
        if (Tns(r) != uint16_t(t0 + i + 1))
            fail("attempt " + std::to_string(i + 1) + " carries TNS " + std::to_string(Tns(r)));
        const uint8_t function = t.command == 5 || t.command == 6 ? 0x01 : bit ? 0x02 : 0x00;
        if (r[0] != uint8_t(t.station) || r[1] != kOwnStation || r[2] != 0x0F || r[3] != 0 || r[6] != function)
            fail("request header " + Hex(r));
    }
    if (uint16_t(channel.tns) != uint16_t(t0 + exchanges.size()))
        fail("tns advanced by " + std::to_string(uint16_t(uint16_t(channel.tns) - t0)) + " for " +
             std::to_string(exchanges.size()) + " attempts");
    if (exchanges.empty()) {
        ADD_FAILURE() << what << ": no attempt made";
        return;
    }

    // Every transfer ends, after a bounded number of reads.
    const size_t reads = fake::CallsNamed("Read").size();
    if (reads > kReadsPerAttempt * (exchanges.size() + 1))
        fail(std::to_string(reads) + " reads for " + std::to_string(exchanges.size()) + " attempts");

    // Each attempt succeeds exactly when its reply is valid to a receiver
    // that follows the link rules; the transfer succeeds when every request
    // did; values come only from the accepted replies.
    const auto groups = Requests();
    Bytes accepted_data;
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t i = groups[g].first; i <= groups[g].second; ++i) {
            const Exchange &x = exchanges[i];
            const bool lastOfAll = g + 1 == groups.size() && i == groups[g].second;
            const bool succeeded = i == groups[g].second && (!lastOfAll || result == 0);
            if (succeeded != x.modelValid)
                fail("attempt " + std::to_string(i + 1) + (succeeded ? " accepted" : " rejected") +
                     " the answer " + Hex(x.line) + "to the request " + Hex(x.request));
            if (!succeeded)
                continue;
            if (x.answer != Answer::Correct)
                ++accepted;
            if (x.modelData != x.correctData) {
                // A valid frame with other data: only several mutations
                // together can make one, by matching the 8-bit BCC.
                if (x.answer == Answer::Correct || (x.answer == Answer::Mutated && x.mutations == 1))
                    fail("a reply mangled once passed with other data: " + Hex(x.line));
                ++collisions;
            }
            accepted_data.insert(accepted_data.end(), x.modelData.begin(), x.modelData.end());
        }
        if (groups[g].second - groups[g].first + 1 > 5)
            fail("more than five attempts at one request");
    }
    if (result != 0 && groups.back().second - groups.back().first + 1 != 5)
        fail("gave up after " + std::to_string(groups.back().second - groups.back().first + 1) + " attempts");

    if (result == 0 && isRead) {
        std::vector<uint8_t> expected = before;
        uint8_t *e = expected.data() + kGuard + (single ? 2 : 0);
        if (accepted_data.size() != (single ? width : size))
            fail("accepted " + std::to_string(accepted_data.size()) + " data bytes");
        else
            for (size_t i = 0; i < accepted_data.size(); i += width) {
                if (isFloat)
                    kov::DecodePlc3Float(e + i, accepted_data.data() + i);
                else
                    std::memcpy(e + i, accepted_data.data() + i, 2);
            }
        if (bit) {
            const uint16_t word = uint16_t(e[0] | e[1] << 8);
            e[0] = uint8_t((word >> t.bitNumber) & 1);
            e[1] = 0;
        }
        if (memory != expected)
            fail("host values " + Hex(Bytes(values, values + size)) + "differ from the accepted data " +
                 Hex(accepted_data));
    }

    // What a write sends is what the host's buffer holds.
    if (!isRead) {
        Bytes sent;
        for (const auto &g : groups) {
            const Bytes &r = exchanges[g.first].request;
            if (bit) {
                const uint16_t set = uint16_t(r[r.size() - 4] | r[r.size() - 3] << 8);
                const uint16_t reset = uint16_t(r[r.size() - 2] | r[r.size() - 1] << 8);
                const bool one = (values[2] | values[3] << 8) == 1;
                if (set != (one ? 1u << t.bitNumber : 0u) || reset != (one ? 0u : 1u << t.bitNumber))
                    fail("bit write masks " + Hex(r));
            } else {
                const size_t n = size_t(r[9] | r[10] << 8) * width;
                if (n > r.size())
                    fail("write request shorter than its count " + Hex(r));
                else
                    sent.insert(sent.end(), r.end() - long(n), r.end());
            }
        }
        const uint8_t *host = values + (single ? 2 : 0);
        const size_t hostBytes = single ? width : size;
        if (!bit && !isFloat && (sent.size() > hostBytes || !std::equal(sent.begin(), sent.end(), host)))
            fail("written data " + Hex(sent) + "is not the host's " + Hex(Bytes(host, host + hostBytes)));
        if (!bit && result == 0 && sent.size() != hostBytes)
            fail("a successful write sent " + std::to_string(sent.size()) + " data bytes");
    }

    // What the host finds in its IoRequest.
    const uint8_t *dataAfter = static_cast<uint8_t *>(io.data);
    if (t.command == 7 && !bit) {
        if (dataAfter != values + 2 || io.count != 1)
            fail("IoRequest after a whole-value write");
    } else if (dataAfter != values || (t.command == 5 && io.count != 1) ||
               ((t.command == 6 || t.command == 10) && io.count != t.count)) {
        fail("IoRequest after the call");
    }

    if (!violations.empty()) {
        std::string all;
        for (const std::string &v : violations)
            all += "\n  " + v;
        ADD_FAILURE() << what << all;
    }
}

TEST_F(TransferProperties, AnyAnswerLeavesMemoryIntactAndValuesGenuine)
{
    rng.seed(20240611);
    for (int i = 0; i < 4000 && !HasFailure(); ++i)
        Check(RandomTransfer(), i);
    // The mix must reach both outcomes and let mangled replies through at times.
    EXPECT_GT(successes, 1000u);
    EXPECT_GT(failures, 100u);
    EXPECT_GT(accepted, 50u);
    // Valid frames made by several mutations together (an 8-bit sum cannot
    // tell, say, two swapped data bytes): counted, not a fault of the driver.
    RecordProperty("bcc_collisions", int(collisions));
}

// Split transfers come up only for long floating-point blocks; run them often.
TEST_F(TransferProperties, SplitFloatBlocks)
{
    rng.seed(77);
    for (int i = 0; i < 1000 && !HasFailure(); ++i) {
        Transfer t = RandomTransfer();
        t.command = rng() % 2 ? 6 : 10;
        t.fileType = 'F';
        t.count = 64 + int32_t(rng() % 57);
        Check(t, i);
    }
}

// A line that never stops sending still lets the transfer end: noise with no
// reply start in it, and a reply whose frame never closes.
TEST(EndlessLine, EveryTransferEnds)
{
    struct Case {
        const char *what;
        Bytes head; // before the endless part, which holds neither DLE nor STX
    };
    const Case cases[] = {
        {"noise without a reply start", {}},
        {"acknowledged, then noise", {0x10, 0x06}},
        {"a reply that never closes", {0x10, 0x06, 0x10, 0x02}},
    };
    for (const Case &c : cases)
        for (int command : {5, 6, 7, 10}) {
            fake::Reset();
            std::mt19937 rng(5);
            // 100 kB per frame: more than a purge drains and far more than a reply holds.
            fake::SetPeer([&](const std::vector<uint8_t> &w) {
                if (IsAck(w))
                    return;
                Bytes line = c.head;
                while (line.size() < 100000) {
                    uint8_t b = uint8_t(rng());
                    if (b == 0x10 || b == 0x02)
                        b = 0x20;
                    line.push_back(b);
                }
                fake::ArriveBytes(line);
            });
            ChannelBlock channel{};
            channel.port = 0x100;
            channel.ownStation = kOwnStation;
            uint8_t buffer[8 + 2 * 120 + 8];
            std::memset(buffer, 0x5A, sizeof buffer);
            IoRequest io{};
            io.station = 5;
            io.fileType = 'N';
            io.packedAddress = 0x30070000;
            io.bitNumber = command == 7 ? 3 : KOV_NO_BIT;
            io.count = 120;
            io.data = buffer + 8;
            DriverRequest request{};
            request.channel = &channel;
            request.command = command;
            request.params = &io;
            EXPECT_EQ(KovMain(&request), 2) << c.what << ", command " << command;
            EXPECT_EQ(channel.tns, 5) << c.what << ", command " << command;
            EXPECT_LE(fake::CallsNamed("Read").size(), 5 * kReadsPerAttempt) << c.what << ", command " << command;
            for (size_t i = 0; i < sizeof buffer; ++i)
                ASSERT_EQ(buffer[i], 0x5A) << c.what << ", command " << command << ", byte " << i;
        }
}

} // namespace
