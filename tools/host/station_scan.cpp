/*
 * Probes stations one after another with the same read, built at each station from the probe's
 * file type, packed address and bit. Each read is timed. The driver messages it produced decide
 * whether the station itself replied. Optional callbacks run before each read and after each
 * answer is complete, and every answer is also returned in the order of `stations`.
 */
#include "station_scan.h"

#include <chrono>

#include <fmt/format.h>

#include "messages.h"
#include "status.h"

namespace kovhost {

std::vector<int32_t> AllStations()
{
    std::vector<int32_t> all;
    for (int32_t s = 0; s <= 63; ++s)
        all.push_back(s);
    return all;
}

std::vector<StationAnswer> ScanStations(Channel &channel, const Point &probe, const std::vector<int32_t> &stations,
                                        const std::function<void(size_t)> &progress,
                                        const std::function<void(StationAnswer &)> &done)
{
    std::vector<StationAnswer> answers;
    for (size_t i = 0; i < stations.size(); ++i) {
        if (progress)
            progress(i);
        StationAnswer a;
        a.station = stations[i];
        a.point = DirectPoint(stations[i], probe.info.fileType, probe.info.packedAddress, probe.info.bitNumber);
        std::vector<Value> values;
        // Drains messages left from earlier work, so the report read after this call holds only
        // this read's status lines.
        TakeMessages();
        const auto start = std::chrono::steady_clock::now();
        a.result = channel.Read(a.point, values);
        a.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const StatusReport report = ReadStatusMessages(TakeMessages());
        if (a.result == KOV_OK) {
            a.answered = true;
            // Only the first element is kept and shown.
            a.value = values[0];
            a.what = fmt::format("{} = {}", ElementLabel(a.point, 0), FormatValue(a.point, values[0]));
        } else {
            // A failed read still counts as answered when a status byte came back whose low byte
            // is above 0x08, outside the interface's local range. For example, STS 0x10 counts as
            // an answer, while 0x02 or no status at all does not.
            a.answered = report.sts && (*report.sts & 0xFF) > 8;
            a.what = a.answered ? "answers with " + ShortFailure(a.result, report) : ShortFailure(a.result, report);
        }
        if (done)
            done(a);
        answers.push_back(a);
    }
    return answers;
}

} // namespace kovhost
