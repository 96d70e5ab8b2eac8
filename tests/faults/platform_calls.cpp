/*
 * Puts a thin layer in front of the display services functions: a call lands in a definition here,
 * which hands it to watched with a lambda that makes the real call. The target comes from standin,
 * which looks up the next definition of the same name. watched shows the observer one event twice,
 * before and after that call, and returns the result unchanged. The six functions share the
 * observer and the position counter; observe replaces the first and restarts the second.
 */
#include "platform_calls.hpp"

#include <tovrel/standin/display_server.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <utility>

namespace PlatformCalls {
namespace {

std::function<void(const Event&)>& observer() {
    static std::function<void(const Event&)> current;
    return current;
}

std::size_t& nextPosition() {
    static std::size_t position = 0;
    return position;
}

// The stand-in's own definition of a call, found past this executable.
template <typename Function>
Function standin(const char* name) {
    // RTLD_NEXT starts the search after this executable. A plain lookup could return the
    // definition in this file, which would then call itself without end.
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::abort();
    }
    Function function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    // dlsym returns an object pointer, so its bytes are copied into the function pointer; the
    // assertion above makes sure the sizes agree.
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Tells the observer about the call, makes it, and tells the observer how it went.
template <typename Make>
CGError watched(Call call, std::optional<std::uint32_t> display, bool enabling, Make make) {
    Event event{call, display, enabling, 0, false, kCGErrorSuccess};
    // The number is taken before the observer runs, and even without one. Begin, origin, cancel,
    // begin get 0, 1, none and 2; the event for cancel keeps the placeholder 0.
    if (call != Call::cancel) {
        event.position = nextPosition()++;
    }
    if (observer()) {
        observer()(event);
    }
    event.result = make();
    event.after = true;
    if (observer()) {
        observer()(event);
    }
    return event.result;
}

} // namespace

std::string_view faultName(Call call) {
    switch (call) {
    case Call::list:
        return "CGGetOnlineDisplayList";
    case Call::begin:
        return "CGBeginDisplayConfiguration";
    case Call::origin:
        return "CGConfigureDisplayOrigin";
    // This name differs from TovrelStandinConfigureDisplayEnabled, the function below that reports
    // Call::enable.
    case Call::enable:
        return "SLSConfigureDisplayEnabled";
    case Call::complete:
        return "CGCompleteDisplayConfiguration";
    case Call::cancel:
        return "CGCancelDisplayConfiguration";
    }
    return "";
}

void observe(std::function<void(const Event&)> watcher) {
    // The watcher stays stored until the next observe, so whatever it captures by reference must
    // live that long.
    observer() = std::move(watcher);
    nextPosition() = 0;
}

} // namespace PlatformCalls

using PlatformCalls::Call;
using PlatformCalls::watched;

CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* onlineDisplays,
                               uint32_t* displayCount) {
    // Looked up on the first call and kept for later ones; decltype ties the pointer's type to the
    // declared signature.
    static const auto next =
        PlatformCalls::standin<decltype(&CGGetOnlineDisplayList)>("CGGetOnlineDisplayList");
    return watched(Call::list, {}, false,
                   [&] { return next(maxDisplays, onlineDisplays, displayCount); });
}

CGError CGBeginDisplayConfiguration(CGDisplayConfigRef* config) {
    static const auto next = PlatformCalls::standin<decltype(&CGBeginDisplayConfiguration)>(
        "CGBeginDisplayConfiguration");
    return watched(Call::begin, {}, false, [&] { return next(config); });
}

CGError CGConfigureDisplayOrigin(CGDisplayConfigRef config, CGDirectDisplayID display, int32_t x,
                                 int32_t y) {
    static const auto next =
        PlatformCalls::standin<decltype(&CGConfigureDisplayOrigin)>("CGConfigureDisplayOrigin");
    return watched(Call::origin, display, false, [&] { return next(config, display, x, y); });
}

CGError TovrelStandinConfigureDisplayEnabled(CGDisplayConfigRef config, CGDirectDisplayID display,
                                             bool enabled) {
    static const auto next =
        PlatformCalls::standin<decltype(&TovrelStandinConfigureDisplayEnabled)>(
            "TovrelStandinConfigureDisplayEnabled");
    return watched(Call::enable, display, enabled, [&] { return next(config, display, enabled); });
}

CGError CGCompleteDisplayConfiguration(CGDisplayConfigRef config, CGConfigureOption option) {
    static const auto next = PlatformCalls::standin<decltype(&CGCompleteDisplayConfiguration)>(
        "CGCompleteDisplayConfiguration");
    return watched(Call::complete, {}, false, [&] { return next(config, option); });
}

CGError CGCancelDisplayConfiguration(CGDisplayConfigRef config) {
    static const auto next = PlatformCalls::standin<decltype(&CGCancelDisplayConfiguration)>(
        "CGCancelDisplayConfiguration");
    return watched(Call::cancel, {}, false, [&] { return next(config); });
}
