// A stand-in for Mutter's org.gnome.Mutter.DisplayConfig on a private session bus, for what a
// real Mutter never does: answer with garbage, or answer a change late.
//
//   fake_display_config ADDRESS BEHAVIOUR READY_FD APPLIES_LOG
//
// Two monitors, A (1920x1080, primary) and B (1280x1024) to its right. BEHAVIOUR is one of:
//   garbage kinds (nan-scale, infinite-scale, zero-scale, negative-scale, transform-99,
//     no-current-mode, duplicate-key, huge-mode, nan-preferred-scale, too-many-monitors):
//     the first GetCurrentState is sound, every later one holds that garbage;
//   late-made: a change is made at once and answered after 7 s;
//   late-not-made: a change is refused after 7 s, unmade;
//   silent: a change holds everything up for 12 s, then is refused, unmade.
// It writes "ready" on READY_FD once it owns the name, and one line per ApplyMonitorsConfig
// other than a check to APPLIES_LOG. It runs until it is ended.
#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char busName[] = "org.gnome.Mutter.DisplayConfig";
constexpr char objectPath[] = "/org/gnome/Mutter/DisplayConfig";

// The defaults describe a mode in use at scale 1, so sound() gives just name and size and
// garbage() overrides single fields. The refresh rate is not kept; appendState sends 60.0 for each
// mode.
struct Mode {
    std::string id;
    std::int32_t width;
    std::int32_t height;
    double preferredScale = 1.0;
    bool current = true;
};

struct Monitor {
    std::string connector, vendor, product, serial;
    std::vector<Mode> modes;
};

// `connectors` refers to monitors by Monitor::connector; appendState looks up the full key and
// leaves out a connector no monitor has.
struct Logical {
    std::int32_t x, y;
    double scale;
    std::uint32_t transform;
    bool primary;
    std::vector<std::string> connectors;
};

struct State {
    std::uint32_t serial = 1;
    std::vector<Monitor> monitors;
    std::vector<Logical> logical;
};

State sound() {
    State state;
    state.monitors = {{"A", "Maker", "Wide", "1", {{"A-mode", 1920, 1080}}},
                      {"B", "Maker", "Square", "2", {{"B-mode", 1280, 1024}}}};
    // B starts at 1920, the width of A, so the two touch without overlapping.
    state.logical = {{0, 0, 1.0, 0, true, {"A"}}, {1920, 0, 1.0, 0, false, {"B"}}};
    return state;
}

// Starts from the sound state and spoils one thing, so a client's reaction can be put down to that
// alone. A kind not listed here returns the sound state unchanged.
State garbage(const std::string& kind) {
    State state = sound();
    Logical& b = state.logical[1];
    Monitor& monitorB = state.monitors[1];
    if (kind == "nan-scale") {
        b.scale = std::numeric_limits<double>::quiet_NaN();
    } else if (kind == "infinite-scale") {
        b.scale = std::numeric_limits<double>::infinity();
    } else if (kind == "zero-scale") {
        b.scale = 0;
    } else if (kind == "negative-scale") {
        b.scale = -1;
    } else if (kind == "transform-99") {
        b.transform = 99;
    } else if (kind == "no-current-mode") {
        monitorB.modes[0].current = false;
    } else if (kind == "duplicate-key") {
        // B becomes a copy of A and the second logical monitor names A too, so the same key turns
        // up twice in both lists.
        monitorB = state.monitors[0];
        b.connectors = {"A"};
    } else if (kind == "huge-mode") {
        monitorB.modes[0].width = 100000;
    } else if (kind == "nan-preferred-scale") {
        monitorB.modes[0].preferredScale = std::numeric_limits<double>::quiet_NaN();
    } else if (kind == "too-many-monitors") {
        // push_back can move the monitors to new memory and leave `monitorB` dangling, so it must
        // not be used after this loop.
        for (int i = 0; i < 50000; ++i) {
            const std::string n = std::to_string(i);
            state.monitors.push_back({"X-" + n, "Maker", "Many", n, {{"X-mode", 800, 600}}});
        }
    }
    return state;
}

// Writes the reply in the order its signature demands. Once a step fails, r stays negative, the
// remaining steps are skipped and that first error is returned. Each container opened has to be
// closed before its parent.
int appendState(sd_bus_message* m, const State& state) {
    int r = sd_bus_message_append(m, "u", state.serial);
    r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})");
    for (const Monitor& monitor : state.monitors) {
        r = r < 0 ? r : sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
        r = r < 0 ? r
                  : sd_bus_message_append(m, "(ssss)", monitor.connector.c_str(),
                                          monitor.vendor.c_str(), monitor.product.c_str(),
                                          monitor.serial.c_str());
        r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "(siiddada{sv})");
        for (const Mode& mode : monitor.modes) {
            // In the argument list an array is preceded by its count: 1 stands before the single
            // supported scale 1.0, and 2 before the two properties. The types have to match the
            // signature exactly, so the refresh rate is 60.0 and not 60.
            r = r < 0 ? r
                      : sd_bus_message_append(m, "(siiddada{sv})", mode.id.c_str(), mode.width,
                                              mode.height, 60.0, mode.preferredScale, 1, 1.0, 2,
                                              "is-current", "b", mode.current ? 1 : 0,
                                              "is-preferred", "b", 1);
        }
        r = r < 0 ? r : sd_bus_message_close_container(m);
        r = r < 0 ? r : sd_bus_message_append(m, "a{sv}", 0);
        r = r < 0 ? r : sd_bus_message_close_container(m);
    }
    r = r < 0 ? r : sd_bus_message_close_container(m);
    r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "(iiduba(ssss)a{sv})");
    for (const Logical& logical : state.logical) {
        r = r < 0 ? r : sd_bus_message_open_container(m, 'r', "iiduba(ssss)a{sv}");
        r = r < 0 ? r
                  : sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale,
                                          logical.transform, logical.primary ? 1 : 0);
        r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "(ssss)");
        for (const std::string& connector : logical.connectors) {
            for (const Monitor& monitor : state.monitors) {
                // The break takes the first monitor with that connector, so even with a duplicated
                // key each logical monitor lists it once.
                if (monitor.connector == connector && r >= 0) {
                    r = sd_bus_message_append(m, "(ssss)", monitor.connector.c_str(),
                                              monitor.vendor.c_str(), monitor.product.c_str(),
                                              monitor.serial.c_str());
                    break;
                }
            }
        }
        r = r < 0 ? r : sd_bus_message_close_container(m);
        r = r < 0 ? r : sd_bus_message_append(m, "a{sv}", 0);
        r = r < 0 ? r : sd_bus_message_close_container(m);
    }
    r = r < 0 ? r : sd_bus_message_close_container(m);
    return r < 0 ? r : sd_bus_message_append(m, "a{sv}", 1, "layout-mode", "u", 1u);
}

