// The simulator's stations, tables, faults and log; the exchanges on the
// line are in exchange_loop.cpp.
#include "plc3sim/simulator.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "plc3sim/line.h"

namespace plc3sim {

// Registers the constructor's table under options_.station as the first entry of tables_. Word,
// SetWord, Real, SetReal, Bit and SetBit below always act on tables_.front(), so they reach this
// station and never one added later.
Simulator::Simulator(DataTable table, SimulatorOptions options) : options_(std::move(options)) {
    tables_.emplace_back(options_.station, std::move(table));
}

// Stations can only be added before StartPty or StartFd, because the running check throws
// logic_error first. A station number that is already served throws invalid_argument, so each
// number maps to exactly one table.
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

// Scans tables_ in order and takes no lock itself. AddStation and SetStationOnline hold mu_ while
// they call it.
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

// Any existing entry for the station is erased before it is re-added, so offline_ holds each
// station at most once. For example, taking station 3 offline twice leaves a single 3, and one
// later call with online true clears it. Returns false, and changes nothing, for a station that is
// not served.
bool Simulator::SetStationOnline(uint8_t station, bool online) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!FindTable(station)) return false;
    offline_.erase(std::remove(offline_.begin(), offline_.end(), station), offline_.end());
    if (!online) offline_.push_back(station);
    return true;
}

// A station counts as online unless it is listed in offline_, so a station that is not served also
// reports true.
bool Simulator::StationOnline(uint8_t station) const {
    std::lock_guard<std::mutex> lock(mu_);
    return std::find(offline_.begin(), offline_.end(), station) == offline_.end();
}

uint64_t Simulator::NoiseBytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return noiseBytes_;
}

Simulator::~Simulator() { Stop(); }

// The slave-side holder descriptor stays open until Stop. The simulator runs on the master side,
// and the returned slave path is what a client opens.
std::string Simulator::StartPty() {
    if (Running()) throw std::logic_error("simulator already running");
    PtyPair p = OpenPty();
    slavePath_ = p.slavePath;
    slaveHolder_ = p.slaveHolder;
    StartFd(p.master, true, true);
    return slavePath_;
}

void Simulator::StartFd(int fd, bool owned) { StartFd(fd, owned, false); }

// The stop pipe is created first, so a pipe2 failure throws before fd_ is stored. The worker
// thread is started last, after every field Run reads has been set.
void Simulator::StartFd(int fd, bool owned, bool masterSide) {
    if (Running()) throw std::logic_error("simulator already running");
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;
    ownsFd_ = owned;
    masterSide_ = masterSide;
    worker_ = std::thread([this] { Run(); });
}

// One byte on the stop pipe tells the worker to finish, and the write is retried when it is
// interrupted by EINTR. Each descriptor is reset to -1 after it is closed, so a second Stop, such
// as the one in the destructor, closes nothing twice. fd_ is closed only when the caller passed
// ownership.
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

// The text is parsed into a fault and a repeat count, and any error that ParseFaultSpec throws
// propagates unchanged.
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

// Counts only the log entries whose Done() is true, not every entry. For example, with count 3 and
// four entries of which two are done, it keeps waiting. It returns false if the timeout passes
// first.
bool Simulator::WaitForLog(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return logChanged_.wait_for(lock, timeout, [&] {
        size_t done = 0;
        for (const auto& e : log_) done += e.Done();
        return done >= count;
    });
}

}  // namespace plc3sim
