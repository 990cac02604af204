// The scripted platform layer: see fake_platform.h.
#include "support/fake_platform.h"
#include "support/fake_trace_platform.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>

namespace fake {
namespace {

// All state of the fake device and its scripted line, kept in the one instance W() returns; Reset
// replaces it wholesale.
struct World {
    std::vector<Call> calls;
    std::map<std::string, int> callCount;          // per name, including this call
    std::map<std::string, std::set<int>> failures; // name -> nth calls that fail
    std::set<std::string> alwaysFail;
    // Ordinal of a successful write mapped to the byte limit for that write.
    std::map<int, uint32_t> shortWrites;
    std::set<std::string> missing;
    std::set<std::string> notSerial;
    // Open handle mapped to its device name; Open checks it for exclusivity, and Close and IsOpen
    // look handles up here.
    std::map<KovHandle, std::string> open;
    KovHandle nextHandle = 0x100;
    kov::PlatformLineState line{};
    kov::PlatformTimeouts timeouts{};
    uint32_t inQueue = 0, outQueue = 0;
    bool breakOn = false;
    // Bytes 0..255, kSilence (-1) and pause entries (Pause(ms) = -1000 - ms), consumed from the
    // front.
    std::deque<int> input;
    // Several scripts may stack on the same write ordinal; all are appended in order.
    std::map<int, std::vector<Script>> onWrite;
    std::function<void(const std::vector<uint8_t> &)> peer;
    // Only successful writes count, so a failed Write shifts no ShortWrite or OnWrite ordinal.
    int writes = 0; // successful writes
    uint32_t byteTime = 0;
    uint32_t errorCode = 5; // what PlatformLastError reports after a failed call
    std::vector<std::vector<uint8_t>> written;
};

World &W()
{
    // Built once on first use with the initial line state, which a default World would leave
    // zeroed.
    static World world = [] {
        World w;
        w.line = InitialLineState();
        return w;
    }();
    return world;
}

// Counts the call and says whether it is scripted to fail.
bool Fails(const std::string &name)
{
    World &w = W();
    // The counter moves before any check, so calls failing through alwaysFail still count;
    // FailCall("Read", 2) fails exactly the second Read.
    const int n = ++w.callCount[name];
    if (w.alwaysFail.count(name))
        return true;
    auto it = w.failures.find(name);
    return it != w.failures.end() && it->second.count(n) != 0;
}

// The returned reference points into calls and lasts only until the next Record, which may
// reallocate the vector.
Call &Record(const std::string &name, KovHandle handle, bool ok)
{
    Call c;
    c.name = name;
    c.handle = handle;
    c.ok = ok;
    W().calls.push_back(c);
    return W().calls.back();
}

// Bytes that have arrived by now: those before the next silence or pause.
uint32_t BytesBeforeSilence()
{
    // Counts the leading bytes before the first negative entry (silence or pause): {1, 2,
    // kSilence, 3} gives 2, an empty stream 0.
    const std::deque<int> &in = W().input;
    auto marker = std::find_if(in.begin(), in.end(), [](int v) { return v < 0; });
    return static_cast<uint32_t>(marker - in.begin());
}

// Pause entries are -1000 and below, so kSilence (-1) is never taken for a pause.
bool IsPause(int v) { return v <= Pause(0); }

} // namespace

void Reset()
{
    // A fresh World has a zeroed line state, hence the next line; resetting the trace also returns
    // the clock to its start.
    W() = World();
    W().line = InitialLineState();
    ResetTrace();
}

void SetErrorCode(uint32_t code) { W().errorCode = code; }

const std::vector<Call> &Calls() { return W().calls; }

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    for (const Call &c : W().calls)
        names.push_back(c.name);
    return names;
}