// The logical monitors of an ApplyMonitorsConfig call.
int readConfig(sd_bus_message* m, std::vector<Logical>& logical) {
    int r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssa{sv}))");
    // Entering gives 1 for another element, 0 at the end of the array and a negative number on
    // error, so the loop ends on both of the latter and the return below tells them apart.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "iiduba(ssa{sv})")) > 0) {
        Logical each{};
        // sd-bus stores a D-Bus boolean as an int; reading straight into a bool would write past
        // it.
        int primary = 0;
        r = sd_bus_message_read(m, "iidub", &each.x, &each.y, &each.scale, &each.transform,
                                &primary);
        each.primary = primary != 0;
        r = r < 0 ? r : sd_bus_message_enter_container(m, 'a', "(ssa{sv})");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ssa{sv}")) > 0) {
            const char* connector = nullptr;
            const char* mode = nullptr;
            r = sd_bus_message_read(m, "ss", &connector, &mode);
            if (r >= 0) {
                // The text belongs to the message, so it is copied. The mode's name is dropped, so
                // a change of mode does not show in later states.
                each.connectors.emplace_back(connector);
            }
            // The properties are not used but have to be read past, as a container cannot be left
            // with unread contents.
            r = r < 0 ? r : sd_bus_message_skip(m, "a{sv}");
            r = r < 0 ? r : sd_bus_message_exit_container(m);
        }
        r = r < 0 ? r : sd_bus_message_exit_container(m);
        r = r < 0 ? r : sd_bus_message_exit_container(m);
        // After an error a half-filled entry can land here; handle discards the list in that case.
        logical.push_back(std::move(each));
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

struct Service {
    std::string behaviour;
    std::string appliesLog;
    State state = sound();
    // Counts the state requests under the garbage kinds; the late and silent behaviours never
    // raise it.
    int reads = 0;
};

// Return values steer sd-bus: positive means answered, 0 leaves the message to its default
// handling, and negative makes it send an error reply, with the details in `error` if they were
// set.
int handle(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& service = *static_cast<Service*>(data);
    if (sd_bus_message_is_method_call(m, nullptr, "GetCurrentState") > 0) {
        const bool late = service.behaviour.starts_with("late") || service.behaviour == "silent";
        // reads++ == 0 holds for the first request alone, so a client can start from a sound state
        // and meets the garbage on its next read.
        const State answer =
            late || service.reads++ == 0 ? service.state : garbage(service.behaviour);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        r = r < 0 ? r : appendState(reply, answer);
        r = r < 0 ? r : sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }
    if (sd_bus_message_is_method_call(m, nullptr, "ApplyMonitorsConfig") > 0) {
        std::uint32_t serial = 0;
        std::uint32_t method = 0;
        std::vector<Logical> logical;
        if (sd_bus_message_read(m, "uu", &serial, &method) < 0 || readConfig(m, logical) < 0) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "bad call");
        }
        if (method == 0) {
            return sd_bus_reply_method_return(m, "");
        }
        // The unnamed stream closes at the end of this statement, so the line is in the log before
        // the long wait begins and a test can see that the call arrived.
        std::ofstream(service.appliesLog, std::ios::app) << "apply\n";
        using namespace std::chrono_literals;
        if (service.behaviour == "late-made") {
            // The state changes before the wait, but a single thread serves the bus, so a
            // GetCurrentState sent meanwhile is answered only after these 7 s, with the new layout
            // and the raised serial.
            service.state.logical = logical;
            ++service.state.serial;
            std::this_thread::sleep_for(7s);
            return sd_bus_reply_method_return(m, "");
        }
        // All behaviours but late-made end here, so the garbage kinds also refuse a change after 7
        // s.
        std::this_thread::sleep_for(service.behaviour == "silent" ? 12s : 7s);
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "not now");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    Service service{argv[2], argv[4]};
    sd_bus* bus = nullptr;
    // The object is added before the name is requested, so a client that sees the name on the bus
    // finds the object already there.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_add_object(bus, nullptr, objectPath, handle, &service) < 0 ||
        sd_bus_request_name(bus, busName, 0) < 0) {
        return 1;
    }
    const int ready = std::atoi(argv[3]);
    // Written after the name is owned, so whoever waits on this descriptor can call the service at
    // once.
    if (::write(ready, "ready\n", 6) != 6) {
        return 1;
    }
    ::close(ready);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 1;
        }
        // sd_bus_process handles one step at a time and returns above 0 when there may be more, so
        // the program waits, without a time limit, only after a 0.
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
}
