// Command 14: the driver's description, with its code-page-437 banner.
#include <stddef.h>

#include "channel/channel.h"
#include "entry/handlers.h"

namespace kov {
namespace {

// Fills the fifth banner row: a space, a frame bar, 4 spaces, these 46 characters, 9 spaces and a
// bar make 62 columns.
constexpr char kNotice[] = "(C) 2026, the kovlyn developers - Version 7.00";
static_assert(sizeof kNotice - 1 == 46, "the notice fills 46 columns");

// A line feed, then six rows of 62 characters, each ended by a line feed:
// a space and a double-line frame around 59 columns.
constexpr size_t kBannerLength = 1 + 6 * (62 + 1);
static_assert(kBannerLength == 379, "banner length");

// One byte beyond the banner holds the terminating NUL, which is zero from the value-initialised
// text; length counts the bytes written so far.
struct BannerText {
    char text[kBannerLength + 1];
    size_t length;
};

// Runs only during constant evaluation, so a Put past the end of text stops compilation instead of
// writing out of bounds.
struct BannerWriter {
    BannerText banner{};
    constexpr void Put(unsigned char c, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            banner.text[banner.length++] = static_cast<char>(c);
    }
    constexpr void Put(const char *s)
    {
        while (*s)
            Put(static_cast<unsigned char>(*s++));
    }
};

// Code page 437 bytes for the double-line frame corners and edges and the four shade levels, from
// full to light.
enum : unsigned char {
    kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
    kHorizontal = 0xCD, kVertical = 0xBA,
    kFull = 0xDB, kDark = 0xB2, kMedium = 0xB1, kLight = 0xB0,
};

// Each row is padded to 62 columns; for example, row three is a space, a bar, 9 spaces, 40 text
// characters, 10 spaces and a bar.
constexpr BannerText MakeBanner()
{
    BannerWriter w;
    w.Put('\n');
    w.Put(' '); w.Put(kTopLeft); w.Put(kHorizontal, 59); w.Put(kTopRight); w.Put('\n');
    w.Put(' '); w.Put(kVertical); w.Put(' ');
    w.Put(kFull, 5); w.Put(kDark, 6); w.Put(kMedium, 6); w.Put(kLight, 6);
    w.Put(" K O V L Y N ");
    w.Put(kLight, 6); w.Put(kMedium, 6); w.Put(kDark, 4); w.Put(kFull, 5);
    w.Put(' '); w.Put(kVertical); w.Put('\n');
    w.Put(' '); w.Put(kVertical); w.Put(' ', 9); w.Put("Allen Bradley PLC-3 , Data Highway (DH),");
    w.Put(' ', 10); w.Put(kVertical); w.Put('\n');
    w.Put(' '); w.Put(kVertical); w.Put(' ', 11); w.Put("Serial port, Driver Installed");
    w.Put(' ', 19); w.Put(kVertical); w.Put('\n');
    w.Put(' '); w.Put(kVertical); w.Put(' ', 4); w.Put(kNotice); w.Put(' ', 9); w.Put(kVertical); w.Put('\n');
    w.Put(' '); w.Put(kBottomLeft); w.Put(kHorizontal, 59); w.Put(kBottomRight); w.Put('\n');
    return w.banner;
}

constexpr BannerText kBanner = MakeBanner();
static_assert(kBanner.length == kBannerLength, "every banner row is 62 characters");

} // namespace

// Both returned strings live in static storage, so the pointers stay valid after the call; a null
// parameter block fails with KOV_FAILED.
int32_t DescribeDriver(DriverRequest *request)
{
    DriverInfo *info = static_cast<DriverInfo *>(request->params);
    if (info == nullptr)
        return KOV_FAILED;
    info->hostValue1 = 70;
    info->driverName = kDriverName;
    info->banner = kBanner.text;
    info->hostValue2 = 40;
    info->hostValue3 = 4;
    info->defaultLine.baud = 9600;
    info->defaultLine.dataBits = 8;
    info->defaultLine.stopBits = 0;
    info->defaultLine.parity = 0;
    info->hostValue4 = 3;
    return KOV_OK;
}

} // namespace kov
