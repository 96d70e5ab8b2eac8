#pragma once

#include "child_process.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A private KWin on a virtual framebuffer: every output the same size, its own session bus,
// home and runtime folder (mode 700), so that its Wayland socket, configuration and bus are
// the test's alone. kscreen-doctor, another client of KWin's output management, reads and
// changes the arrangement beside the programs under test.
class PrivateKWin {
public:
    // Starts KWin with `outputs` outputs of `width` x `height` and waits until kscreen-doctor
    // lists them; see problem() when it did not.
    PrivateKWin(int width, int height, int outputs);
    ~PrivateKWin(); // stops KWin and the bus, removes the folders
    PrivateKWin(const PrivateKWin&) = delete;
    PrivateKWin& operator=(const PrivateKWin&) = delete;

    bool running() const { return kwin_.running(); }
    const std::string& problem() const { return problem_; }

    // The environment of a client of this KWin: this process's own without any other display
    // server, bus or state file, plus this KWin's socket, runtime folder, bus and home.
    std::vector<std::string> environment() const;
    const std::string& socketName() const { return socket_; }
    std::string socketPath() const { return (folder_ / "runtime" / socket_).string(); }

    // Ends KWin at once, as a compositor that dies would; the bus stays.
    void stop();
    // Starts KWin again on the same socket, bus and folders, with its own defaults (every output
    // on, scale 1, side by side), as a compositor restarted after a crash; whether it came up.
    bool restart();

    // An output as kscreen-doctor tells it.
    struct Output {
        bool enabled = false;
        int x = 0; // KWin's logical position
        int y = 0;
        int width = 0; // the mode's size, turned with the rotation
        int height = 0;
        double scale = 1;
        int rotation = 1; // kscreen's: 1 none, 2 left, 4 inverted, 8 right
        int priority = 0; // 1: the primary output; 0: switched off
        std::string mode;
        bool operator==(const Output&) const = default;
    };
    // By output name (Virtual-0, ...). Empty when kscreen-doctor gives no answer.
    std::map<std::string, Output> outputs() const;
    // Each enabled output's size in KWin's logical space, as kscreen-doctor -o shows it
    // ("Geometry: 0,0 1242x931"), by output name.
    std::map<std::string, std::pair<int, int>> logicalSizes() const;

    // Runs kscreen-doctor against this KWin with `arguments` (such as "output.Virtual-1.disable");
    // its exit status.
    int kscreenDoctor(const std::vector<std::string>& arguments) const;

private:
    ChildRun runClient(const std::vector<std::string>& command) const;
    bool startBus();
    bool startKWin(int width, int height, int outputs);
    void stopBus();

    std::filesystem::path folder_;
    int width_ = 0;
    int height_ = 0;
    int outputCount_ = 0;
    std::string socket_;
    std::string busAddress_;
    ChildProcess bus_;
    ChildProcess kwin_;
    std::string problem_;
};
