#include "plc3sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "plc3sim/frame_parser.h"
#include "plc3sim/line.h"

namespace plc3sim {

using Clock = std::chrono::steady_clock;

namespace {

// A write that cannot get a byte out for this long is dropped (no reader).
constexpr auto kWriteStall = std::chrono::seconds(5);
// Pause after a hangup or read error before trying again.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

std::string TimeText(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

// Values carried as data bytes: floats for an F file, words otherwise.
std::string ValuesText(const Bytes& data, bool isFloat) {
    constexpr size_t kShown = 16;
    std::string s = "[";
    const size_t step = isFloat ? 4 : 2;
    size_t shown = 0;
    for (size_t i = 0; i + step <= data.size(); i += step, ++shown) {
        if (shown == kShown) {
            s += " ... +" + std::to_string((data.size() - i) / step);
            break;
        }
        if (shown) s += ' ';
        if (isFloat) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", double(DecodePlc3Float(Plc3Float::FromBytes(&data[i]))));
            s += buf;
        } else {
            s += std::to_string(data[i] | (data[i + 1] << 8));
        }
    }
    return s + "]";
}

}  // namespace

std::string HexBytes(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

std::string Exchange::ResultText() const {
    std::string s;
    switch (result) {
        case Result::Pending: s = "waiting for ACK"; break;
        case Result::Acked: s = "acked"; break;
        case Result::NoAck: s = "no ACK"; break;
        case Result::Superseded: s = "no ACK before the next frame"; break;
        case Result::Refused: s = "NAK sent: " + frameProblem; break;
        case Result::NotOurs:
            s = "for station " + std::to_string(request ? request->dst : 0) + ", not answered";
            break;
        case Result::Unanswered:
            if (!request)
                s = "too short to answer";
            else if (fault && fault->kind == FaultKind::Nak)
                s = "NAK sent instead of ACK";
            else if (fault && fault->kind == FaultKind::Enq)
                s = "ENQ sent instead of ACK";
            else if (fault && fault->kind == FaultKind::Short)
                s = "reply cut short";
            else
                s = "no answer";
            break;
        case Result::Stopped: s = "stopped"; break;
    }
    if (naksReceived) s += ", " + std::to_string(naksReceived) + " NAK";
    if (enqsSent) s += ", " + std::to_string(enqsSent) + " ENQ";
    return s;
}

std::string FormatExchange(const Exchange& e, bool hex) {
    std::string s = TimeText(e.time) + " ";
    if (!e.request) {
        s += e.frameProblem.empty() ? "short message" : "bad frame";
        s += " | " + e.ResultText();
    } else {
        const Request& r = *e.request;
        s += std::to_string(r.src) + "->" + std::to_string(r.dst) + " " + r.FunctionName();
        if (r.formatStatus == 0) {
            s += " " + FormatAddress(r.address);
            if (r.IsFunction(Function::BitWrite)) {
                s += " set=" + Hex4(r.setMask) + " reset=" + Hex4(r.resetMask);
            } else {
                s += " count=" + std::to_string(r.totalTransaction);
                if (r.IsFunction(Function::WordRangeRead)) s += " size=" + std::to_string(r.size);
            }
        }
        s += " tns=" + Hex4(r.tns);
        if (r.IsFunction(Function::WordRangeWrite) && r.formatStatus == 0) s += " " + ValuesText(r.data, r.IsFloatFile());
        if (e.outcome) {
            s += " | sts=" + Hex2(e.outcome->sts);
            if (e.outcome->sts == kStsExtended) s += " ext=" + Hex2(e.outcome->extSts);
            if (!e.outcome->note.empty()) s += " (" + e.outcome->note + ")";
            if (e.outcome->sts == kStsOk && r.IsFunction(Function::WordRangeRead))
                s += " " + ValuesText(e.outcome->data, r.IsFloatFile());
        }
        if (e.fault) s += " | fault " + e.fault->Name();
        s += " | " + e.ResultText();
    }
    if (hex) {
        s += "\n    rx " + HexBytes(e.received);
        if (!e.sent.empty()) s += "\n    tx " + HexBytes(e.sent);
    }
    return s;
}

// The descriptor and the stop pipe; every wait ends when Stop is called.
struct Simulator::Line {
    int fd;
    int stopFd;
    bool stopped = false;

    // 1: input (or hangup) on fd, 0: deadline passed, -1: stop.
    int Wait(short events, std::optional<Clock::time_point> deadline) {
        if (stopped) return -1;
        for (;;) {
            int ms = -1;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                ms = left.count() < 0 ? 0 : int(left.count()) + 1;
            }
            pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
            const int n = poll(p, events ? 2 : 1, ms);
            if (n < 0 && errno == EINTR) continue;
            if (p[0].revents) {
                stopped = true;
                return -1;
            }
            if (n > 0) return 1;
            if (!deadline || Clock::now() >= *deadline) return 0;
        }
    }

    bool Sleep(Clock::duration d) { return Wait(0, Clock::now() + d) == 0; }

    // Writes all bytes (or gives up after a long stall); false on stop.
    bool WriteChunk(const uint8_t* p, size_t n) {
        auto stallEnd = Clock::now() + kWriteStall;
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= size_t(w);
                stallEnd = Clock::now() + kWriteStall;
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN) return !stopped;  // nobody to hear it: drop
            const int r = Wait(POLLOUT, stallEnd);
            if (r < 0) return false;
            if (r == 0) return true;
        }
        return true;
    }

    // Each byte at most every gap, on a fixed schedule.
    bool Write(const Bytes& bytes, Clock::duration gap) {
        if (gap.count() == 0) return WriteChunk(bytes.data(), bytes.size());
        auto next = Clock::now();
        for (uint8_t b : bytes) {
            if (Clock::now() < next && Wait(0, next) < 0) return false;
            if (!WriteChunk(&b, 1)) return false;
            next += gap;
        }
        return true;
    }
};

