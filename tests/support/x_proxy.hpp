#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

// A go-between on a display number of its own in front of an X server: clients that connect to
// it talk to the server through it. It can hold back everything the server sends (replies,
// events, errors) from the moment a client sends a request of a given kind, which is how a
// server that stalls in the middle of a change looks to its clients, and let it through later.
class XProxy {
public:
    explicit XProxy(const std::string& serverDisplay); // ":N"
    ~XProxy();
    XProxy(const XProxy&) = delete;
    XProxy& operator=(const XProxy&) = delete;

    // Empty when it is ready; else why not.
    const std::string& problem() const { return problem_; }
    const std::string& display() const { return display_; } // ":M"

    // From the first request with this major (and, for an extension, minor) opcode on, nothing
    // the server sends reaches any client until release().
    void holdRepliesFrom(std::uint8_t major, std::optional<std::uint8_t> minor);
    void release();
    // Whether such a request has come.
    bool holding() const { return holding_.load(); }

private:
    void run();
    void wake() const;

    std::string display_;
    std::string problem_;
    std::string serverSocket_;
    std::string socketPath_;
    std::string lockPath_;
    int listenPath_ = -1;
    int listenAbstract_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<int> major_{-1};
    std::atomic<int> minor_{-1};
    std::atomic<bool> holding_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
