#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The one failure of the display-layout operations. A plain value; it also answers what() so
// that code showing general errors shows the same words as errorDescription().
class DisplayLayoutFailure : public std::exception {
public:
    enum class Kind {
        operation,    // a platform display call or the enable switch returned a non-zero code
        unavailable,  // the display-enable switch could not be bound
        unsafeLayout, // the displays don't allow the requested change
        settingsLost, // a display came back without the mode, scale or rotation it had
    };

    static DisplayLayoutFailure operation(std::string step, std::int32_t code);
    static DisplayLayoutFailure unavailable();
    static DisplayLayoutFailure unsafeLayout();
    // `what` names the display and what differs, as "DP-1: scale 1 instead of 2".
    static DisplayLayoutFailure settingsLost(std::string what);

    Kind kind() const { return kind_; }
    // The failed step and the platform's code (for settingsLost, what differs); empty and 0
    // unless kind() is operation.
    const std::string& step() const { return step_; }
    std::int32_t code() const { return code_; }

    // One line for people, e.g. "Begin display change failed (1000)."
    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const DisplayLayoutFailure& a, const DisplayLayoutFailure& b) {
        return a.kind_ == b.kind_ && a.step_ == b.step_ && a.code_ == b.code_;
    }

private:
    DisplayLayoutFailure(Kind kind, std::string step, std::int32_t code);

    Kind kind_;
    std::string step_;
    std::int32_t code_;
    std::string message_;
};
