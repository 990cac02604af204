/*
 * Wraps the loaded KovMain entry in a Driver and finds the driver library on disk. Call is the one
 * path to KovMain. Describe and ParsePoint fill a parameter block, pass it through Call, and copy
 * results out only on KOV_OK.
 */
#include "driver.h"

#include <vector>

#include <fmt/format.h>

#include "system.h"

namespace kovhost {

int32_t Driver::Call(int32_t command, void *params, ChannelBlock *channel, uint32_t channelNumber)
{
    DriverRequest request{};
    // Calls without a channel all share the one scratch_ block owned by this Driver.
    request.channel = channel ? channel : &scratch_;
    request.command = command;
    request.channelNumber = channelNumber;
    request.params = params;
    return kovMain_(&request);
}

int32_t Driver::Describe(DriverInfo &info)
{
    // Cleared first, so fields the driver leaves unset read as zero rather than as values from an
    // earlier call.
    info = DriverInfo{};
    return Call(KOV_CMD_DESCRIBE, &info);
}

int32_t Driver::ParsePoint(const std::string &text, PointKind kind, int count, Point &out)
{
    PointDefinition def{};
    def.addressText = text.c_str();
    def.kind = KindCode(kind);
    def.count = count;
    // 255 marks no bit. The driver may replace it with the bit the text names, and ValuePlain
    // treats 255 as a whole word.
    def.bitNumber = 255;
    const bool block = count > 1;
    const int32_t result = Call(block ? KOV_CMD_CHECK_BLOCK : KOV_CMD_PARSE_ADDRESS, &def);
    if (result != KOV_OK)
        return result;
    out.text = text;
    out.kind = kind;
    // A count of 1 or below is stored as 1, a single point.
    out.count = block ? count : 1;
    out.block = block;
    out.info.station = def.station;
    out.info.fileType = static_cast<char>(def.fileType);
    out.info.packedAddress = def.packedAddress;
    out.info.bitNumber = def.bitNumber;
    out.info.elementBits = def.elementBits;
    return result;
}

int32_t Driver::ParseAuto(const std::string &text, int count, Point &out)
{
    return ParsePoint(text, GuessKind(text), count, out);
}

namespace {

std::string DirName(const std::string &path)
{
    // Both separators are searched, so Windows paths split too: "/usr/bin/kov" gives "/usr/bin",
    // and a bare "kov" gives ".".
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

KovMainFunction FindDriver(const std::string &given, const std::string &buildTreePath, std::string &error)
{
    std::vector<std::string> candidates;
    if (!given.empty()) {
        candidates.push_back(given);
    } else {
        const std::string dir = DirName(os::ProgramPath());
        const std::string name = DriverFileName();
        candidates = {dir + "/" + name, dir + "/../" + name, dir + "/../../" + name};
        if (!buildTreePath.empty())
            candidates.push_back(buildTreePath);
    }
    // The first candidate that exists ends the search even when it fails to load, so later
    // candidates are not tried.
    for (const std::string &path : candidates) {
        if (!os::FileExists(path))
            continue;
        std::string why;
        KovMainFunction entry = LoadDriver(path, why);
        if (entry == nullptr)
            error = fmt::format("cannot load the driver {}: {}", path, why);
        return entry;
    }
    error = given.empty() ? fmt::format("cannot find the driver {} next to the program or in the build tree; "
                                        "name it with --driver PATH",
                                        DriverFileName())
                          : fmt::format("cannot find the driver {}", given);
    return nullptr;
}

} // namespace kovhost
