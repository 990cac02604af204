// The control language (control.h) on a Unix stream socket: a client sends
// command lines, each answered by one line. Several clients may be connected.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "plc3sim/control.h"

namespace plc3sim {

// $PLC3SIM_CONTROL, else $XDG_RUNTIME_DIR/plc3sim.ctl, else /tmp/plc3sim-UID.ctl.
std::string DefaultControlPath();
// The socket a client should use for PATH: PATH itself when it is a socket,
// else PATH.ctl (PATH is then the simulator's --link or port).
std::string ResolveControlPath(const std::string& path);

class ControlServer {
public:
    // Binds the socket (a stale one left by a dead simulator is replaced).
    // Throws std::runtime_error when the path is in use or cannot be bound.
    ControlServer(Controller& controller, std::string path);
    ~ControlServer();  // stops, removes the socket
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    const std::string& Path() const { return path_; }

private:
    void Run();
    Controller& controller_;
    std::string path_;
    int listen_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread worker_;
};

// Sends one command line and returns the answer line. Throws
// std::runtime_error when nothing listens there or no answer comes in time.
std::string SendControl(const std::string& path, const std::string& line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace plc3sim
