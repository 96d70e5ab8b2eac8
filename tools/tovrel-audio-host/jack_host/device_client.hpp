#pragma once

// One device of the driver as a JACK client named after it. Its ports follow JACK's own habit
// (system:playback_N takes sound in, system:capture_N gives it out): playback_N ports carry the
// device's output stream, capture_N ports its input stream. The process callback is the
// device's IO cycle; StartIO comes before the client's activation and StopIO after its end.

#include "device_cycle.hpp"
#include "jack_connection.hpp"
#include "served_device.hpp"
#include "stop_notice.hpp"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace AudioHost {

// The argument of the client's callbacks: all that they touch.
struct DeviceClientState {
    DeviceClientState(AudioServerPlugInDriverRef driver, const ServedDevice& device)
        : cycle(driver, device, ClockPairing{}) {}

    DeviceCycle cycle;
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, kMaxServedChannels> playbackPorts{};
    std::array<jack_port_t*, kMaxServedChannels> capturePorts{};
    std::atomic<std::uint64_t> xruns{0};
    bool xrunsReported = true;         // false: the server's library never reports an xrun
    std::atomic<bool> shutDown{false}; // the server shut the client down: nothing to deactivate
    StopNotice* stopNotice = nullptr;  // told when the server goes; may be none
};

// The process callback: one IO cycle of the device on the server's real-time thread.
int processDeviceCycle(jack_nframes_t frames, void* state);

class DeviceClient {
public:
    // Joins the server as a client named after the device, with its ports and callbacks; refuses
    // a server that does not run at the device's nominal rate or runs longer cycles than a
    // cycle can carry.
    static std::expected<DeviceClient, std::string> open(AudioServerPlugInDriverRef driver,
                                                         const ServedDevice& device,
                                                         const std::optional<std::string>& server,
                                                         StopNotice* stopNotice);

    DeviceClient(DeviceClient&&) noexcept = default;
    // Replacing a client in place would free its state while its callbacks might still run.
    DeviceClient& operator=(DeviceClient&&) = delete;
    ~DeviceClient() { stop(); }

    // StartIO, then activation, so that the first cycle finds the device running. `pairing`
    // ties the host clock to the server's, which can be read once a client is open.
    std::expected<void, std::string> start(const ClockPairing& pairing);
    // Deactivation, which waits for a running cycle to end, then StopIO. Once only.
    void stop();
    // The client closed and opened again, with its ports, callbacks, StartIO and activation,
    // after start(): for a client whose process thread never runs (first_cycles.hpp).
    std::expected<void, std::string> reopen();
    // Whether the process callback ran at least once.
    bool ranACycle() const;

    jack_client_t* handle() const { return client_.get(); }
    DeviceClientState& state() const { return *state_; }
    const ServedDevice& device() const { return state_->cycle.device; }

private:
    DeviceClient(std::unique_ptr<DeviceClientState> state, JackClient client,
                 std::optional<std::string> server)
        : state_(std::move(state)), server_(std::move(server)), client_(std::move(client)) {}

    std::unique_ptr<DeviceClientState> state_;
    std::optional<std::string> server_;
    JackClient client_; // declared last: closed before the state its callbacks use goes
    bool ioStarted_ = false;
};

} // namespace AudioHost