std::vector<Call> CallsNamed(const std::string &name)
{
    std::vector<Call> out;
    for (const Call &c : W().calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

void FailCall(const std::string &name, int nth) { W().failures[name].insert(nth); }
void FailAlways(const std::string &name) { W().alwaysFail.insert(name); }
void ShortWrite(int nth, uint32_t written) { W().shortWrites[nth] = written; }
void SetMissing(const std::string &name) { W().missing.insert(name); }
void SetNotSerial(const std::string &name) { W().notSerial.insert(name); }

std::vector<KovHandle> OpenHandles()
{
    std::vector<KovHandle> out;
    for (const auto &h : W().open)
        out.push_back(h.first);
    return out;
}

std::string NameOf(KovHandle handle)
{
    auto it = W().open.find(handle);
    return it == W().open.end() ? std::string() : it->second;
}

kov::PlatformLineState InitialLineState()
{
    kov::PlatformLineState s;
    // Every field starts as 0xEE so unset ones stand out; then baudRate is 1200 and raw holds 1,
    // 8, 15, ...
    std::memset(&s, 0xEE, sizeof s);
    s.baudRate = 1200;
    for (size_t i = 0; i < sizeof s.raw; ++i)
        s.raw[i] = static_cast<uint8_t>(i * 7 + 1);
    return s;
}

kov::PlatformLineState &LineState() { return W().line; }
kov::PlatformTimeouts &Timeouts() { return W().timeouts; }
uint32_t InputQueueSize() { return W().inQueue; }
uint32_t OutputQueueSize() { return W().outQueue; }
bool BreakOn() { return W().breakOn; }

void Arrive(const Script &input)
{
    for (int v : input)
        W().input.push_back(v < 0 ? v : (v & 0xFF));
}

void ArriveBytes(const std::vector<uint8_t> &bytes)
{
    for (uint8_t b : bytes)
        W().input.push_back(b);
}

void OnWrite(int nth, const Script &input) { W().onWrite[nth].push_back(input); }

void SetPeer(std::function<void(const std::vector<uint8_t> &)> peer) { W().peer = std::move(peer); }

// The copy includes markers, showing exactly what reads have left.
Script Pending() { return Script(W().input.begin(), W().input.end()); }

std::vector<uint8_t> Written()
{
    std::vector<uint8_t> all;
    for (const auto &w : W().written)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

std::vector<std::vector<uint8_t>> Writes() { return W().written; }

// The trace clock runs in microseconds; Now divides down to ms and Advance multiplies back.
uint64_t Now() { return Clock() / 1000u; }
void Advance(uint32_t ms) { AdvanceClock(uint64_t{ms} * 1000u); }
void SetByteTime(uint32_t ms) { W().byteTime = ms; }

std::vector<uint32_t> Sleeps()
{
    std::vector<uint32_t> out;
    for (const Call &c : W().calls)
        if (c.name == "Sleep")
            out.push_back(c.a);
    return out;
}

} // namespace fake

namespace kov {

using fake::Fails;
using fake::Record;
using fake::W;

bool PlatformOpen(const char *name, KovHandle *outHandle)
{
    // A null name is treated as the empty name.
    const std::string n = name ? name : "";
    bool ok = !Fails("Open") && !W().missing.count(n);
    // "NUL" may be held any number of times; any other name already open makes this open fail,
    // though it is still recorded and counted.
    if (ok && n != "NUL")
        for (const auto &h : W().open)
            if (h.second == n)
                ok = false;
    // Failed opens are recorded too, with handle 0 and the name, and hand out no handle.
    fake::Call &c = Record("Open", 0, ok);
    c.text = n;
    if (!ok)
        return false;
    // Handles are never reused, since nextHandle only grows until Reset.
    const KovHandle h = W().nextHandle++;
    W().open[h] = n;
    *outHandle = h;
    return true;
}

bool PlatformClose(KovHandle handle)
{
    const bool ok = !Fails("Close") && W().open.count(handle) != 0;
    Record("Close", handle, ok);
    if (ok)
        W().open.erase(handle);
    return ok;
}

// A query, not a call on the device: not recorded.
bool PlatformIsOpen(KovHandle handle) { return W().open.count(handle) != 0; }

bool PlatformGetLineState(KovHandle handle, PlatformLineState *state)
{
    const bool ok = !Fails("GetLineState") && !W().notSerial.count(fake::NameOf(handle));
    fake::Call &c = Record("GetLineState", handle, ok);
    if (!ok)
        return false;
    *state = W().line;
    c.line = W().line;
    return true;
}

bool PlatformSetLineState(KovHandle handle, const PlatformLineState *state)
{
    const bool ok = !Fails("SetLineState");
    fake::Call &c = Record("SetLineState", handle, ok);
    // The passed record is kept even when the call fails, so tests see what was attempted; the
    // device changes only on success.
    c.line = *state;
    if (ok)
        W().line = *state;
    return ok;
}

bool PlatformGetTimeouts(KovHandle handle, PlatformTimeouts *timeouts)
{
    const bool ok = !Fails("GetTimeouts");
    fake::Call &c = Record("GetTimeouts", handle, ok);
    if (!ok)
        return false;
    *timeouts = W().timeouts;
    c.timeouts = W().timeouts;
    return true;
}

bool PlatformSetTimeouts(KovHandle handle, const PlatformTimeouts *timeouts)
{
    const bool ok = !Fails("SetTimeouts");
    fake::Call &c = Record("SetTimeouts", handle, ok);
    c.timeouts = *timeouts;
    if (ok)
        W().timeouts = *timeouts;
    return ok;
}

bool PlatformSetQueueSizes(KovHandle handle, uint32_t inputSize, uint32_t outputSize)
{
    const bool ok = !Fails("SetQueueSizes");
    fake::Call &c = Record("SetQueueSizes", handle, ok);
    c.a = inputSize;
    c.b = outputSize;
    if (ok) {
        W().inQueue = inputSize;
        W().outQueue = outputSize;
    }
    return ok;
}

bool PlatformInputCount(KovHandle handle, uint32_t *waiting)
{
    const bool ok = !Fails("InputCount");
    fake::Call &c = Record("InputCount", handle, ok);
    if (!ok)
        return false;
    // Bytes behind a marker are not reported until a read consumes that marker.
    c.a = fake::BytesBeforeSilence();
    *waiting = c.a;
    return true;
}

bool PlatformRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *received)
{
    const bool ok = !Fails("Read");
    fake::Call &c = Record("Read", handle, ok);
    c.a = count;
    if (!ok)
        return false;
    std::deque<int> &in = W().input;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    // The read's total timeout counts from its start, as on Windows.
    const uint32_t timeout = W().timeouts.readTotalConstant != 0 ? W().timeouts.readTotalConstant : 1000;
    uint32_t spent = 0;
    uint32_t n = 0;
    // The read stops at a full buffer, an empty stream or a silence, and crosses pause entries
    // while its budget lasts.
    while (n < count && !in.empty() && in.front() != fake::kSilence) {
        if (fake::IsPause(in.front())) {
            // Pause(0) minus the entry gives back the milliseconds: Pause(300) = -1300 yields 300.
            const uint32_t pause = static_cast<uint32_t>(fake::Pause(0) - in.front());
            // Timeout 1000, 800 ms spent, Pause(300): 1100 >= 1000, so the entry becomes
            // Pause(100) and the 200 ms are charged below.
            if (spent + pause >= timeout) {
                // The read times out within the pause; the rest of it stays.
                in.front() = fake::Pause(static_cast<int>(pause - (timeout - spent)));
                break;
            }
            spent += pause;
            fake::AdvanceClock(uint64_t{pause} * 1000u);
            in.pop_front();
            continue;
        }
        out[n++] = static_cast<uint8_t>(in.front());
        in.pop_front();
        // Each delivered byte costs byteTime on the clock and against the timeout.
        spent += W().byteTime;
        fake::AdvanceClock(uint64_t{W().byteTime} * 1000u);
    }
    // A short read waited out its timeout: a silence it met is over. An
    // endless silence costs the timeout as well.
    if (n < count) {
        // Charges what remains of the timeout, never a negative amount; a read that filled its
        // buffer costs only its byte times and leaves the next marker in place.
        fake::AdvanceClock(uint64_t{spent < timeout ? timeout - spent : 0} * 1000u);
        // One short read consumes at most one silence; a second marker waits for the next read.
        if (!in.empty() && in.front() == fake::kSilence)
            in.pop_front();
    }
    c.b = n;
    c.bytes.assign(out, out + n);
    *received = n;
    return true;
}

bool PlatformWrite(KovHandle handle, const void *buffer, uint32_t count, uint32_t *written)
{
    const bool ok = !Fails("Write");
    fake::Call &c = Record("Write", handle, ok);
    c.a = count;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    // A failed write records the attempted bytes in the call only: nothing in written, no write
    // count, no script, no peer.
    if (!ok) {
        c.bytes.assign(in, in + count);
        return false;
    }
    const int nth = ++W().writes;
    uint32_t n = count;
    auto shortIt = W().shortWrites.find(nth);
    // A short write still succeeds and reports fewer bytes; only those reach written and the peer.
    if (shortIt != W().shortWrites.end())
        n = std::min(count, shortIt->second);
    std::vector<uint8_t> bytes(in, in + n);
    c.b = n;
    c.bytes = bytes;
    W().written.push_back(bytes);
    *written = n;
    // Scripted input lands after the bytes are recorded and before the peer runs, so it precedes
    // anything the peer adds.
    auto scripted = W().onWrite.find(nth);
    if (scripted != W().onWrite.end())
        for (const fake::Script &s : scripted->second)
            fake::Arrive(s);
    if (W().peer) {
        // Calling a copy keeps the callable alive if it calls SetPeer while running.
        auto peer = W().peer; // the peer may replace itself
        peer(bytes);
    }
    return true;
}

bool PlatformSetBreak(KovHandle handle, bool on)
{
    const bool ok = !Fails("SetBreak");
    fake::Call &c = Record("SetBreak", handle, ok);
    c.a = on ? 1 : 0;
    if (ok)
        W().breakOn = on;
    return ok;
}

void PlatformSleep(uint32_t milliseconds)
{
    fake::Call &c = Record("Sleep", 0, true);
    c.a = milliseconds;
    // Sleep never fails and only moves the virtual clock.
    fake::AdvanceClock(uint64_t{milliseconds} * 1000u);
}

// The serial module's clock is the trace's, in milliseconds; a query, not a
// call on the device: not recorded.
uint64_t PlatformNowMs() { return fake::Clock() / 1000u; }

// Returns the set code whichever call failed last, or when none did.
uint32_t PlatformLastError() { return W().errorCode; }

} // namespace kov
