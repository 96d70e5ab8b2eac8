#include "device_nodes.hpp"

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace AudioHost {

namespace {

// The device's own session priority: far below any sound card's (which start in the hundreds),
// so that the session manager never makes these devices the default by itself.
constexpr const char* kSessionPriority = "1";

std::string lowerCaseName(const std::string& name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        text += std::isalnum(byte) != 0 ? static_cast<char>(std::tolower(byte)) : '_';
    }
    return text;
}

// The frames the sink received this cycle: the graph's quantum, except in the cycle where the
// quantum changes, whose buffer is what counts.
UInt32 framesReceived(const spa_buffer& buffer, UInt32 channels) {
    UInt32 frames = UINT32_MAX;
    for (UInt32 c = 0; c < channels && c < buffer.n_datas; ++c) {
        const spa_data& data = buffer.datas[c];
        frames = std::min<UInt32>(frames, data.chunk != nullptr && data.data != nullptr
                                              ? data.chunk->size / sizeof(Float32)
                                              : 0);
    }
    return frames == UINT32_MAX ? 0 : frames;
}

const Float32* playedChannel(const spa_buffer& buffer, UInt32 channel, UInt32 frames) {
    if (channel >= buffer.n_datas) {
        return nullptr;
    }
    const spa_data& data = buffer.datas[channel];
    if (data.data == nullptr || data.chunk == nullptr ||
        data.chunk->offset + frames * sizeof(Float32) > data.maxsize) {
        return nullptr;
    }
    return reinterpret_cast<const Float32*>(static_cast<const std::byte*>(data.data) +
                                            data.chunk->offset);
}

Float32* givenChannel(spa_buffer& buffer, UInt32 channel, UInt32 frames) {
    if (channel >= buffer.n_datas) {
        return nullptr;
    }
    spa_data& data = buffer.datas[channel];
    if (data.chunk == nullptr) {
        return nullptr;
    }
    if (data.data == nullptr || frames * sizeof(Float32) > data.maxsize) {
        data.chunk->size = 0; // nothing given rather than a past cycle's audio
        return nullptr;
    }
    data.chunk->offset = 0;
    data.chunk->size = frames * sizeof(Float32);
    data.chunk->stride = sizeof(Float32);
    return static_cast<Float32*>(data.data);
}

void noteIo(void* data, uint32_t id, void* area, uint32_t size) {
    auto& state = *static_cast<DeviceNodesState*>(data);
    if (id == SPA_IO_Position) {
        state.position.store(size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area)
                                                             : nullptr,
                             std::memory_order_release);
    }
}

template <std::string StreamWatch::*kProblem>
void noteState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& streams = *static_cast<StreamWatch*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        streams.*kProblem = error != nullptr ? error : "an error";
    }
}

// The loop whose thread runs the sink's cycles.
pw_loop* dataLoopOf(pw_stream* sink) {
#if PW_CHECK_VERSION(1, 1, 0)
    if (pw_loop* loop = pw_stream_get_data_loop(sink); loop != nullptr) {
        return loop;
    }
#endif
    pw_data_loop* loop = pw_context_get_data_loop(pw_core_get_context(pw_stream_get_core(sink)));
    return loop != nullptr ? pw_data_loop_get_loop(loop) : nullptr;
}

int nothingToDo(spa_loop*, bool, uint32_t, const void*, size_t, void*) {
    return 0;
}

// Returns once the data thread is between two cycles: a cycle that was running has ended, and
// the next one sees whatever was changed before.
void waitForTheCycle(pw_stream* sink) {
    if (pw_loop* loop = dataLoopOf(sink); loop != nullptr) {
        pw_loop_invoke(loop, nothingToDo, 0, nullptr, 0, true, nullptr);
    }
}

// The sink's cycle gives the source its frames: while anything records, the sink must run even
// with nothing playing into it, which PipeWire 1.x does for no unlinked node unless it is told
// to, and both must follow one driver (0.3 runs the sink as the source's group). So on 1.x the
// sink runs always and joins the source's group only while the source streams, and is a group
// of its own otherwise. A node that runs with nothing asking for it is one that a session
// manager cannot configure again: WirePlumber 0.4 restarted then waits for it for ever and holds
// back every link of the desktop; 0.5 fails to set its format, and PipeWire keeps that failure
// for the node's next change of state, so that the sink, once suspended by it, stays suspended
// when it is next started and a recorder linked then gets nothing. The group changes each time
// because the server weighs again which nodes run when a node's group changes, not when only
// its always-process does: the sink starts at once, and once the source stops it is idle at
// once unless something plays into it.
void keepSinkRunning(DeviceNodesState& nodes, bool running) {
    if (!nodes.sinkRunsForTheSource || nodes.sinkKeptRunning == running) {
        return;
    }
    nodes.sinkKeptRunning = running;
    // Plain aggregates rather than SPA's initialiser macros, which are C compound literals.
    const std::array<spa_dict_item, 2> items{{
        {PW_KEY_NODE_ALWAYS_PROCESS, running ? "true" : "false"},
        {PW_KEY_NODE_GROUP, running ? nodes.sharedGroup.c_str() : nodes.sinkOwnGroup.c_str()},
    }};
    const spa_dict dict{0, static_cast<uint32_t>(items.size()), items.data()};
    pw_stream_update_properties(nodes.sink, &dict);
}

