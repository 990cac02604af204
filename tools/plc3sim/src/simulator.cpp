#include "plc3sim/simulator.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "plc3sim/frame_parser.h"
#include "plc3sim/line.h"
#include "plc3sim/paced_line.h"

namespace plc3sim {

namespace {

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

Simulator::Simulator(DataTable table, SimulatorOptions options) : options_(std::move(options)) {
    tables_.emplace_back(options_.station, std::move(table));
}

void Simulator::AddStation(uint8_t station, DataTable table) {
    if (Running()) throw std::logic_error("add stations before starting");
    std::lock_guard<std::mutex> lock(mu_);
    if (FindTable(station)) throw std::invalid_argument("station " + std::to_string(station) + " is served already");
    tables_.emplace_back(station, std::move(table));
}

std::vector<uint8_t> Simulator::Stations() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> out;
    for (const auto& t : tables_) out.push_back(t.first);
    return out;
}

DataTable* Simulator::FindTable(uint8_t station) {
    for (auto& t : tables_)
        if (t.first == station) return &t.second;
    return nullptr;
}

DataTable& Simulator::TableOf(uint8_t station) {
    DataTable* t = FindTable(station);
    if (!t) throw std::out_of_range("station " + std::to_string(station) + " is not served");
    return *t;
}

bool Simulator::SetStationOnline(uint8_t station, bool online) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!FindTable(station)) return false;
    offline_.erase(std::remove(offline_.begin(), offline_.end(), station), offline_.end());
    if (!online) offline_.push_back(station);
    return true;
}

bool Simulator::StationOnline(uint8_t station) const {
    std::lock_guard<std::mutex> lock(mu_);
    return std::find(offline_.begin(), offline_.end(), station) == offline_.end();
}

uint64_t Simulator::NoiseBytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return noiseBytes_;
}

Simulator::~Simulator() { Stop(); }

std::string Simulator::StartPty() {
    if (Running()) throw std::logic_error("simulator already running");
    PtyPair p = OpenPty();
    slavePath_ = p.slavePath;
    slaveHolder_ = p.slaveHolder;
    StartFd(p.master, true, true);
    return slavePath_;
}

void Simulator::StartFd(int fd, bool owned) { StartFd(fd, owned, false); }

