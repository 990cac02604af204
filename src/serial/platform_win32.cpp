// The serial platform layer on Windows: the communications API itself.
//
// The handles this layer opened are kept in a fixed table, so that a value
// it did not open (a host's record that was never zeroed) is never passed to
// CloseHandle or to any other call: it may be a handle of the host's own.
// Slots are claimed and freed with atomic operations, so channels opened and
// closed on different threads never share one.
#include "serial/platform.h"

#include <windows.h>

#include <atomic>

#include <string.h>

// Windows 10 1803 and later; older systems refuse the flag and the pause
// falls back to raising the timer resolution around a plain Sleep.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kov {
namespace {

static_assert(sizeof(DCB) <= sizeof(PlatformLineState::raw), "a whole DCB fits the raw line state");
static_assert(sizeof(KovHandle) == sizeof(HANDLE), "handles are pointer-sized");

constexpr int kMaxPorts = 128;

// 0 marks a free slot (no open handle is 0 or INVALID_HANDLE_VALUE).
std::atomic<KovHandle> g_ports[kMaxPorts];

// Per port, beside its slot: the bytes a hinted read took in beyond what was
// asked, and the hint itself. Only the thread that holds the port's channel
// touches them, between its claim and its release of the slot.
constexpr uint32_t kReadBuffer = 512;
struct ReadState {
    uint32_t readConstant;   // the read timeout the module set, ms
    uint32_t readMultiplier;
    uint32_t baud;
    uint32_t expect;         // bytes hinted to come, not read yet
    int64_t expectUntilMs;   // the hint is waited for no longer than this
    uint32_t head, tail;     // buffered bytes: buffer[head, tail)
    uint8_t buffer[kReadBuffer];
};
ReadState g_reads[kMaxPorts];

std::atomic<KovHandle> *FindSlot(KovHandle handle)
{
    if (handle == 0)
        return nullptr;
    for (std::atomic<KovHandle> &slot : g_ports)
        if (slot.load(std::memory_order_acquire) == handle)
            return &slot;
    return nullptr;
}

bool ClaimSlot(KovHandle handle)
{
    for (std::atomic<KovHandle> &slot : g_ports) {
        KovHandle expected = 0;
        if (slot.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
            ReadState &r = g_reads[&slot - g_ports];
            r.readConstant = r.readMultiplier = r.baud = r.expect = 0;
            r.expectUntilMs = 0;
            r.head = r.tail = 0;
            return true;
        }
    }
    return false;
}

ReadState *ReadStateOf(KovHandle handle)
{
    std::atomic<KovHandle> *slot = FindSlot(handle);
    return slot != nullptr ? &g_reads[slot - g_ports] : nullptr;
}

// A handle this layer holds, or INVALID_HANDLE_VALUE, which every call refuses.
HANDLE H(KovHandle handle)
{
    return FindSlot(handle) != nullptr ? reinterpret_cast<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

// COM ports above 9 open only as \\.\COMn; the host passes the plain name.
// The device namespace works for COM1..COM9 as well, so every COMn takes it.
bool IsComName(const char *name)
{
    if (!((name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
          (name[2] == 'M' || name[2] == 'm')))
        return false;
    if (name[3] < '1' || name[3] > '9')
        return false;
    for (const char *p = name + 4; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

int64_t Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t NowMs()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return Ticks() * 1000 / frequency.QuadPart;
}

uint32_t TakeBuffered(ReadState &r, uint8_t *out, uint32_t count)
{
    uint32_t n = r.tail - r.head;
    if (n > count)
        n = count;
    memcpy(out, r.buffer + r.head, n);
    r.head += n;
    if (r.head == r.tail)
        r.head = r.tail = 0;
    return n;
}

// One ReadFile with its own total timeout (ms), the module's timeouts put
// back after it.
// All three read timeouts 0 would mean no timeout at all: at least 1 ms.
bool ReadWithin(HANDLE h, uint32_t ms, uint8_t *out, uint32_t count, DWORD *got)
{
    COMMTIMEOUTS t;
    if (!GetCommTimeouts(h, &t))
        return false;
    COMMTIMEOUTS once = t;
    once.ReadIntervalTimeout = 0;
    once.ReadTotalTimeoutMultiplier = 0;
    once.ReadTotalTimeoutConstant = ms != 0 ? ms : 1;
    if (!SetCommTimeouts(h, &once))
        return false;
    const BOOL ok = ReadFile(h, out, count, got, nullptr);
    return SetCommTimeouts(h, &t) && ok;
}

// A high-resolution timer of its own for each pause: no handle outlives the
// call and channels on different threads share nothing. It fires at the due
// time whatever period the system timer runs at.
bool WaitHighResolution(uint32_t milliseconds)
{
    const HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr)
        return false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000; // relative, in 100 ns
    const bool ok = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                    WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(timer);
    return ok;
}

using TimePeriodFunction = UINT(WINAPI *)(UINT);

// Before Windows 10 1803: a 1 ms system timer period for the length of the
// Sleep only, so the host's setting is what it was once the call returns.
// winmm is found at run time so that the DLL imports nothing beyond the
// kernel on systems that never come here.
void SleepWithFinePeriod(uint32_t milliseconds)
{
    const HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto begin =
        winmm ? reinterpret_cast<TimePeriodFunction>(reinterpret_cast<void *>(GetProcAddress(winmm, "timeBeginPeriod"))) : nullptr;
    const auto end = winmm ? reinterpret_cast<TimePeriodFunction>(reinterpret_cast<void *>(GetProcAddress(winmm, "timeEndPeriod"))) : nullptr;
    const bool raised = begin != nullptr && end != nullptr && begin(1) == 0;
    Sleep(milliseconds);
    if (raised)
        end(1);
    if (winmm != nullptr)
        FreeLibrary(winmm);
}

} // namespace

bool PlatformOpen(const char *name, KovHandle *outHandle)
{
    if (name == nullptr)
        return false;
    // A port name is at most 11 characters; its device form adds 4.
    char device[32];
    const size_t length = strlen(name);
    if (IsComName(name) && length + 5 <= sizeof device) {
        memcpy(device, "\\\\.\\", 4);
        memcpy(device + 4, name, length + 1);
        name = device;
    }
    // Share mode 0: a port another handle holds does not open.
    const HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const KovHandle handle = reinterpret_cast<KovHandle>(h);
    if (!ClaimSlot(handle)) {
        CloseHandle(h);
        return false;
    }
    *outHandle = handle;
    return true;
}

bool PlatformIsOpen(KovHandle handle) { return FindSlot(handle) != nullptr; }

bool PlatformClose(KovHandle handle)
{
    std::atomic<KovHandle> *slot = FindSlot(handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // A handle that fails to close stays held, so a later close can try again.
    if (!CloseHandle(reinterpret_cast<HANDLE>(handle)))
        return false;
    slot->store(0, std::memory_order_release);
    return true;
}

bool PlatformGetLineState(KovHandle handle, PlatformLineState *state)
{
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(H(handle), &dcb))
        return false;
    memset(state, 0, sizeof *state);
    memcpy(state->raw, &dcb, sizeof dcb);
    state->baudRate = dcb.BaudRate;
    state->fBinary = static_cast<uint8_t>(dcb.fBinary);
    state->fParity = static_cast<uint8_t>(dcb.fParity);
    state->fOutxCtsFlow = static_cast<uint8_t>(dcb.fOutxCtsFlow);
    state->fOutxDsrFlow = static_cast<uint8_t>(dcb.fOutxDsrFlow);
    state->dtrControl = static_cast<uint8_t>(dcb.fDtrControl);
    state->fDsrSensitivity = static_cast<uint8_t>(dcb.fDsrSensitivity);
    state->fOutX = static_cast<uint8_t>(dcb.fOutX);
    state->fInX = static_cast<uint8_t>(dcb.fInX);
    state->fErrorChar = static_cast<uint8_t>(dcb.fErrorChar);
    state->fNull = static_cast<uint8_t>(dcb.fNull);
    state->rtsControl = static_cast<uint8_t>(dcb.fRtsControl);
    state->fAbortOnError = static_cast<uint8_t>(dcb.fAbortOnError);
    state->byteSize = dcb.ByteSize;
    state->parity = dcb.Parity;
    state->stopBits = dcb.StopBits;
    state->errorChar = static_cast<uint8_t>(dcb.ErrorChar);
    return true;
}

bool PlatformSetLineState(KovHandle handle, const PlatformLineState *state)
{
    // The DCB GetCommState returned, so every field not named here
    // (XonLim, XoffLim, XonChar, fTXContinueOnXoff, ...) keeps its value.
    DCB dcb;
    memcpy(&dcb, state->raw, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = state->baudRate;
    dcb.fBinary = state->fBinary;
    dcb.fParity = state->fParity;
    dcb.fOutxCtsFlow = state->fOutxCtsFlow;
    dcb.fOutxDsrFlow = state->fOutxDsrFlow;
    dcb.fDtrControl = state->dtrControl;
    dcb.fDsrSensitivity = state->fDsrSensitivity;
    dcb.fOutX = state->fOutX;
    dcb.fInX = state->fInX;
    dcb.fErrorChar = state->fErrorChar;
    dcb.fNull = state->fNull;
    dcb.fRtsControl = state->rtsControl;
    dcb.fAbortOnError = state->fAbortOnError;
    dcb.ByteSize = state->byteSize;
    dcb.Parity = state->parity;
    dcb.StopBits = state->stopBits;
    dcb.ErrorChar = static_cast<char>(state->errorChar);
    if (!SetCommState(H(handle), &dcb))
        return false;
    ReadStateOf(handle)->baud = state->baudRate;
    return true;
}

bool PlatformGetTimeouts(KovHandle handle, PlatformTimeouts *timeouts)
{
    COMMTIMEOUTS t;
    if (!GetCommTimeouts(H(handle), &t))
        return false;
    timeouts->readInterval = t.ReadIntervalTimeout;
    timeouts->readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts->readTotalConstant = t.ReadTotalTimeoutConstant;
    timeouts->writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts->writeTotalConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool PlatformSetTimeouts(KovHandle handle, const PlatformTimeouts *timeouts)
{
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = timeouts->readInterval;
    t.ReadTotalTimeoutMultiplier = timeouts->readTotalMultiplier;
    t.ReadTotalTimeoutConstant = timeouts->readTotalConstant;
    t.WriteTotalTimeoutMultiplier = timeouts->writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = timeouts->writeTotalConstant;
    if (!SetCommTimeouts(H(handle), &t))
        return false;
    ReadState *r = ReadStateOf(handle);
    r->readConstant = timeouts->readTotalConstant;
    r->readMultiplier = timeouts->readTotalMultiplier;
    return true;
}

bool PlatformSetQueueSizes(KovHandle handle, uint32_t inputSize, uint32_t outputSize)
{
    return SetupComm(H(handle), inputSize, outputSize) != FALSE;
}

bool PlatformInputCount(KovHandle handle, uint32_t *waiting)
{
    DWORD errors = 0;
    COMSTAT status;
    memset(&status, 0, sizeof status);
    if (!ClearCommError(H(handle), &errors, &status))
        return false;
    const ReadState *r = ReadStateOf(handle);
    *waiting = status.cbInQue + (r->tail - r->head);
    return true;
}

// Reads are served from the port's buffer first. With a hint of more bytes
// than the read needs, one ReadFile asks for all of them, bounded by the
// read's own timeout and the hint's time; what it brings beyond the read stays
// buffered. A hint that does not come true in time is dropped and the read
// waits out the rest of its own timeout for its own bytes.
bool PlatformRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *received)
{
    ReadState *r = ReadStateOf(handle);
    if (r == nullptr)
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    uint32_t total = TakeBuffered(*r, bytes, count);
    *received = total;
    if (total == count && count != 0)
        return true;
    const uint32_t need = count - total;
    const int64_t start = NowMs();
    const bool bounded = r->readConstant != 0 || r->readMultiplier != 0;
    const int64_t own = static_cast<int64_t>(r->readConstant) + static_cast<int64_t>(r->readMultiplier) * count;
    if (r->expect > need && start < r->expectUntilMs) {
        int64_t ms = r->expectUntilMs - start;
        if (bounded && own < ms)
            ms = own;
        const uint32_t want = r->expect < kReadBuffer ? r->expect : kReadBuffer;
        DWORD got = 0;
        if (!ReadWithin(h, static_cast<uint32_t>(ms), r->buffer, want, &got))
            return false;
        r->head = 0;
        r->tail = got;
        r->expect = r->expect > got ? r->expect - got : 0;
        total += TakeBuffered(*r, bytes + total, need);
        *received = total;
        if (total == count)
            return true;
        r->expect = 0;
        const int64_t left = own - (NowMs() - start);
        if (bounded && left <= 0)
            return true;
        DWORD more = 0;
        const bool ok = bounded ? ReadWithin(h, static_cast<uint32_t>(left), bytes + total, count - total, &more)
                                : ReadFile(h, bytes + total, count - total, &more, nullptr) != FALSE;
        *received = total + more;
        return ok;
    }
    DWORD got = 0;
    const BOOL ok = ReadFile(h, bytes + total, need, &got, nullptr);
    *received = total + got;
    return ok != FALSE;
}

void PlatformExpect(KovHandle handle, uint32_t count)
{
    ReadState *r = ReadStateOf(handle);
    if (r == nullptr)
        return;
    const uint32_t buffered = r->tail - r->head;
    r->expect = count > buffered ? count - buffered : 0;
    r->expectUntilMs = NowMs() + PlatformExpectAllowanceMs(r->expect, r->baud);
}

bool PlatformWrite(KovHandle handle, const void *buffer, uint32_t count, uint32_t *written)
{
    DWORD put = 0;
    const BOOL ok = WriteFile(H(handle), buffer, count, &put, nullptr);
    *written = put;
    return ok != FALSE;
}

bool PlatformSetBreak(KovHandle handle, bool on)
{
    return (on ? SetCommBreak(H(handle)) : ClearCommBreak(H(handle))) != FALSE;
}

void PlatformSleep(uint32_t milliseconds)
{
    if (milliseconds == 0) {
        Sleep(0);
        return;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const int64_t start = Ticks();
    const int64_t length = static_cast<int64_t>(milliseconds) * frequency.QuadPart / 1000;
    if (!WaitHighResolution(milliseconds))
        SleepWithFinePeriod(milliseconds);
    // Never shorter than asked, whatever the timer rounded to: the rest (a
    // fraction of a tick at most) is waited out on the performance counter.
    while (Ticks() - start < length)
        SwitchToThread();
}

uint64_t PlatformNowMs() { return GetTickCount64(); }

uint32_t PlatformLastError() { return GetLastError(); }

} // namespace kov
