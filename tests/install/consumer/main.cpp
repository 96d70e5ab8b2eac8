// A host app's use of the installed library: take a snapshot of the live arrangement, hand it
// over in its argument form, read it back, and ask the pacer.
#include <tovrel/display_layout.hpp>
#include <tovrel/display_switch_pacer.hpp>

#include <cstdio>

int main() {
    if (!DisplayLayout::isSupported()) {
        std::puts("the display-enable switch was not found beside the library");
        return 1;
    }
    const auto live = DisplayLayout::snapshot(5);
    if (!live) {
        std::printf("snapshot failed: %s\n", live.error().what());
        return 1;
    }
    const DisplayLayoutSnapshot& snapshot = *live;
    if (snapshot.screens().size() != 2 || !DisplayLayout::isRestored(snapshot)) {
        std::puts("unexpected live arrangement");
        return 1;
    }
    const auto read = DisplayLayoutSnapshot::fromArgument(snapshot.toArgument());
    if (!read || !(*read == snapshot)) {
        std::puts("snapshot did not survive its argument form");
        return 1;
    }
    const DisplaySwitchPacer pacer(100.0, std::nullopt);
    if (pacer.waitBeforeOn(102.0) != 3.0) {
        std::puts("unexpected wait");
        return 1;
    }
    const DisplayLayoutFailure failure = DisplayLayoutFailure::unsafeLayout();
    std::printf("host app ok: %s %s\n", snapshot.toJson().c_str(), failure.what());
    return 0;
}
