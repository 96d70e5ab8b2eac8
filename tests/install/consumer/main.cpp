// A host app's use of the installed library: build a snapshot, hand it over in its argument
// form, read it back, and ask the pacer.
#include <tovrel/display_layout_failure.hpp>
#include <tovrel/display_layout_snapshot.hpp>
#include <tovrel/display_switch_pacer.hpp>

#include <cstdio>

int main() {
    const DisplayLayoutSnapshot snapshot(1, 5, {{1, 0, 0}, {5, 1512, 0}});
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
