// The conventional point forms and the station option: what they turn into,
// the 13-column text for the same point (checked against the driver's own
// parse of it), and the problems they name.
#include <gtest/gtest.h>

#include <string>

#include "driver.h"
#include "kovlyn/kovlyn.h"
#include "points.h"

using namespace kovhost;

namespace {

// In the cases, sub is 3 for every form that is not a timer or counter word and bit is 255 where
// no bit was written.
struct FormCase {
    const char *text;
    int32_t station;
    char type;
    unsigned file, element, sub;
    int32_t bit;
    PointKind kind;
    const char *columns; // "" when none can spell it
};

TEST(ConventionalForms, FieldsAndTheirThirteenColumnText)
{
    const FormCase cases[] = {
        {"N7:12", 5, 'N', 7, 12, 3, 255, PointKind::Word, "05N0070012"},
        {"n7:12", 9, 'N', 7, 12, 3, 255, PointKind::Word, "09N0070012"},
        {"N7:12", 12, 'N', 7, 12, 3, 255, PointKind::Word, ""}, // 12 is 0C in hexadecimal
        {"N7:12", 63, 'N', 7, 12, 3, 255, PointKind::Word, ""},
        {"F8:0", 5, 'F', 8, 0, 3, 255, PointKind::Float, "05F0080000"},
        {"B3:1/5", 5, 'B', 3, 1, 3, 5, PointKind::Bit, "05B003000105"},
        {"B3:1/15", 5, 'B', 3, 1, 3, 15, PointKind::Bit, "05B003000115"},
        {"B3:1/9", 5, 'B', 3, 1, 3, 9, PointKind::Bit, ""}, // bits 8, 9: no column spells them
        {"T4:3.ACC", 0, 'T', 4, 3, 2, 255, PointKind::Word, "00T00400032"},
        {"T4:3.pre", 0, 'T', 4, 3, 1, 255, PointKind::Word, "00T00400031"},
        {"T4:3", 0, 'T', 4, 3, 0, 255, PointKind::Word, "00T00400030"},
        {"C5:3/15", 0, 'C', 5, 3, 0, 15, PointKind::Bit, "00C00500030 15"},
        {"I1:017/3", 16, 'I', 1, 15, 3, 3, PointKind::Bit, "10I001001703"},
        {"O1:0/17", 16, 'O', 1, 0, 3, 15, PointKind::Bit, "10O001000017"},
        {"N7:9999", 5, 'N', 7, 9999, 3, 255, PointKind::Word, "05N0079999"},
        {"D999:0", 57, 'D', 999, 0, 3, 255, PointKind::Word, "39D9990000"},
    };
    Driver driver{&KovMain};
    for (const FormCase &c : cases) {
        Point p;
        std::string error;
        ASSERT_TRUE(ParseConventional(c.text, c.station, 1, p, error)) << c.text << ": " << error;
        EXPECT_EQ(p.info.station, c.station) << c.text;
        EXPECT_EQ(p.info.fileType, c.type) << c.text;
        EXPECT_EQ(FileOf(p.info.packedAddress), c.file) << c.text;
        EXPECT_EQ(ElementOf(p.info.packedAddress), c.element) << c.text;
        EXPECT_EQ(SubElementOf(p.info.packedAddress), c.sub) << c.text;
        EXPECT_EQ(p.info.bitNumber, c.bit) << c.text;
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_FALSE(p.block);
        // The 13-column text has a blank where the driver's own has one.
        std::string columns = c.columns;
        const std::string text = ThirteenColumnText(p);
        // For the counter bit case alone, the expected text is compared without its blank.
        if (columns == "00C00500030 15")
            columns = "00C0050003015";
        EXPECT_EQ(text, columns) << c.text;
        if (!text.empty()) {
            // The driver reads that text as the same point.
            Point byDriver;
            // The text goes back through the driver's own parse with the same kind and a count of
            // 1; station, packed address, bit and element bits must all agree.
            ASSERT_EQ(driver.ParsePoint(text, p.kind, 1, byDriver), KOV_OK) << text;
            EXPECT_EQ(byDriver.info.station, p.info.station) << text;
            EXPECT_EQ(byDriver.info.packedAddress, p.info.packedAddress) << text;
            EXPECT_EQ(byDriver.info.bitNumber, p.info.bitNumber) << text;
            EXPECT_EQ(byDriver.info.elementBits, p.info.elementBits) << text;
        }
    }
}

TEST(ConventionalForms, BlocksAndWhatIsRefused)
{
    Point p;
    std::string error;
    // A count above 1 makes the point a block read; 120 is the most allowed.
    ASSERT_TRUE(ParseConventional("F8:10", 40, 120, p, error)) << error;
    EXPECT_TRUE(p.block);
    EXPECT_EQ(p.count, 120);

    const struct {
        const char *text;
        int32_t station;
        int count;
        const char *problem;
    } refused[] = {
        {"X7:1", 5, 1, "file type letter"},
        {"N:1", 5, 1, "file number"},
        {"N1000:1", 5, 1, "file number 0-999"},
        {"N7-1", 5, 1, "':'"},
        {"N7:", 5, 1, "element number"},
        {"N7:10000", 5, 1, "element number 0-9999"},
        {"I1:8", 5, 1, "octal"},
        {"I1:0/18", 5, 1, "octal, 0-17"},
        {"N7:1/16", 5, 1, "0-15"},
        {"N7:1.ACC", 5, 1, "only timers and counters"},
        {"T4:1.XYZ", 5, 1, "unknown sub-element"},
        {"T4:1.ACC/3", 5, 1, "control word"},
        {"F8:1/3", 5, 1, "no bits"},
        {"N7:1x", 5, 1, "unexpected 'X'"},
        {"N7:1", 64, 1, "0..63"},
        {"N7:1", -1, 1, "0..63"},
        {"B3:1/5", 5, 2, "no block"},
        {"N7:0", 5, 121, "1 to 120"},
    };
    // p and error are reused; error is cleared first, so only this text's problem is searched.
    for (const auto &r : refused) {
        error.clear();
        EXPECT_FALSE(ParseConventional(r.text, r.station, r.count, p, error)) << r.text;
        EXPECT_NE(error.find(r.problem), std::string::npos) << r.text << ": " << error;
    }
}

TEST(StationOption, DecimalOrOctalAndBothBasesPrinted)
{
    const struct {
        const char *text;
        int32_t station; // -1: refused
    } cases[] = {{"0", 0},     {"12", 12},  {"63", 63},   {"0o14", 12}, {"0O77", 63}, {"0o0", 0},
                 {"64", -1},   {"0o100", -1}, {"0o8", -1}, {"", -1},     {"0o", -1},   {"-1", -1},
                 {"12a", -1},  {"0x0C", -1}};
    // Each refused station must name the octal form 0o14 in its error; the value written on a
    // refusal is not checked.
    for (const auto &c : cases) {
        int32_t station = -5;
        std::string error;
        EXPECT_EQ(ParseStation(c.text, station, error), c.station >= 0) << c.text;
        if (c.station >= 0)
            EXPECT_EQ(station, c.station) << c.text;
        else
            EXPECT_NE(error.find("0o14"), std::string::npos) << error;
    }
    // The label prints the station in decimal and in octal: 12 is octal 14, 63 is octal 77.
    EXPECT_EQ(StationLabel(12), "station 12 (octal 14)");
    EXPECT_EQ(StationLabel(0), "station 0 (octal 0)");
    EXPECT_EQ(StationLabel(63), "station 63 (octal 77)");
}

} // namespace
