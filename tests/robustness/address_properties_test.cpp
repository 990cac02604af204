// Commands 3 and 4 against any text of up to 20 characters: printable ones,
// bytes above 0x7F, embedded spaces, and near misses of valid addresses.
// An accepted text must spell exactly the values that come back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kovlyn/kovlyn.h"

namespace {

// Seeds for the near misses: RandomText picks one of these, edits it and sometimes lengthens it,
// so many texts land close to an accepted address.
const char *const kValid[] = {
    "05N0070012",    "05N007001215",  "05N0070012 5",  "05B003000105", "05A0020000",
    "05D0060010",    "05F0080000",    "05F008000012",  "10I0010017",   "10I001001717",
    "05O0010000",    "00T00400052",   "00T00400051",   "00C0050003015", "00c00400050 7",
    "39N9999999",    "10I0017777",    "00T0040005015", "05N00700001",   "00T00400050",
};

// What one call of KovMain gave back: its result and the PointDefinition it filled in.
struct Outcome {
    int32_t result;
    PointDefinition def;
};

// The text sits in a heap block of exactly its own size, so a read past its
// end shows under the address sanitizer.
Outcome Parse(int command, const std::string &text, uint32_t kind, int32_t count)
{
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    Outcome o{};
    // Both parses of a pair start from the same 0xA5 pattern, so fields the driver leaves alone
    // compare equal under memcmp and only a difference in what it wrote shows.
    std::memset(&o.def, 0xA5, sizeof o.def);
    o.def.addressText = copy.data();
    o.def.kind = kind;
    o.def.count = count;
    ChannelBlock channel{};
    DriverRequest request{};
    request.channel = &channel;
    request.command = command;
    request.params = &o.def;
    o.result = KovMain(&request);
    // The text's block is freed on return; clearing the pointer keeps it from dangling and keeps
    // memcmp between two outcomes from seeing two different buffer addresses.
    o.def.addressText = nullptr;
    return o;
}

// The 13 columns as the driver reads them: upper case, padded with spaces.
std::string Columns(const std::string &text)
{
    // For example "05n0070012" becomes "05N0070012" plus three blanks; text past column 12 is
    // dropped here and checked by the caller.
    std::string c = text.substr(0, 13);
    for (char &ch : c)
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 32);
    c.resize(13, ' ');
    return c;
}

class AddressProperties : public ::testing::Test {
protected:
    char RandomChar()
    {
        static const char kUseful[] = "0123456789 ABCDFINOTabcdfinot";
        // Half the draws come from the address alphabet, a quarter are bytes 0x80 to 0xFF and a
        // quarter are printable bytes 0x20 to 0x7E.
        switch (rng() % 4) {
        case 0:
            return char(0x80 + rng() % 0x80);
        case 1:
            return char(0x20 + rng() % 0x5F);
        default:
            return kUseful[rng() % (sizeof kUseful - 1)];
        }
    }

    std::string RandomText()
    {
        std::string text;
        // Half the texts are pure random strings of 0 to 20 characters.
        if (rng() % 2) {
            const size_t n = rng() % 21;
            for (size_t i = 0; i < n; ++i)
                text.push_back(RandomChar());
            return text;
        }
        // A valid address, lightly edited and sometimes lengthened.
        text = kValid[rng() % (sizeof kValid / sizeof *kValid)];
        const int edits = int(rng() % 3);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the length so that an insert can append; a replace or erase
            // there does nothing.
            const size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0:
                if (at < text.size())
                    text[at] = RandomChar();
                break;
            case 1:
                text.insert(text.begin() + long(at), RandomChar());
                break;
            default:
                if (at < text.size())
                    text.erase(at, 1);
                break;
            }
        }
        // One text in four gets up to seven copies of one character, a blank half the time, and
        // the result is cut to 20.
        if (rng() % 4 == 0)
            text.append(rng() % 8, rng() % 2 ? ' ' : RandomChar());
        if (text.size() > 20)
            text.resize(20);
        return text;
    }

    // Everything an accepted text's outputs must agree with.
    void CheckAccepted(int command, const std::string &text, uint32_t kind, int32_t count, const PointDefinition &d,
                       std::vector<std::string> *problems)
    {
        auto fail = [&](const std::string &p) { problems->push_back(p); };
        const std::string c = Columns(text);
        const char type = c[2];
        if (std::strchr("ABNDFIOTC", d.fileType) == nullptr || d.fileType == 0)
            fail("file type " + std::to_string(d.fileType));
        if (d.fileType != type)
            fail("file type differs from column 2");
        if (d.station < 0 || d.station > 63)
            fail("station " + std::to_string(d.station));
        if (d.elementBits != (type == 'F' ? 32 : 16))
            fail("element bits " + std::to_string(d.elementBits));
        if (!(d.bitNumber == 255 || (d.bitNumber >= 0 && d.bitNumber <= 15)))
            fail("bit number " + std::to_string(d.bitNumber));

        const bool io = type == 'I' || type == 'O';
        const bool tc = type == 'T' || type == 'C';
        char spelt[32];
        // The station comes back in hex: station 57 must be spelt "39" in columns 0 and 1.
        std::snprintf(spelt, sizeof spelt, "%02X", unsigned(d.station));
        if (c.compare(0, 2, spelt) != 0)
            fail(std::string("station spelt ") + spelt);
        std::snprintf(spelt, sizeof spelt, "%03u", (d.packedAddress >> 16) & 0xFFF);
        if (c.compare(3, 3, spelt) != 0)
            fail(std::string("file spelt ") + spelt);
        std::snprintf(spelt, sizeof spelt, io ? "%04o" : "%04u", d.packedAddress & 0xFFFF);
        if (c.compare(6, 4, spelt) != 0)
            fail(std::string("element spelt ") + spelt);
        const uint32_t sub = d.packedAddress >> 28;
        // T and C points carry their sub-element as a digit 0 to 2 in column 10; every other type
        // must come back with 3 and no such column.
        if (tc ? (c[10] != char('0' + sub) || sub > 2) : sub != 3)
            fail("sub-element " + std::to_string(sub));

        // The bit field: two columns, digits and blanks.
        const std::string field = c.substr(tc ? 11 : 10, 2);
        // One blank on either side is dropped: " 5" and "5 " give "5", "15" stays, and two blanks
        // give " ", meaning no bit was given.
        const std::string digits = field[0] == ' ' ? field.substr(1) : field[1] == ' ' ? field.substr(0, 1) : field;
        if (command == 4) {
            // A block needs no bit, a blank column 11 and a count no larger than KOV_MAX_BLOCK.
            if (d.bitNumber != 255 || c[11] != ' ' || count > KOV_MAX_BLOCK)
                fail("block check");
        } else if (digits == " ") {
            if (d.bitNumber != 255 || kind == KOV_KIND_BIT)
                fail("no bit given");
        } else {
            const int spelled = int(std::strtol(digits.c_str(), nullptr, io ? 8 : 10));
            if (d.bitNumber != spelled || kind != KOV_KIND_BIT || (tc && sub != 0))
                fail("bit " + std::to_string(d.bitNumber) + " for '" + digits + "'");
        }
        for (size_t i = 0; i < 13; ++i)
            if ((unsigned char)c[i] >= 0x80)
                fail("a byte above 0x7F accepted");
        if (command == 3 && type == 'F' && d.bitNumber == 255 && kind != KOV_KIND_FLOAT)
            fail("a float point accepted as another kind");
    }

    std::mt19937 rng;
};

