// The gateway's configuration: a good file read whole, and bad files each
// reported with file, line, column and what was expected, against the
// driver's own address check.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config.h"
#include "kovlyn/kovlyn.h"
#include "messages.h"
#include "modbus_map.h"

using namespace kovgw;

namespace {

const char kGood[] = R"([gateway]
id = "north-1"

[modbus]
port = 5020
float_word_order = "low_first"

[mqtt]
broker = "tcp://localhost:1883"

[[channel]]
name = "line1"
port = "/dev/ttyUSB0"
baud = 19200
parity = "even"
timeout_ms = 500
own_station = 12

[[channel.point]]
name = "level"
address = "05N0070012"
interval_ms = 250
register = 0
gain = 0.1

[[channel.point]]
name = "flow"
address = "05F0080001"
register = 1

[[channel.point]]
name = "pump"
address = "05B003000105"
coil = 3
read_only = true
)";

// Each test writes its file to one path in the test temporary directory and loads it with a driver
// built on KovMain, so point addresses pass the driver's own check.
struct ConfigFile : ::testing::Test {
    std::string path = ::testing::TempDir() + "gateway_config_test.toml";
    kovhost::Driver driver{&KovMain};

    void SetUp() override { kovhost::SetQuiet(true); }
    // Every test shares the one path, so removing the file afterwards keeps one test's text from
    // being read by the next.
    void TearDown() override { std::remove(path.c_str()); }

    // Loads `text`; the errors of both stages, joined by newlines.
    std::string Load(const std::string &text, GatewayConfig &c)
    {
        // The stream is a temporary, destroyed and so flushed and closed at the end of this
        // statement, before LoadConfig opens the path.
        std::ofstream(path) << text;
        std::vector<std::string> errors;
        // Points are resolved only when LoadConfig returned true, so address, duplicate-name and
        // register-overlap errors show only for files free of syntax, type and key errors.
        if (LoadConfig(path, c, errors))
            ResolvePoints(driver, c, errors);
        std::string all;
        for (const std::string &e : errors)
            all += e + "\n";
        // Empty when neither stage reported anything, which is what a good file must give.
        return all;
    }
};

TEST_F(ConfigFile, AGoodFileIsReadWhole)
{
    GatewayConfig c;
    ASSERT_EQ(Load(kGood, c), "");
    EXPECT_EQ(c.id, "north-1");
    EXPECT_EQ(c.mqtt.prefix, "kovlyn/north-1") << "the gateway id keeps topics apart";
    EXPECT_EQ(c.mqtt.clientId, "kovlyn-gateway-north-1");
    ASSERT_EQ(c.channels.size(), 1u);
    EXPECT_EQ(c.channels[0].options.baud, 19200);
    // Expected as 2, the place of "even" counting from 0 in the list the parity error gives: none,
    // odd, even, mark, space.
    EXPECT_EQ(c.channels[0].options.parity, 2);
    // The 500 of timeout_ms is expected as 50, a tenth of the milliseconds.
    EXPECT_EQ(c.channels[0].options.timeout, 50u);
    EXPECT_EQ(c.channels[0].ownStation, 12);
    ASSERT_EQ(c.points.size(), 3u);
    EXPECT_EQ(c.points[0].point.kind, kovhost::PointKind::Word);
    EXPECT_EQ(c.points[0].intervalMs, 250u);
    EXPECT_DOUBLE_EQ(c.points[0].gain, 0.1);
    EXPECT_EQ(c.points[1].point.kind, kovhost::PointKind::Float);
    EXPECT_EQ(c.points[2].point.kind, kovhost::PointKind::Bit);
    // The last two columns of "05B003000105" give bit 5, as "b3:1/5" does in the conventional
    // forms below.
    EXPECT_EQ(c.points[2].point.info.bitNumber, 5);

    // The map: a float's two registers in the configured order, a read-only bit among the discrete inputs.
    const ModbusMap map(c);
    // The level word holds register 0 and the flow float registers 1 and 2, part 1 being its
    // second register, so 3 is free; the read-only pump bit at coil 3 is served as discrete input
    // 3 and left out of the coils.
    EXPECT_EQ(map.At(kHoldingRegisters, 0).point, 0);
    EXPECT_EQ(map.At(kHoldingRegisters, 2).point, 1);
    EXPECT_EQ(map.At(kHoldingRegisters, 2).part, 1);
    EXPECT_EQ(map.At(kHoldingRegisters, 3).point, -1);
    EXPECT_EQ(map.At(kCoils, 3).point, -1);
    EXPECT_EQ(map.At(kDiscreteInputs, 3).point, 2);
    kovhost::Value v;
    v.real = -12.5f; // 0xC1480000
    // With low_first, part 0 of 0xC1480000 is the low word 0x0000 and part 1 the high word 0xC148;
    // Float takes them back in the same order.
    EXPECT_EQ(map.Word(c.points[1], v, 0), 0x0000) << "low word first";
    EXPECT_EQ(map.Word(c.points[1], v, 1), 0xC148);
    EXPECT_EQ(map.Float(0x0000, 0xC148), -12.5f);
}

