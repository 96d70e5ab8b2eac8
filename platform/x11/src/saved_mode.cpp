/*
 * Converts what a CRTC shows to a flat array of 32-bit items and back, and decides whether such a
 * record can be used again. Records are read from the connected outputs in one round and decoded
 * with bounds checks, which test their form only. Their meaning is judged later, against the
 * server's modes, the output and the CRTC, and a record that cannot be followed gives way to the
 * output's first mode. The encoder and the decoder share one layout by position, so a change to
 * either needs the same change in the other.
 */
#include "saved_mode.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace X11Displays {
namespace {

// The record, in 32-bit items: mode, rotation, x, y, width, height, the twelve numbers of the
// panning, the nine of the transform's matrix, the length of the filter's name and the name
// (four bytes an item), the number of filter parameters and the parameters.
constexpr std::uint32_t fixedLength = 6 + 12 + 9;
constexpr std::uint32_t longestName = 64;
constexpr std::uint32_t mostParameters = 16;
// This comes to 27 + 1 + 16 + 1 + 16 = 61 items. It is also the length asked for when the property
// is read, so a longer property shows up there as bytes left over.
constexpr std::uint32_t longestRecord = fixedLength + 1 + longestName / 4 + 1 + mostParameters;

constexpr std::uint16_t rotations = XCB_RANDR_ROTATION_ROTATE_0 | XCB_RANDR_ROTATION_ROTATE_90 |
                                    XCB_RANDR_ROTATION_ROTATE_180 | XCB_RANDR_ROTATION_ROTATE_270;
constexpr std::uint16_t reflections = XCB_RANDR_ROTATION_REFLECT_X | XCB_RANDR_ROTATION_REFLECT_Y;

// A quarter turn swaps width and height; a half turn does not.
bool turned(std::uint16_t rotation) {
    return (rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
}

// One rotation, maybe reflected, all of it among what the CRTC can do.
bool allowed(std::uint16_t rotation, const Crtc& crtc) {
    return std::popcount(static_cast<unsigned>(rotation & rotations)) == 1 &&
           (rotation & ~(rotations | reflections)) == 0 && (rotation & ~crtc.rotations) == 0;
}

std::optional<SavedMode> decode(const std::uint32_t* data, std::uint32_t count) {
    // The name's length and the parameter count are present even when both are zero, so the
    // shortest record has 29 items. This check also keeps the fixed positions read below within
    // the data.
    if (count < fixedLength + 2) {
        return std::nullopt;
    }
    // A value too large for 16 bits makes the whole record invalid instead of being cut down to a
    // plausible one.
    const auto number16 = [&](std::uint32_t at) -> std::optional<std::uint16_t> {
        return data[at] <= UINT16_MAX ? std::optional(static_cast<std::uint16_t>(data[at]))
                                      : std::nullopt;
    };
    // Borders are sign-extended when written, so the low 16 bits hold the value: -5 is stored as
    // 0xFFFFFFFB and comes back as -5.
    const auto signed16 = [&](std::uint32_t at) {
        return static_cast<std::int16_t>(static_cast<std::int32_t>(data[at]));
    };
    SavedMode saved;
    saved.mode = data[0];
    // The top bit of the rotation's item marks a record kept only to tell a loss.
    constexpr std::uint32_t reportOnlyBit = 0x80000000u;
    saved.reportOnly = (data[1] & reportOnlyBit) != 0;
    // The flag has to go before the range check: rotation 1 with the flag is stored as 0x80000001,
    // which would not fit in 16 bits.
    const std::uint32_t rotationItem = data[1] & ~reportOnlyBit;
    const auto rotation = rotationItem <= UINT16_MAX
                              ? std::optional(static_cast<std::uint16_t>(rotationItem))
                              : std::nullopt;
    const auto width = number16(4);
    const auto height = number16(5);
    if (!rotation || !width || !height) {
        return std::nullopt;
    }
    saved.rotation = *rotation;
    saved.x = static_cast<std::int32_t>(data[2]);
    saved.y = static_cast<std::int32_t>(data[3]);
    saved.width = *width;
    saved.height = *height;
    // The order of these pointers is the order of items 6 to 13 in the record; the borders follow
    // at 14 to 17 and the matrix at 18 to 26.
    std::uint16_t* panning[] = {&saved.panning.left,       &saved.panning.top,
                                &saved.panning.width,      &saved.panning.height,
                                &saved.panning.trackLeft,  &saved.panning.trackTop,
                                &saved.panning.trackWidth, &saved.panning.trackHeight};
    for (std::uint32_t i = 0; i < 8; ++i) {
        const auto value = number16(6 + i);
        if (!value) {
            return std::nullopt;
        }
        *panning[i] = *value;
    }
    saved.panning.borderLeft = signed16(14);
    saved.panning.borderTop = signed16(15);
    saved.panning.borderRight = signed16(16);
    saved.panning.borderBottom = signed16(17);
    for (std::uint32_t i = 0; i < 9; ++i) {
        saved.transform.matrix[i] = static_cast<std::int32_t>(data[18 + i]);
    }
    const std::uint32_t nameLength = data[fixedLength];
    // Rounds up to whole items, so a name of 9 bytes takes 3. A huge length can wrap around here,
    // but the test against longestName comes first in the condition below and rejects it.
    const std::uint32_t nameItems = (nameLength + 3) / 4;
    if (nameLength > longestName || count < fixedLength + 1 + nameItems + 1) {
        return std::nullopt;
    }
    // The stored length decides where the name ends, which leaves out the padding bytes of its
    // last item.
    saved.transform.filter.assign(reinterpret_cast<const char*>(data + fixedLength + 1),
                                  nameLength);
    const std::uint32_t parametersAt = fixedLength + 1 + nameItems + 1;
    const std::uint32_t parameters = data[parametersAt - 1];
    // The count must match exactly, so trailing items invalidate the record too. With an empty
    // name and no parameters, parametersAt is 29 and the count must be 29.
    if (parameters > mostParameters || count != parametersAt + parameters) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < parameters; ++i) {
        saved.transform.parameters.push_back(static_cast<std::int32_t>(data[parametersAt + i]));
    }
    return saved;
}

// Whether the record holds together: without a transform the mode's picture (turned by the
// rotation) is the size it took, or lies within it when it panned; a panning area is that size.
bool consistent(const SavedMode& saved, const Mode& mode) {
    // A 1920x1080 mode turned by 90 degrees must have been recorded as 1080x1920.
    const bool sideways = turned(saved.rotation);
    const std::uint16_t width = sideways ? mode.height : mode.width;
    const std::uint16_t height = sideways ? mode.width : mode.height;
    const Panning& panning = saved.panning;
    if (saved.width == 0 || saved.height == 0) {
        return false;
    }
    // The panning area must also start at the recorded position. Its left and top are unsigned, so
    // a panning record with a negative x or y does not pass.
    if (panning.on() && (panning.left != saved.x || panning.top != saved.y ||
                         panning.width != saved.width || panning.height != saved.height)) {
        return false;
    }
    // A transform can scale the picture, so the size it took no longer follows from the mode and
    // is not compared.
    if (!saved.transform.identity()) {
        return true;
    }
    return panning.on() ? width <= saved.width && height <= saved.height
                        : width == saved.width && height == saved.height;
}

} // namespace

