// Commands that give a channel its serial port and take it away again:
// 1 OpenChannel, 2 PurgeInput, 11/12 CloseChannel/ClosePort, 13 ReopenPort,
// 15 ReconfigurePort. Each returns 0 or 2.
#include <string.h>

#include "channel/channel.h"
#include "entry/handlers.h"
#include "entry/host_log.h"
#include "serial/serial.h"
#include "trace/trace.h"

namespace kov {
namespace {

// Every port the channel commands open has DTR and RTS off.
constexpr uint16_t kChannelLineFlags = 8;

// Copies a host's 12-byte name field; a name that fills all 12 bytes
// without a NUL is cut to 11 characters rather than read past its end.
void CopyPortName(char *to, const char *from)
{
    const size_t size = sizeof(PortSettings::name);
    size_t n = 0;
    while (n < size - 1 && from[n] != '\0') {
        to[n] = from[n];
        ++n;
    }
    memset(to + n, 0, size - n);
}

// The port the channel holds must go before it is opened again, so no
// handle leaks and the device is not left locked against its own reopen.
// A value the driver does not hold (a host that did not zero its record)
// means no port: it may be any handle of the host's, so it is never closed.
bool ReleaseHeldPort(ChannelBlock *channel)
{
    if (channel->port == 0)
        return true;
    if (!SerialHolds(channel->port)) {
        channel->port = 0;
        return true;
    }
    if (SerialClose(channel->port) != kSerialOk)
        return false;
    channel->port = 0;
    return true;
}

int32_t CloseHeldPort(DriverRequest *request)
{
    ChannelBlock *channel = request->channel;
    if (channel == nullptr)
        return KOV_FAILED;
    const bool closed = ReleaseHeldPort(channel);
    TraceClose(channel, request->command, closed);
    return closed ? KOV_OK : KOV_FAILED;
}

// The status of the open that did not succeed when no port could be released first.
constexpr int32_t kHeldPortStuck = -1;

// OpenPortFromSettings, also saying why an open failed (for the trace).
KovHandle OpenPort(const PortSettings *settings, int32_t *status, uint32_t *osError)
{
    PortSettings local;
    memcpy(&local, settings, sizeof local);
    local.name[sizeof local.name - 1] = '\0';
    KovHandle handle = 0;
    *status = SerialOpenDetailed(local.name, &local.line, local.lineFlags, &handle, osError);
    return *status == kSerialOk ? handle : 0;
}

// The read timeout a port has after an open: a fresh open gives the default.
uint32_t TimeoutAfter(uint32_t hundredths) { return hundredths != 0 ? hundredths : kDefaultReadTimeout; }

} // namespace

KovHandle OpenPortFromSettings(const PortSettings *settings)
{
    int32_t status = 0;
    uint32_t osError = 0;
    return OpenPort(settings, &status, &osError);
}

int32_t OpenChannel(DriverRequest *request)
{
    ChannelBlock *channel = request->channel;
    const OpenParams *params = static_cast<const OpenParams *>(request->params);
    if (channel == nullptr || params == nullptr)
        return KOV_FAILED;

    channel->active = params->enable;
    if (params->enable == 0)
        return KOV_OK;

    PortSettings settings;
    CopyPortName(settings.name, params->portName);
    settings.line = params->line;
    settings.lineFlags = kChannelLineFlags;

    LoadStationFile(channel, request->channelNumber);

    int32_t status = kHeldPortStuck;
    uint32_t osError = 0;
    const KovHandle handle = ReleaseHeldPort(channel) ? OpenPort(&settings, &status, &osError) : 0;
    TraceOpen(channel, KOV_CMD_OPEN_CHANNEL, &settings, TimeoutAfter(params->timeout), status, osError);
    if (handle == 0) {
        HostLog("KOV%s : Fail to open %s", kDriverName, settings.name);
        return KOV_FAILED;
    }
    channel->port = handle;
    SerialSetReadTimeout(handle, params->timeout);
    channel->timeout = params->timeout;
    channel->settings = settings;
    channel->tns = 0;
    return KOV_OK;
}

int32_t PurgeInput(DriverRequest *request)
{
    ChannelBlock *channel = request->channel;
    if (channel != nullptr && channel->port != 0)
        SerialPurge(channel->port);
    return KOV_OK;
}

int32_t CloseChannel(DriverRequest *request) { return CloseHeldPort(request); }

int32_t ClosePort(DriverRequest *request) { return CloseHeldPort(request); }

int32_t ReopenPort(DriverRequest *request)
{
    ChannelBlock *channel = request->channel;
    if (channel == nullptr)
        return KOV_FAILED;
    int32_t status = kHeldPortStuck;
    uint32_t osError = 0;
    const KovHandle handle = ReleaseHeldPort(channel) ? OpenPort(&channel->settings, &status, &osError) : 0;
    TraceOpen(channel, KOV_CMD_REOPEN_PORT, &channel->settings, kDefaultReadTimeout, status, osError);
    if (handle == 0)
        return KOV_FAILED;
    channel->active = 1;
    channel->port = handle;
    return KOV_OK;
}

int32_t ReconfigurePort(DriverRequest *request)
{
    ChannelBlock *channel = request->channel;
    const PortParams *params = static_cast<const PortParams *>(request->params);
    if (channel == nullptr || params == nullptr)
        return KOV_FAILED;

    if (params->timeout != 0)
        channel->timeout = params->timeout;
    // Whatever the name, a held port is closed before the new open; one that
    // will not close stays in the channel and the command fails.
    const bool released = ReleaseHeldPort(channel);
    CopyPortName(channel->settings.name, params->portName);
    if (params->line.baud != 0)
        channel->settings.line = params->line;
    int32_t status = kHeldPortStuck;
    uint32_t osError = 0;
    const KovHandle handle = released ? OpenPort(&channel->settings, &status, &osError) : 0;
    TraceOpen(channel, KOV_CMD_RECONFIGURE, &channel->settings, TimeoutAfter(channel->timeout), status, osError);
    if (handle == 0)
        return KOV_FAILED;
    channel->port = handle;
    channel->active = 1;
    SerialSetReadTimeout(handle, channel->timeout);
    return KOV_OK;
}

} // namespace kov