TEST_F(AddressProperties, AcceptedTextsSpellTheirValues)
{
    // A fixed seed makes every run draw the same 20000 cases, so a failure can be reproduced.
    rng.seed(1305);
    size_t accepted = 0;
    // The loop stops at the first failing case to keep the report short.
    for (int i = 0; i < 20000 && !HasFailure(); ++i) {
        const std::string text = RandomText();
        const int command = rng() % 2 ? 3 : 4;
        // Kinds and counts include values out of range (counts from -10 to 129) so the driver's
        // checks on them are exercised.
        static const uint32_t kKinds[] = {0, KOV_KIND_FLOAT, KOV_KIND_BIT, 1, 0xFFFFFFFFu};
        const uint32_t kind = kKinds[rng() % 5];
        const int32_t count = int32_t(rng() % 140) - 10;
        const Outcome o = Parse(command, text, kind, count);

        std::vector<std::string> problems;
        if (o.result != 0 && o.result != 1)
            problems.push_back("result " + std::to_string(o.result));
        // True when everything past column 12 is blank; an empty tail counts as blank.
        bool blankTail = true;
        for (size_t k = 13; k < text.size(); ++k)
            blankTail = blankTail && text[k] == ' ';
        if (o.result == 0 && !blankTail)
            problems.push_back("a text with more after column 12 accepted");
        if (o.result == 0) {
            ++accepted;
            CheckAccepted(command, text, kind, count, o.def, &problems);
        }

        // Case does not matter, nor blanks past column 12.
        std::string lower = text;
        for (char &ch : lower)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch + 32);
        // The lower-case twin must give the same result and, when accepted, a byte-identical
        // definition.
        const Outcome l = Parse(command, lower, kind, count);
        if (l.result != o.result || (o.result == 0 && std::memcmp(&l.def, &o.def, sizeof o.def) != 0))
            problems.push_back("lower case gives another outcome");
        if (o.result == 0 && text.size() <= 13) {
            std::string longer = text + std::string(13 - text.size(), ' ');
            // The text padded to 13 columns gets one non-blank byte from 0x21 to 0xFE in column
            // 13, which must turn it into a refusal with result 1.
            longer.push_back(char(0x21 + rng() % 0xDE));
            longer.append(rng() % 7, ' ');
            if (Parse(command, longer, kind, count).result != 1)
                problems.push_back("accepted with a character after column 12: '" + longer + "'");
        }
        if (blankTail && text.size() <= 13) {
            // Up to six extra blanks after a blank tail must change nothing.
            const Outcome padded = Parse(command, text + std::string(rng() % 7, ' '), kind, count);
            if (padded.result != o.result || (o.result == 0 && std::memcmp(&padded.def, &o.def, sizeof o.def) != 0))
                problems.push_back("trailing blanks give another outcome");
        }

        if (!problems.empty()) {
            std::string all;
            for (const std::string &p : problems)
                all += "\n  " + p;
            std::string shown;
            for (unsigned char ch : text) {
                char hex[8];
                // Bytes outside 0x20 to 0x7E are shown as \xHH so the failing text can be read and
                // copied.
                std::snprintf(hex, sizeof hex, ch >= 0x20 && ch < 0x7F ? "%c" : "\\x%02X", ch);
                shown += hex;
            }
            ADD_FAILURE() << "command " << command << " kind " << kind << " count " << count << " text '" << shown
                          << "'" << all;
        }
    }
    // The near misses must reach acceptance often enough to mean something.
    EXPECT_GT(accepted, 1000u);
}

} // namespace