Simulator::Simulator(DataTable table, SimulatorOptions options)
    : table_(std::move(table)), options_(std::move(options)) {}

Simulator::~Simulator() { Stop(); }

std::string Simulator::StartPty() {
    if (Running()) throw std::logic_error("simulator already running");
    PtyPair p = OpenPty();
    slavePath_ = p.slavePath;
    slaveHolder_ = p.slaveHolder;
    StartFd(p.master, true);
    return slavePath_;
}

void Simulator::StartFd(int fd, bool owned) {
    if (Running()) throw std::logic_error("simulator already running");
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    ownsFd_ = owned;
    worker_ = std::thread([this] { Run(); });
}

void Simulator::Stop() {
    if (worker_.joinable()) {
        const char c = 'x';
        while (::write(stopPipe_[1], &c, 1) < 0 && errno == EINTR) {
        }
        worker_.join();
    }
    for (int* fd : {&stopPipe_[0], &stopPipe_[1], &slaveHolder_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (fd_ >= 0 && ownsFd_) close(fd_);
    fd_ = -1;
}

void Simulator::AddFault(const Fault& fault, unsigned count) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.Add(fault, count);
}

void Simulator::AddFault(const std::string& text) {
    const FaultSpec s = ParseFaultSpec(text);
    AddFault(s.fault, s.count);
}

void Simulator::SetFaultRate(double rate, uint32_t seed, std::vector<Fault> pool) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.SetRate(rate, seed, std::move(pool));
}

void Simulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.Clear();
}

uint16_t Simulator::Word(const std::string& a) const {
    std::lock_guard<std::mutex> lock(mu_);
    return table_.Word(a);
}
void Simulator::SetWord(const std::string& a, uint16_t v) {
    std::lock_guard<std::mutex> lock(mu_);
    table_.SetWord(a, v);
}
float Simulator::Real(const std::string& a) const {
    std::lock_guard<std::mutex> lock(mu_);
    return table_.Real(a);
}
void Simulator::SetReal(const std::string& a, float v) {
    std::lock_guard<std::mutex> lock(mu_);
    table_.SetReal(a, v);
}
bool Simulator::Bit(const std::string& a) const {
    std::lock_guard<std::mutex> lock(mu_);
    return table_.Bit(a);
}
void Simulator::SetBit(const std::string& a, bool v) {
    std::lock_guard<std::mutex> lock(mu_);
    table_.SetBit(a, v);
}

std::vector<Exchange> Simulator::Log() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

void Simulator::ClearLog() {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
}

bool Simulator::WaitForLog(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return logChanged_.wait_for(lock, timeout, [&] {
        size_t done = 0;
        for (const auto& e : log_) done += e.Done();
        return done >= count;
    });
}

