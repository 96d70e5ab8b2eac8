/*
 * Turns a GetCurrentState reply into a MonitorState, and a MonitorsConfig into the tail of an
 * ApplyMonitorsConfig call. A message can only be read or written front to back, so each helper
 * takes exactly its own piece of the signature and leaves the message positioned at the next one.
 * The variable r carries sd-bus's convention throughout: negative is an errno and is returned at
 * once, zero means that an array has no more elements, positive means that something was read.
 * After a failure the state or the call may be half filled and is not to be used.
 */
#include "display_config_messages.hpp"

#include <cerrno>
#include <cstring>

namespace MutterDisplays {
namespace {

// Reads a dictionary of properties (a{sv}); `handle` reads the value of a key it knows and
// answers 1, or answers 0 and the value is passed over.
template <typename Handle>
int readProperties(sd_bus_message* message, Handle handle) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    // Zero ends the loop at the end of the array and a negative value ends it on an error; the
    // last return tells the two apart.
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(message, "s", &key);
        if (r >= 0) {
            r = handle(key);
        }
        // With 0 the handler has left the value unread, so it is skipped here: sd-bus refuses to
        // exit an entry that still has unread contents. A handler must therefore read the whole
        // value or none of it.
        if (r == 0) {
            r = sd_bus_message_skip(message, "v");
        }
        if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(message);
}

// Reads a variant of the basic type `type` into `value`; 0, leaving it unread, when the variant
// holds another type.
template <typename Value>
int readVariant(sd_bus_message* message, const char* type, Value* value) {
    char kind = 0;
    const char* contents = nullptr;
    // Peeking does not move the read position, so a mismatch leaves the variant whole for
    // readProperties to skip. If "layout-mode" came as a string, for example, the answer would be
    // 0 and the property would count as unknown instead of failing the reply.
    const int r = sd_bus_message_peek_type(message, &kind, &contents);
    if (r < 0) {
        return r;
    }
    if (kind != 'v' || contents == nullptr || std::strcmp(contents, type) != 0) {
        return 0;
    }
    return sd_bus_message_read(message, "v", type, value);
}

int readFlag(sd_bus_message* message, bool& flag) {
    // sd-bus stores a "b" as an int, so it cannot be read straight into a bool. The flag keeps its
    // earlier value unless a boolean was really read.
    int value = 0;
    const int r = readVariant(message, "b", &value);
    if (r > 0) {
        flag = value != 0;
    }
    return r;
}

// Answers 0 at the end of an array, which lets readLogicalMonitor loop on it. The strings read
// belong to the message, so the key takes copies that outlive it.
int readKey(sd_bus_message* message, MonitorKey& key) {
    const char* parts[4] = {};
    const int r =
        sd_bus_message_read(message, "(ssss)", &parts[0], &parts[1], &parts[2], &parts[3]);
    if (r > 0) {
        key = MonitorKey{parts[0], parts[1], parts[2], parts[3]};
    }
    return r;
}

// Expects to be inside the mode's struct already and reads its fields in wire order. The refresh
// rate is read only to get past it; Mode does not keep it.
int readMode(sd_bus_message* message, Mode& mode) {
    const char* id = nullptr;
    double refresh = 0;
    int r = sd_bus_message_read(message, "siidd", &id, &mode.width, &mode.height, &refresh,
                                &mode.preferredScale);
    if (r < 0 || (r = sd_bus_message_enter_container(message, 'a', "d")) < 0) {
        return r;
    }
    mode.id = id;
    double scale = 0;
    while ((r = sd_bus_message_read(message, "d", &scale)) > 0) {
        mode.supportedScales.push_back(scale);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
        return r;
    }
    return readProperties(message, [&](const char* name) {
        if (std::strcmp(name, "is-current") == 0) {
            return readFlag(message, mode.current);
        }
        if (std::strcmp(name, "is-preferred") == 0) {
            return readFlag(message, mode.preferred);
        }
        return 0;
    });
}

int readMonitor(sd_bus_message* message, Monitor& monitor) {
    int r = readKey(message, monitor.key);
    if (r < 0 || (r = sd_bus_message_enter_container(message, 'a', "(siiddada{sv})")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(message, 'r', "siiddada{sv}")) > 0) {
        // A fresh Mode for each element, because readMode appends scales and sets a flag only when
        // its property is present; a reused one would carry values over from the mode before.
        Mode mode;
        if ((r = readMode(message, mode)) < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
        monitor.modes.push_back(std::move(mode));
    }
    if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
        return r;
    }
    return readProperties(message, [&](const char* name) {
        if (std::strcmp(name, "is-underscanning") == 0) {
            bool underscanning = false;
            const int read = readFlag(message, underscanning);
            // The optional is set only when the property was read, so a monitor without it stays
            // empty, which differs from one that reports false.
            if (read > 0) {
                monitor.underscanning = underscanning;
            }
            return read;
        }
        return 0;
    });
}

int readLogicalMonitor(sd_bus_message* message, LogicalMonitor& logical) {
    int primary = 0;
    int r = sd_bus_message_read(message, "iidub", &logical.x, &logical.y, &logical.scale,
                                &logical.transform, &primary);
    if (r < 0 || (r = sd_bus_message_enter_container(message, 'a', "(ssss)")) < 0) {
        return r;
    }
    logical.primary = primary != 0;
    MonitorKey key;
    // Only the connector is kept from each key. It is what ties a logical monitor to its entry in
    // the monitors list, and plausible later checks that the entry exists.
    while ((r = readKey(message, key)) > 0) {
        logical.connectors.push_back(key.connector);
    }
    if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) {
        return r;
    }
    return sd_bus_message_skip(message, "a{sv}");
}

} // namespace

