// The serial side: a pseudo-terminal pair or a real serial device.
#pragma once

#include <string>

namespace plc3sim {

struct PtyPair {
    int master = -1;       // non-blocking; the simulator serves it
    int slaveHolder = -1;  // kept open so the master sees no hangup between clients
    std::string slavePath;
};

// Opens a pty pair with the slave in raw mode. Throws std::system_error.
PtyPair OpenPty();

struct SerialSettings {
    unsigned baud = 9600;
    unsigned dataBits = 8;     // 5 to 8
    char parity = 'N';         // N, E, O, M (mark), S (space)
    unsigned stopBits = 1;     // 1 or 2
};

// "19200,8,E,1": baud, data bits, parity (N E O M S), stop bits; the last
// three may be left off (8, N, 1). Throws std::invalid_argument.
SerialSettings ParseLineSpec(const std::string& text);
std::string LineSpecText(const SerialSettings& settings);
// Bits one character takes: start bit, data bits, parity bit, stop bits.
unsigned BitsPerByte(const SerialSettings& settings);

// Opens and configures a serial device (raw, non-blocking, no modem control).
// Throws std::system_error or std::invalid_argument.
int OpenSerialDevice(const std::string& path, const SerialSettings& settings);

// The speed an open terminal is set to, in baud; 0 when unknown.
unsigned TerminalBaud(int fd);

// Sets raw mode with the given line settings on an open terminal.
void ConfigureTerminal(int fd, const SerialSettings& settings);

}  // namespace plc3sim
