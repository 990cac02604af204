// kovlyn parse: a point address as the driver decodes it, or which column
// is wrong.
#include "commands.h"

#include <cstdio>

namespace kovcli {

int RunParse(const GlobalOptions &g, const ParseArgs &a)
{
    // The kind is first guessed from the text. --kind overrides it; IsMember rejects other words,
    // and an empty --kind keeps the guess.
    PointKind kind = GuessKind(a.address);
    if (a.kind == "word")
        kind = PointKind::Word;
    else if (a.kind == "bit")
        kind = PointKind::Bit;
    else if (a.kind == "float")
        kind = PointKind::Float;
    // The driver is loaded even to parse, because the decoding shown is the driver's own.
    KovMainFunction entry = LoadDriverOrSay(g);
    if (!entry)
        return kExitFailed;
    Driver driver(entry);
    Point p;
    if (LooksConventional(a.address)) {
        // Without --station the short form is resolved with station "0". The kind then comes from
        // the resolved point, so --kind has no effect for these forms.
        if (const int exit = ResolvePoint(driver, a.address, a.station.empty() ? "0" : a.station, a.count, p);
            exit != kExitOk)
            return exit;
        kind = p.kind;
    } else {
        // The 13-column text carries its own station, so --station with it is a usage error rather
        // than being silently ignored.
        if (!a.station.empty()) {
            Say("--station goes with the forms like N7:12; a 13-column text holds its station in columns 0-1");
            return kExitUsage;
        }
        const int32_t result = driver.ParsePoint(a.address, kind, a.count, p);
        if (result != KOV_OK) {
            // PrintDiagnosis names the wrong column; the exit code follows the driver's result.
            PrintDiagnosis(a.address, kind, a.count > 1, a.count);
            return ExitCodeForResult(result);
        }
    }
    // Indexed by the numeric value of PointKind, so these names must stay in that enum's order.
    static const char *const kinds[] = {"word", "bit", "float"};
    const PointInfo &i = p.info;
    const char type = i.fileType;
    // F is tested first, then the octal files (I, else output), then timers and counters (T, else
    // counter). Anything else is a word file.
    const char *typeName = type == 'F'                   ? "floating-point file"
                           : IsOctalFile(type)           ? (type == 'I' ? "input file (octal)" : "output file (octal)")
                           : IsTimerOrCounter(type)      ? (type == 'T' ? "timer file" : "counter file")
                                                         : "word file";
    std::printf("address       %s\n", a.address.c_str());
    // Command 4 is shown for a block and 3 for a single point.
    std::printf("point         %s (%s, command %d)\n", ElementLabel(p, 0).c_str(), kinds[static_cast<int>(kind)],
                p.block ? 4 : 3);
    const std::string text = ThirteenColumnText(p);
    // The station appears in decimal and octal; for example, 12 prints as "12 (octal 14)".
    std::printf("station       %d (octal %o)%s\n", i.station, i.station,
                text.empty() ? "" : (" (text " + StationText(i.station) + ")").c_str());
    std::printf("13 columns    %s\n", text.empty() ? "none: the columns cannot spell this point" : text.c_str());
    std::printf("file type     %c (%d), %s\n", type, type, typeName);
    std::printf("file          %u\n", FileOf(i.packedAddress));
    if (IsOctalFile(type))
        std::printf("element       %u (octal %o)\n", ElementOf(i.packedAddress), ElementOf(i.packedAddress));
    else
        std::printf("element       %u\n", ElementOf(i.packedAddress));
    if (IsTimerOrCounter(type))
        std::printf("sub-element   %u (%s)\n", SubElementOf(i.packedAddress),
                    SubElementName(SubElementOf(i.packedAddress)).c_str());
    std::printf("packed        0x%08X\n", i.packedAddress);
    // A bit number of 255 marks a point without a bit.
    if (i.bitNumber == 255)
        std::printf("bit           none (255)\n");
    else if (IsOctalFile(type))
        std::printf("bit           %d (octal %o)\n", i.bitNumber, i.bitNumber);
    else
        std::printf("bit           %d\n", i.bitNumber);
    std::printf("element width %d bits\n", i.elementBits);
    if (p.block)
        std::printf("block         %d elements, %s .. %s\n", p.count, ElementLabel(p, 0).c_str(),
                    ElementLabel(p, p.count - 1).c_str());
    return kExitOk;
}

} // namespace kovcli
