/*
 * Opens clients on a JACK server that is already running and turns a failed open into one line of
 * text chosen from the status bits. The other functions set or read what libjack holds for the
 * whole process: its message handlers, its version string and its clock.
 */
#include "jack_connection.hpp"

#include "clock_pairing.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace AudioHost {

std::string serverLabel(const std::optional<std::string>& server) {
    return server ? "JACK server \"" + *server + "\"" : std::string("the default JACK server");
}

std::expected<JackClient, std::string> openJackClient(const std::string& name,
                                                      const std::optional<std::string>& server) {
    // Never start a server: a person's sound system is theirs to start.
    auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    jack_status_t status{};
    jack_client_t* client = nullptr;
    if (server) {
        // This flag makes jack_client_open read the server name as an extra argument, so the two
        // must go together.
        options = static_cast<jack_options_t>(options | JackServerName);
        client = jack_client_open(name.c_str(), options, &status, server->c_str());
    } else {
        client = jack_client_open(name.c_str(), options, &status);
    }
    if (client != nullptr) {
        return JackClient(client);
    }
    const std::string where = serverLabel(server);
    // Several bits can be set at once: the first match picks the message, and the raw code is left
    // for the rest.
    if ((status & JackServerFailed) != 0) {
        return std::unexpected("cannot connect to " + where + ": it is not running");
    }
    if ((status & JackNameNotUnique) != 0) {
        return std::unexpected(where + " already has a client named \"" + name + "\"");
    }
    if ((status & JackVersionError) != 0) {
        return std::unexpected(where + " speaks another version of the JACK protocol");
    }
    // A 32-bit status needs at most 11 characters: "0x", 8 digits and the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
    return std::unexpected(where + " refused the client \"" + name + "\" (status " + code + ")");
}

bool jackLibraryIsPipeWires() {
    return std::string_view(jack_get_version_string()).find("PipeWire") != std::string_view::npos;
}

// Called before the first open, so that failed opens are quiet too.
void silenceJackMessages() {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

ClockPairing pairHostAndServerClocks() {
    return pairHostClockWith([]() -> std::uint64_t { return jack_get_time(); });
}

} // namespace AudioHost
