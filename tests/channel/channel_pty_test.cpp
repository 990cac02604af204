// A host on Linux: channels on pseudo-terminals through KovMain, reached by
// short symlinks in the host's current directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "channel/host_err.h"
#include "serial/platform.h"

namespace {

struct Pty {
    int master = -1, slave = -1;
    std::string path;
};

struct ChannelPty : ::testing::Test {
    Pty a, b;
    ChannelBlock one{}, two{};
    std::string dir, oldDir;

    void SetUp() override
    {
        HostMessages().clear();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir = cwd;
        char tmpl[] = "/tmp/kovlyn-chpty-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        for (Pty *p : {&a, &b}) {
            char name[128];
            ASSERT_EQ(openpty(&p->master, &p->slave, name, nullptr, nullptr), 0);
            p->path = name;
        }
        ASSERT_EQ(symlink(a.path.c_str(), "pA"), 0);
        ASSERT_EQ(symlink(a.path.c_str(), "pA2"), 0); // the same device by another name
        ASSERT_EQ(symlink(b.path.c_str(), "pB"), 0);
    }
    void TearDown() override
    {
        for (ChannelBlock *ch : {&one, &two})
            if (ch->port != 0)
                EXPECT_EQ(Run(ch, KOV_CMD_CLOSE_CHANNEL), 0);
        for (Pty *p : {&a, &b}) {
            close(p->master);
            close(p->slave);
        }
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    int32_t Run(ChannelBlock *ch, int32_t command, void *params = nullptr, uint32_t number = 7)
    {
        DriverRequest r;
        std::memset(&r, 0, sizeof r);
        r.channel = ch;
        r.command = command;
        r.channelNumber = number;
        r.params = params;
        return KovMain(&r);
    }
    int32_t Open(ChannelBlock *ch, const char *name, uint32_t timeout = 50, LineParams line = {9600, 8, 0, 0})
    {
        OpenParams p;
        std::memset(&p, 0, sizeof p);
        std::strncpy(p.portName, name, sizeof p.portName - 1);
        p.enable = 1;
        p.timeout = timeout;
        p.line = line;
        return Run(ch, KOV_CMD_OPEN_CHANNEL, &p);
    }
    static uint32_t ReadTimeoutMs(const ChannelBlock &ch)
    {
        kov::PlatformTimeouts t{};
        EXPECT_TRUE(kov::PlatformGetTimeouts(ch.port, &t));
        return t.readTotalConstant;
    }
    static speed_t Speed(const Pty &p)
    {
        termios t;
        EXPECT_EQ(tcgetattr(p.slave, &t), 0);
        return cfgetospeed(&t);
    }
};

TEST_F(ChannelPty, HostOpensClosesReopensAndReconfigures)
{
    std::ofstream("rirEDI07.int") << "STATION = 12\r\n";

    ASSERT_EQ(Open(&one, "./pA", 50), 0);
    EXPECT_NE(one.port, 0u);
    EXPECT_EQ(one.ownStation, 12);
    EXPECT_EQ(ReadTimeoutMs(one), 500u);
    EXPECT_EQ(Speed(a), B9600);
    EXPECT_TRUE(HostMessages().empty());

    // The device is held: another channel cannot open it, by either name.
    EXPECT_EQ(Open(&two, "./pA"), 2);
    EXPECT_EQ(Open(&two, "./pA2"), 2);
    EXPECT_EQ(HostTexts().back(), "KOVAllen Bradley PLC3 : Fail to open ./pA2");
    EXPECT_EQ(two.port, 0u);

    // Close, and the other channel can have it; give it back.
    ASSERT_EQ(Run(&one, KOV_CMD_CLOSE_CHANNEL), 0);
    EXPECT_EQ(one.port, 0u);
    ASSERT_EQ(Open(&two, "./pA2"), 0);
    ASSERT_EQ(Run(&two, KOV_CMD_CLOSE_PORT), 0);

    // 13: the same device again, at the default timeout.
    ASSERT_EQ(Run(&one, KOV_CMD_REOPEN_PORT), 0);
    EXPECT_EQ(ReadTimeoutMs(one), 1000u);
    // 13 on the open channel closes it first, so the reopen succeeds.
    ASSERT_EQ(Run(&one, KOV_CMD_REOPEN_PORT), 0);

    // 15, same name, new line: the held port is closed and reopened.
    PortParams p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.portName, "./pA");
    p.line = {19200, 8, 0, 0};
    ASSERT_EQ(Run(&one, KOV_CMD_RECONFIGURE, &p), 0);
    EXPECT_EQ(Speed(a), B19200);
    EXPECT_EQ(ReadTimeoutMs(one), 500u);

    // 15 to another device frees the first.
    std::strcpy(p.portName, "pB"); // not a path: looked up under /dev
    EXPECT_EQ(Run(&one, KOV_CMD_RECONFIGURE, &p), 2);
    EXPECT_EQ(one.port, 0u);
    std::strcpy(p.portName, "./pB");
    ASSERT_EQ(Run(&one, KOV_CMD_RECONFIGURE, &p), 0);
    EXPECT_EQ(Speed(b), B19200);
    ASSERT_EQ(Open(&two, "./pA"), 0);
}

// The port field of a record the host did not zero may hold, by chance, the
// value under which a descriptor of the host's own is known (descriptor + 1).
// No command may close it, and the channel must still open.
TEST_F(ChannelPty, StrayPortValueLeavesTheHostsDescriptorAlone)
{
    for (int32_t command : {1, 11, 12, 13, 15}) {
        SCOPED_TRACE(command);
        std::memset(&one, 0, sizeof one);
        std::strcpy(one.settings.name, "./pA");
        one.settings.line = {9600, 8, 0, 0};
        one.port = static_cast<KovHandle>(b.master) + 1;
        PortParams p;
        std::memset(&p, 0, sizeof p);
        std::strcpy(p.portName, "./pA");
        if (command == 1)
            EXPECT_EQ(Open(&one, "./pA"), 0);
        else
            EXPECT_EQ(Run(&one, command, command == 15 ? &p : nullptr), 0);
        EXPECT_NE(fcntl(b.master, F_GETFD), -1) << "the host's descriptor was closed";
        if (command == 11 || command == 12) {
            EXPECT_EQ(one.port, 0u);
            continue;
        }
        ASSERT_NE(one.port, 0u);
        EXPECT_NE(one.port, static_cast<KovHandle>(b.master) + 1);
        ASSERT_EQ(Run(&one, KOV_CMD_CLOSE_CHANNEL), 0);
    }
}

TEST_F(ChannelPty, PurgeDiscardsWhatTheLineSent)
{
    ASSERT_EQ(Open(&one, "./pA", 20), 0);
    ASSERT_EQ(write(a.master, "stale bytes", 11), 11);
    uint32_t waiting = 0;
    for (int i = 0; i < 2000 && waiting < 11; ++i) {
        ASSERT_TRUE(kov::PlatformInputCount(one.port, &waiting));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(waiting, 11u);
    EXPECT_EQ(Run(&one, KOV_CMD_PURGE_INPUT), 0);
    ASSERT_TRUE(kov::PlatformInputCount(one.port, &waiting));
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(ReadTimeoutMs(one), 200u);
}

TEST_F(ChannelPty, NullDevice)
{
    ASSERT_EQ(Open(&one, "NUL"), 0);
    ASSERT_EQ(Open(&two, "NUL"), 0);
    EXPECT_EQ(Run(&one, KOV_CMD_PURGE_INPUT), 0);
}

} // namespace