// Keeps the sink's cycle off the source from its next cycle on, and waits for one that may be
// in it.
void closeSource(DeviceNodesState& state) {
    if (state.sourceOpen.exchange(false, std::memory_order_acq_rel)) {
        waitForTheCycle(state.sink);
    }
}

// The source's state, on the loop thread. It streams once its node and converter are set up for
// the graph's cycles; it leaves that state before they are taken apart.
void noteSourceState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    noteState<&StreamWatch::sourceProblem>(data, old, state, error);
    DeviceNodesState& nodes = *static_cast<StreamWatch*>(data)->nodes;
    if (state == PW_STREAM_STATE_STREAMING) {
        nodes.sourceOpen.store(true, std::memory_order_release);
    } else {
        closeSource(nodes);
    }
    keepSinkRunning(nodes, state == PW_STREAM_STATE_STREAMING);
}

// Planar 32-bit float at the device's rate: the graph's own sample format, so the adapter
// has nothing to convert.
const spa_pod* formatOf(spa_pod_builder& builder, UInt32 channels, Float64 rate) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.rate = static_cast<uint32_t>(rate);
    info.channels = channels;
    if (channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

pw_properties* nodeProperties(const ServedDevice& device, const std::string& nodeName,
                              const char* mediaClass, const NodeNames& names, const char* group) {
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, mediaClass,
                          PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                          device.name.c_str(), PW_KEY_PRIORITY_SESSION, kSessionPriority, nullptr);
    if (!names.source.empty()) {
        // One group: one driver runs both in the same cycle (on 1.x the sink joins it only
        // while the source streams, see keepSinkRunning). No link group: the session manager
        // links streams to devices, never a device's source to a device's sink, and
        // WirePlumber 0.5 files a sink and source of one link group as a filter, not as the
        // sink and source that sound settings list.
        pw_properties_set(properties, PW_KEY_NODE_GROUP, group);
        // The loop's own latency in frames, for those who look: none.
        pw_properties_setf(properties, "tovrel.loop-latency", "%u", kLoopLatencyFrames);
    }
    return properties;
}

} // namespace

NodeNames nodeNamesOf(const ServedDevice& device) {
    const std::string base = lowerCaseName(device.name);
    if (device.inputChannels == 0) {
        return NodeNames{base, {}};
    }
    return NodeNames{base + "_sink", base};
}

void processDeviceNodes(void* data) {
    auto& state = *static_cast<DeviceNodesState*>(data);
    pw_buffer* played = pw_stream_dequeue_buffer(state.sink);
    if (played == nullptr) {
        return;
    }
    const ServedDevice& device = state.cycle.device;
    const spa_io_position* position = state.position.load(std::memory_order_acquire);
    ServerCycle server;
    bool wrongRate = false;
    server.frames = framesReceived(*played->buffer, device.outputChannels);
    if (position != nullptr) {
        if (server.frames == 0) {
            server.frames = static_cast<std::uint32_t>(position->clock.duration);
        }
        server.frameTime = static_cast<std::uint32_t>(position->clock.position);
        // A graph at another rate would have the adapter resample the device in silence: the
        // cycle gives nothing and serve is told, once.
        const std::uint32_t rate = position->clock.rate.denom;
        if (rate != 0 && static_cast<Float64>(rate) != device.nominalRate) {
            if (state.stopNotice != nullptr) {
                noteRateChanged(*state.stopNotice, rate);
            }
            wrongRate = true;
            server.frames = 0; // the source gives nothing
        }
        server.startUsecs = position->clock.nsec / 1000;
        server.nextUsecs = position->clock.next_nsec / 1000;
    } else {
        // No clock yet: the cycle follows on from the last one.
        server.frameTime = state.cycle.lastFrameTime + state.cycle.lastFrames;
    }
    CyclePorts ports;
    for (UInt32 c = 0; c < device.outputChannels; ++c) {
        ports.playback[c] = playedChannel(*played->buffer, c, server.frames);
    }
    // The input stays in the cycle's own buffer until the source gives it. With nothing
    // recording, the driver's input is read all the same, and clears what the cycle wrote.
    if (!wrongRate) {
        runDeviceCycle(state.cycle, server, ports);
    }
    pw_stream_queue_buffer(state.sink, played);
    if (state.source != nullptr && state.sourceOpen.load(std::memory_order_acquire)) {
        state.capturedFrames = server.frames;
        state.captureWaiting = true;
        if (!state.sourceRunsInItsTurn) {
            giveCapturedFrames(&state);
        }
        pw_stream_trigger_process(state.source);
    }
}

