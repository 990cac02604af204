// The host library's reopen: command 13 leaves the port at the driver's
// default read timeout, so the host sends its own with command 15 after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.h"

namespace {

struct Seen {
    int32_t command;
    std::string name;
    uint32_t timeout;
    uint16_t baud;
};
std::vector<Seen> g_seen;
int32_t g_reopenResult = 0;

int32_t KOV_CALL Recorder(DriverRequest *r)
{
    Seen s{r->command, "", 0, 0};
    if (r->command == KOV_CMD_OPEN_CHANNEL) {
        const auto *p = static_cast<const OpenParams *>(r->params);
        std::memcpy(r->channel->settings.name, p->portName, sizeof p->portName);
        r->channel->port = 1;
    }
    if (r->command == KOV_CMD_RECONFIGURE) {
        const auto *p = static_cast<const PortParams *>(r->params);
        s.name.assign(p->portName, strnlen(p->portName, sizeof p->portName));
        s.timeout = p->timeout;
        s.baud = p->line.baud;
    }
    g_seen.push_back(s);
    return r->command == KOV_CMD_REOPEN_PORT ? g_reopenResult : 0;
}

TEST(DriverReopen, SendsThirteenThenFifteenWithTheHostsTimeout)
{
    kovcli::Driver driver(Recorder);
    kovcli::LineOptions line;
    line.port = "/tmp/kv0042";
    line.timeout = 20;
    g_seen.clear();
    ASSERT_EQ(driver.Open(line), 0);

    g_reopenResult = 0;
    EXPECT_EQ(driver.Reopen(line.timeout), 0);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[1].command, KOV_CMD_REOPEN_PORT);
    EXPECT_EQ(g_seen[2].command, KOV_CMD_RECONFIGURE);
    EXPECT_EQ(g_seen[2].name, "/tmp/kv0042");
    EXPECT_EQ(g_seen[2].timeout, 20u);
    EXPECT_EQ(g_seen[2].baud, 0) << "the line settings stay as they are";

    // When the reopen fails there is nothing to set the timeout on.
    g_seen.clear();
    g_reopenResult = 2;
    EXPECT_EQ(driver.Reopen(line.timeout), 2);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].command, KOV_CMD_REOPEN_PORT);
}

} // namespace
