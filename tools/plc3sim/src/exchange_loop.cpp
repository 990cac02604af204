// The simulator's side of the line: frames taken in at the line's pace,
// requests answered from the tables, faults injected, and the link's
// acknowledgements, ENQs and retries.
#include "plc3sim/simulator.h"

#include <algorithm>

#include "plc3sim/frame_parser.h"
#include "plc3sim/line.h"
#include "plc3sim/paced_line.h"

namespace plc3sim {

namespace {

// Pause after a hangup or read error before trying again.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

}  // namespace

// The serial loop. PacedLine hands out received bytes stamped with the time each would arrive at
// the configured baud, and it is woken through stopPipe_[0]. The loop runs until the line stops or
// a wait fails, then marks any reply still awaiting ACK as Stopped.
void Simulator::Run() {
    const Clock::duration byteTime = ByteTime(options_.baud, options_.bitsPerByte);
    PacedLine line(fd_, stopPipe_[0], byteTime);
    // The spacing used by the Slow fault is never shorter than one byte time.
    const Clock::duration slowGap = std::max<Clock::duration>(byteTime, options_.slowGap);

    // Bytes at another speed than the line's are noise to a real receiver:
    // framing errors and garbage, never a frame. They are dropped whole.
    line.accept = [&](const uint8_t*, size_t n) {
        // Checked only with a configured line speed on the master side. The peer's speed is read
        // from the terminal on every chunk, and 0 (unknown) is let through.
        if (!options_.lineBaud || !masterSide_) return true;
        const unsigned peer = TerminalBaud(fd_);
        if (peer == 0 || peer == options_.lineBaud) return true;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The count is kept under mu_, like the other simulator state this loop shares.
            noiseBytes_ += n;
        }
        if (options_.trace)
            options_.trace(TimeText(std::chrono::system_clock::now()) + " " + std::to_string(n) + " byte(s) at " +
                           std::to_string(peer) + " baud ignored (the line runs at " +
                           std::to_string(options_.lineBaud) + ")");
        // Returning false discards all n bytes of the chunk.
        return false;
    };

    FrameParser parser;
    Clock::time_point lastByte = Clock::now();
    // 0 means nothing to repeat, so an ENQ then gets no answer at all.
    uint8_t lastResponse = 0;  // ACK or NAK sent for the last frame, repeated on ENQ

    // The exchange whose reply waits for DLE ACK.
    std::optional<Exchange> pending;
    // The reply frame as built, without stray or trailing bytes and not cut short; it is what each
    // NAK causes to be resent.
    Bytes pendingFrame;
    bool pendingSlow = false;
    // Meaningful only while an exchange is pending and ackTimeout is positive.
    Clock::time_point ackDeadline{};
    // When the event being handled happened (its last byte arrived, or a
    // timeout passed): what the simulator sends for it starts no earlier.
    Clock::time_point actAt = Clock::now();

