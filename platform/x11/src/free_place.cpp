/*
 * Picks the origin for a display about to be switched on by testing candidate places against one
 * check: the bounding box of all displays with the new one must stay within the limit, and the new
 * rectangle must overlap none of them. The place to the right of everything wins outright if it
 * passes. Otherwise edge-aligned candidates are compared by the area of the whole.
 */
#include "free_place.hpp"

#include <algorithm>
#include <limits>

namespace X11Displays {
namespace {

Rect boundingBox(const std::vector<Rect>& shown, const Rect& added) {
    std::int64_t left = added.x;
    std::int64_t top = added.y;
    std::int64_t right = added.right();
    std::int64_t bottom = added.bottom();
    for (const Rect& rect : shown) {
        left = std::min(left, rect.x);
        top = std::min(top, rect.y);
        right = std::max(right, rect.right());
        bottom = std::max(bottom, rect.bottom());
    }
    return {left, top, right - left, bottom - top};
}

} // namespace

std::optional<Point> freePlace(const std::vector<Rect>& shown, Point size, Point limit) {
    if (shown.empty()) {
        return Point{0, 0};
    }
    // The limit bounds the size of the whole and not its position, so a place with a negative x or
    // y can pass.
    const auto fits = [&](const Rect& place) {
        const Rect whole = boundingBox(shown, place);
        return whole.width <= limit.x && whole.height <= limit.y &&
               std::ranges::none_of(shown, [&](const Rect& rect) { return rect.overlaps(place); });
    };
    // The first display is already in the list, so it only seeds the box; the early return above
    // guarantees that it exists.
    const Rect all = boundingBox(shown, shown.front());
    const Rect right{all.right(), all.y, size.x, size.y};
    if (fits(right)) {
        return Point{right.x, right.y};
    }
    // Every place that touches the displays on two sides: beside, above or below one of them,
    // lined up with an edge of another.
    std::vector<std::int64_t> xs;
    std::vector<std::int64_t> ys;
    for (const Rect& rect : shown) {
        // For a display spanning x 0 to 1920 and a new width of 1280 this gives 0, 1920, -1280 and
        // 640.
        xs.insert(xs.end(), {rect.x, rect.right(), rect.x - size.x, rect.right() - size.x});
        ys.insert(ys.end(), {rect.y, rect.bottom(), rect.y - size.y, rect.bottom() - size.y});
    }
    std::optional<Point> best;
    std::int64_t bestArea = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t y : ys) {
        for (const std::int64_t x : xs) {
            const Rect place{x, y, size.x, size.y};
            if (!fits(place)) {
                continue;
            }
            const Rect whole = boundingBox(shown, place);
            const std::int64_t area = whole.width * whole.height;
            // Equal areas go to the smaller y, then the smaller x, so the result does not depend
            // on the order of the displays.
            if (area < bestArea ||
                (area == bestArea && std::pair{y, x} < std::pair{best->y, best->x})) {
                best = Point{x, y};
                bestArea = area;
            }
        }
    }
    return best;
}

} // namespace X11Displays
