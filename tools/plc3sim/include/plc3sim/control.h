// Runtime control of a running simulator: one command a line, one answer a
// line ("ok ..." or "error: ..."). The same language on the control socket
// and on the console.
//
//   get POINT                     ok VALUE
//   set POINT VALUE               ok            (stops an animation of POINT)
//   animate POINT KIND [K=V...]   ok            (counter, timer, ramp)
//   still POINT|all               ok            (stops animations)
//   animations                    ok POINT KIND ...; POINT KIND ...
//   stations                      ok 5 7 9
//   status                        ok stations=5,7,9 noise=N   (noise: bytes at a wrong speed)
//
// POINT is a 13-column point text ("05N0070012") or a table text with an
// optional station ("N7:12", "12/N7:12"; no station: the first served).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plc3sim/animation.h"
#include "plc3sim/simulator.h"

namespace plc3sim {

// Values as get prints them: N, T and C words signed, other words unsigned,
// F as a float with 9 significant digits, a bit as 0 or 1.
std::string FormatPointValue(const Point& point, DataTable& table);
// Sets a point from its text form. Throws std::invalid_argument or std::out_of_range.
void SetPointValue(const Point& point, const std::string& value, DataTable& table);

class Controller {
public:
    explicit Controller(Simulator& sim);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // One command line in, one answer line out (no newline).
    std::string Execute(const std::string& line);

private:
    void Animate();  // the animation thread
    std::string Run(const std::vector<std::string>& words);

    Simulator& sim_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Animation> animations_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace plc3sim