    // Publishes an exchange to the log (appending it the first time), and
    // traces it once it is done.
    auto publish = [&](const Exchange& e, bool first) {
        {
            // A first publish appends, then trims the oldest entries down to logLimit; with a
            // limit of 100 and 101 entries, one is erased. A limit of 0 keeps everything.
            std::lock_guard<std::mutex> lock(mu_);
            if (first) {
                log_.push_back(e);
                if (options_.logLimit && log_.size() > options_.logLimit)
                    log_.erase(log_.begin(), log_.begin() + long(log_.size() - options_.logLimit));
            } else {
                // Searched from the newest end, since updates concern recent exchanges; an entry
                // already trimmed away is not added back.
                for (auto it = log_.rbegin(); it != log_.rend(); ++it)
                    if (it->seq == e.seq) {
                        *it = e;
                        break;
                    }
            }
        }
        // Notified after the lock is released; done exchanges are also traced here, so each is
        // traced when it completes.
        logChanged_.notify_all();
        if (e.Done() && options_.trace) options_.trace(FormatExchange(e, options_.traceHex));
    };
    // Does nothing without a pending exchange.
    auto finishPending = [&](Exchange::Result result) {
        if (!pending) return;
        pending->result = result;
        publish(*pending, false);
        pending.reset();
    };
    // Bytes are recorded in e.sent whether or not the line accepts them. Normal sends start no
    // earlier than actAt, and slow sends are spaced byte by byte by slowGap.
    auto send = [&](Exchange& e, const Bytes& bytes, bool slow = false) {
        e.sent.insert(e.sent.end(), bytes.begin(), bytes.end());
        return slow ? line.SendSpaced(bytes, slowGap) : line.Send(bytes, actAt);
    };
    auto newExchange = [&](const LinkEvent& ev) {
        Exchange e;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Sequence numbers are drawn under mu_; publish later finds the log entry to update by
            // this number.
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
        // Served only when a table exists for the destination and that station is not listed
        // offline; a message that does not parse as a request is never served.
        if (e.request) {
            std::lock_guard<std::mutex> lock(mu_);
            served = FindTable(e.request->dst) != nullptr &&
                     std::find(offline_.begin(), offline_.end(), e.request->dst) == offline_.end();
        }
        // An unserved frame is still ACKed at the link level. With absentStatus set, a parsed
        // request instead gets an error reply carrying that status, which then waits for ACK like
        // any other reply.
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
                // The ACK deadline is armed only when the reply actually went out.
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
            // One fault is drawn per served request, under mu_, since faults_ is guarded by it.
            e.fault = faults_.Next();
        }
        const Fault* injected = e.fault ? &*e.fault : nullptr;
        auto is = [&](FaultKind k) { return injected && injected->kind == k; };
        // These three replace the ACK and no reply follows: Silent sends nothing, Nak sends DLE
        // NAK and Enq sends DLE ENQ. Only Nak leaves something for a later ENQ to repeat.
        if (is(FaultKind::Silent) || is(FaultKind::Nak) || is(FaultKind::Enq)) {
            lastResponse = is(FaultKind::Nak) ? NAK : 0;
            if (!is(FaultKind::Silent)) send(e, Bytes{DLE, is(FaultKind::Nak) ? NAK : ENQ});
            e.result = Exchange::Result::Unanswered;
            publish(e, true);
            return;
        }
        Outcome outcome;
        // An injected status skips Execute entirely, so the table is neither read nor written.
        if (is(FaultKind::Status)) {
            outcome.sts = injected->sts;
            outcome.extSts = injected->ext;
            outcome.note = "injected";
        } else {
            std::lock_guard<std::mutex> lock(mu_);
            outcome = Execute(TableOf(station), req);
        }
        Bytes reply = BuildReply(req, station, outcome);
        // Byte 1 becomes station+1, e.g. 7 becomes 8, and 255 wraps to 0. The BadTns fault flips
        // every bit of bytes 4 and 5, so 0x12 becomes 0xED.
        if (is(FaultKind::OtherStation)) reply[1] = static_cast<uint8_t>(station + 1);
        if (is(FaultKind::BadTns)) {
            reply[4] ^= 0xFF;
            reply[5] ^= 0xFF;
        }
        Bytes frame = FrameMessage(reply);
        // The last frame byte is bumped by one, wrapping 0xFF to 0x00.
        if (is(FaultKind::BadBcc)) frame.back() = static_cast<uint8_t>(frame.back() + 1);
        e.outcome = outcome;
        e.reply = reply;

