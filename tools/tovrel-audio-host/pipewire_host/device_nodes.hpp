#pragma once

// One device of the driver as PipeWire nodes that sound settings list as devices. What the
// device takes (its output stream) is a sink: a stream of media class Audio/Sink, whose adapter
// gives it a volume, a monitor and format conversion. What it gives back (its input stream) is
// a source, Audio/Source. A device with both is one group of two nodes that PipeWire schedules
// together (on 1.x while the source streams) and that the session manager never links to each
// other; the source does not run by itself: the sink's process callback runs the device's whole IO
// cycle (WriteMix from the sink's buffer, then ReadInput of the same frames) and then triggers the
// source, whose own process callback gives what was read, in the same cycle of the graph: the loop
// adds no latency. PipeWire 1.x runs a triggered stream's process callback in the stream's own turn
// (a buffer queued on it from another stream's callback is not what its turn gives, and every
// other cycle would be silence); 0.3 calls none, and the sink's callback gives the source's
// buffer itself before the trigger. The library's version at run time decides. The sink runs
// every cycle, linked or not, so that the driver's IO never stalls while something records.

#include "device_cycle.hpp"
#include "pipewire_session.hpp"
#include "served_device.hpp"
#include "stop_notice.hpp"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace AudioHost {

// Stable lower-case node names from the device's name: "Tovrel Speakers" is tovrel_speakers.
// A device with a source gives the source its name (what a recorder asks for, as for any
// microphone) and its sink the name with "_sink".
struct NodeNames {
    std::string sink;
    std::string source; // empty: the device gives nothing back
};
NodeNames nodeNamesOf(const ServedDevice& device);

// All that the real-time callback touches.
struct DeviceNodesState {
    DeviceNodesState(AudioServerPlugInDriverRef driver, const ServedDevice& device)
        : cycle(driver, device, ClockPairing{}) {}

    DeviceCycle cycle;
    pw_stream* sink = nullptr;
    pw_stream* source = nullptr;                     // none for a device without input
    std::atomic<spa_io_position*> position{nullptr}; // the graph's clock, from the sink
    StopNotice* stopNotice = nullptr; // told when the graph runs at another rate; may be none
    // Whether the sink's cycle may touch the source (its buffers, its trigger): only while the
    // source streams, its node and converter set up. The sink runs whatever the source does, and
    // the source's node is set up and taken apart on the loop thread: opened once the source
    // streams, closed (and the data thread's cycle waited for) before anything of it goes.
    std::atomic<bool> sourceOpen{false};

    // The frames of the sink's cycle that the source's turn gives, from the cycle's input; both
    // callbacks run on the stream's data thread, one after the other.
    UInt32 capturedFrames = 0;
    bool captureWaiting = false;
    bool sourceRunsInItsTurn = false; // PipeWire 1.x: the source's own callback gives the frames
    // PipeWire 1.x: the sink is told to run always, in the source's group, while the source
    // streams, and is a group of its own otherwise (loop thread).
    bool sinkRunsForTheSource = false;
    bool sinkKeptRunning = false;
    std::string sharedGroup;  // the source's group
    std::string sinkOwnGroup; // the sink's while the source does not stream
};

// The streams' listeners and what the loop thread learns of them.
struct StreamWatch {
    spa_hook sinkListener{};      // the sink's state, on the loop thread
    spa_hook sinkCycleListener{}; // the sink's clock and cycle, for the real-time state
    pw_stream_events sinkCycleEvents{};
    spa_hook sourceListener{};      // the source's state, on the loop thread
    spa_hook sourceCycleListener{}; // the source's cycle, for the real-time state
    pw_stream_events sourceCycleEvents{};
    DeviceNodesState* nodes = nullptr; // what the source's state opens and closes
    std::string sinkProblem;
    std::string sourceProblem;
};

// The sink's process callback: one IO cycle of the device on PipeWire's data thread.
void processDeviceNodes(void* state);
// The source's: what the sink's cycle read, or silence when no cycle read anything for it.
void giveCapturedFrames(void* state);

class DeviceNodes {
public:
    // Makes the streams, not yet connected; the session's loop must be locked. `stopNotice` hears
    // of a graph that leaves the device's rate. `process` runs each cycle (tests wrap
    // processDeviceNodes to watch it).
    static std::expected<DeviceNodes, std::string>
    create(PipeWireSession& session, AudioServerPlugInDriverRef driver, const ServedDevice& device,
           StopNotice* stopNotice, void (*process)(void*) = processDeviceNodes);

    DeviceNodes(DeviceNodes&&) noexcept = default;
    DeviceNodes& operator=(DeviceNodes&&) = delete;
    ~DeviceNodes(); // destroys the streams; the loop must be locked

    // StartIO, then the streams connected, so that the first cycle finds the device running;
    // with the loop locked.
    std::expected<void, std::string> start(const ClockPairing& pairing);
    // The nodes removed (with the loop locked), then StopIO. Once only.
    void stop();
    // StopIO without touching the streams: their server has gone.
    void stopWithoutServer();
    // The streams destroyed and made again on the same names and properties, and connected, the
    // driver's IO left running, with the loop locked: a session manager meets fresh nodes, as at
    // serve's start. What the old streams carried is gone with them; their cycles are over before
    // the new ones run. The node ids change.
    std::expected<void, std::string> renew(PipeWireSession& session);

    // Empty while the streams are fine; what went wrong with them otherwise.
    std::string streamProblem() const;
    bool ready() const; // both streams connected and idle or running
    std::uint32_t sinkNodeId() const;
    std::uint32_t sourceNodeId() const;

    const DeviceNodesState& state() const { return *state_; }
    const ServedDevice& device() const { return state_->cycle.device; }
    const NodeNames& names() const { return names_; }

private:
    DeviceNodes(std::unique_ptr<DeviceNodesState> state, std::unique_ptr<StreamWatch> streams,
                NodeNames names);
    // The sink's cycle kept off the source, both streams off the graph, and the data thread
    // waited for; the loop must be locked.
    void disconnect();
    // The streams and their listeners, not yet connected; the loop must be locked.
    std::expected<void, std::string> makeStreams(PipeWireSession& session);
    std::expected<void, std::string> connectStreams();
    void destroyStreams(); // disconnected first

    std::unique_ptr<DeviceNodesState> state_;
    std::unique_ptr<StreamWatch> streams_;
    NodeNames names_;
    bool ioStarted_ = false;
    bool connected_ = false; // the streams were connected and not yet disconnected
};

} // namespace AudioHost
