#include "connect_failure.hpp"

namespace TovrelWayland {

const char* describe(ConnectFailure failure) {
    switch (failure) {
    case ConnectFailure::none:
        return "connected";
    case ConnectFailure::noSocket:
        return "no socket";
    case ConnectFailure::refused:
        return "connection refused";
    case ConnectFailure::busy:
        return "connection queue full until the time limit";
    case ConnectFailure::closed:
        return "connection closed";
    case ConnectFailure::other:
        break;
    }
    return "cannot connect";
}

} // namespace TovrelWayland