void giveCapturedFrames(void* data) {
    auto& state = *static_cast<DeviceNodesState*>(data);
    pw_buffer* given = pw_stream_dequeue_buffer(state.source);
    const bool waiting = std::exchange(state.captureWaiting, false);
    if (given == nullptr) {
        return;
    }
    const UInt32 frames = state.capturedFrames;
    std::array<Float32*, kMaxServedChannels> ports{};
    for (UInt32 c = 0; c < state.cycle.device.inputChannels; ++c) {
        ports[c] = givenChannel(*given->buffer, c, frames);
        if (!waiting && ports[c] != nullptr) {
            std::fill_n(ports[c], frames, 0.0f);
        }
    }
    if (waiting) {
        giveInput(state.cycle, frames, ports);
    }
    pw_stream_queue_buffer(state.source, given);
}

DeviceNodes::DeviceNodes(std::unique_ptr<DeviceNodesState> state,
                         std::unique_ptr<StreamWatch> streams, NodeNames names)
    : state_(std::move(state)), streams_(std::move(streams)), names_(std::move(names)) {}

std::expected<DeviceNodes, std::string>
DeviceNodes::create(PipeWireSession& session, AudioServerPlugInDriverRef driver,
                    const ServedDevice& device, StopNotice* stopNotice, void (*process)(void*)) {
    auto state = std::make_unique<DeviceNodesState>(driver, device);
    auto streams = std::make_unique<StreamWatch>();
    streams->nodes = state.get();
    streams->sinkCycleEvents.version = PW_VERSION_STREAM_EVENTS;
    streams->sinkCycleEvents.io_changed = noteIo;
    streams->sinkCycleEvents.process = process;
    NodeNames names = nodeNamesOf(device);
    state->stopNotice = stopNotice;
    state->sharedGroup = names.source;
    state->sinkOwnGroup = names.sink;
    auto nodes = DeviceNodes(std::move(state), std::move(streams), std::move(names));
    if (auto made = nodes.makeStreams(session); !made) {
        return std::unexpected(made.error());
    }
    return nodes;
}

std::expected<void, std::string> DeviceNodes::makeStreams(PipeWireSession& session) {
    DeviceNodesState& state = *state_;
    const ServedDevice& served = device();
    const bool oneOrLater = pipewireLibraryIsOneOrLater();
    state.sink =
        pw_stream_new(session.core(), names_.sink.c_str(),
                      nodeProperties(served, names_.sink, "Audio/Sink", names_,
                                     oneOrLater ? names_.sink.c_str() : names_.source.c_str()));
    if (state.sink == nullptr) {
        return std::unexpected("cannot make the sink \"" + names_.sink + "\"");
    }
    static const pw_stream_events sinkStateEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = noteState<&StreamWatch::sinkProblem>;
        return e;
    }();
    static const pw_stream_events sourceStateEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = noteSourceState;
        return e;
    }();
    pw_stream_add_listener(state.sink, &streams_->sinkListener, &sinkStateEvents, streams_.get());
    pw_stream_add_listener(state.sink, &streams_->sinkCycleListener, &streams_->sinkCycleEvents,
                           state_.get());
    if (!names_.source.empty()) {
        state.source = pw_stream_new(
            session.core(), names_.source.c_str(),
            nodeProperties(served, names_.source, "Audio/Source", names_, names_.source.c_str()));
        if (state.source == nullptr) {
            return std::unexpected("cannot make the source \"" + names_.source + "\"");
        }
        pw_stream_add_listener(state.source, &streams_->sourceListener, &sourceStateEvents,
                               streams_.get());
        state.sourceRunsInItsTurn = oneOrLater;
        state.sinkRunsForTheSource = oneOrLater;
        if (state.sourceRunsInItsTurn) {
            streams_->sourceCycleEvents.version = PW_VERSION_STREAM_EVENTS;
            streams_->sourceCycleEvents.process = giveCapturedFrames;
            pw_stream_add_listener(state.source, &streams_->sourceCycleListener,
                                   &streams_->sourceCycleEvents, state_.get());
        }
    }
    return {};
}

DeviceNodes::~DeviceNodes() {
    if (state_ == nullptr) {
        return;
    }
    destroyStreams();
}

