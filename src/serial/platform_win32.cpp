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

namespace kov {
namespace {

static_assert(sizeof(DCB) <= sizeof(PlatformLineState::raw), "a whole DCB fits the raw line state");
static_assert(sizeof(KovHandle) == sizeof(HANDLE), "handles are pointer-sized");

constexpr int kMaxPorts = 128;

// 0 marks a free slot (no open handle is 0 or INVALID_HANDLE_VALUE).
std::atomic<KovHandle> g_ports[kMaxPorts];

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
        if (slot.compare_exchange_strong(expected, handle, std::memory_order_acq_rel))
            return true;
    }
    return false;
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
    return SetCommState(H(handle), &dcb) != FALSE;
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
    return SetCommTimeouts(H(handle), &t) != FALSE;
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
    *waiting = status.cbInQue;
    return true;
}

bool PlatformRead(KovHandle handle, void *buffer, uint32_t count, uint32_t *received)
{
    DWORD got = 0;
    const BOOL ok = ReadFile(H(handle), buffer, count, &got, nullptr);
    *received = got;
    return ok != FALSE;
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

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint64_t PlatformNowMs() { return GetTickCount64(); }

uint32_t PlatformLastError() { return GetLastError(); }

} // namespace kov
