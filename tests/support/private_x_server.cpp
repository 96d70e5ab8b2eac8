#include "private_x_server.hpp"
#include "private_folder.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Replies from xcb are allocated with malloc, so free releases them. A failed request gives a null
// reply; the pointer is then empty and callers test it before reading.
template <typename Reply>
Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

// Generous for a loaded machine: bounds on waiting, not measurements.
constexpr std::chrono::seconds startLimit{20};
constexpr std::chrono::seconds stopGrace{20}; // then SIGKILL

} // namespace

PrivateXServer::PrivateXServer(const std::string& configuration) : configuration_(configuration) {
    folder_ = PrivateFolder::make("tovrel-xorg").string();
    if (folder_.empty()) {
        problem_ = "cannot make a folder for the X server";
        return;
    }
    std::filesystem::create_directories(folder_ + "/conf.d");
    start();
}

// Also works after stop() or an earlier kill(), since kill() returns at once without a process.
// display_ survives all of them, so start() asks for the same number again.
bool PrivateXServer::restart() {
    kill();
    // The name of a server killed a moment ago can stay taken a little longer on a loaded machine
    // ("server already running"): started again on its number until it takes, for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        problem_.clear();
        start();
        if (running() || std::chrono::steady_clock::now() >= deadline) {
            return running();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

void PrivateXServer::kill() {
    if (!server_.running()) {
        return;
    }
    server_.kill();
    // Other X servers on this machine pick free display numbers too: the lock, in this
    // process's name now, keeps this one from being taken while the server is away, so that
    // nothing else answers on it.
    if (FILE* lock = std::fopen(lockPath().c_str(), "w")) {
        std::fprintf(lock, "%10d\n", static_cast<int>(::getpid()));
        std::fclose(lock);
        holdingLock_ = true;
    }
    // Servers in another root do not see that lock, but share the abstract socket names: this
    // one, bound and not listening, keeps them off the number, and a client that connects is
    // refused as by a display where nothing runs.
    heldSocket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (heldSocket_ >= 0) {
        const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        if (::bind(heldSocket_, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) !=
            0) {
            ::close(heldSocket_);
            heldSocket_ = -1;
        }
    }
}

std::string PrivateXServer::lockPath() const {
    return "/tmp/.X" + display_.substr(1) + "-lock";
}

// Gives back what kill() took. The flag and the -1 make a second call do nothing, and a lock file
// that kill() did not write is left alone.
void PrivateXServer::releaseLock() {
    if (heldSocket_ >= 0) {
        ::close(heldSocket_);
        heldSocket_ = -1;
    }
    if (holdingLock_) {
        ::unlink(lockPath().c_str());
        holdingLock_ = false;
    }
}

void PrivateXServer::start() {
    releaseLock();
    // The server picks a free display number itself the first time, and announces it once it
    // answers; started again, it takes the same number.
    std::vector<std::string> arguments{"Xorg"};
    if (!display_.empty()) {
        arguments.push_back(display_);
    }
    arguments.insert(arguments.end(),
                     {"-config", configuration_, "-configdir", folder_ + "/conf.d", "-logfile",
                      folder_ + "/xorg.log", "-noreset", "-nolisten", "tcp", "-displayfd", "{fd}"});
    server_ = ChildProcess({.arguments = arguments,
                            .output = ChildStream::null(),
                            .errors = ChildStream::truncating(folder_ + "/stderr"),
                            .announces = true});
    if (!server_.running()) {
        problem_ = "cannot start Xorg (scripts/setup installs it)";
        return;
    }
    const std::string number = server_.readLine(ChildProcess::Clock::now() + startLimit);
    if (number.empty()) {
        problem_ = "Xorg did not start (it needs root); see " + folder_ + "/xorg.log";
        stop();
        return;
    }
    display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    stop();
    releaseLock();
    PrivateFolder::remove(folder_, !problem_.empty());
}

void PrivateXServer::stop() {
    server_.terminate(stopGrace);
}

std::map<std::string, PrivateXServer::Output> PrivateXServer::outputs() const {
    std::map<std::string, Output> found;
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect() gives an object even when it fails, so the error is asked for separately and
    // the object still has to be released.
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return found;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Read under a grab, so that it is all of one moment.
    xcb_grab_server(c);
    const auto resources = own(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    const auto primary =
        own(xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
    if (resources) {
        const auto* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        for (int i = 0; i < count; ++i) {
            const auto info = own(xcb_randr_get_output_info_reply(
                c, xcb_randr_get_output_info(c, ids[i], resources->config_timestamp), nullptr));
            if (!info) {
                continue;
            }
            Output output;
            output.id = ids[i];
            output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
            output.primary = primary && primary->output == ids[i];
            // RandR lists the preferred modes first, so the first entry is one of them when
            // num_preferred is above 0; otherwise preferredMode stays 0.
            if (info->num_preferred > 0) {
                output.preferredMode = xcb_randr_get_output_info_modes(info.get())[0];
            }
            // A connected output may have no CRTC, or one without a mode. It then stays offline,
            // with position, size and panning at 0.
            if (info->crtc != 0) {
                const auto crtc = own(xcb_randr_get_crtc_info_reply(
                    c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp),
                    nullptr));
                if (crtc && crtc->mode != 0) {
                    output.online = true;
                    output.x = crtc->x;
                    output.y = crtc->y;
                    // This is the area taken on the screen, so a 1920x1080 mode turned by 90
                    // degrees shows as 1080x1920.
                    output.width = crtc->width;
                    output.height = crtc->height;
                    output.mode = crtc->mode;
                    const auto panning = own(xcb_randr_get_panning_reply(
                        c, xcb_randr_get_panning(c, info->crtc), nullptr));
                    if (panning) {
                        output.panningX = panning->left;
                        output.panningY = panning->top;
                        output.panningWidth = panning->width;
                        output.panningHeight = panning->height;
                    }
                }
            }
            const char* name =
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
            found[std::string(name, static_cast<std::size_t>(xcb_randr_get_output_info_name_length(
                                        info.get())))] = output;
        }
    }
    xcb_ungrab_server(c);
    xcb_flush(c);
    xcb_disconnect(c);
    return found;
}

int PrivateXServer::xrandr(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"xrandr", "-d", display_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ChildProcess({.arguments = command})
        .waitUntil(ChildProcess::Clock::time_point::max())
        .value_or(-1);
}

namespace {

// The output of that name, or 0.
xcb_randr_output_t outputNamed(xcb_connection_t* c, xcb_window_t root, const std::string& name) {
    const auto resources = own(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) {
        return 0;
    }
    const auto* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        const auto info = own(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, ids[i], resources->config_timestamp), nullptr));
        if (info &&
            name ==
                std::string(
                    reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                    static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())))) {
            return ids[i];
        }
    }
    return 0;
}

