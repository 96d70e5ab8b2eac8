#pragma once

#include "child_process.hpp"

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct xcb_connection_t;

// A private Xorg with the dummy video driver and one of the repository's configurations
// (xorg-dummy.conf unless told), started on a display number of its own, local connections only.
class PrivateXServer {
public:
    // Starts it and waits until it answers; see problem() when it did not.
    explicit PrivateXServer(const std::string& configuration = TOVREL_XORG_CONFIG);
    ~PrivateXServer(); // stops it
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return server_.running(); }
    const std::string& problem() const { return problem_; }
    const std::string& display() const { return display_; } // ":N"

    // Ends the server at once, as a server that dies would.
    void stop();
    // Kills it (SIGKILL) and starts it again on the same display with the same configuration:
    // a server that restarts, back with the configuration's arrangement. Whether it is back.
    bool restart();
    // SIGKILL, without starting it again; its display number stays taken, by this process,
    // until it is started again or this object goes.
    void kill();
    // Stops the server's process (SIGSTOP) and lets it go on (SIGCONT): a server that hangs.
    void pause() { server_.signal(SIGSTOP); }
    void resume() { server_.signal(SIGCONT); }

    // An output as the server itself tells it.
    struct Output {
        std::uint32_t id = 0;
        bool connected = false;
        bool online = false; // has a CRTC
        int x = 0;           // X position
        int y = 0;
        int width = 0;
        int height = 0;
        std::uint32_t mode = 0;
        std::uint32_t preferredMode = 0;
        bool primary = false;
        int panningX = 0; // the panning area, 0x0 when it does not pan
        int panningY = 0;
        int panningWidth = 0;
        int panningHeight = 0;

        bool operator==(const Output&) const = default;
    };
    std::map<std::string, Output> outputs() const;

    // Runs xrandr against this server: another X client. Its exit status.
    int xrandr(const std::vector<std::string>& arguments) const;

    // The major opcode of an extension (its requests' first byte); 0 when the server lacks it.
    std::uint8_t majorOpcode(const std::string& extension) const;

    // Puts back the arrangement that xorg-dummy.conf starts with (DUMMY1 left, DUMMY0 primary,
    // DUMMY2 right, each in its preferred mode, unrotated, without panning), as another client.
    int putBackConfiguredArrangement() const;

    // An output property of 32-bit integers as another client sees and sets it; empty when the
    // output does not have it. Setting no values deletes it.
    std::vector<std::uint32_t> outputProperty(const std::string& output,
                                              const std::string& property) const;
    void setOutputProperty(const std::string& output, const std::string& property,
                           const std::vector<std::uint32_t>& values) const;

    // Another client that holds the whole server for itself while this lives: no other client
    // is served meanwhile, new connections included.
    class Grab {
    public:
        explicit Grab(const PrivateXServer& server);
        ~Grab();
        Grab(const Grab&) = delete;
        Grab& operator=(const Grab&) = delete;

    private:
        xcb_connection_t* connection_;
    };

private:
    void start();
    std::string lockPath() const;
    void releaseLock();

    std::string configuration_;
    ChildProcess server_;
    std::string display_;
    std::string folder_;
    std::string problem_;
    bool holdingLock_ = false;
    int heldSocket_ = -1;
};
