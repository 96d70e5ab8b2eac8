#include "reconnection.hpp"

namespace TovrelWayland {

Clock::time_point OutageWindow::deadline() const {
    const auto now = Clock::now();
    const bool outageSpent = unreachableSince_ && now - *unreachableSince_ >= longWait_;
    return now + (outageSpent ? shortWait_ : longWait_);
}

void OutageWindow::noteReached(bool reached, Clock::time_point tried) {
    if (reached) {
        unreachableSince_.reset();
    } else if (!unreachableSince_) {
        unreachableSince_ = tried; // the outage began no later than the attempt that met it
    }
}

} // namespace TovrelWayland
