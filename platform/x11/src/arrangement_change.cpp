#include "arrangement_change.hpp"
#include "free_place.hpp"
#include "request_batch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace X11Displays {
namespace {

// A CRTC while the changes are worked out: the part of the screen it takes in the display
// services' coordinates, and where that part is in X positions as `config` has it, so that its
// panning area moves with it in the end.
struct Placed {
    CrtcConfig config;
    Rect rect;
    Point configArea;
    bool on() const { return config.mode != 0; }
};

CrtcConfig configOf(const Crtc& crtc) {
    return CrtcConfig{crtc.x,     crtc.y,      crtc.mode,    crtc.rotation, crtc.outputs,
                      crtc.width, crtc.height, crtc.panning, crtc.transform};
}

// The largest screen the server takes; positions are signed 16-bit.
Point screenLimit(const ServerState& state) {
    constexpr std::int64_t largestPosition = std::numeric_limits<std::int16_t>::max();
    return {
        state.maxScreenWidth != 0 ? std::min<std::int64_t>(state.maxScreenWidth, largestPosition)
                                  : largestPosition,
        state.maxScreenHeight != 0 ? std::min<std::int64_t>(state.maxScreenHeight, largestPosition)
                                   : largestPosition};
}

// Moves a CRTC's configuration, panning area included, by (dx, dy) X pixels.
void shift(CrtcConfig& config, std::int64_t dx, std::int64_t dy) {
    config.x = static_cast<std::int16_t>(config.x + dx);
    config.y = static_cast<std::int16_t>(config.y + dy);
    Panning& panning = config.panning;
    if (panning.on()) {
        panning.left = static_cast<std::uint16_t>(panning.left + dx);
        panning.top = static_cast<std::uint16_t>(panning.top + dy);
        if (panning.trackWidth != 0 && panning.trackHeight != 0) {
            panning.trackLeft = static_cast<std::uint16_t>(panning.trackLeft + dx);
            panning.trackTop = static_cast<std::uint16_t>(panning.trackTop + dy);
        }
    }
}

// Screens are measured at 96 dots per inch; the server wants a size in millimetres too.
std::uint32_t millimetres(std::uint16_t pixels) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(pixels * 25.4 / 96)));
}

} // namespace

Arrangement currentArrangement(const ServerState& state) {
    Arrangement arrangement;
    for (const Crtc& crtc : state.crtcs) {
        arrangement.crtcs[crtc.id] = configOf(crtc);
    }
    arrangement.screenWidth = state.screenWidth;
    arrangement.screenHeight = state.screenHeight;
    arrangement.primary = state.primary;
    return arrangement;
}

