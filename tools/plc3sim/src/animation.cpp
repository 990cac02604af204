/*
 * Builds timed animations of data-table points and applies them. MakeAnimation checks the kind and
 * the KEY=VALUE parameters against the point's file letter. Advance applies the periods that have
 * elapsed since the animation's start. A ramp writes a sawtooth value, a timer or whole counter
 * walks ACC and the control bits towards PRE, a bit blinks, and any other word steps, optionally
 * wrapping. Each Animation keeps its start and the number of periods already applied in ticks, so
 * calling Advance more often than once per period changes nothing.
 */
#include "plc3sim/animation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace plc3sim {
namespace {

// Control word bits of timers and counters.
constexpr uint16_t kEnable = 1u << 15;    // T: EN; C: CU
constexpr uint16_t kTiming = 1u << 14;    // T: TT
constexpr uint16_t kDone = 1u << 13;      // T and C: DN

// The whole text must be a finite number: 1e3 gives 1000, while 12ms, nan or inf throw.
double Number(const std::string& key, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v)) throw std::invalid_argument("bad number for " + key + ": '" + text + "'");
    return v;
}

// Holds only letter, file and element, so callers can append .CTL, .PRE or .ACC.
std::string Element(const Point& p) {
    return std::string(1, p.address.letter) + std::to_string(p.address.file) + ":" + std::to_string(p.address.element);
}