void Simulator::Run() {
    Line line{fd_, stopPipe_[0]};
    Serve(line);
}

void Simulator::Serve(Line& line) {
    const uint8_t station = options_.station;
    const Clock::duration baudGap =
        options_.baud ? Clock::duration(std::chrono::nanoseconds(10'000'000'000LL / options_.baud)) : Clock::duration(0);
    const Clock::duration slowGap = std::max<Clock::duration>(baudGap, options_.slowGap);

    FrameParser parser;
    Clock::time_point lastByte = Clock::now();
    uint8_t lastResponse = 0;  // ACK or NAK sent for the last frame, repeated on ENQ

    // The exchange whose reply waits for DLE ACK.
    std::optional<Exchange> pending;
    Bytes pendingFrame;
    Clock::duration pendingGap{0};
    Clock::time_point ackDeadline{};

    // Publishes an exchange to the log (appending it the first time), and
    // traces it once it is done.
    auto publish = [&](const Exchange& e, bool first) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (first) {
                log_.push_back(e);
                if (options_.logLimit && log_.size() > options_.logLimit)
                    log_.erase(log_.begin(), log_.begin() + long(log_.size() - options_.logLimit));
            } else {
                for (auto it = log_.rbegin(); it != log_.rend(); ++it)
                    if (it->seq == e.seq) {
                        *it = e;
                        break;
                    }
            }
        }
        logChanged_.notify_all();
        if (e.Done() && options_.trace) options_.trace(FormatExchange(e, options_.traceHex));
    };
    auto finishPending = [&](Exchange::Result result) {
        if (!pending) return;
        pending->result = result;
        publish(*pending, false);
        pending.reset();
    };
    auto send = [&](Exchange& e, const Bytes& bytes, Clock::duration gap) {
        e.sent.insert(e.sent.end(), bytes.begin(), bytes.end());
        return line.Write(bytes, gap);
    };
    auto newExchange = [&](const LinkEvent& ev) {
        Exchange e;
        {
            std::lock_guard<std::mutex> lock(mu_);
            e.seq = nextSeq_++;
        }
        e.time = std::chrono::system_clock::now();
        e.received = ev.raw;
        e.requestMessage = ev.message;
        return e;
    };

    auto handleRequest = [&](const LinkEvent& ev) {
        Exchange e = newExchange(ev);
        e.request = ParseRequest(ev.message);
        const Bytes ack{DLE, ACK};
        if (!e.request || e.request->dst != station) {
            lastResponse = ACK;
            send(e, ack, baudGap);
            e.result = e.request ? Exchange::Result::NotOurs : Exchange::Result::Unanswered;
            publish(e, true);
            return;
        }
        const Request& req = *e.request;
        {
            std::lock_guard<std::mutex> lock(mu_);
            e.fault = faults_.Next();
        }
        const Fault* injected = e.fault ? &*e.fault : nullptr;
        auto is = [&](FaultKind k) { return injected && injected->kind == k; };
        if (is(FaultKind::Silent) || is(FaultKind::Nak) || is(FaultKind::Enq)) {
            lastResponse = is(FaultKind::Nak) ? NAK : 0;
            if (!is(FaultKind::Silent)) send(e, Bytes{DLE, is(FaultKind::Nak) ? NAK : ENQ}, baudGap);
            e.result = Exchange::Result::Unanswered;
            publish(e, true);
            return;
        }
        Outcome outcome;
        if (is(FaultKind::Status)) {
            outcome.sts = injected->sts;
            outcome.extSts = injected->ext;
            outcome.note = "injected";
        } else {
            std::lock_guard<std::mutex> lock(mu_);
            outcome = Execute(table_, req);
        }
        Bytes reply = BuildReply(req, station, outcome);
        if (is(FaultKind::OtherStation)) reply[1] = static_cast<uint8_t>(station + 1);
        if (is(FaultKind::BadTns)) {
            reply[4] ^= 0xFF;
            reply[5] ^= 0xFF;
        }
        Bytes frame = FrameMessage(reply);
        if (is(FaultKind::BadBcc)) frame.back() = static_cast<uint8_t>(frame.back() + 1);
        e.outcome = outcome;
        e.reply = reply;

        lastResponse = ACK;
        if (!send(e, ack, baudGap)) return;
        Bytes out;
        if (is(FaultKind::Stray)) out.push_back(0xAA);
        out.insert(out.end(), frame.begin(), frame.end());
        if (is(FaultKind::Short)) out.resize(out.size() / 2);
        if (is(FaultKind::Trailing)) out.insert(out.end(), {0x00, 0xFF, 0x55, 0xAA});
        const Clock::duration gap = is(FaultKind::Slow) ? slowGap : baudGap;
        if (is(FaultKind::Short)) {
            send(e, out, gap);
            e.result = Exchange::Result::Unanswered;
            publish(e, true);
            return;
        }
        pending = std::move(e);
        pendingFrame = frame;
        pendingGap = gap;
        const bool sent = send(*pending, out, gap);
        publish(*pending, true);  // still pending: visible before the client acknowledges
        if (sent) ackDeadline = Clock::now() + options_.ackTimeout;
    };

    auto handle = [&](const LinkEvent& ev) {
        switch (ev.kind) {
            case LinkEvent::Ack:
                if (pending) {
                    pending->received.insert(pending->received.end(), {DLE, ACK});
                    finishPending(Exchange::Result::Acked);
                }
                return;
            case LinkEvent::Nak:
                if (!pending) return;
                pending->received.insert(pending->received.end(), {DLE, NAK});
                if (++pending->naksReceived > options_.maxRetries) {
                    finishPending(Exchange::Result::NoAck);
                    return;
                }
                if (!send(*pending, pendingFrame, pendingGap)) return;
                publish(*pending, false);
                ackDeadline = Clock::now() + options_.ackTimeout;
                return;
            case LinkEvent::Enq:
                // The other side missed our response to its frame: say it again.
                if (lastResponse) {
                    const Bytes again{DLE, lastResponse};
                    line.Write(again, baudGap);
                    if (pending) {
                        pending->received.insert(pending->received.end(), {DLE, ENQ});
                        pending->sent.insert(pending->sent.end(), again.begin(), again.end());
                    }
                }
                return;
            case LinkEvent::BadFrame: {
                finishPending(Exchange::Result::Superseded);
                Exchange e = newExchange(ev);
                e.frameProblem = ev.problem;
                lastResponse = NAK;
                send(e, Bytes{DLE, NAK}, baudGap);
                e.result = Exchange::Result::Refused;
                publish(e, true);
                return;
            }
            case LinkEvent::Frame:
                finishPending(Exchange::Result::Superseded);
                handleRequest(ev);
                return;
        }
    };

    uint8_t buf[512];
    while (!line.stopped) {
        std::optional<Clock::time_point> deadline;
        if (pending && options_.ackTimeout.count() > 0) deadline = ackDeadline;
        if (parser.InFrame()) {
            const auto frameDeadline = lastByte + options_.frameTimeout;
            if (!deadline || frameDeadline < *deadline) deadline = frameDeadline;
        }
        const int r = line.Wait(POLLIN, deadline);
        if (r < 0) break;
        const auto now = Clock::now();
        // Judged on arrival as well: the thread may wake late on a busy machine.
        if (parser.InFrame() && now >= lastByte + options_.frameTimeout) {
            parser.Reset();
            if (options_.trace) options_.trace(TimeText(std::chrono::system_clock::now()) + " incomplete frame dropped");
        }
        if (r == 0) {
            if (pending && options_.ackTimeout.count() > 0 && now >= ackDeadline) {
                if (pending->enqsSent >= options_.maxRetries) {
                    finishPending(Exchange::Result::NoAck);
                } else {
                    ++pending->enqsSent;
                    send(*pending, Bytes{DLE, ENQ}, baudGap);
                    publish(*pending, false);
                    ackDeadline = Clock::now() + options_.ackTimeout;
                }
            }
            continue;
        }
        const ssize_t n = ::read(line.fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // No client on the other side (hangup) or a device error: keep
            // serving, the driver opens and closes the line between uses.
            line.Sleep(kRetryPause);
            continue;
        }
        lastByte = now;
        for (ssize_t i = 0; i < n && !line.stopped; ++i)
            if (auto ev = parser.Feed(buf[i])) handle(*ev);
        const size_t junk = parser.TakeJunkCount();
        if (junk && options_.trace && options_.traceHex)
            options_.trace(TimeText(std::chrono::system_clock::now()) + " " + std::to_string(junk) +
                           " byte(s) outside any frame ignored");
    }
    finishPending(Exchange::Result::Stopped);
}

}  // namespace plc3sim
