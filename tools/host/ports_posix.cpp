// Linux: ports from /dev and /sys, holders from /proc, access from the
// device's mode and this user's groups, line settings tried one at a time.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "ports.h"

namespace kovhost {
namespace os {

namespace {

// The device a port name stands for, as the driver finds it.
std::string DevicePath(const std::string &port)
{
    // A name holding a '/' is taken as a path unchanged.
    if (port.find('/') != std::string::npos)
        return port;
    // "COM3" maps to /dev/ttyS2; a digit run starting with '0', as in "COM0", is not mapped and
    // falls through to "/dev/COM0".
    if (port.size() > 3 && strncasecmp(port.c_str(), "COM", 3) == 0 &&
        std::all_of(port.begin() + 3, port.end(), [](char c) { return c >= '0' && c <= '9'; }) && port[3] != '0')
        return fmt::format("/dev/ttyS{}", std::strtoul(port.c_str() + 3, nullptr, 10) - 1);
    return "/dev/" + port;
}

std::string Resolved(const std::string &path)
{
    char real[PATH_MAX];
    // A /dev/serial/by-id link resolves to its tty, so the result matches the targets of
    // /proc/PID/fd links. When realpath fails the path is kept.
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::vector<std::string> List(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.rfind(prefix, 0) == 0)
                names.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // Sorting by length first puts ttyS2 before ttyS10. A missing directory gives an empty list.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// A ttyS with no UART behind it reports type 0 in /sys.
bool HasUart(const std::string &ttyS)
{
    std::ifstream type("/sys/class/tty/" + ttyS.substr(ttyS.rfind('/') + 1) + "/type");
    int t = 0;
    // A missing or unreadable type file fails the read and counts as no UART.
    return type >> t && t != 0;
}

std::string CommandName(long pid)
{
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    // A process that has already exited gives an empty name.
    std::getline(comm, name);
    return name;
}

} // namespace

OpenError ClassifyOpenError(int32_t status, uint32_t oserr)
{
    // The status codes 5 and 4 decide before the OS error is looked at.
    if (status == 5)
        return OpenError::Refused;
    if (status == 4 || oserr == ENOTTY)
        return OpenError::NotSerial;
    switch (oserr) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return OpenError::Missing;
    case EACCES:
    case EPERM: return OpenError::NoPermission;
    case EAGAIN:
    case EBUSY: return OpenError::Busy;
    default: return OpenError::Other;
    }
}

std::string ErrorText(uint32_t oserr) { return std::strerror(static_cast<int>(oserr)); }

std::vector<std::string> ListSerialPorts()
{
    std::vector<std::string> ports;
    // ttyS ports come first, then USB and ACM ports, then the by-id links, which may name a device
    // already listed under its tty name.
    for (const std::string &s : List("/dev", "ttyS"))
        if (HasUart(s))
            ports.push_back(s);
    for (const char *prefix : {"ttyUSB", "ttyACM"})
        for (const std::string &p : List("/dev", prefix))
            ports.push_back(p);
    for (const std::string &p : List("/dev/serial/by-id", ""))
        ports.push_back(p);
    return ports;
}

std::vector<Holder> PortHolders(const std::string &port)
{
    std::vector<Holder> holders;
    const std::string device = Resolved(DevicePath(port));
    struct stat st;
    if (stat(device.c_str(), &st) != 0)
        return holders;
    auto add = [&](long pid) {
        // The calling process and pids already listed are skipped, so each holder appears once.
        if (pid == static_cast<long>(getpid()))
            return;
        for (const Holder &h : holders)
            if (h.pid == pid)
                return;
        holders.push_back({pid, CommandName(pid)});
    };
    // The driver's lock: flock on the device's inode, as /proc/locks lists
    // it ("1: FLOCK ADVISORY WRITE 1234 00:05:3 0 EOF"). A lock holder is
    // the one in the way; the descriptors only tell when nobody locked it
    // (an exclusive open by another program), since a pty's other side or a
    // getty may hold a descriptor harmlessly.
    std::ifstream locks("/proc/locks");
    // /proc/locks writes the device as hex major, hex minor and decimal inode, so the stat of the
    // resolved device is formatted the same way to compare.
    const std::string inode = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string n, kind, mode, access, id;
        long pid = 0;
        // The lock's pid is the fifth field and the device id the sixth. A line that does not
        // parse into these fields is skipped.
        if (in >> n >> kind >> mode >> access >> pid >> id && kind == "FLOCK" && id == inode && pid > 0)
            add(pid);
    }
    // When a lock holder is found the descriptor scan is skipped.
    if (!holders.empty())
        return holders;
    // Open descriptors (only this user's processes, unless root).
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *e = readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            // Only the all-digit entries of /proc are processes.
            if (pid <= 0 || *end != '\0')
                continue;
            const std::string fdDir = fmt::format("/proc/{}/fd", pid);
            if (DIR *fds = opendir(fdDir.c_str())) {
                while (const dirent *f = readdir(fds)) {
                    char target[PATH_MAX];
                    // readlink does not terminate the buffer, so only the returned length is
                    // compared with the device path.
                    const ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
                    if (n > 0 && std::string(target, static_cast<size_t>(n)) == device) {
                        add(pid);
                        // One matching descriptor is enough for a pid; its other descriptors are
                        // not read.
                        break;
                    }
                }
                closedir(fds);
            }
        }
        closedir(proc);
    }
    return holders;
}

