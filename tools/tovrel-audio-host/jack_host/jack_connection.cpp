#include "jack_connection.hpp"

#include <mach/mach_time.h>

#include <cstdint>
#include <cstdio>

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
        options = static_cast<jack_options_t>(options | JackServerName);
        client = jack_client_open(name.c_str(), options, &status, server->c_str());
    } else {
        client = jack_client_open(name.c_str(), options, &status);
    }
    if (client != nullptr) {
        return JackClient(client);
    }
    const std::string where = serverLabel(server);
    if ((status & JackServerFailed) != 0) {
        return std::unexpected("cannot connect to " + where + ": it is not running");
    }
    if ((status & JackNameNotUnique) != 0) {
        return std::unexpected(where + " already has a client named \"" + name + "\"");
    }
    if ((status & JackVersionError) != 0) {
        return std::unexpected(where + " speaks another version of the JACK protocol");
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
    return std::unexpected(where + " refused the client \"" + name + "\" (status " + code + ")");
}

void silenceJackMessages() {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

ClockPairing pairHostAndServerClocks() {
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    ClockPairing best;
    best.usecsPerHostTick = static_cast<double>(timeBase.numer) / timeBase.denom / 1000.0;
    // The server's clock read between two host clock reads; the tightest bracket of a few wins,
    // and its middle stands for the instant of the server's read.
    std::uint64_t narrowest = UINT64_MAX;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint64_t before = mach_absolute_time();
        const jack_time_t server = jack_get_time();
        const std::uint64_t after = mach_absolute_time();
        if (after - before < narrowest) {
            narrowest = after - before;
            best.hostTime = before + (after - before) / 2;
            best.serverUsecs = server;
        }
    }
    return best;
}

} // namespace AudioHost