void Simulator::StartFd(int fd, bool owned, bool masterSide) {
    if (Running()) throw std::logic_error("simulator already running");
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    ownsFd_ = owned;
    masterSide_ = masterSide;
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
    return tables_.front().second.Word(a);
}
void Simulator::SetWord(const std::string& a, uint16_t v) {
    std::lock_guard<std::mutex> lock(mu_);
    tables_.front().second.SetWord(a, v);
}
float Simulator::Real(const std::string& a) const {
    std::lock_guard<std::mutex> lock(mu_);
    return tables_.front().second.Real(a);
}
void Simulator::SetReal(const std::string& a, float v) {
    std::lock_guard<std::mutex> lock(mu_);
    tables_.front().second.SetReal(a, v);
}
bool Simulator::Bit(const std::string& a) const {
    std::lock_guard<std::mutex> lock(mu_);
    return tables_.front().second.Bit(a);
}
void Simulator::SetBit(const std::string& a, bool v) {
    std::lock_guard<std::mutex> lock(mu_);
    tables_.front().second.SetBit(a, v);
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

namespace {

// The speed a terminal's termios holds, in baud; 0 when unknown.
unsigned SpeedOf(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return 0;
    switch (cfgetospeed(&t)) {
        case B50: return 50;
        case B75: return 75;
        case B110: return 110;
        case B134: return 134;
        case B150: return 150;
        case B200: return 200;
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B1800: return 1800;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        default: return 0;
    }
}

}  // namespace

void Simulator::Run() {
    const Clock::duration byteTime = ByteTime(options_.baud, options_.bitsPerByte);
    PacedLine line(fd_, stopPipe_[0], byteTime);
    const Clock::duration slowGap = std::max<Clock::duration>(byteTime, options_.slowGap);

    // Bytes at another speed than the line's are noise to a real receiver:
    // framing errors and garbage, never a frame. They are dropped whole.
    line.accept = [&](const uint8_t*, size_t n) {
        if (!options_.lineBaud || !masterSide_) return true;
        const unsigned peer = SpeedOf(fd_);
        if (peer == 0 || peer == options_.lineBaud) return true;
        {
            std::lock_guard<std::mutex> lock(mu_);
            noiseBytes_ += n;
        }
        if (options_.trace)
            options_.trace(TimeText(std::chrono::system_clock::now()) + " " + std::to_string(n) + " byte(s) at " +
                           std::to_string(peer) + " baud ignored (the line runs at " +
                           std::to_string(options_.lineBaud) + ")");
        return false;
    };

    FrameParser parser;
    Clock::time_point lastByte = Clock::now();
    uint8_t lastResponse = 0;  // ACK or NAK sent for the last frame, repeated on ENQ

    // The exchange whose reply waits for DLE ACK.
    std::optional<Exchange> pending;
    Bytes pendingFrame;
    bool pendingSlow = false;
    Clock::time_point ackDeadline{};
    // When the event being handled happened (its last byte arrived, or a
    // timeout passed): what the simulator sends for it starts no earlier.
    Clock::time_point actAt = Clock::now();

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
    auto send = [&](Exchange& e, const Bytes& bytes, bool slow = false) {
        e.sent.insert(e.sent.end(), bytes.begin(), bytes.end());
        return slow ? line.SendSpaced(bytes, slowGap) : line.Send(bytes, actAt);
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
        bool served = false;
        if (e.request) {
            std::lock_guard<std::mutex> lock(mu_);
            served = FindTable(e.request->dst) != nullptr &&
                     std::find(offline_.begin(), offline_.end(), e.request->dst) == offline_.end();
        }
        if (!served) {
            lastResponse = ACK;
            send(e, ack);
            e.result = e.request ? Exchange::Result::NotOurs : Exchange::Result::Unanswered;
            if (e.request && options_.absentStatus) {
                // The interface tried the highway and reports that nobody answered.
                Outcome absent;
                absent.sts = options_.absentStatus;
                absent.note = "station not on the highway";
                e.outcome = absent;
                e.reply = BuildReply(*e.request, e.request->dst, absent);
                e.result = Exchange::Result::Pending;
                pending = std::move(e);
                pendingFrame = FrameMessage(pending->reply);
                pendingSlow = false;
                const bool sent = send(*pending, pendingFrame);
                publish(*pending, true);
                if (sent) ackDeadline = Clock::now() + options_.ackTimeout;
                return;
            }
            publish(e, true);
            return;
        }
        const uint8_t station = e.request->dst;
        const Request& req = *e.request;
        {
            std::lock_guard<std::mutex> lock(mu_);
            e.fault = faults_.Next();
        }
        const Fault* injected = e.fault ? &*e.fault : nullptr;
        auto is = [&](FaultKind k) { return injected && injected->kind == k; };
        if (is(FaultKind::Silent) || is(FaultKind::Nak) || is(FaultKind::Enq)) {
            lastResponse = is(FaultKind::Nak) ? NAK : 0;
            if (!is(FaultKind::Silent)) send(e, Bytes{DLE, is(FaultKind::Nak) ? NAK : ENQ});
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
            outcome = Execute(TableOf(station), req);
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
        if (!send(e, ack)) return;
        Bytes out;
        if (is(FaultKind::Stray)) out.push_back(0xAA);
        out.insert(out.end(), frame.begin(), frame.end());
        if (is(FaultKind::Short)) out.resize(out.size() / 2);
        if (is(FaultKind::Trailing)) out.insert(out.end(), {0x00, 0xFF, 0x55, 0xAA});
        const bool slow = is(FaultKind::Slow);
        if (is(FaultKind::Short)) {
            send(e, out);
            e.result = Exchange::Result::Unanswered;
            publish(e, true);
            return;
        }
        pending = std::move(e);
        pendingFrame = frame;
        pendingSlow = slow;
        const bool sent = send(*pending, out, slow);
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
                if (!send(*pending, pendingFrame, pendingSlow)) return;
                publish(*pending, false);
                ackDeadline = Clock::now() + options_.ackTimeout;
                return;
            case LinkEvent::Enq:
                // The other side missed our response to its frame: say it again.
                if (lastResponse) {
                    const Bytes again{DLE, lastResponse};
                    line.Send(again, actAt);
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
                send(e, Bytes{DLE, NAK});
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

    while (!line.Stopped()) {
        // Bytes taken in: fed to the parser at once, but an event is acted on
        // only once the byte that completes it would have arrived.
        auto& input = line.Input();
        if (!input.empty()) {
            const PacedLine::Byte byte = input.front();
            input.pop_front();
            if (parser.InFrame() && byte.arrival >= lastByte + options_.frameTimeout) {
                parser.Reset();
                if (options_.trace)
                    options_.trace(TimeText(std::chrono::system_clock::now()) + " incomplete frame dropped");
            }
            lastByte = byte.arrival;
            auto ev = parser.Feed(byte.value);
            if (ev) {
                if (byte.arrival > Clock::now() && !line.SleepUntil(byte.arrival)) break;
                actAt = byte.arrival;
                handle(*ev);
            }
            const size_t junk = parser.TakeJunkCount();
            if (junk && options_.trace && options_.traceHex)
                options_.trace(TimeText(std::chrono::system_clock::now()) + " " + std::to_string(junk) +
                               " byte(s) outside any frame ignored");
            continue;
        }
        if (line.TakeHangup()) {
            // No client on the other side (hangup) or a device error: keep
            // serving, the driver opens and closes the line between uses.
            if (!line.SleepUntil(Clock::now() + kRetryPause)) break;
            continue;
        }
        std::optional<Clock::time_point> deadline;
        if (pending && options_.ackTimeout.count() > 0) deadline = ackDeadline;
        if (parser.InFrame()) {
            const auto frameDeadline = lastByte + options_.frameTimeout;
            if (!deadline || frameDeadline < *deadline) deadline = frameDeadline;
        }
        const int r = line.WaitInput(deadline);
        if (r < 0) break;
        if (r > 0) continue;
        const auto now = Clock::now();
        actAt = now;
        if (parser.InFrame() && now >= lastByte + options_.frameTimeout) {
            parser.Reset();
            if (options_.trace) options_.trace(TimeText(std::chrono::system_clock::now()) + " incomplete frame dropped");
        }
        if (pending && options_.ackTimeout.count() > 0 && now >= ackDeadline) {
            if (pending->enqsSent >= options_.maxRetries) {
                finishPending(Exchange::Result::NoAck);
            } else {
                ++pending->enqsSent;
                send(*pending, Bytes{DLE, ENQ});
                publish(*pending, false);
                ackDeadline = Clock::now() + options_.ackTimeout;
            }
        }
    }
    finishPending(Exchange::Result::Stopped);
}

}  // namespace plc3sim