std::string DeviceGroup(const std::string &port)
{
    struct stat st;
    if (stat(DevicePath(port).c_str(), &st) != 0)
        return "";
    const group *g = getgrgid(st.st_gid);
    // A gid with no group entry is shown as its number.
    return g ? g->gr_name : std::to_string(st.st_gid);
}

std::string AccessProblem(const std::string &port)
{
    const std::string device = DevicePath(port);
    struct stat st;
    if (stat(device.c_str(), &st) != 0)
        return "";
    const passwd *pw = getpwuid(geteuid());
    const std::string user = pw ? pw->pw_name : std::to_string(geteuid());
    const passwd *owner = getpwuid(st.st_uid);
    const std::string group = DeviceGroup(port);
    char mode[10];
    const char *bits = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        mode[i] = (st.st_mode & (0400 >> i)) ? bits[i] : '-';
    mode[9] = '\0';
    std::string text = fmt::format("{} is {}{} {}:{}", device, S_ISCHR(st.st_mode) ? "c" : "-", mode,
                                   owner ? owner->pw_name : std::to_string(st.st_uid), group);
    gid_t groups[256];
    const int n = getgroups(256, groups);
    // The effective gid counts as well as the supplementary groups; a failing getgroups gives -1,
    // which is clamped to an empty list.
    const bool member = getegid() == st.st_gid || std::find(groups, groups + std::max(n, 0), st.st_gid) != groups + std::max(n, 0);
    // Only group read plus write (060) decides the added clause. When neither clause applies, the
    // text only describes the mode, and the function returns "" only when stat fails.
    if (!member && (st.st_mode & 060) == 060)
        text += fmt::format(", and you ({}) are not in the group {}", user, group);
    else if (member && (st.st_mode & 060) != 060)
        text += fmt::format(": the group {} may not read and write it", group);
    return text;
}

std::string RefusedLineSetting(const LineOptions &line)
{
    static const uint32_t kRates[] = {50,   75,   110,  134,  150,   200,   300,   600,    1200,
                                      1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    // A rate outside the table is named before the device is opened.
    if (std::find(std::begin(kRates), std::end(kRates), line.baud) == std::end(kRates))
        return fmt::format("baud {} (Linux has codes only for 50 75 110 134 150 200 300 600 1200 1800 2400 "
                           "4800 9600 19200 38400 57600 115200 230400)",
                           line.baud);
    // A stopBits value of 1 is reported as 1.5 stop bits, which Linux cannot set.
    if (line.stopBits == 1)
        return "1.5 stop bits (Linux has no such setting)";
    // O_NONBLOCK keeps the open from waiting on the line; if the open fails the function cannot
    // tell and returns "".
    const int fd = open(DevicePath(line.port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    termios original;
    std::string refused;
    if (tcgetattr(fd, &original) == 0) {
        static const char *kParity[] = {"none", "odd", "even", "mark", "space"};
        const speed_t speeds[] = {B50,   B75,   B110,  B134,  B150,  B200,   B300,   B600,   B1200,
                                  B1800, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400};
        // The index is always valid here because the rate was found in kRates above, and speeds
        // lists the same rates in the same order.
        const size_t rateIndex = static_cast<size_t>(std::find(std::begin(kRates), std::end(kRates), line.baud) -
                                                     std::begin(kRates));
        const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        const tcflag_t parity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR, PARENB | CMSPAR};
        struct Try {
            std::string words;
            tcflag_t mask, bits;
            speed_t speed;
        } tries[] = {
            {fmt::format("baud {}", line.baud), 0, 0, speeds[rateIndex]},
            {fmt::format("{} data bits", line.dataBits), CSIZE,
             line.dataBits >= 5 && line.dataBits <= 8 ? sizes[line.dataBits - 5] : CS8, 0},
            {fmt::format("parity {}", line.parity < 5 ? kParity[line.parity] : "?"), PARENB | PARODD | CMSPAR,
             line.parity < 5 ? parity[line.parity] : 0, 0},
            {line.stopBits == 2 ? "2 stop bits" : "1 stop bit", CSTOPB, static_cast<tcflag_t>(line.stopBits == 2 ? CSTOPB : 0), 0},
        };
        // Each setting alone, on top of what the device has now; read back,
        // since a device may take a request and keep only part of it.
        for (const Try &t : tries) {
            // Each try starts from the device's current settings, so a refusal names the one
            // setting that was changed.
            termios want = original;
            if (t.speed) {
                cfsetispeed(&want, t.speed);
                cfsetospeed(&want, t.speed);
            }
            // The baud try has mask 0 and bits 0, so for it only the read-back speed decides.
            want.c_cflag = (want.c_cflag & ~t.mask) | t.bits;
            termios got;
            const bool taken = tcsetattr(fd, TCSANOW, &want) == 0 && tcgetattr(fd, &got) == 0 &&
                               (got.c_cflag & t.mask) == t.bits && (!t.speed || cfgetospeed(&got) == t.speed);
            if (!taken) {
                refused = t.words;
                break;
            }
        }
        // The device's original settings are restored whether or not a setting was refused.
        tcsetattr(fd, TCSANOW, &original);
    }
    close(fd);
    return refused;
}

} // namespace os
} // namespace kovhost