std::expected<Arrangement, CGError> changedArrangement(const ServerState& state,
                                                       const std::vector<Change>& changes,
                                                       const SavedModes& saved) {
    const Point origin = state.mainPosition();
    const Point limit = screenLimit(state);
    std::map<xcb_randr_crtc_t, Placed> placed;
    for (const Crtc& crtc : state.crtcs) {
        const Rect area = ServerState::area(crtc);
        placed[crtc.id] = Placed{configOf(crtc),
                                 {area.x - origin.x, area.y - origin.y, area.width, area.height},
                                 {area.x, area.y}};
    }
    std::map<xcb_randr_output_t, xcb_randr_crtc_t> showing;
    for (const Output& output : state.outputs) {
        if (const Crtc* crtc = state.showing(output)) {
            showing[output.id] = crtc->id;
        }
    }
    std::map<xcb_randr_output_t, Point> pendingOrigins;
    Arrangement result;
    // A mirror set moves as one: a display without an origin of its own in this transaction
    // follows the one of its set that has one.
    std::set<xcb_randr_output_t> ownOrigin;
    for (const Change& change : changes) {
        if (change.kind == Change::Kind::origin) {
            ownOrigin.insert(change.display);
        }
    }

    // What becomes of the record on an output that is on: dropped once followed, or when it is
    // garbage; else kept, marked as never to be followed, to tell what the display lacks.
    std::set<xcb_randr_output_t> switchedOn;
    const auto keepOrClear = [&](xcb_randr_output_t output, const std::optional<SavedMode>& record,
                                 const Output& shownOutput, const Crtc& crtc, const Crtc* shownBy) {
        if (!record) {
            result.cleared.insert(output);
            return;
        }
        const RecordUse use = useOf(*record, shownOutput, crtc, state);
        const bool followed =
            shownBy != nullptr ? showsRecord(*record, *shownBy) : use == RecordUse::follow;
        if (use == RecordUse::garbage || (followed && !record->reportOnly)) {
            result.cleared.insert(output);
        } else if (!record->reportOnly) {
            SavedMode kept = *record;
            kept.reportOnly = true;
            result.saved[output] = kept;
        }
    };

    for (const Change& change : changes) {
        const Output* output = state.output(change.display);
        if (output == nullptr) {
            // Gone since the change was added: switching it on fails as it would have then.
            return std::unexpected(StandinDisplays::missingDisplayCode(change));
        }
        const auto shown = showing.find(output->id);
        if (change.kind == Change::Kind::origin) {
            if (shown != showing.end()) {
                placed[shown->second].rect.x = change.x;
                placed[shown->second].rect.y = change.y;
                for (const xcb_randr_output_t member : state.mirrorSet(output->id)) {
                    const auto follower = showing.find(member);
                    if (!ownOrigin.contains(member) && follower != showing.end()) {
                        placed[follower->second].rect.x = change.x;
                        placed[follower->second].rect.y = change.y;
                    }
                }
            } else {
                pendingOrigins[output->id] = Point{change.x, change.y};
            }
        } else if (!change.enabled) {
            if (shown == showing.end()) {
                continue;
            }
            Placed& crtc = placed[shown->second];
            if (const Crtc* was = state.crtc(shown->second)) {
                result.saved[output->id] = savedFrom(*was);
            }
            std::erase(crtc.config.outputs, output->id);
            if (crtc.config.outputs.empty()) {
                crtc.config = CrtcConfig{};
            }
            showing.erase(shown);
            pendingOrigins.erase(output->id);
        } else {
            if (shown != showing.end()) {
                continue;
            }
            if (!output->connected) {
                return std::unexpected(kCGErrorFailure); // the display is gone
            }
            const auto free = std::ranges::find_if(output->possibleCrtcs, [&](auto id) {
                const auto found = placed.find(id);
                return found != placed.end() && !found->second.on();
            });
            if (free == output->possibleCrtcs.end() || output->modes.empty()) {
                return std::unexpected(kCGErrorNoneAvailable);
            }
            const Crtc* freeCrtc = state.crtc(*free);
            if (freeCrtc == nullptr) {
                return std::unexpected(kCGErrorNoneAvailable);
            }
            const auto record = saved.find(output->id);
            const SavedMode use = modeToShow(record != saved.end() ? record->second : std::nullopt,
                                             *output, *freeCrtc, state);
            switchedOn.insert(output->id);
            if (record != saved.end()) {
                keepOrClear(output->id, record->second, *output, *freeCrtc, nullptr);
            }
            if (use.width == 0 || use.height == 0) {
                return std::unexpected(kCGErrorNoneAvailable);
            }
            const Rect area{use.x, use.y, use.width, use.height};
            Placed crtc{CrtcConfig{static_cast<std::int16_t>(use.x),
                                   static_cast<std::int16_t>(use.y),
                                   use.mode,
                                   use.rotation,
                                   {output->id},
                                   use.width,
                                   use.height,
                                   use.panning,
                                   use.transform},
                        {0, 0, area.width, area.height},
                        {area.x, area.y}};
            if (const auto pending = pendingOrigins.find(output->id);
                pending != pendingOrigins.end()) {
                crtc.rect.x = pending->second.x;
                crtc.rect.y = pending->second.y;
            } else {
                // A place of its own within the largest screen; an origin, in this transaction
                // or a later one, puts it where it belongs.
                std::vector<Rect> others;
                for (const auto& [id, other] : placed) {
                    if (other.on()) {
                        others.push_back(other.rect);
                    }
                }
                const auto place = freePlace(others, {area.width, area.height}, limit);
                if (!place) {
                    return std::unexpected(kCGErrorCannotComplete);
                }
                crtc.rect.x = place->x;
                crtc.rect.y = place->y;
            }
            placed[*free] = crtc;
            showing[output->id] = *free;
        }
    }

    // A result with no display on leaves a person nothing to see: refused, whatever the
    // transaction was based on (another client may have switched displays off since).
    if (showing.empty()) {
        return std::unexpected(kCGErrorCannotComplete);
    }

    // Settle the main display: the display at (0, 0), the primary output when it is one of a
    // mirror set there, else the first; else the main display if it is still online; else the
    // first online display; and shift every origin to it.
    std::optional<xcb_randr_output_t> main;
    std::optional<xcb_randr_output_t> firstOnline;
    for (const Output& output : state.outputs) {
        const auto shown = showing.find(output.id);
        if (shown == showing.end()) {
            continue;
        }
        firstOnline = firstOnline.value_or(output.id);
        const Rect& rect = placed[shown->second].rect;
        if (rect.x == 0 && rect.y == 0 && (!main || output.id == state.primary)) {
            main = output.id;
        }
    }
    if (!main && showing.contains(state.main())) {
        main = state.main();
    }
    main = main ? main : firstOnline;
    result.primary = main.value_or(state.primary);
    if (main) {
        const Rect reference = placed[showing[*main]].rect;
        for (auto& [id, crtc] : placed) {
            crtc.rect.x -= reference.x;
            crtc.rect.y -= reference.y;
        }
    }

    // Into X positions: the top-left corner of the whole arrangement at (0, 0).
    std::int64_t left = std::numeric_limits<std::int64_t>::max();
    std::int64_t top = left;
    std::int64_t right = std::numeric_limits<std::int64_t>::min();
    std::int64_t bottom = right;
    for (const auto& [id, crtc] : placed) {
        if (crtc.on()) {
            left = std::min(left, crtc.rect.x);
            top = std::min(top, crtc.rect.y);
            right = std::max(right, crtc.rect.right());
            bottom = std::max(bottom, crtc.rect.bottom());
        }
    }
    if (right - left > limit.x || bottom - top > limit.y) {
        return std::unexpected(kCGErrorCannotComplete); // the server would refuse it
    }
    result.screenWidth = static_cast<std::uint16_t>(right - left);
    result.screenHeight = static_cast<std::uint16_t>(bottom - top);
    for (auto& [id, crtc] : placed) {
        if (crtc.on()) {
            shift(crtc.config, crtc.rect.x - left - crtc.configArea.x,
                  crtc.rect.y - top - crtc.configArea.y);
        }
        result.crtcs[id] = crtc.config;
    }
    for (const auto& [id, record] : saved) {
        const Output* output = state.output(id);
        const Crtc* crtc = output != nullptr ? state.showing(*output) : nullptr;
        if (crtc != nullptr && showing.contains(id) && !switchedOn.contains(id) &&
            !result.saved.contains(id)) {
            keepOrClear(id, record, *output, *crtc, crtc);
        }
    }
    for (const xcb_randr_output_t output : std::set(result.cleared)) {
        if (!showing.contains(output)) {
            result.cleared.erase(output); // switched on, then off again: recorded anew
        }
    }
    return result;
}

