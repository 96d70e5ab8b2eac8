#include "private_jack_server.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

namespace SpeakersTesting {
namespace {

std::string uniqueName() {
    static std::atomic<int> next{0};
    return "tovrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

std::vector<std::string> jackdArguments(const std::string& name, unsigned period, unsigned rate) {
    return {"jackd",
            "-n",
            name,
            "-d",
            "dummy",
            "-r",
            std::to_string(rate),
            "-p",
            std::to_string(period)};
}

jack_client_t* openProbe(const std::string& server) {
    jack_status_t status{};
    return jack_client_open(
        "tovrel-test-probe",
        static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
        server.c_str());
}

} // namespace

PrivateJackServer::PrivateJackServer(const std::filesystem::path& folder, unsigned period,
                                     unsigned rate)
    : name_(uniqueName()), folder_(folder), period_(period), rate_(rate),
      jackd_(jackdArguments(name_, period, rate), environmentWith({}), folder / (name_ + ".out"),
             folder / (name_ + ".err")) {
    // The test's own clients write to the server's sockets: a server that dies must make those
    // writes fail, not end the test before it can tidy up.
    std::signal(SIGPIPE, SIG_IGN);
    // libjack's own complaints while the server comes up are expected and say nothing new.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
}

bool PrivateJackServer::ready() {
    if (probe_) {
        return true;
    }
    waitUntil(
        [&] {
            if (!jackd_.running()) {
                return true;
            }
            if (!probe_) {
                probe_.reset(openProbe(name_));
            }
            // Its own ports are there once the dummy back end runs.
            return probe_ != nullptr &&
                   jack_port_by_name(probe_.get(), "system:playback_1") != nullptr;
        },
        std::chrono::seconds(30));
    return probe_ != nullptr && jack_port_by_name(probe_.get(), "system:playback_1") != nullptr;
}

void PrivateJackServer::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    probe_.reset();
    const std::optional<ProgramEnd> end = jackd_.end();
    if (end && !(end->status && *end->status == 0)) {
        reclaimRegistrySlot();
    }
    removeLeftFiles();
}

std::vector<std::string> PrivateJackServer::clientEnvironment() const {
    return environmentWith({"JACK_DEFAULT_SERVER=" + name_, "JACK_NO_START_SERVER=1"});
}

void PrivateJackServer::reclaimRegistrySlot() {
    SpawnedProgram again(jackdArguments(name_, period_, rate_), environmentWith({}),
                         folder_ / (name_ + "-reclaim.out"), folder_ / (name_ + "-reclaim.err"));
    std::unique_ptr<jack_client_t, ProbeCloser> probe;
    waitUntil(
        [&] {
            probe.reset(openProbe(name_));
            return probe != nullptr || !again.running();
        },
        std::chrono::seconds(30));
    probe.reset();
    again.end();
}

void PrivateJackServer::removeLeftFiles() {
    // A server that goes while clients are still on it, cleanly or not, leaves their semaphores
    // (and, when not cleanly, its own and its socket) in its temporary folder, all named after
    // it.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        if (entry.path().filename().string().find("_" + name_ + "_") != std::string::npos) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

} // namespace SpeakersTesting