        lastResponse = ACK;
        // If even the ACK cannot be sent, the exchange is dropped without being logged.
        if (!send(e, ack)) return;
        Bytes out;
        // Order matters: the stray 0xAA goes first, Short then halves the whole output (a 20-byte
        // output keeps its first 10), and Trailing appends four bytes after the frame.
        if (is(FaultKind::Stray)) out.push_back(0xAA);
        out.insert(out.end(), frame.begin(), frame.end());
        if (is(FaultKind::Short)) out.resize(out.size() / 2);
        if (is(FaultKind::Trailing)) out.insert(out.end(), {0x00, 0xFF, 0x55, 0xAA});
        const bool slow = is(FaultKind::Slow);
        // A cut-short reply is sent but not kept pending, so no ACK is awaited for it.
        if (is(FaultKind::Short)) {
            send(e, out);
            e.result = Exchange::Result::Unanswered;
            publish(e, true);
            return;
        }
        // pendingFrame holds the frame without stray or trailing bytes but with any BadBcc, BadTns
        // or OtherStation change, so retries repeat those.
        pending = std::move(e);
        pendingFrame = frame;
        pendingSlow = slow;
        const bool sent = send(*pending, out, slow);
        publish(*pending, true);  // still pending: visible before the client acknowledges
        if (sent) ackDeadline = Clock::now() + options_.ackTimeout;
    };

    auto handle = [&](const LinkEvent& ev) {
        switch (ev.kind) {
            // An ACK with nothing pending is ignored.
            case LinkEvent::Ack:
                if (pending) {
                    pending->received.insert(pending->received.end(), {DLE, ACK});
                    finishPending(Exchange::Result::Acked);
                }
                return;
            case LinkEvent::Nak:
                if (!pending) return;
                pending->received.insert(pending->received.end(), {DLE, NAK});
                // With maxRetries 3, NAKs 1 to 3 each resend the frame and the fourth ends the
                // exchange as NoAck.
                if (++pending->naksReceived > options_.maxRetries) {
                    finishPending(Exchange::Result::NoAck);
                    return;
                }
                // If the resend fails, the exchange stays pending and its old deadline is kept.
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
                // A new frame, good or bad, ends any reply still waiting for ACK as Superseded.
                finishPending(Exchange::Result::Superseded);
                Exchange e = newExchange(ev);
                e.frameProblem = ev.problem;
                // A later ENQ about this bad frame is answered with NAK again.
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
            // A partial frame is abandoned when the gap between its last byte and this one reaches
            // frameTimeout; the gap is measured on arrival stamps, not the wall clock.
            if (parser.InFrame() && byte.arrival >= lastByte + options_.frameTimeout) {
                parser.Reset();
                if (options_.trace)
                    options_.trace(TimeText(std::chrono::system_clock::now()) + " incomplete frame dropped");
            }
            lastByte = byte.arrival;
            auto ev = parser.Feed(byte.value);
            if (ev) {
                // Acting only once the completing byte's arrival time is reached keeps replies at
                // the line's pace; a sleep interrupted by a stop ends the loop.
                if (byte.arrival > Clock::now() && !line.SleepUntil(byte.arrival)) break;
                actAt = byte.arrival;
                handle(*ev);
            }
            // Taken after every byte so junk counts never pile up across frames; they are reported
            // only when hex tracing is on.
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
        // The wait ends at the earlier of the ACK deadline and the frame timeout, e.g. 200 ms
        // rather than 500 ms; with neither, it waits only for input or a stop.
        if (pending && options_.ackTimeout.count() > 0) deadline = ackDeadline;
        if (parser.InFrame()) {
            const auto frameDeadline = lastByte + options_.frameTimeout;
            if (!deadline || frameDeadline < *deadline) deadline = frameDeadline;
        }
        // Negative means stop or failure, positive means input arrived, and 0 means the deadline
        // passed.
        const int r = line.WaitInput(deadline);
        if (r < 0) break;
        if (r > 0) continue;
        const auto now = Clock::now();
        // Whatever is sent for a timeout starts now.
        actAt = now;
        if (parser.InFrame() && now >= lastByte + options_.frameTimeout) {
            parser.Reset();
            if (options_.trace) options_.trace(TimeText(std::chrono::system_clock::now()) + " incomplete frame dropped");
        }
        if (pending && options_.ackTimeout.count() > 0 && now >= ackDeadline) {
            // With maxRetries 3, the first three expiries each send an ENQ and restart the
            // deadline, and the fourth ends the exchange as NoAck.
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
