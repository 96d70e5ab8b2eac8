#include <tovrel/platform/application.hpp>

#include <dispatch/dispatch.h>

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace {

// What the stand-in keeps of the shared application object.
struct Application {
    int activationPolicy = 0; // 2: prohibited, as NSApplicationActivationPolicyProhibited
};

constexpr int activationPolicyProhibited = 2;

// The process-wide shared application object, made once and kept to the end.
Application* app = nullptr;

} // namespace

namespace Platform {

void makeBackgroundApplication() {
    if (app == nullptr) {
        app = new Application;
    }
    app->activationPolicy = activationPolicyProhibited;
}

// One write straight to descriptor 1, as the file handle does: no buffer in between.
bool writeStandardOutput(std::string_view bytes) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
}

// The monotonic clock stops while the system sleeps, as the Mac's uptime does.
double systemUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void runApplication() {
    dispatch_main();
}

} // namespace Platform