// The 0 lets the server create a name it does not know yet, so a property can be set that no
// client has used before.
xcb_atom_t atomNamed(xcb_connection_t* c, const std::string& name) {
    const auto atom = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

std::uint8_t PrivateXServer::majorOpcode(const std::string& extension) const {
    std::uint8_t opcode = 0;
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
        const auto reply = own(xcb_query_extension_reply(
            c,
            xcb_query_extension(c, static_cast<std::uint16_t>(extension.size()), extension.c_str()),
            nullptr));
        if (reply && reply->present != 0) {
            opcode = reply->major_opcode;
        }
    }
    xcb_disconnect(c);
    return opcode;
}

// The positions follow from the widths: DUMMY1 covers x from 0 to 1919, DUMMY0 starts at 1920 and
// is 1512 wide, so DUMMY2 starts at 1920 + 1512 = 3432. A panning area of 0x0 turns panning off.
int PrivateXServer::putBackConfiguredArrangement() const {
    std::vector<std::string> arguments;
    for (const auto& [output, mode, position, primary] :
         {std::tuple{"DUMMY0", "1512x982", "1920x0", true},
          std::tuple{"DUMMY1", "1920x1080", "0x0", false},
          std::tuple{"DUMMY2", "1366x1024", "3432x0", false}}) {
        arguments.insert(arguments.end(), {"--output", output, "--mode", mode, "--pos", position,
                                           "--rotate", "normal", "--panning", "0x0"});
        if (primary) {
            arguments.push_back("--primary");
        }
    }
    return xrandr(arguments);
}

std::vector<std::uint32_t> PrivateXServer::outputProperty(const std::string& output,
                                                          const std::string& property) const {
    std::vector<std::uint32_t> values;
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // Asks for up to 1024 units of four bytes, so at most 1024 values, of whatever type. A
        // missing property comes back with format 0 and an unknown output with no reply; both
        // leave the list empty.
        const auto reply = own(xcb_randr_get_output_property_reply(
            c,
            xcb_randr_get_output_property(c, outputNamed(c, root, output), atomNamed(c, property),
                                          XCB_ATOM_ANY, 0, 1024, 0, 0),
            nullptr));
        if (reply && reply->format == 32) {
            const auto* data = reinterpret_cast<const std::uint32_t*>(
                xcb_randr_get_output_property_data(reply.get()));
            values.assign(data, data + reply->num_items);
        }
    }
    xcb_disconnect(c);
    return values;
}

void PrivateXServer::setOutputProperty(const std::string& output, const std::string& property,
                                       const std::vector<std::uint32_t>& values) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // The check waits until the server has dealt with the change, so a reader that comes later
        // sees it. An error is only freed; callers can read the property back to learn the
        // outcome.
        std::free(
            xcb_request_check(c, xcb_randr_change_output_property_checked(
                                     c, outputNamed(c, root, output), atomNamed(c, property),
                                     XCB_ATOM_INTEGER, 32, XCB_PROP_MODE_REPLACE,
                                     static_cast<std::uint32_t>(values.size()), values.data())));
    }
    xcb_disconnect(c);
}

// Blocks while the server is paused or grabbed by another client. Once it returns, outputs() and
// the other queries wait for this object's end, so calling them from the thread that holds it
// would hang.
PrivateXServer::Grab::Grab(const PrivateXServer& server)
    : connection_(xcb_connect(server.display().c_str(), nullptr)) {
    xcb_grab_server(connection_);
    // Held once the server has answered a request sent after it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

PrivateXServer::Grab::~Grab() {
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}
