#include "saved_mode.hpp"

#include <algorithm>
#include <bit>

namespace X11Displays {
namespace {

constexpr std::uint32_t recordLength = 4;

constexpr std::uint16_t rotations = XCB_RANDR_ROTATION_ROTATE_0 | XCB_RANDR_ROTATION_ROTATE_90 |
                                    XCB_RANDR_ROTATION_ROTATE_180 | XCB_RANDR_ROTATION_ROTATE_270;
constexpr std::uint16_t reflections = XCB_RANDR_ROTATION_REFLECT_X | XCB_RANDR_ROTATION_REFLECT_Y;

// One rotation, maybe reflected, all of it among what the CRTC can do.
bool allowed(std::uint32_t rotation, const Crtc& crtc) {
    return std::popcount(rotation & rotations) == 1 &&
           (rotation & ~std::uint32_t{rotations | reflections}) == 0 &&
           (rotation & ~std::uint32_t{crtc.rotations}) == 0;
}

} // namespace

std::vector<std::uint32_t> encode(const SavedMode& saved) {
    return {saved.mode, saved.rotation, static_cast<std::uint32_t>(saved.x),
            static_cast<std::uint32_t>(saved.y)};
}

std::expected<SavedModes, CGError> readSavedModes(Connection& connection,
                                                  const ServerState& state) {
    std::map<xcb_randr_output_t, xcb_randr_get_output_property_cookie_t> asked;
    for (const Output& output : state.outputs) {
        if (output.connected) {
            asked[output.id] = xcb_randr_get_output_property(connection.get(), output.id,
                                                             connection.savedModeAtom(),
                                                             XCB_ATOM_ANY, 0, recordLength, 0, 0);
        }
    }
    SavedModes saved;
    bool lost = false;
    for (const auto& [output, cookie] : asked) {
        if (lost) {
            xcb_discard_reply(connection.get(), cookie.sequence);
            continue;
        }
        const auto reply = connection.reply<xcb_randr_get_output_property_reply_t>(cookie);
        if (!reply) {
            lost = reply.error() == lostCode;
            continue;
        }
        if ((*reply)->type == XCB_ATOM_NONE) {
            continue; // no record
        }
        std::optional<SavedMode>& record = saved[output];
        if ((*reply)->type != XCB_ATOM_INTEGER || (*reply)->format != 32 ||
            (*reply)->num_items != recordLength || (*reply)->bytes_after != 0) {
            continue;
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(
            xcb_randr_get_output_property_data(reply->get()));
        record = SavedMode{data[0], static_cast<std::uint16_t>(data[1]),
                           static_cast<std::int32_t>(data[2]), static_cast<std::int32_t>(data[3])};
        if (data[1] > UINT16_MAX) {
            record.reset();
        }
    }
    if (lost) {
        return std::unexpected(lostCode);
    }
    return saved;
}

SavedMode modeToShow(const std::optional<SavedMode>& record, const Output& output,
                     const Crtc& crtc) {
    if (record && std::ranges::find(output.modes, record->mode) != output.modes.end() &&
        allowed(record->rotation, crtc)) {
        return *record;
    }
    return SavedMode{output.modes.front(), XCB_RANDR_ROTATION_ROTATE_0, 0, 0};
}

} // namespace X11Displays