std::string Short(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

std::string Animation::Describe() const {
    std::string s = point.Text() + " ";
    switch (kind) {
        case Counter: s += "counter"; break;
        case Timer: s += "timer"; break;
        case Ramp: s += "ramp low=" + Short(low) + " high=" + Short(high) + " seconds=" + Short(seconds); break;
    }
    // A ramp has no step, so none is shown. A counter shows its bounds only when it wraps.
    if (kind != Ramp) s += " step=" + Short(step);
    if (kind == Counter && wrap) s += " low=" + Short(low) + " high=" + Short(high);
    return s + " period=" + std::to_string(period.count());
}

Animation MakeAnimation(const Point& point, const std::string& kind, const std::vector<std::string>& params) {
    Animation a;
    a.point = point;
    const char letter = point.address.letter;
    const bool structure = letter == 'T' || letter == 'C';
    if (kind == "counter") {
        a.kind = Animation::Counter;
        if (letter == 'T') throw std::invalid_argument("a timer runs: use 'timer' for " + point.Text());
        if (letter == 'F') throw std::invalid_argument("a counter counts words: use 'ramp' for " + point.Text());
    } else if (kind == "timer") {
        a.kind = Animation::Timer;
        // Timers and ramps default to a 100 ms period, while a counter keeps the Animation
        // default.
        a.period = std::chrono::milliseconds(100);
        if (letter != 'T') throw std::invalid_argument("'timer' runs a T element, not " + point.Text());
    } else if (kind == "ramp") {
        a.kind = Animation::Ramp;
        a.period = std::chrono::milliseconds(100);
        if (structure || point.address.bit >= 0)
            throw std::invalid_argument("'ramp' sweeps a word or a float, not " + point.Text());
    } else {
        throw std::invalid_argument("unknown animation '" + kind + "' (counter, timer or ramp)");
    }
    bool lowGiven = false;
    for (const std::string& p : params) {
        const size_t eq = p.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("expected KEY=VALUE, got '" + p + "'");
        const std::string key = p.substr(0, eq), value = p.substr(eq + 1);
        const double v = Number(key, value);
        if (key == "period") {
            // The value is in milliseconds and truncated: period=15.7 gives 15 ms.
            if (v < 10 || v > 3'600'000) throw std::invalid_argument("period is 10 to 3600000 ms");
            a.period = std::chrono::milliseconds(long(v));
        } else if (key == "step" && a.kind != Animation::Ramp) {
            if (v < -32768 || v > 32767) throw std::invalid_argument("step is -32768 to 32767");
            a.step = v;
        } else if ((key == "low" || key == "high") && a.point.address.letter != 'F' && (v < -32768 || v > 65535)) {
            throw std::invalid_argument(key + " must fit a 16-bit word");
        } else if (key == "low" && a.kind != Animation::Timer) {
            a.low = v;
            lowGiven = true;
        } else if (key == "high" && a.kind != Animation::Timer) {
            a.high = v;
            // Giving high is what turns on wrapping. For a counter, low alone is rejected below.
            a.wrap = true;
        } else if (key == "seconds" && a.kind == Animation::Ramp) {
            if (v <= 0) throw std::invalid_argument("seconds must be above 0");
            a.seconds = v;
        } else {
            throw std::invalid_argument("'" + key + "' does not apply to " + kind);
        }
    }
    if (a.kind == Animation::Counter && lowGiven && !a.wrap) throw std::invalid_argument("low needs high");
    if (a.kind != Animation::Timer && a.wrap && a.high <= a.low) throw std::invalid_argument("high must be above low");
    // Ticks count from this moment, so the first step falls one period after creation.
    a.start = std::chrono::steady_clock::now();
    return a;
}

void Advance(Animation& a, DataTable& table, std::chrono::steady_clock::time_point now) {
    // This is the number of whole periods elapsed: 250 ms after start with a 100 ms period gives
    // due 2.
    const long long due = (now - a.start) / a.period;
    if (due <= a.ticks) return;
    const std::string el = Element(a.point);
    if (a.kind == Animation::Ramp) {
        // A ramp jumps straight to its value for due periods. With low 0, high 100, seconds 10,
        // period 100 ms and due 25, elapsed is 2.5 s, phase is 0.25 and the value is 25. The value
        // falls back to low every 10 s.
        a.ticks = due;
        const double elapsed = std::chrono::duration<double>(a.period * due).count();
        const double phase = std::fmod(elapsed, a.seconds) / a.seconds;
        const double v = a.low + (a.high - a.low) * phase;
        if (a.point.address.letter == 'F')
            table.SetReal(a.point.TableText(), float(v));
        else
            table.SetWord(a.point.TableText(), uint16_t(int32_t(std::lround(v))));
        return;
    }
    // Steps one by one: a timer or counter changes state on the way. A long
    // pause (the machine was suspended) is not replayed in full.
    long long steps = due - a.ticks;
    if (steps > 10000) steps = 10000;
    // Periods beyond the cap are dropped, not carried over to later calls.
    a.ticks = due;
    const int step = int(std::lround(a.step));
    for (long long i = 0; i < steps; ++i) {
        if (a.kind == Animation::Timer) {
            const uint16_t ctl = table.Word(el + ".CTL");
            const int16_t pre = int16_t(table.Word(el + ".PRE"));
            if (ctl & kDone) {  // rung goes false and true again: a new run
                table.SetWord(el + ".ACC", 0);
                table.SetWord(el + ".CTL", uint16_t((ctl | kEnable | kTiming) & ~kDone));
                continue;
            }
            int acc = int16_t(table.Word(el + ".ACC")) + step;
            uint16_t next = uint16_t(ctl | kEnable | kTiming);
            // With PRE 3 and step 1, ACC runs 1, 2, 3. At 3, DN is set and TT cleared, and the
            // next step restarts the run from 0.
            if (acc >= pre) {
                acc = pre;
                next = uint16_t((next | kDone) & ~kTiming);
            }
            table.SetWord(el + ".ACC", uint16_t(acc));
            table.SetWord(el + ".CTL", next);
        } else if (a.point.address.letter == 'C' && a.point.address.bit < 0) {
            const uint16_t ctl = table.Word(el + ".CTL");
            const int16_t pre = int16_t(table.Word(el + ".PRE"));
            if (ctl & kDone) {  // reset: counting starts over
                table.SetWord(el + ".ACC", 0);
                table.SetWord(el + ".CTL", uint16_t((ctl | kEnable) & ~kDone));
                continue;
            }
            const int acc = int16_t(table.Word(el + ".ACC")) + step;
            table.SetWord(el + ".ACC", uint16_t(acc));
            // Unlike the timer, ACC is not clamped to PRE. DN is set once ACC reaches PRE, and the
            // following step resets the count.
            table.SetWord(el + ".CTL", uint16_t(ctl | kEnable | (acc >= pre ? kDone : 0)));
        } else if (a.point.address.bit >= 0) {  // a blinking bit
            const std::string t = a.point.TableText();
            table.SetBit(t, !table.Bit(t));
        } else {
            const std::string t = a.point.TableText();
            int v = int16_t(table.Word(t)) + step;
            // With low 0, high 9 and step 1, the value 9 goes to 10 and wraps to 0. A negative
            // step that goes below low wraps to high.
            if (a.wrap && v > a.high) v = int(std::lround(a.low));
            if (a.wrap && v < a.low) v = int(std::lround(a.high));
            table.SetWord(t, uint16_t(v));
        }
    }
}

}  // namespace plc3sim
