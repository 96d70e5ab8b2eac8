#include "settle.hpp"

namespace StandinDisplays {

void settleMain(State& state) {
    for (const Display& display : state.displays) {
        if (display.online && display.x == 0 && display.y == 0) {
            state.main = display.id;
            return;
        }
    }
    const Display* main = findDisplay(state, state.main);
    if (main == nullptr || !main->online) {
        main = nullptr;
        for (const Display& display : state.displays) {
            if (display.online) {
                main = &display;
                break;
            }
        }
    }
    if (main == nullptr) {
        return; // nothing online: the main display stays as it was
    }
    state.main = main->id;
    const double shiftX = main->x;
    const double shiftY = main->y;
    for (Display& display : state.displays) {
        display.x -= shiftX;
        display.y -= shiftY;
    }
}

} // namespace StandinDisplays