// Expects a freshly made state: both lists are appended to, and the two flags set by properties
// keep their earlier values when the property is absent. The owner is not part of the reply and is
// left as it was.
int readMonitorState(sd_bus_message* reply, MonitorState& state) {
    int r = sd_bus_message_read(reply, "u", &state.serial);
    if (r < 0 ||
        (r = sd_bus_message_enter_container(reply, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(reply, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
        Monitor monitor;
        if ((r = readMonitor(reply, monitor)) < 0 ||
            (r = sd_bus_message_exit_container(reply)) < 0) {
            return r;
        }
        state.monitors.push_back(std::move(monitor));
        // Checked after each append, so the 257th monitor stops the reading. Logical monitors are
        // counted only at the end, by plausible.
        if (state.monitors.size() > maxMonitors) {
            return -EBADMSG; // read no further than any desk could need
        }
    }
    if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0 ||
        (r = sd_bus_message_enter_container(reply, 'a', "(iiduba(ssss)a{sv})")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(reply, 'r', "iiduba(ssss)a{sv}")) > 0) {
        LogicalMonitor logical;
        if ((r = readLogicalMonitor(reply, logical)) < 0 ||
            (r = sd_bus_message_exit_container(reply)) < 0) {
            return r;
        }
        state.logicalMonitors.push_back(std::move(logical));
    }
    if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) {
        return r;
    }
    // Without the property, the layout counts logical pixels and cannot be changed.
    state.layoutMode = LayoutMode::logical;
    // The properties come last on the wire, and plausible has to wait for them because the sizes
    // it checks depend on the layout mode.
    r = readProperties(reply, [&](const char* name) {
        if (std::strcmp(name, "layout-mode") == 0) {
            std::uint32_t mode = 0;
            const int read = readVariant(reply, "u", &mode);
            if (read > 0) {
                // Only 2 means physical; any other number is taken as logical, the same as when
                // the property is missing.
                state.layoutMode = mode == 2 ? LayoutMode::physical : LayoutMode::logical;
            }
            return read;
        }
        if (std::strcmp(name, "supports-changing-layout-mode") == 0) {
            return readFlag(reply, state.layoutModeChangeable);
        }
        if (std::strcmp(name, "global-scale-required") == 0) {
            return readFlag(reply, state.globalScaleRequired);
        }
        return 0;
    });
    // Garbage is never taken for an arrangement, nor sent back to Mutter.
    return r < 0 ? r : plausible(state) ? r : -EBADMSG;
}

// Opens and closes containers in exactly the order of the signature; the close calls carry no
// name, so each one ends the innermost container still open. A negative result can leave
// containers open, and the call is then incomplete.
int appendMonitorsConfig(sd_bus_message* call, const MonitorsConfig& config) {
    int r = sd_bus_message_open_container(call, 'a', "(iiduba(ssa{sv}))");
    for (const LogicalMonitorConfig& logical : config.logicalMonitors) {
        // The test of r first catches a failure left by opening the outer array or by closing the
        // previous logical monitor.
        if (r < 0 || (r = sd_bus_message_open_container(call, 'r', "iiduba(ssa{sv})")) < 0 ||
            (r = sd_bus_message_append(call, "iidub", logical.x, logical.y, logical.scale,
                                       logical.transform, logical.primary ? 1 : 0)) < 0 ||
            (r = sd_bus_message_open_container(call, 'a', "(ssa{sv})")) < 0) {
            return r;
        }
        for (const MonitorConfig& monitor : logical.monitors) {
            if ((r = sd_bus_message_open_container(call, 'r', "ssa{sv}")) < 0 ||
                (r = sd_bus_message_append(call, "s", monitor.connector.c_str())) < 0 ||
                (r = sd_bus_message_append(call, "s", monitor.mode.c_str())) < 0 ||
                (r = sd_bus_message_open_container(call, 'a', "{sv}")) < 0) {
                return r;
            }
            // An unset value adds no entry, so the monitor's dictionary goes out empty rather than
            // with false. The value is passed as an int, which is what sd-bus takes for a "b".
            if (monitor.underscanning) {
                r = sd_bus_message_append(call, "{sv}", "enable_underscanning", "b",
                                          *monitor.underscanning ? 1 : 0);
            }
            // Closes the property dictionary, then the monitor's struct.
            if (r < 0 || (r = sd_bus_message_close_container(call)) < 0 ||
                (r = sd_bus_message_close_container(call)) < 0) {
                return r;
            }
        }
        if ((r = sd_bus_message_close_container(call)) < 0) {
            return r;
        }
        // Closes the logical monitor's struct, after its monitors array above. The result is
        // tested at the top of the next round, or after the loop for the last one.
        r = sd_bus_message_close_container(call);
    }
    if (r < 0 || (r = sd_bus_message_close_container(call)) < 0 ||
        (r = sd_bus_message_open_container(call, 'a', "{sv}")) < 0) {
        return r;
    }
    // Sent only when the configuration names a layout mode; otherwise the dictionary is still
    // written, but empty, since the signature requires it.
    if (config.layoutMode) {
        r = sd_bus_message_append(call, "{sv}", "layout-mode", "u",
                                  static_cast<std::uint32_t>(*config.layoutMode));
    }
    return r < 0 ? r : sd_bus_message_close_container(call);
}

} // namespace MutterDisplays
