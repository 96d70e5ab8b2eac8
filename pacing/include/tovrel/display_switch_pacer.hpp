#pragma once

#include <optional>
#include <string>
#include <string_view>

// When the Mac display was last switched off and on, and how long a caller should still wait
// before the next switch. Times are seconds since 2001-01-01 00:00:00 UTC (wall clock).
struct DisplaySwitchPacer {
    static constexpr double minimumOffSeconds = 5.0; // off at least this long before on again
    static constexpr double minimumOnSeconds = 20.0; // on at least this long before off again

    std::optional<double> lastOff;
    std::optional<double> lastOn;

    DisplaySwitchPacer() = default;
    DisplaySwitchPacer(std::optional<double> off, std::optional<double> on)
        : lastOff(off), lastOn(on) {}

    // Seconds still to wait before switching the Mac display on; 0 when none or when the
    // recorded switch-off lies in the future of `now`.
    double waitBeforeOn(double now) const;
    // Seconds still to wait before switching the Mac display off, the same way from lastOn.
    double waitBeforeOff(double now) const;

    // The JSON form: compact, "lastOff" then "lastOn", absent fields left out.
    std::string toJson() const;
    // Any JSON number is a time; missing or null is absent; any other kind fails the whole read.
    static std::optional<DisplaySwitchPacer> fromJson(std::string_view text);

    friend bool operator==(const DisplaySwitchPacer&, const DisplaySwitchPacer&) = default;
};
