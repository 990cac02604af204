// Status bytes in words, read from the driver's messages and explained.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status.h"

using namespace kovhost;

namespace {

// A code can be explained by more than one text: 0x52 includes the 0x50 addressing text and a
// second text about delivery.
TEST(Status, TextsFromTheStatusTables)
{
    EXPECT_EQ(StatusText(0x10), "illegal command or format");
    EXPECT_EQ(StatusText(0x50), "addressing problem or memory protect rungs");
    EXPECT_EQ(StatusText(0x70), "processor is in program mode");
    EXPECT_EQ(StatusText(0x05), "application layer timed out waiting for a response");
    EXPECT_EQ(StatusText(0xF0), "error code in the EXT STS byte");
    EXPECT_EQ(ExtStatusText(0x06), "address does not point to something usable");
    // An extended code with no entry gets a fixed fallback text instead of being refused.
    EXPECT_EQ(ExtStatusText(0x99), "unassigned extended status code");
    EXPECT_NE(StatusText(0x52).find("addressing problem"), std::string::npos);
    EXPECT_NE(StatusText(0x52).find("cannot guarantee delivery"), std::string::npos);
}

TEST(Status, DriverMessagesAreReadAndExplained)
{
    struct Case {
        std::vector<std::string> messages;
        int32_t result;
        // Each expected substring must appear in the explanation line with the same index.
        std::vector<std::string> expect; // substrings of the explanation, in order of lines
    } cases[] = {
        {{"RIREDI : Status Error: STS = 50", "RIREDI : Status Error: STS = 50"},
         1,
         {"1 rejected", "controller status STS 0x50: addressing problem", "on 2 attempts"}},
        {{"RIREDI : Status Error: STS = F0", "RIREDI : EXT Status Error: STS = 6"},
         1,
         {"1 rejected", "STS 0xF0", "EXT STS 0x06: address does not point"}},
        {{"RIREDI : Status Error: STS = 2"}, 2, {"2 failed", "interface (local) status STS 0x02"}},
        {{"RirEDI: Can not find rirEDInn.int file, addr = 8"}, 2, {"2 failed", "no valid reply"}},
        {{}, 1, {"1 rejected", "failed a check"}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> lines = ExplainFailure(c.result, ReadStatusMessages(c.messages));
        // Guards the indexed lookups below; extra explanation lines are allowed.
        ASSERT_GE(lines.size(), c.expect.size());
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_NE(lines[i].find(c.expect[i]), std::string::npos) << lines[i] << " lacks " << c.expect[i];
    }
    // An extended status belongs to the status line before it.
    const StatusReport r = ReadStatusMessages({"RIREDI : Status Error: STS = F0", "RIREDI : EXT Status Error: STS = 6",
                                               "RIREDI : Status Error: STS = 10"});
    // The later STS 0x10 line replaces the earlier 0xF0, and the extended code tied to 0xF0 is
    // dropped with it.
    EXPECT_EQ(r.sts.value(), 0x10u);
    EXPECT_FALSE(r.ext.has_value());
    // Only the two STS lines are counted; the EXT line is not one of them.
    EXPECT_EQ(r.statusLines, 2);
}

} // namespace