// The values are matched to the members of SavedMode by position; reportOnly comes last and keeps
// its default, false.
SavedMode savedFrom(const Crtc& crtc) {
    return SavedMode{crtc.mode,  crtc.rotation, crtc.x,       crtc.y,
                     crtc.width, crtc.height,   crtc.panning, crtc.transform};
}

std::vector<std::uint32_t> encode(const SavedMode& saved) {
    const Panning& p = saved.panning;
    // Signed values are converted to unsigned with their bits kept, which is how the decoder gets
    // negative positions and borders back.
    std::vector<std::uint32_t> data{saved.mode,
                                    saved.rotation | (saved.reportOnly ? 0x80000000u : 0u),
                                    static_cast<std::uint32_t>(saved.x),
                                    static_cast<std::uint32_t>(saved.y),
                                    saved.width,
                                    saved.height,
                                    p.left,
                                    p.top,
                                    p.width,
                                    p.height,
                                    p.trackLeft,
                                    p.trackTop,
                                    p.trackWidth,
                                    p.trackHeight,
                                    static_cast<std::uint32_t>(p.borderLeft),
                                    static_cast<std::uint32_t>(p.borderTop),
                                    static_cast<std::uint32_t>(p.borderRight),
                                    static_cast<std::uint32_t>(p.borderBottom)};
    for (const std::int32_t value : saved.transform.matrix) {
        data.push_back(static_cast<std::uint32_t>(value));
    }
    const std::string& name = saved.transform.filter;
    data.push_back(static_cast<std::uint32_t>(name.size()));
    // Zero-filled, so the padding after the name is defined and equal records encode to equal
    // items.
    std::vector<std::uint32_t> packed((name.size() + 3) / 4, 0);
    // The data pointer of an empty vector may be null, which memcpy does not accept even for a
    // size of zero.
    if (!name.empty()) {
        std::memcpy(packed.data(), name.data(), name.size());
    }
    data.insert(data.end(), packed.begin(), packed.end());
    data.push_back(static_cast<std::uint32_t>(saved.transform.parameters.size()));
    for (const std::int32_t value : saved.transform.parameters) {
        data.push_back(static_cast<std::uint32_t>(value));
    }
    return data;
}

