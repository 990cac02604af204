// KovMain dispatches each code to its slot and passes the result through
// unchanged; codes without a handler return 2 and leave the request alone.
#include <gtest/gtest.h>

#include <cstring>

#include "entry/handlers.h"

namespace {
// Reset to 0 before each call, so a 0 afterwards shows that no handler ran.
int g_lastCode = 0;
DriverRequest *g_lastRequest = nullptr;

int32_t Record(int code, DriverRequest *request)
{
    g_lastCode = code;
    g_lastRequest = request;
    // Offsetting the result by the code shows both which handler ran and that KovMain returned its
    // result unchanged.
    return 100 + code; // a result no real handler returns, so it must pass through untouched
}
} // namespace

namespace kov {
// These stand in for the real handlers. Each records its own command number; codes 8 and 9 have no
// handler here.
int32_t OpenChannel(DriverRequest *r) { return Record(1, r); }
int32_t PurgeInput(DriverRequest *r) { return Record(2, r); }
int32_t ParseAddress(DriverRequest *r) { return Record(3, r); }
int32_t CheckBlockAddress(DriverRequest *r) { return Record(4, r); }
int32_t ReadValue(DriverRequest *r) { return Record(5, r); }
int32_t ReadBlock(DriverRequest *r) { return Record(6, r); }
int32_t WriteValue(DriverRequest *r) { return Record(7, r); }
int32_t WriteBlock(DriverRequest *r) { return Record(10, r); }
int32_t CloseChannel(DriverRequest *r) { return Record(11, r); }
int32_t ClosePort(DriverRequest *r) { return Record(12, r); }
int32_t ReopenPort(DriverRequest *r) { return Record(13, r); }
int32_t DescribeDriver(DriverRequest *r) { return Record(14, r); }
int32_t ReconfigurePort(DriverRequest *r) { return Record(15, r); }
} // namespace kov

TEST(EntryTable, EachCodeReachesItsHandlerAndItsResultPassesThrough)
{
    for (int code : {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15}) {
        DriverRequest request{};
        request.command = code;
        g_lastCode = 0;
        EXPECT_EQ(KovMain(&request), 100 + code) << "code " << code;
        EXPECT_EQ(g_lastCode, code);
        EXPECT_EQ(g_lastRequest, &request);
    }
}

TEST(EntryTable, CodesWithoutHandlerReturnTwoAndTouchNothing)
{
    // These codes include values around the handled range and both extremes of int.
    for (int code : {-1, 0, 8, 9, 16, 255, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        DriverRequest request;
        // The 0xA5 fill makes any write to the request show up in the byte comparison below.
        std::memset(&request, 0xA5, sizeof request);
        request.command = code;
        DriverRequest before = request;
        g_lastCode = 0;
        EXPECT_EQ(KovMain(&request), KOV_FAILED) << "code " << code;
        EXPECT_EQ(g_lastCode, 0) << "no handler may run for code " << code;
        EXPECT_EQ(std::memcmp(&request, &before, sizeof request), 0);
    }
}

TEST(EntryTable, NullRequestIsRefused)
{
    // A null request is refused with the same failure code as an unknown command.
    EXPECT_EQ(KovMain(nullptr), KOV_FAILED);
}