// Each bad file: a change to the good one, and what the message must say.
struct BadCase {
    const char *what;
    std::string from, to; // replaced in kGood
    const char *message;  // part of the message, after "FILE:"
};

TEST_F(ConfigFile, ErrorsNameTheLineAndWhatWasExpected)
{
    const std::vector<BadCase> cases = {
        {"TOML syntax", "baud = 19200", "baud = = 19200", ":14:8: "},
        {"wrong type", "baud = 19200", "baud = \"fast\"",
         ":14:8: channel 'line1': key 'baud': expected an integer 1..65535, found the string \"fast\""},
        {"out of range", "own_station = 12", "own_station = 64",
         ":17:15: channel 'line1': key 'own_station': expected an integer 1..63, found the integer 64"},
        {"misspelt key", "interval_ms = 250", "intervall_ms = 250", ":22:1: channel 'line1' point 1: unknown key 'intervall_ms'"},
        {"unknown choice", "parity = \"even\"", "parity = \"evn\"",
         ":15:10: channel 'line1': key 'parity': expected one of \"none\", \"odd\", \"even\", \"mark\", \"space\""},
        {"missing id", "id = \"north-1\"", "", ":1:1: [gateway]: missing key 'id'"},
        {"id unfit for topics", "id = \"north-1\"", "id = \"north/1\"", ":2:6: [gateway]: key 'id': expected only letters"},
        {"missing address", "address = \"05F0080001\"", "", ":26:1: channel 'line1' point 2: missing key 'address'"},
        {"address the driver refuses", "\"05N0070012\"", "\"05N007001\"",
         ":19:1: point 'level': address \"05N007001\" rejected: column 9: found the end of the text"},
        {"duplicate point name", "name = \"flow\"", "name = \"level\"", ":26:1: point name 'level' is already used at"},
        {"overlapping registers", "register = 1", "register = 0",
         ":26:1: point 'flow': holding register 0 is already mapped to point 'level'"},
        {"coil for a word", "register = 0", "coil = 0", ":19:1: point 'level': a word maps to registers: use 'register'"},
        {"no channels", "[[channel]]", "[[chanel]]", ":11:3: top level: unknown key 'chanel'"},
        {"gain of zero", "gain = 0.1", "gain = 0", ":24:8: channel 'line1' point 1: key 'gain': expected a number other than 0"},
        {"conventional form without a station", "address = \"05N0070012\"", "address = \"N7:12\"",
         ":21:11: channel 'line1' point 1: key 'address': expected a 'station' key (0..63) with the form \"N7:12\""},
        {"station beside a 13-column text", "address = \"05N0070012\"", "address = \"05N0070012\"\nstation = 5",
         ":22:11: channel 'line1' point 1: key 'station': expected no station: the 13-column address holds its station"},
        {"station out of range", "address = \"05N0070012\"", "address = \"N7:12\"\nstation = 64",
         ":22:11: channel 'line1' point 1: key 'station': expected an integer 0..63, found the integer 64"},
        {"station as a string", "address = \"05N0070012\"", "address = \"N7:12\"\nstation = \"12\"",
         ":22:11: channel 'line1' point 1: key 'station': expected an integer 0..63, found the string"},
        {"conventional form the host library rejects", "address = \"05N0070012\"", "address = \"N7:12.ACC\"\nstation = 5",
         ":19:1: point 'level': address rejected: 'N7:12.ACC': only timers and counters"},
        {"octal element with a digit 8", "address = \"05N0070012\"", "address = \"I1:018\"\nstation = 5",
         ":19:1: point 'level': address rejected: 'I1:018': "},
        {"kind against the form", "address = \"05F0080001\"", "address = \"F8:1\"\nstation = 5\nkind = \"word\"",
         ":26:1: point 'flow': address \"F8:1\" is a float, not the word 'kind' says"},
        {"conventional bit on a register", "address = \"05N0070012\"", "address = \"B3:1/5\"\nstation = 5",
         ":19:1: point 'level': a bit maps to a coil: use 'coil', not 'register'"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = kGood;
        // Only the first match is replaced, so "register = 1" hits flow and "register = 0" hits
        // level; the assertion stops a case whose text no longer occurs in the good file.
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        GatewayConfig config;
        const std::string errors = Load(text, config);
        // Each message must occur somewhere in the joined errors, headed by the file path and its
        // "line:column: " position.
        EXPECT_NE(errors.find(path + c.message), std::string::npos) << errors;
    }
}

// The conventional forms with a `station` key, against the 13-column text
// that names the same point where the columns can spell it; stations the
// columns cannot spell (10..15 and 40..63 in hexadecimal) work all the same.
TEST_F(ConfigFile, ConventionalFormsTakeTheirStationFromTheKey)
{
    struct Case {
        const char *form;
        int station;
        const char *thirteen; // the same point in 13 columns, or "" when they cannot spell it
        kovhost::PointKind kind;
        const char *text;     // Point::text: the station as topics and logs show it
    };
    // The text shows the station as two hexadecimal digits: 12 as "0C", 63 as "3F" and 18 as "12",
    // which is also why the 13-column twin of I1:017/3 begins with "12".
    const Case cases[] = {
        {"N7:12", 5, "05N0070012", kovhost::PointKind::Word, "05 N7:12"},
        {"F8:0", 12, "", kovhost::PointKind::Float, "0C F8:0"},
        {"b3:1/5", 5, "05B003000105", kovhost::PointKind::Bit, "05 b3:1/5"},
        {"T4:3.ACC", 5, "05T00400032", kovhost::PointKind::Word, "05 T4:3.ACC"},
        {"I1:017/3", 18, "12I001001703", kovhost::PointKind::Bit, "12 I1:017/3"},
        {"N7:0", 63, "", kovhost::PointKind::Word, "3F N7:0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.form);
        std::string text = kGood;
        const std::string from = "address = \"05N0070012\"";
        // Level's address becomes the conventional form with a station key on the next line, as
        // the bad cases also do.
        text.replace(text.find(from), from.size(),
                     fmt::format("address = \"{}\"\nstation = {}", k.form, k.station));
        // A bit goes on a coil; a float's two registers clear of 'flow' at 1.
        const std::string reg = "register = 0\n";
        if (k.kind != kovhost::PointKind::Word)
            text.replace(text.find(reg), reg.size(), k.kind == kovhost::PointKind::Bit ? "coil = 0\n" : "register = 4\n");
        GatewayConfig c;
        ASSERT_EQ(Load(text, c), "");
        const kovhost::Point &p = c.points[0].point;
        EXPECT_EQ(p.info.station, k.station);
        EXPECT_EQ(p.kind, k.kind);
        EXPECT_EQ(p.text, k.text);
        // Skipped where the columns cannot spell the station; otherwise the 13-column text parsed
        // by the driver must give the same point fields.
        if (*k.thirteen) {
            kovhost::Point same;
            ASSERT_EQ(driver.ParsePoint(k.thirteen, k.kind, 1, same), KOV_OK);
            EXPECT_EQ(p.info.fileType, same.info.fileType);
            EXPECT_EQ(p.info.packedAddress, same.info.packedAddress);
            EXPECT_EQ(p.info.bitNumber, same.info.bitNumber);
            EXPECT_EQ(p.info.station, same.info.station);
        }
    }
}

// The example in docs/ is a file users copy: it must load as it is.
TEST_F(ConfigFile, TheDocumentedExampleLoads)
{
    std::ifstream in(KOVGW_EXAMPLE_CONFIG);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable example path fails here rather than further on.
    ASSERT_FALSE(text.empty());
    GatewayConfig c;
    EXPECT_EQ(Load(text, c), "");
    EXPECT_EQ(c.channels.size(), 2u);
    EXPECT_EQ(c.points.size(), 6u);
    EXPECT_EQ(c.points[4].point.info.station, 12) << "station = 12 beside F8:3";
    EXPECT_EQ(c.points[4].point.kind, kovhost::PointKind::Float);
    EXPECT_EQ(c.points[5].point.info.station, 18);
}

TEST_F(ConfigFile, AMissingFileIsNamed)
{
    GatewayConfig c;
    std::vector<std::string> errors;
    // Called directly rather than through Load, which would write the file first; a path that does
    // not exist makes LoadConfig return false with one error.
    EXPECT_FALSE(LoadConfig(path + ".none", c, errors));
    ASSERT_EQ(errors.size(), 1u);
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the missing path and ": ".
    EXPECT_EQ(errors[0].rfind(path + ".none: ", 0), 0u) << errors[0];
}

} // namespace