std::expected<SavedModes, CGError> readSavedModes(Connection& connection,
                                                  const ServerState& state) {
    // All requests go out before the first reply is awaited, so the outputs share one round trip
    // instead of taking one each.
    std::map<xcb_randr_output_t, xcb_randr_get_output_property_cookie_t> asked;
    for (const Output& output : state.outputs) {
        if (output.connected) {
            asked[output.id] = xcb_randr_get_output_property(connection.get(), output.id,
                                                             connection.savedModeAtom(),
                                                             XCB_ATOM_ANY, 0, longestRecord, 0, 0);
        }
    }
    SavedModes saved;
    bool lost = false;
    for (const auto& [output, cookie] : asked) {
        // After one wait has failed, the remaining replies are discarded: waiting for each from a
        // silent server could take the full time limit every time.
        if (lost) {
            xcb_discard_reply(connection.get(), cookie.sequence);
            continue;
        }
        const auto reply = connection.reply<xcb_randr_get_output_property_reply_t>(cookie);
        if (!reply) {
            // A refusal concerns this output alone, which then gets no entry; only a lost
            // connection ends the whole read.
            lost = reply.error() == lostCode;
            continue;
        }
        if ((*reply)->type == XCB_ATOM_NONE) {
            continue; // no record
        }
        // The entry is created before the property is checked, so one of the wrong type, format or
        // length leaves an empty entry, distinct from an output without the property.
        std::optional<SavedMode>& record = saved[output];
        if ((*reply)->type == XCB_ATOM_INTEGER && (*reply)->format == 32 &&
            (*reply)->bytes_after == 0) {
            record = decode(reinterpret_cast<const std::uint32_t*>(
                                xcb_randr_get_output_property_data(reply->get())),
                            (*reply)->num_items);
        }
    }
    if (lost) {
        return std::unexpected(lostCode);
    }
    return saved;
}

RecordUse useOf(const SavedMode& record, const Output& output, const Crtc& crtc,
                const ServerState& state) {
    if (std::popcount(static_cast<unsigned>(record.rotation & rotations)) != 1 ||
        (record.rotation & ~(rotations | reflections)) != 0) {
        return RecordUse::garbage;
    }
    // A mode the server does not list leaves nothing to compare sizes with, so such a record skips
    // the consistency check and ends up unfollowed, not garbage.
    const Mode* mode = state.mode(record.mode);
    if (mode != nullptr && !consistent(record, *mode)) {
        return RecordUse::garbage;
    }
    if (record.reportOnly || mode == nullptr ||
        std::ranges::find(output.modes, record.mode) == output.modes.end() ||
        !allowed(record.rotation, crtc)) {
        return RecordUse::unfollowed;
    }
    return RecordUse::follow;
}

// Unless the record is followed, the output must have at least one mode, since the first is taken
// unconditionally. The fallback's position stays 0, 0, and its size stays 0 if the server state
// does not know that mode.
SavedMode modeToShow(const std::optional<SavedMode>& record, const Output& output, const Crtc& crtc,
                     const ServerState& state) {
    if (record && useOf(*record, output, crtc, state) == RecordUse::follow) {
        return *record;
    }
    SavedMode preferred;
    preferred.mode = output.modes.front();
    if (const Mode* mode = state.mode(preferred.mode)) {
        preferred.width = mode->width;
        preferred.height = mode->height;
    }
    return preferred;
}

// Position, size, panning and transform are not compared, so a match does not mean that the whole
// record is back in effect.
bool showsRecord(const SavedMode& record, const Crtc& crtc) {
    return crtc.mode == record.mode && crtc.rotation == record.rotation;
}

} // namespace X11Displays
