#include "device_client.hpp"

#include <algorithm>

namespace AudioHost {
namespace {

int countXrun(void* state) {
    static_cast<DeviceClientState*>(state)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// What leaves the capture ports entered the playback ports in the same cycle: each range is what
// JACK has for the other side, plus the loop's own latency (none), so that recorders (and
// players) can align what they get. A device without a loop passes its latencies on unchanged,
// as a client without a callback does. Runs on a JACK thread; it touches only the ports.
void publishLatency(jack_latency_callback_mode_t mode, void* state) {
    auto& client = *static_cast<DeviceClientState*>(state);
    const ServedDevice& device = client.cycle.device;
    const UInt32 loop = kLoopLatencyFrames;
    const bool capture = mode == JackCaptureLatency;
    const auto& from = capture ? client.playbackPorts : client.capturePorts;
    const auto& to = capture ? client.capturePorts : client.playbackPorts;
    const UInt32 fromCount = capture ? device.outputChannels : device.inputChannels;
    const UInt32 toCount = capture ? device.inputChannels : device.outputChannels;
    jack_latency_range_t range{UINT32_MAX, 0};
    for (UInt32 c = 0; c < fromCount; ++c) {
        jack_latency_range_t port{};
        jack_port_get_latency_range(from[c], mode, &port);
        range.min = std::min(range.min, port.min);
        range.max = std::max(range.max, port.max);
    }
    if (fromCount == 0) {
        range = {0, 0};
    }
    if (fromCount != 0 && toCount != 0) {
        range.min += loop;
        range.max += loop;
    }
    for (UInt32 c = 0; c < toCount; ++c) {
        jack_port_set_latency_range(to[c], mode, &range);
    }
}

// A server whose rate changes (PipeWire's graph can) leaves the device's rate behind: serve is
// told and ends.
int noteSampleRate(jack_nframes_t rate, void* state) {
    auto& client = *static_cast<DeviceClientState*>(state);
    if (static_cast<Float64>(rate) != client.cycle.device.nominalRate &&
        client.stopNotice != nullptr) {
        noteRateChanged(*client.stopNotice, rate);
    }
    return 0;
}

// Runs on a JACK thread like a signal handler: flags and a wake-up, nothing else. A zombie
// client was dropped by a server that still runs; anything else means the server went. Each
// client tells of its shutdown once, whichever of the two callbacks its library calls.
void noteShutdown(jack_status_t code, const char*, void* state) {
    auto& client = *static_cast<DeviceClientState*>(state);
    if (client.shutDown.exchange(true, std::memory_order_acq_rel) || client.stopNotice == nullptr) {
        return;
    }
    if ((code & JackClientZombie) != 0) {
        noteClientDropped(*client.stopNotice);
    } else {
        noteServerGone(*client.stopNotice);
    }
}

// PipeWire's JACK library calls this one when its daemon goes.
void noteShutdownWithoutReason(void* state) {
    noteShutdown(static_cast<jack_status_t>(JackFailure | JackServerError), nullptr, state);
}

std::expected<void, std::string> registerPorts(DeviceClientState& state) {
    const ServedDevice& device = state.cycle.device;
    const auto add = [&](const std::string& name, unsigned long flags) -> jack_port_t* {
        return jack_port_register(state.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
    };
    for (UInt32 c = 0; c < device.outputChannels; ++c) {
        state.playbackPorts[c] = add("playback_" + std::to_string(c + 1), JackPortIsInput);
        if (state.playbackPorts[c] == nullptr) {
            return std::unexpected("cannot register the port playback_" + std::to_string(c + 1) +
                                   " of \"" + device.name + "\"");
        }
    }
    for (UInt32 c = 0; c < device.inputChannels; ++c) {
        state.capturePorts[c] = add("capture_" + std::to_string(c + 1), JackPortIsOutput);
        if (state.capturePorts[c] == nullptr) {
            return std::unexpected("cannot register the port capture_" + std::to_string(c + 1) +
                                   " of \"" + device.name + "\"");
        }
    }
    return {};
}

// The ports and callbacks of a client just opened.
std::expected<void, std::string> setUpClient(DeviceClientState& state) {
    if (auto ports = registerPorts(state); !ports) {
        return ports;
    }
    if (jack_set_process_callback(state.client, processDeviceCycle, &state) != 0 ||
        jack_set_xrun_callback(state.client, countXrun, &state) != 0 ||
        jack_set_latency_callback(state.client, publishLatency, &state) != 0 ||
        jack_set_sample_rate_callback(state.client, noteSampleRate, &state) != 0) {
        return std::unexpected("cannot set the callbacks of \"" + state.cycle.device.name + "\"");
    }
    jack_on_shutdown(state.client, noteShutdownWithoutReason, &state);
    jack_on_info_shutdown(state.client, noteShutdown, &state);
    return {};
}

} // namespace

int processDeviceCycle(jack_nframes_t frames, void* state) {
    auto& client = *static_cast<DeviceClientState*>(state);
    ServerCycle server;
    server.frames = frames;
    jack_nframes_t frameTime = 0;
    jack_time_t start = 0;
    jack_time_t next = 0;
    float periodUsecs = 0;
    if (jack_get_cycle_times(client.client, &frameTime, &start, &next, &periodUsecs) == 0) {
        server.startUsecs = start;
        server.nextUsecs = next;
    } else {
        frameTime = jack_last_frame_time(client.client);
    }
    server.frameTime = frameTime;
    CyclePorts ports;
    const ServedDevice& device = client.cycle.device;
    for (UInt32 c = 0; c < device.outputChannels; ++c) {
        ports.playback[c] =
            static_cast<const Float32*>(jack_port_get_buffer(client.playbackPorts[c], frames));
    }
    for (UInt32 c = 0; c < device.inputChannels; ++c) {
        ports.capture[c] =
            static_cast<Float32*>(jack_port_get_buffer(client.capturePorts[c], frames));
    }
    runDeviceCycle(client.cycle, server, ports);
    return 0;
}

std::expected<DeviceClient, std::string>
DeviceClient::open(AudioServerPlugInDriverRef driver, const ServedDevice& device,
                   const std::optional<std::string>& server, StopNotice* stopNotice) {
    auto client = openJackClient(device.name, server);
    if (!client) {
        return std::unexpected(client.error());
    }
    const jack_nframes_t rate = jack_get_sample_rate(client->get());
    if (static_cast<Float64>(rate) != device.nominalRate) {
        return std::unexpected(serverLabel(server) + " runs at " + std::to_string(rate) +
                               " Hz; \"" + device.name + "\" runs at " +
                               std::to_string(static_cast<long long>(device.nominalRate)) +
                               " Hz only");
    }
    const jack_nframes_t period = jack_get_buffer_size(client->get());
    if (period > kMaxServedFrames) {
        return std::unexpected(serverLabel(server) + " runs cycles of " + std::to_string(period) +
                               " frames; a cycle carries at most " +
                               std::to_string(kMaxServedFrames));
    }
    auto state = std::make_unique<DeviceClientState>(driver, device);
    state->client = client->get();
    state->stopNotice = stopNotice;
    // PipeWire's JACK library takes an xrun callback and never calls it: a count from it would
    // say 0 whatever the server went through.
    state->xrunsReported = !jackLibraryIsPipeWires();
    if (auto set = setUpClient(*state); !set) {
        return std::unexpected(set.error());
    }
    return DeviceClient(std::move(state), std::move(*client), server);
}

std::expected<void, std::string> DeviceClient::reopen() {
    const ClockPairing pairing = state_->cycle.pairing;
    stop();
    client_.reset();
    state_->client = nullptr;
    state_->playbackPorts = {};
    state_->capturePorts = {};
    auto client = openJackClient(device().name, server_);
    if (!client) {
        return std::unexpected(client.error());
    }
    state_->client = client->get();
    client_ = std::move(*client);
    if (auto set = setUpClient(*state_); !set) {
        return set;
    }
    return start(pairing);
}

bool DeviceClient::ranACycle() const {
    return state_->cycle.counters.cycles.load(std::memory_order_relaxed) != 0;
}

std::expected<void, std::string> DeviceClient::start(const ClockPairing& pairing) {
    state_->cycle.pairing = pairing;
    const AudioServerPlugInDriverRef driver = state_->cycle.driver;
    const AudioObjectID id = state_->cycle.device.id;
    if (const OSStatus status = (*driver)->StartIO(driver, id, 0); status != 0) {
        return std::unexpected("StartIO of \"" + device().name + "\" failed with status " +
                               std::to_string(status));
    }
    ioStarted_ = true;
    if (jack_activate(client_.get()) != 0) {
        stop();
        return std::unexpected("cannot activate the client \"" + device().name + "\"");
    }
    // PipeWire's JACK library asks for the latencies only when the graph changes: ask it now,
    // so that the loop's latency is there before anything connects.
    jack_recompute_total_latencies(client_.get());
    return {};
}

void DeviceClient::stop() {
    if (state_ == nullptr || !ioStarted_) {
        return;
    }
    ioStarted_ = false;
    // A server that went away runs no more cycles; there is nothing left to deactivate.
    if (!state_->shutDown.load(std::memory_order_acquire)) {
        jack_deactivate(client_.get());
    }
    const AudioServerPlugInDriverRef driver = state_->cycle.driver;
    (*driver)->StopIO(driver, state_->cycle.device.id, 0);
}

} // namespace AudioHost
