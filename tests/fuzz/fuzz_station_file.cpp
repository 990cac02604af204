// The station file rirEDInn.int under any content, read through command 1
// (on the scripted platform) from a scratch directory. Input: the file's
// bytes.
//
// Checked: the result is 0, 1 or 2; nothing outside the records changes; the
// own station is what the first line spells after its '=' (blanks, control
// characters and bytes above 0x7F dropped, 135 characters kept) when that is
// 1..63, else 8.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "kovlyn/kovlyn.h"
#include "support/fake_platform.h"

extern "C" __attribute__((visibility("default"))) void err(int, const char *, ...) {}

namespace {

// The station a reader of the first line would take.
int32_t ExpectedStation(const uint8_t *data, size_t size)
{
    std::string kept;
    for (size_t i = 0; i < size; ++i) {
        const int8_t c = int8_t(data[i]);
        if (c > 32 && kept.size() < 135)
            kept.push_back(char(c));
        if (data[i] == '\n')
            break;
    }
    const size_t equals = kept.find('=');
    if (equals == std::string::npos)
        return 8;
    size_t p = equals + 1;
    bool negative = false;
    if (p < kept.size() && (kept[p] == '+' || kept[p] == '-'))
        negative = kept[p++] == '-';
    long value = 0;
    for (; p < kept.size() && kept[p] >= '0' && kept[p] <= '9'; ++p)
        if (value < 1000)
            value = value * 10 + (kept[p] - '0');
    if (negative)
        value = -value;
    return value >= 1 && value <= 63 ? int32_t(value) : 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The driver reads the file from the current directory; the fuzzer's
    // own paths are relative to the directory it started in.
    static char scratch[] = "/tmp/kovfuzzXXXXXX";
    static const bool made = mkdtemp(scratch) != nullptr;
    const int home = open(".", O_RDONLY | O_DIRECTORY);
    FUZZ_CHECK(made && home >= 0 && chdir(scratch) == 0, "scratch directory");
    FILE *file = std::fopen("rirEDI07.int", "wb");
    FUZZ_CHECK(file != nullptr, "station file");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    fake::Reset();
    fuzz::Guarded<ChannelBlock> channel;
    channel.value = ChannelBlock{};
    fuzz::Guarded<OpenParams> open;
    open.value = OpenParams{};
    std::snprintf(open.value.portName, sizeof open.value.portName, "COM1");
    open.value.enable = 1;
    open.value.timeout = 100;
    open.value.line = LineParams{9600, 8, 0, 0};
    DriverRequest request{};
    request.channel = &channel.value;
    request.command = KOV_CMD_OPEN_CHANNEL;
    request.channelNumber = 7;
    request.params = &open.value;
    const int32_t result = KovMain(&request);

    FUZZ_CHECK(fchdir(home) == 0, "back to the start directory");
    close(home);
    FUZZ_CHECK(fuzz::IsResult(result), "result outside 0..2");
    FUZZ_CHECK(channel.Intact() && open.Intact(), "bytes around the records changed");
    FUZZ_CHECK(channel.value.ownStation == ExpectedStation(data, size), "own station");
    return 0;
}
