#include "session_record.hpp"
#include "session_record_place.hpp"

#include <tovrel/platform/records.hpp>
#include <tovrel/standin/display_rules.hpp>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace WlrootsDisplays {
namespace {

constexpr std::size_t maxRecordBytes = 64 * 1024;
constexpr int maxRecordDepth = 4;

} // namespace

std::filesystem::path sessionRecordPath() {
    static TovrelWayland::SessionRecordPlace place{"tovrel-wlroots-session.json",
                                                   "the wlroots session record",
                                                   "the settings of switched-off heads are lost"};
    return place.path();
}

SessionRecordRead readSessionRecordFile(const std::filesystem::path& path) {
    SessionRecordRead result;
    if (path.empty()) {
        // Why the runtime folder cannot hold it was said where its path was looked for.
        result.problem = "has no place (no runtime folder of this user's own)";
        return result;
    }
    if (std::error_code error; !std::filesystem::is_directory(path.parent_path(), error)) {
        result.problem = "cannot be written: " + path.parent_path().string() + " is no folder";
        return result;
    }
    const auto damaged = [&](std::string why) {
        result = SessionRecordRead{};
        result.problem = "is damaged (" + std::move(why) + ")";
        result.damaged = true;
        return result;
    };
    const BoundedRead::Result read = Records::read(path, maxRecordBytes);
    if (read.refused) {
        // Another user's file, or one others may write: not read, and not replaced either.
        result.problem = "is not to be trusted (" + read.why + ")";
        return result;
    }
    if (read.outcome == BoundedRead::Outcome::read) {
        if (!BoundedRead::jsonDepthWithin(read.bytes, maxRecordDepth)) {
            return damaged("nested deeper than a record");
        }
        const nlohmann::json document = nlohmann::json::parse(read.bytes, nullptr, false);
        if (!document.is_object() || !document.contains("heads") || !document["heads"].is_array()) {
            return damaged("not a record");
        }
        for (const nlohmann::json& entry : document["heads"]) {
            const auto integer = [&](const char* key, std::int64_t low, std::int64_t high) {
                const auto found = entry.find(key);
                return found != entry.end() && found->is_number_integer() &&
                       found->get<std::int64_t>() >= low && found->get<std::int64_t>() <= high;
            };
            constexpr std::int64_t big = 1 << 30;
            if (!entry.is_object() || !integer("id", 1, 0xFFFFFFFF) ||
                !integer("width", 1, 1 << 16) || !integer("height", 1, 1 << 16) ||
                !integer("refresh", 0, big) || !integer("transform", 0, 7) ||
                !integer("x", -big, big) || !integer("y", -big, big) || !entry.contains("scale") ||
                !entry["scale"].is_number() ||
                !(entry["scale"].get<double>() > 0 && entry["scale"].get<double>() <= 64)) {
                return damaged("not a record"); // none of it is trusted
            }
            KeptSettings kept;
            kept.mode.width = entry["width"].get<std::int32_t>();
            kept.mode.height = entry["height"].get<std::int32_t>();
            kept.mode.refresh = entry["refresh"].get<std::int32_t>();
            kept.scale = entry["scale"].get<double>();
            kept.transform = entry["transform"].get<std::int32_t>();
            kept.x = entry["x"].get<std::int32_t>();
            kept.y = entry["y"].get<std::int32_t>();
            result.kept[entry["id"].get<CGDirectDisplayID>()] = kept;
        }
        const auto lost = document.find("lost");
        if (lost != document.end()) {
            if (!lost->is_array()) {
                return damaged("not a record");
            }
            for (const nlohmann::json& entry : *lost) {
                const auto id = entry.is_object() ? entry.find("id") : entry.end();
                const auto why = entry.is_object() ? entry.find("why") : entry.end();
                if (id == entry.end() || !id->is_number_unsigned() ||
                    id->get<std::uint64_t>() == 0 || id->get<std::uint64_t>() > 0xFFFFFFFF ||
                    why == entry.end() || !why->is_string() ||
                    why->get_ref<const std::string&>().size() > 512) {
                    return damaged("not a record");
                }
                result.lost[id->get<CGDirectDisplayID>()] = why->get<std::string>();
            }
        }
    } else if (read.outcome != BoundedRead::Outcome::missing) {
        return damaged(read.why);
    }
    if (::access(path.parent_path().c_str(), W_OK | X_OK) != 0) {
        result.problem =
            std::string("cannot be written in its folder (") + std::strerror(errno) + ")";
    }
    return result;
}

SessionRecord readSessionRecord(const std::filesystem::path& path) {
    return readSessionRecordFile(path).kept;
}

bool writeSessionRecord(const std::filesystem::path& path, const SessionRecord& record,
                        const LostHeads& lost) {
    if (path.empty()) {
        return false;
    }
    nlohmann::json heads = nlohmann::json::array();
    for (const auto& [id, kept] : record) {
        heads.push_back({{"id", id},
                         {"width", kept.mode.width},
                         {"height", kept.mode.height},
                         {"refresh", kept.mode.refresh},
                         {"scale", kept.scale},
                         {"transform", kept.transform},
                         {"x", kept.x},
                         {"y", kept.y}});
    }
    nlohmann::json document = {{"heads", heads}};
    if (!lost.empty()) {
        nlohmann::json lostHeads = nlohmann::json::array();
        for (const auto& [id, why] : lost) {
            lostHeads.push_back({{"id", id}, {"why", why}});
        }
        document["lost"] = lostHeads;
    }
    const std::string text = document.dump() + "\n";
    return Records::replace(path, text).empty();
}

std::optional<KeptSettings> settingsOf(const Head& head) {
    if (!head.enabled || !head.current) {
        return std::nullopt;
    }
    return KeptSettings{*head.current, head.scale, head.transform, head.x, head.y};
}

std::string lostSettings(const Head& head, const KeptSettings& kept) {
    const StandinDisplays::ShownSettings now{
        head.current ? StandinDisplays::modeText(head.current->width, head.current->height)
                     : "no mode",
        head.scale, head.transform};
    const StandinDisplays::ShownSettings was{
        StandinDisplays::modeText(kept.mode.width, kept.mode.height), kept.scale, kept.transform};
    return StandinDisplays::lostSettingsLine(head.name, now, was);
}

} // namespace WlrootsDisplays
