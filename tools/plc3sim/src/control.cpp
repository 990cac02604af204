/*
 * Gives the simulator a line-based command interface and runs point animations on a worker thread.
 * Execute splits a line into words, rejoining quoted ones. Run dispatches on the first word and
 * reaches station tables through Simulator::WithStationTable, and any exception becomes an error:
 * reply. The constructor starts Animate on worker_, which shares animations_ with Run under mu_
 * and sleeps on changed_ until the next animation is due. The destructor sets stopping_ and joins
 * the worker.
 */
#include "plc3sim/control.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace plc3sim {
namespace {

using Clock = std::chrono::steady_clock;

// Words of these letters are shown signed, so 65535 in an N word reads as -1.
bool SignedWords(char letter) { return letter == 'N' || letter == 'T' || letter == 'C'; }

uint16_t ParseWordValue(const std::string& t) {
    char* end = nullptr;
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    // Decimal may be negative, so -1 is stored as 65535. 0x1F is hex 31, and 0x alone fails
    // because the x is left unparsed.
    const long long v = std::strtoll(hex ? t.c_str() + 2 : t.c_str(), &end, hex ? 16 : 10);
    if (t.empty() || *end || (hex && t.size() == 2)) throw std::invalid_argument("bad value '" + t + "'");
    if (v < -32768 || v > 65535) throw std::invalid_argument("'" + t + "' does not fit a 16-bit word");
    return uint16_t(v);
}

}  // namespace

std::string FormatPointValue(const Point& p, DataTable& table) {
    const std::string t = p.TableText();
    if (p.address.bit >= 0) return table.Bit(t) ? "1" : "0";
    if (p.address.letter == 'F') {
        char buf[32];
        // %.9g prints enough digits to read the same float back.
        std::snprintf(buf, sizeof buf, "%.9g", double(table.Real(t)));
        return buf;
    }
    const uint16_t w = table.Word(t);
    return SignedWords(p.address.letter) ? std::to_string(int16_t(w)) : std::to_string(w);
}

void SetPointValue(const Point& p, const std::string& value, DataTable& table) {
    const std::string t = p.TableText();
    if (p.address.bit >= 0) {
        if (value != "0" && value != "1") throw std::invalid_argument("a bit takes 0 or 1");
        table.SetBit(t, value == "1");
    } else if (p.address.letter == 'F') {
        char* end = nullptr;
        const float v = std::strtof(value.c_str(), &end);
        if (value.empty() || *end) throw std::invalid_argument("bad float '" + value + "'");
        table.SetReal(t, v);
    } else {
        table.SetWord(t, ParseWordValue(value));
    }
}

Controller::Controller(Simulator& sim) : sim_(sim) { worker_ = std::thread([this] { Animate(); }); }