CGError applyArrangement(Connection& connection, const ServerState& from, const Arrangement& to,
                         ApplyOrder order) {
    xcb_connection_t* c = connection.get();
    const Arrangement now = currentArrangement(from);
    RequestBatch batch(connection);

    for (const auto& [output, saved] : to.saved) {
        const std::vector<std::uint32_t> data = encode(saved);
        batch.checked(xcb_randr_change_output_property_checked(
            c, output, connection.savedModeAtom(), XCB_ATOM_INTEGER, 32, XCB_PROP_MODE_REPLACE,
            static_cast<std::uint32_t>(data.size()), data.data()));
    }

    const auto setCrtc = [&](xcb_randr_crtc_t crtc, const CrtcConfig& config) {
        // A transform waits on the CRTC for its next configuration.
        if (config.mode != 0 && config.transform != now.crtcs.at(crtc).transform) {
            const Transform& t = config.transform;
            const xcb_render_transform_t matrix{t.matrix[0], t.matrix[1], t.matrix[2],
                                                t.matrix[3], t.matrix[4], t.matrix[5],
                                                t.matrix[6], t.matrix[7], t.matrix[8]};
            batch.checked(xcb_randr_set_crtc_transform_checked(
                c, crtc, matrix, static_cast<std::uint16_t>(t.filter.size()), t.filter.data(),
                static_cast<std::uint32_t>(t.parameters.size()), t.parameters.data()));
        }
        batch.withStatus(
            xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, from.configTimestamp, config.x,
                                      config.y, config.mode, config.rotation,
                                      static_cast<std::uint32_t>(config.outputs.size()),
                                      config.outputs.data())
                .sequence);
    };
    std::uint16_t width = now.screenWidth;
    std::uint16_t height = now.screenHeight;
    const auto setScreen = [&](std::uint16_t newWidth, std::uint16_t newHeight) {
        if (newWidth != width || newHeight != height) {
            batch.checked(xcb_randr_set_screen_size_checked(c, connection.root(), newWidth,
                                                            newHeight, millimetres(newWidth),
                                                            millimetres(newHeight)));
            width = newWidth;
            height = newHeight;
        }
    };
    const auto fits = [&](const CrtcConfig& config) {
        return config.x >= 0 && config.y >= 0 && config.x + config.width <= width &&
               config.y + config.height <= height;
    };

    std::vector<xcb_randr_crtc_t> changed;
    for (const auto& [crtc, config] : to.crtcs) {
        const auto was = now.crtcs.find(crtc);
        if (was == now.crtcs.end() || was->second != config) {
            changed.push_back(crtc);
        }
    }
    std::set<xcb_randr_crtc_t> finished;
    std::set<xcb_randr_crtc_t> on; // the changed CRTCs that are on as the server has them
    const auto switchOff = [&](xcb_randr_crtc_t crtc) {
        on.erase(crtc);
        setCrtc(crtc, CrtcConfig{});
    };
    // Switch-offs first, which frees CRTCs and outputs; a CRTC that keeps showing but with other
    // outputs is switched off too, and on again below.
    for (const xcb_randr_crtc_t crtc : changed) {
        const CrtcConfig& target = to.crtcs.at(crtc);
        const auto was = now.crtcs.find(crtc);
        const bool wasOn = was != now.crtcs.end() && was->second.mode != 0;
        if (wasOn) {
            on.insert(crtc);
        }
        if (target.mode == 0 || (wasOn && (order == ApplyOrder::everyChangeOffFirst ||
                                           was->second.outputs != target.outputs))) {
            switchOff(crtc);
            if (target.mode == 0) {
                finished.insert(crtc);
            }
        } else if (wasOn && was->second.panning.on()) {
            // The server keeps a panning CRTC within its area: moved with the old area still
            // set, it would stay where it was, and a smaller screen would be refused. Its
            // panning goes now and comes back at the end.
            batch.withStatus(
                xcb_randr_set_panning(c, crtc, XCB_CURRENT_TIME, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                    .sequence);
        }
    }
    // Moves that fit the screen as it is, before it changes size.
    for (const xcb_randr_crtc_t crtc : changed) {
        const CrtcConfig& target = to.crtcs.at(crtc);
        if (!finished.contains(crtc) && fits(target)) {
            setCrtc(crtc, target);
            finished.insert(crtc);
        }
    }
    // The others lie beyond the screen as it is. A screen that holds their old and new places
    // at once needs more memory than either screen alone unless one of them holds the other;
    // then they are switched off first, and the screen goes straight to its new size.
    const auto area = [](std::int64_t w, std::int64_t h) { return w * h; };
    const std::uint16_t bothWidth = std::max(width, to.screenWidth);
    const std::uint16_t bothHeight = std::max(height, to.screenHeight);
    if (order == ApplyOrder::everyChangeOffFirst ||
        area(bothWidth, bothHeight) >
            std::max(area(width, height), area(to.screenWidth, to.screenHeight))) {
        for (const xcb_randr_crtc_t crtc : changed) {
            if (!finished.contains(crtc) && on.contains(crtc)) {
                switchOff(crtc);
            }
        }
        setScreen(to.screenWidth, to.screenHeight);
    } else {
        setScreen(bothWidth, bothHeight);
    }
    for (const xcb_randr_crtc_t crtc : changed) {
        if (!finished.contains(crtc)) {
            setCrtc(crtc, to.crtcs.at(crtc));
        }
    }
    setScreen(to.screenWidth, to.screenHeight);
    // Panning areas once the screen holds them; a CRTC set again has lost its own.
    for (const xcb_randr_crtc_t crtc : changed) {
        const CrtcConfig& target = to.crtcs.at(crtc);
        const Panning& p = target.panning;
        if (target.mode != 0 && (p.on() || now.crtcs.at(crtc).panning != Panning{})) {
            batch.withStatus(xcb_randr_set_panning(c, crtc, XCB_CURRENT_TIME, p.left, p.top,
                                                   p.width, p.height, p.trackLeft, p.trackTop,
                                                   p.trackWidth, p.trackHeight, p.borderLeft,
                                                   p.borderTop, p.borderRight, p.borderBottom)
                                 .sequence);
        }
    }
    if (to.primary != now.primary) {
        batch.checked(xcb_randr_set_output_primary_checked(c, connection.root(), to.primary));
    }
    for (const xcb_randr_output_t output : to.cleared) {
        batch.checked(
            xcb_randr_delete_output_property_checked(c, output, connection.savedModeAtom()));
    }
    return batch.finish();
}

} // namespace X11Displays
