#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A private Xorg with the dummy video driver and the repository's configuration
// (xorg-dummy.conf), started on a display number of its own, local connections only.
class PrivateXServer {
public:
    PrivateXServer();  // starts it and waits until it answers; see problem() when it did not
    ~PrivateXServer(); // stops it
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& problem() const { return problem_; }
    const std::string& display() const { return display_; } // ":N"

    // Ends the server at once, as a server that dies would.
    void stop();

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
    };
    std::map<std::string, Output> outputs() const;

    // Runs xrandr against this server: another X client. Its exit status.
    int xrandr(const std::vector<std::string>& arguments) const;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string folder_;
    std::string problem_;
};