Controller::~Controller() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // stopping_ is set under mu_ so the worker cannot test it and then miss the notify before
        // it waits.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::string Controller::Execute(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // A point text may carry spaces ("05N0070012 5" is bit 5): quotes keep them.
    std::vector<std::string> joined;
    for (size_t i = 0; i < words.size(); ++i) {
        // Example: get "05N0070012 5" splits into two words, which are joined back into one. An
        // unclosed quote takes the rest of the line and keeps its quote.
        if (words[i].size() > 1 && words[i][0] == '"' && words[i].back() != '"') {
            std::string w = words[i];
            while (i + 1 < words.size() && w.back() != '"') w += " " + words[++i];
            joined.push_back(w);
        } else {
            joined.push_back(words[i]);
        }
    }
    for (auto& w : joined)
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
    if (joined.empty()) return "error: empty command";
    try {
        return Run(joined);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string Controller::Run(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    const uint8_t first = sim_.Stations().front();
    auto need = [&](size_t n, const char* usage) {
        if (w.size() < n) throw std::invalid_argument(std::string("usage: ") + usage);
    };
    auto stopAnimation = [&](const Point& p) {
        std::lock_guard<std::mutex> lock(mu_);
        // Removes every animation whose point text matches. erase returns the next element, so
        // nothing is skipped.
        for (auto it = animations_.begin(); it != animations_.end();)
            it = it->point.Text() == p.Text() ? animations_.erase(it) : it + 1;
    };
    if (verb == "get") {
        need(2, "get POINT");
        // The argument count must be exact, so an unquoted point text with a space shows up as an
        // extra word.
        if (w.size() > 2) throw std::invalid_argument("usage: get POINT (quote a point text with spaces)");
        const Point p = ParsePoint(w[1], first);
        return "ok " + sim_.WithStationTable(p.station, [&](DataTable& t) { return FormatPointValue(p, t); });
    }
    if (verb == "set") {
        need(3, "set POINT VALUE");
        if (w.size() > 3) throw std::invalid_argument("usage: set POINT VALUE (quote a point text with spaces)");
        const Point p = ParsePoint(w[1], first);
        // The animation is stopped first so the worker does not overwrite the value on its next
        // step.
        stopAnimation(p);
        sim_.WithStationTable(p.station, [&](DataTable& t) { SetPointValue(p, w[2], t); });
        return "ok";
    }
    if (verb == "animate") {
        need(3, "animate POINT counter|timer|ramp [KEY=VALUE...]");
        const Point p = ParsePoint(w[1], first);
        Animation a = MakeAnimation(p, w[2], std::vector<std::string>(w.begin() + 3, w.end()));
        // A first step at once proves the place exists.
        sim_.WithStationTable(p.station, [&](DataTable& t) {
            // Runs on copies of the table and the animation at one period past start, so exactly
            // one step is due. A missing element throws here, before anything is stored, and the
            // real table is untouched.
            DataTable probe = t;
            Animation copy = a;
            Advance(copy, probe, a.start + a.period);
        });
        // Any older animation of the same point is replaced.
        stopAnimation(p);
        {
            std::lock_guard<std::mutex> lock(mu_);
            animations_.push_back(a);
        }
        // Wakes the worker if it was waiting on an empty list or on a later due time.
        changed_.notify_all();
        return "ok";
    }
    if (verb == "still") {
        need(2, "still POINT|all");
        if (w[1] == "all") {
            std::lock_guard<std::mutex> lock(mu_);
            animations_.clear();
        } else {
            stopAnimation(ParsePoint(w[1], first));
        }
        return "ok";
    }
    if (verb == "animations") {
        std::lock_guard<std::mutex> lock(mu_);
        std::string s = "ok";
        for (size_t i = 0; i < animations_.size(); ++i) s += (i ? "; " : " ") + animations_[i].Describe();
        return s;
    }
    if (verb == "offline" || verb == "online") {
        need(2, "offline|online STATION");
        int station = -1;
        try {
            // A non-number leaves station at -1, which the range check rejects.
            station = std::stoi(w[1]);
        } catch (const std::exception&) {
        }
        if (station < 0 || station > 255 || !sim_.SetStationOnline(static_cast<uint8_t>(station), verb == "online"))
            throw std::invalid_argument("station '" + w[1] + "' is not served");
        return "ok";
    }
    if (verb == "stations" || verb == "status") {
        // stations replies like ok 1 2, and status replies like ok stations=1,2 noise=N.
        std::string s = verb == "status" ? "ok stations=" : "ok ";
        const auto stations = sim_.Stations();
        for (size_t i = 0; i < stations.size(); ++i)
            s += (i ? (verb == "status" ? "," : " ") : "") + std::to_string(stations[i]);
        if (verb == "status") s += " noise=" + std::to_string(sim_.NoiseBytes());
        return s;
    }
    throw std::invalid_argument("unknown command '" + verb + "' (get, set, animate, still, animations, offline, online, stations, status)");
}

void Controller::Animate() {
    // mu_ is held for the whole loop and released only inside the waits, so changes from Run land
    // between passes.
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        if (animations_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = animations_.begin(); it != animations_.end();) {
            bool gone = false;
            try {
                sim_.WithStationTable(it->point.station, [&](DataTable& t) { Advance(*it, t, now); });
            } catch (const std::exception&) {
                gone = true;  // the place went away: nothing left to animate
            }
            if (gone) {
                it = animations_.erase(it);
                continue;
            }
            // The next due time is start plus ticks+1 periods, and the earliest over all
            // animations sets the wake-up.
            const Clock::time_point due = it->start + std::chrono::duration_cast<Clock::duration>((it->ticks + 1) * it->period);
            if (due < next) next = due;
            ++it;
        }
        // An early wake is harmless, because Advance returns at once when no new period is due.
        if (next != Clock::time_point::max()) changed_.wait_until(lock, next);
    }
}

}  // namespace plc3sim
