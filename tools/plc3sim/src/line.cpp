/*
 * Sets up serial lines. A 'BAUD[,DATA,PARITY,STOP]' text is parsed into SerialSettings, printed
 * back, and applied to a terminal descriptor through termios in raw mode. OpenSerialDevice opens a
 * device non-blocking and configures it, closing it again if configuration throws. OpenPty makes a
 * pseudo-terminal pair with a non-blocking master and a slave held open in raw mode. Failing
 * system calls throw std::system_error carrying errno, and bad settings throw
 * std::invalid_argument.
 */
#include "plc3sim/line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace plc3sim {
namespace {

// errno is read at the throw, so a caller that calls anything else first (such as close) must
// restore errno before Fail.
[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Only the listed rates map to a termios constant; any other number throws.
speed_t SpeedOf(unsigned baud) {
    switch (baud) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
    }
    throw std::invalid_argument("unsupported baud rate " + std::to_string(baud));
}

}  // namespace

// Reverse of SpeedOf for the output speed, with more constants; returns 0 when the descriptor is
// not a terminal or the speed is not listed.
unsigned TerminalBaud(int fd) {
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

SerialSettings ParseLineSpec(const std::string& text) {
    SerialSettings s;
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at each comma and keeps empty fields: '19200,,E' gives three parts with an empty
    // middle one, which number() then refuses.
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::string why = "line '" + text + "': expected BAUD[,DATA,PARITY,STOP], e.g. 19200,8,E,1";
    if (parts.size() > 4) throw std::invalid_argument(why);
    auto number = [&](const std::string& t) {
        // Only digits are allowed, so no sign or spaces, and at most 7 of them keeps stoul far
        // inside unsigned range.
        if (t.empty() || t.size() > 7 || t.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument(why);
        return unsigned(std::stoul(t));
    };
    s.baud = number(parts[0]);
    // The result is discarded; the call is made only for its throw.
    SpeedOf(s.baud);  // refuses a speed a terminal cannot be set to
    // Omitted fields keep the SerialSettings defaults, which are still range-checked below.
    if (parts.size() > 1) s.dataBits = number(parts[1]);
    if (s.dataBits < 5 || s.dataBits > 8) throw std::invalid_argument(why + " (data bits 5 to 8)");
    if (parts.size() > 2) {
        if (parts[2].size() != 1) throw std::invalid_argument(why);
        // Parity is uppercased, so 'e' is taken as 'E'.
        s.parity = char(std::toupper(static_cast<unsigned char>(parts[2][0])));
        if (std::string("NEOMS").find(s.parity) == std::string::npos)
            throw std::invalid_argument(why + " (parity N, E, O, M or S)");
    }
    if (parts.size() > 3) s.stopBits = number(parts[3]);
    if (s.stopBits != 1 && s.stopBits != 2) throw std::invalid_argument(why + " (stop bits 1 or 2)");
    return s;
}

std::string LineSpecText(const SerialSettings& s) {
    // Always prints all four fields, so ParseLineSpec reads the text back to the same settings.
    return std::to_string(s.baud) + "," + std::to_string(s.dataBits) + "," + s.parity + "," + std::to_string(s.stopBits);
}

// One start bit, the data bits, a parity bit unless parity is N, and the stop bits: 19200,8,E,1
// gives 1+8+1+1 = 11.
unsigned BitsPerByte(const SerialSettings& s) { return 1 + s.dataBits + (s.parity == 'N' ? 0 : 1) + s.stopBits; }

void ConfigureTerminal(int fd, const SerialSettings& s) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) Fail("tcgetattr");
    // cfmakeraw turns off echo, line editing and character translation; the framing fields set
    // below then replace its choices.
    cfmakeraw(&t);
    const speed_t speed = SpeedOf(s.baud);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // Clears every framing bit first, including hardware flow control, so nothing from the old
    // attributes survives.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    switch (s.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: throw std::invalid_argument("data bits must be 5 to 8");
    }
    switch (s.parity) {
        case 'N': break;
        case 'E': t.c_cflag |= PARENB; break;
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        // CMSPAR fixes the parity bit: with PARODD it is always 1 (mark), without it always 0
        // (space).
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: throw std::invalid_argument("parity must be N, E, O, M or S");
    }
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    else if (s.stopBits != 1)
        throw std::invalid_argument("stop bits must be 1 or 2");
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 1 with VTIME 0 makes a blocking read return as soon as one byte is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) Fail("tcsetattr");
}

PtyPair OpenPty() {
    PtyPair p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0) Fail("posix_openpt");
    // Each failure path saves errno before close, since close may change it and Fail reports
    // errno.
    if (grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
        const int e = errno;
        close(p.master);
        errno = e;
        Fail("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(p.master, name, sizeof name) != 0) {
        const int e = errno;
        close(p.master);
        errno = e;
        Fail("ptsname_r");
    }
    p.slavePath = name;
    // The slave is opened here as well and kept in slaveHolder, so it already exists in raw mode
    // before any client opens the path.
    p.slaveHolder = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slaveHolder < 0) {
        const int e = errno;
        close(p.master);
        errno = e;
        Fail("open " + p.slavePath);
    }
    termios t{};
    // A failure to read or set the slave's attributes here is ignored rather than thrown.
    if (tcgetattr(p.slaveHolder, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(p.slaveHolder, TCSANOW, &t);
    }
    // The master is non-blocking so reads drain it and stop at EAGAIN instead of waiting.
    fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
    return p;
}

int OpenSerialDevice(const std::string& path, const SerialSettings& settings) {
    // O_NONBLOCK lets open return without waiting on modem lines; the descriptor stays
    // non-blocking afterwards.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    try {
        ConfigureTerminal(fd, settings);
    } catch (...) {
        close(fd);
        throw;
    }
    return fd;
}

}  // namespace plc3sim