void DeviceNodes::destroyStreams() {
    // Off the graph first (nothing when stop() did it): once no cycle can run, the listeners go,
    // so that the streams' last events reach nothing that is about to be freed.
    disconnect();
    for (spa_hook* listener : {&streams_->sinkListener, &streams_->sinkCycleListener,
                               &streams_->sourceListener, &streams_->sourceCycleListener}) {
        spa_hook_remove(listener);
        *listener = spa_hook{}; // free for the next streams' listeners
    }
    for (pw_stream** stream : {&state_->sink, &state_->source}) {
        if (*stream != nullptr) {
            pw_stream_destroy(*stream);
            *stream = nullptr;
        }
    }
}

std::expected<void, std::string> DeviceNodes::renew(PipeWireSession& session) {
    if (state_ == nullptr || !ioStarted_) {
        return {};
    }
    destroyStreams();
    // What the old streams' cycles left: none of it is for the new ones. The data thread runs no
    // cycle of them now (disconnect waited for it).
    DeviceNodesState& state = *state_;
    state.position.store(nullptr, std::memory_order_release);
    state.captureWaiting = false;
    state.capturedFrames = 0;
    state.sinkKeptRunning = false;
    streams_->sinkProblem.clear();
    streams_->sourceProblem.clear();
    if (auto made = makeStreams(session); !made) {
        return made;
    }
    return connectStreams();
}

void DeviceNodes::disconnect() {
    if (!connected_) {
        return;
    }
    connected_ = false;
    closeSource(*state_);
    // The sink first: its cycle is what runs the source. The data thread is then waited for,
    // whatever the library's disconnection waits for itself.
    for (pw_stream* stream : {state_->sink, state_->source}) {
        if (stream != nullptr) {
            pw_stream_disconnect(stream);
        }
    }
    waitForTheCycle(state_->sink);
}

std::expected<void, std::string> DeviceNodes::start(const ClockPairing& pairing) {
    state_->cycle.pairing = pairing;
    const AudioServerPlugInDriverRef driver = state_->cycle.driver;
    const ServedDevice& served = device();
    if (const OSStatus status = (*driver)->StartIO(driver, served.id, 0); status != 0) {
        return std::unexpected("StartIO of \"" + served.name + "\" failed with status " +
                               std::to_string(status));
    }
    ioStarted_ = true;
    return connectStreams();
}

std::expected<void, std::string> DeviceNodes::connectStreams() {
    const ServedDevice& served = device();
    std::array<std::byte, 1024> space{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space.data(), static_cast<uint32_t>(space.size()));
    const spa_pod* sinkFormat[] = {formatOf(builder, served.outputChannels, served.nominalRate)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    connected_ = true;
    if (pw_stream_connect(state_->sink, PW_DIRECTION_INPUT, PW_ID_ANY, flags, sinkFormat, 1) < 0) {
        stop();
        return std::unexpected("cannot connect the sink \"" + names_.sink + "\"");
    }
    if (state_->source != nullptr) {
        const spa_pod* sourceFormat[] = {
            formatOf(builder, served.inputChannels, served.nominalRate)};
        // Run by the sink's cycle, never by the graph on its own.
        const auto sourceFlags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_TRIGGER);
        if (pw_stream_connect(state_->source, PW_DIRECTION_OUTPUT, PW_ID_ANY, sourceFlags,
                              sourceFormat, 1) < 0) {
            stop();
            return std::unexpected("cannot connect the source \"" + names_.source + "\"");
        }
    }
    return {};
}

void DeviceNodes::stop() {
    if (state_ == nullptr || !ioStarted_) {
        return;
    }
    // No cycle runs once the streams are off the graph: the driver's IO can stop.
    disconnect();
    stopWithoutServer();
}

void DeviceNodes::stopWithoutServer() {
    if (state_ == nullptr || !ioStarted_) {
        return;
    }
    ioStarted_ = false;
    const AudioServerPlugInDriverRef driver = state_->cycle.driver;
    (*driver)->StopIO(driver, state_->cycle.device.id, 0);
}

std::string DeviceNodes::streamProblem() const {
    if (!streams_->sinkProblem.empty()) {
        return "the sink \"" + names_.sink + "\" failed: " + streams_->sinkProblem;
    }
    if (!streams_->sourceProblem.empty()) {
        return "the source \"" + names_.source + "\" failed: " + streams_->sourceProblem;
    }
    return {};
}

bool DeviceNodes::ready() const {
    for (pw_stream* stream : {state_->sink, state_->source}) {
        if (stream != nullptr && pw_stream_get_state(stream, nullptr) < PW_STREAM_STATE_PAUSED) {
            return false;
        }
    }
    return true;
}

std::uint32_t DeviceNodes::sinkNodeId() const {
    return pw_stream_get_node_id(state_->sink);
}

std::uint32_t DeviceNodes::sourceNodeId() const {
    return state_->source != nullptr ? pw_stream_get_node_id(state_->source) : SPA_ID_INVALID;
}

} // namespace AudioHost
