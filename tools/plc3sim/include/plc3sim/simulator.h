// A PLC-3 behind a DF1 full-duplex interface, serving one file descriptor on
// its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "plc3sim/codec.h"
#include "plc3sim/fault.h"
#include "plc3sim/message.h"
#include "plc3sim/table.h"

namespace plc3sim {

struct SimulatorOptions {
    // The first station served; more come with Simulator::AddStation.
    uint8_t station = 5;
    // A request for a station not served gets DLE ACK, then nothing (0), or
    // a reply with this status byte, as an interface reports a station that
    // does not answer on the highway (0x02: the remote node does not
    // acknowledge).
    uint8_t absentStatus = 0;
    // Wait for the driver's DLE ACK after a reply; on silence send DLE ENQ.
    // 0 disables the ENQ (the reply is then considered delivered).
    std::chrono::milliseconds ackTimeout{1000};
    // At most this many repeats of a reply on DLE NAK, and as many DLE ENQ.
    unsigned maxRetries = 3;
    // Paces both directions at this line speed (0: no pacing): bytes sent
    // leave one byte time apart, and a frame received is acted on only once
    // its last byte would have arrived.
    unsigned baud = 0;
    // Bits a character takes on the line: 10 for 8N1, 11 with parity or a
    // second stop bit.
    unsigned bitsPerByte = 10;
    // The line's speed: bytes the other end sends at another speed are noise
    // (dropped, never answered). 0 accepts any. Only a pty shows the other
    // end's speed (its master reports what the slave set).
    unsigned lineBaud = 0;
    // Gap between reply bytes under the slow fault.
    std::chrono::milliseconds slowGap{100};
    // Silence inside a frame after which the partial frame is dropped.
    std::chrono::milliseconds frameTimeout{1000};
    // Trace: one line per exchange (and per dropped frame), passed without
    // newline. traceHex adds the raw bytes in both directions.
    std::function<void(const std::string&)> trace;
    bool traceHex = false;
    // The exchange log keeps the latest this many exchanges (0: all).
    size_t logLimit = 10000;
};

struct Exchange {
    enum class Result {
        Pending,     // reply sent, waiting for DLE ACK
        Acked,       // reply acknowledged
        NoAck,       // no DLE ACK after the repeats and enquiries
        Superseded,  // a new frame came before the DLE ACK
        Refused,     // bad frame: answered with DLE NAK
        NotOurs,     // for a station not served: DLE ACK only (or the absent status)
        Unanswered,  // too short to answer, or a fault kept the reply off the line
        Stopped,     // the simulator stopped while waiting
    };
    uint64_t seq = 0;
    std::chrono::system_clock::time_point time;
    Bytes received;        // the frame as on the line, then the handshake symbols after it
    Bytes requestMessage;  // unstuffed
    std::optional<Request> request;
    std::string frameProblem;  // why the frame was refused
    std::optional<Fault> fault;
    std::optional<Outcome> outcome;  // when the request was performed or answered
    Bytes reply;  // reply message as sent (after the fault's changes), empty when none
    Bytes sent;   // every byte written for this exchange, in order
    unsigned naksReceived = 0;
    unsigned enqsSent = 0;
    Result result = Result::Pending;

    bool Done() const { return result != Result::Pending; }
    std::string ResultText() const;
};

// One trace line for an exchange (hex adds "  rx ..." / "  tx ..." lines).
std::string FormatExchange(const Exchange& exchange, bool hex);
std::string HexBytes(const Bytes& bytes);
// A wall-clock time as the trace shows it: hh:mm:ss.mmm, local time.
std::string TimeText(std::chrono::system_clock::time_point t);

class Simulator {
public:
    explicit Simulator(DataTable table = DataTable::Demo(), SimulatorOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Serves one more station with its own table (before Start).
    void AddStation(uint8_t station, DataTable table);
    // The stations served, the first one first.
    std::vector<uint8_t> Stations() const;

    // Creates a pty pair, serves its master, returns the slave's path.
    std::string StartPty();
    // Serves an open descriptor (a serial device); closes it on Stop when owned.
    void StartFd(int fd, bool owned = true);
    // Stops the thread, also in the middle of an exchange; idempotent.
    void Stop();
    bool Running() const { return worker_.joinable(); }
    const std::string& SlavePath() const { return slavePath_; }

    void AddFault(const Fault& fault, unsigned count = 1);
    void AddFault(const std::string& text);  // "KIND[:N]"
    void SetFaultRate(double rate, uint32_t seed, std::vector<Fault> pool = AllFaultKinds());
    void ClearFaults();

    // The first station's data table, under the simulator's lock.
    template <class F>
    auto WithTable(F&& f) {
        std::lock_guard<std::mutex> lock(mu_);
        return f(tables_.front().second);
    }
    // A station's table under the lock; throws std::out_of_range for a
    // station not served.
    template <class F>
    auto WithStationTable(uint8_t station, F&& f) {
        std::lock_guard<std::mutex> lock(mu_);
        return f(TableOf(station));
    }
    uint16_t Word(const std::string& address) const;
    void SetWord(const std::string& address, uint16_t value);
    float Real(const std::string& address) const;
    void SetReal(const std::string& address, float value);
    bool Bit(const std::string& address) const;
    void SetBit(const std::string& address, bool value);

    // Takes a served station off the highway (its requests are treated as
    // for a station not served: --absent decides) or puts it back. False for
    // a station not served.
    bool SetStationOnline(uint8_t station, bool online);
    bool StationOnline(uint8_t station) const;

    // Bytes dropped as noise: sent at another speed than the line's.
    uint64_t NoiseBytes() const;

    // Exchanges so far, oldest first (the last one may still be Pending);
    // at most options.logLimit of them.
    std::vector<Exchange> Log() const;
    void ClearLog();
    // Waits until at least count exchanges are done; false on timeout.
    bool WaitForLog(size_t count, std::chrono::milliseconds timeout) const;

private:
    void StartFd(int fd, bool owned, bool masterSide);
    void Run();
    DataTable& TableOf(uint8_t station);  // under mu_
    DataTable* FindTable(uint8_t station);  // under mu_; null when not served

    // By station, the first served first.
    std::vector<std::pair<uint8_t, DataTable>> tables_;
    std::vector<uint8_t> offline_;  // served stations taken off the highway
    uint64_t noiseBytes_ = 0;
    bool masterSide_ = false;  // fd_ is a pty master: it shows the other end's speed
    SimulatorOptions options_;
    FaultPlan faults_;
    std::vector<Exchange> log_;
    uint64_t nextSeq_ = 1;
    mutable std::mutex mu_;
    mutable std::condition_variable logChanged_;

    int fd_ = -1;
    bool ownsFd_ = false;
    int slaveHolder_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string slavePath_;
    std::thread worker_;
};

}  // namespace plc3sim
