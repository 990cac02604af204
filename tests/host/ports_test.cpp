// What Linux tells about a port that would not open, on real ptys: who holds
// it locked, which line setting it drops, and whether this user may open it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ports.h"

using namespace kovhost;

namespace {

struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
    }
};

TEST(Ports, AProcessHoldingTheLockIsNamed)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    EXPECT_TRUE(os::PortHolders(pty.slave).empty());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const std::vector<os::Holder> holders = os::PortHolders(pty.slave);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, child);
    EXPECT_EQ(holders[0].name.empty(), false);
}

// A pty keeps 8 data bits without parity; what it cannot hold is named, and
// what Linux has no code for is named without touching the device.
TEST(Ports, TheRefusedSettingIsNamed)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    struct Case {
        uint16_t baud, dataBits, stopBits, parity;
        std::string refused; // the start of the words
    } cases[] = {
        {9600, 8, 0, 2, "parity even"},
        {19200, 8, 0, 3, "parity mark"},
        {9600, 7, 0, 0, "7 data bits"},
        {12345, 8, 0, 0, "baud 12345"},
        {9600, 8, 1, 0, "1.5 stop bits"},
        {19200, 8, 2, 0, ""},
        {9600, 8, 0, 0, ""},
    };
    for (const Case &c : cases) {
        LineOptions line;
        line.port = pty.slave;
        line.baud = c.baud;
        line.dataBits = c.dataBits;
        line.stopBits = c.stopBits;
        line.parity = c.parity;
        const std::string refused = os::RefusedLineSetting(line);
        EXPECT_EQ(refused.substr(0, c.refused.size()), c.refused) << refused;
        EXPECT_EQ(refused.empty(), c.refused.empty()) << refused;
    }
}

TEST(Ports, OpenErrorsByKind)
{
    EXPECT_EQ(os::ClassifyOpenError(1, ENOENT), os::OpenError::Missing);
    EXPECT_EQ(os::ClassifyOpenError(1, EACCES), os::OpenError::NoPermission);
    EXPECT_EQ(os::ClassifyOpenError(1, EAGAIN), os::OpenError::Busy);
    EXPECT_EQ(os::ClassifyOpenError(1, EBUSY), os::OpenError::Busy);
    EXPECT_EQ(os::ClassifyOpenError(5, EINVAL), os::OpenError::Refused);
    EXPECT_EQ(os::ClassifyOpenError(4, ENOTTY), os::OpenError::NotSerial);
    EXPECT_EQ(os::ClassifyOpenError(1, EIO), os::OpenError::Other);
}

// A device of a group this user is not in, readable by the group only.
TEST(Ports, AccessProblemNamesTheGroup)
{
    char dir[] = "/tmp/kovlyn-ports-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string device = std::string(dir) + "/ttyX";
    const int fd = open(device.c_str(), O_CREAT | O_WRONLY, 0660);
    ASSERT_GE(fd, 0);
    close(fd);
    // A group this process is not in.
    gid_t other = 4242;
    for (const char *name : {"dialout", "uucp"})
        if (const group *g = getgrnam(name))
            other = g->gr_gid;
    gid_t mine[256];
    const int n = getgroups(256, mine);
    bool member = getegid() == other;
    for (int i = 0; i < n; ++i)
        member = member || mine[i] == other;
    chmod(device.c_str(), 0660);
    const bool changed = !member && chown(device.c_str(), static_cast<uid_t>(-1), other) == 0;
    const std::string group = os::DeviceGroup(device);
    const std::string text = os::AccessProblem(device);
    unlink(device.c_str());
    rmdir(dir);
    if (!changed)
        GTEST_SKIP() << "cannot give the file a group this user is not in";
    EXPECT_NE(text.find(device + " is -rw-rw---- "), std::string::npos) << text;
    EXPECT_NE(text.find(", and you ("), std::string::npos) << text;
    EXPECT_NE(text.find(") are not in the group " + group), std::string::npos) << text;
}

} // namespace
