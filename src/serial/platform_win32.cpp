// The serial platform layer on Windows: the communications API itself.
#include "serial/platform.h"

#include <windows.h>

#include <string.h>

namespace kov {
namespace {

static_assert(sizeof(DCB) <= sizeof(PlatformLineState::raw), "a whole DCB fits the raw line state");
static_assert(sizeof(KovHandle) == sizeof(HANDLE), "handles are pointer-sized");

HANDLE H(KovHandle handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

bool PlatformOpen(const char *name, KovHandle *outHandle)
{
    // Share mode 0: a port another handle holds does not open.
    const HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    *outHandle = reinterpret_cast<KovHandle>(h);
    return true;
}

bool PlatformClose(KovHandle handle) { return CloseHandle(H(handle)) != FALSE; }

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

uint32_t PlatformLastError() { return GetLastError(); }

} // namespace kov
