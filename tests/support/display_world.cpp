/*
 * Sets up a small world of three displays (the Mac's, one to its left and the session's) on a
 * state file or on a private X server, Mutter, KWin or sway. The constructor starts the server,
 * arranges the displays where that is needed and notes their identifiers; the first failure goes
 * to problem_ and ends the setup, so the other methods count on a world without a problem.
 * environment() points a program at this world, arrangement() reads back what it did, and the
 * methods for another client change the displays behind its back. putBackArrangement() restores
 * the start between uses.
 */
#include "display_world.hpp"
#include "child_process_texts.hpp"
#include "display_id.hpp"
#include "kwin_outputs.hpp"
#include "output_manager.hpp"
#include "private_folder.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// These lists share one index: 0 is the Mac's display, 1 the left one, 2 the session's. The local
// `ids` arrays below follow the same order, so a name and its identifier are matched by position
// alone.
const char* const xOutputs[] = {"DUMMY0", "DUMMY1", "DUMMY2"}; // mac, left, session
const char* const virtualMonitors[] = {"Meta-0", "Meta-1", "Meta-2"};
const char* const nestedMonitors[] = {"LVDS1", "LVDS2", "LVDS3"};
// startMutter() compares its arrangement with the one Mutter reports as whole JSON, so the refresh
// rate must be written exactly as it is read back.
const char* const worldModes[] = {"1512x982@60.000", "1920x1080@60.000", "1366x1024@60.000"};
const char* const kwinOutputs[] = {"Virtual-0", "Virtual-1", "Virtual-2"}; // mac, left, session

// A file that cannot be opened gives an empty text, on which the JSON parser in the callers
// throws.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// sway's heads as wlr-randr tells them, by name: on or off and, when on, the current mode,
// position, transform and scale.
nlohmann::json swayArrangement(const nlohmann::json& heads) {
    // Keyed by name, so two arrangements compare equal whatever order the heads were listed in.
    // Anything but an array gives an empty object.
    nlohmann::json outputs = nlohmann::json::object();
    if (!heads.is_array()) {
        return outputs;
    }
    for (const nlohmann::json& head : heads) {
        const bool enabled = head.at("enabled") == true;
        nlohmann::json entry = {{"enabled", enabled}};
        // A head that is off gets only its "enabled" entry, so comparisons do not depend on a mode
        // or position it may still report.
        if (enabled) {
            for (const nlohmann::json& mode : head.at("modes")) {
                if (mode.at("current") == true) {
                    // dump() turns the numbers into text: a width of 1512 and a height of 982 give
                    // "1512x982", without the refresh rate.
                    entry["mode"] = mode.at("width").dump() + "x" + mode.at("height").dump();
                }
            }
            entry["x"] = head.at("position").at("x");
            entry["y"] = head.at("position").at("y");
            entry["transform"] = head.at("transform");
            entry["scale"] = head.at("scale");
        }
        outputs[head.at("name").get<std::string>()] = entry;
    }
    return outputs;
}

} // namespace

std::string nameOf(Backend backend) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a back end is added.
    switch (backend) {
    case Backend::stateFile:
        return "StateFile";
    case Backend::xServer:
        return "XServer";
    case Backend::mutter:
        return "Mutter";
    case Backend::mutterModes:
        return "MutterModes";
    case Backend::kwin:
        return "KWin";
    case Backend::sway:
        return "Sway";
    }
    return "";
}

// A world around one display only: `session` is the name of an X output that must be online under
// the given configuration. The displays stay as that configuration places them.
DisplayWorld::DisplayWorld(const std::string& xConfiguration, const std::string& session)
    : backend_(Backend::xServer), folder_(PrivateFolder::make("tovrel-world")) {
    if (folder_.empty()) {
        problem_ = "cannot make a folder";
        return;
    }
    xServer_ = std::make_unique<PrivateXServer>(xConfiguration);
    if (!xServer_->running()) {
        problem_ = xServer_->problem();
        return;
    }
    const auto outputs = xServer_->outputs();
    const auto found = outputs.find(session);
    if (found == outputs.end() || !found->second.online) {
        problem_ = "the X server shows no " + session;
        return;
    }
    // No Mac or left display is looked up in this world, so both identifiers are 0.
    mac_ = left_ = 0;
    session_ = found->second.id;
}

DisplayWorld::DisplayWorld(Backend backend)
    : backend_(backend), folder_(PrivateFolder::make("tovrel-world")) {
    if (folder_.empty()) {
        problem_ = "cannot make a folder";
        return;
    }
    if (backend == Backend::stateFile) {
        // For this back end the world is just the file that putBackArrangement() writes, so no
        // server is started.
        putBackArrangement();
        return;
    }
    if (backend == Backend::mutter || backend == Backend::mutterModes) {
        startMutter();
        return;
    }
    if (backend == Backend::kwin) {
        startKWin();
        return;
    }
    if (backend == Backend::sway) {
        startSway();
        return;
    }
    // What remains is the X server back end. Its own default configuration already places the
    // displays, so they are only looked up here, not arranged.
    xServer_ = std::make_unique<PrivateXServer>();
    if (!xServer_->running()) {
        problem_ = xServer_->problem();
        return;
    }
    const auto outputs = xServer_->outputs();
    std::uint32_t* ids[] = {&mac_, &left_, &session_};
    for (int i = 0; i < 3; ++i) {
        const auto found = outputs.find(xOutputs[i]);
        if (found == outputs.end() || !found->second.online) {
            problem_ = std::string("the X server shows no ") + xOutputs[i];
            return;
        }
        *ids[i] = found->second.id;
    }
}

// Mutter with the world's three monitors: headless with one mode each, or nested with every
// monitor offering several (the preferred one 1512x982). Mutter lays them out left to right
// with the left one at 0 but the largest one primary: another client makes the Mac's main.
void DisplayWorld::startMutter() {
    const bool headless = backend_ == Backend::mutter;
    mutter_ = std::make_unique<PrivateMutter>(
        headless ? MutterMonitors::headless({"1512x982", "1920x1080", "1366x1024"})
                 : MutterMonitors::nested(3, "1512x982:1920x1080:1366x1024:1024x768"));
    if (!mutter_->problem().empty()) {
        problem_ = mutter_->problem();
        return;
    }
    const char* const* connectors = headless ? virtualMonitors : nestedMonitors;
    nlohmann::json arrangement;
    // Positions in the order Mac, left, session, with the left one at the origin: it is 1920 wide,
    // so the Mac's starts at 1920, and 1920 + 1512 = 3432 is where the session's starts.
    const int x[] = {1920, 0, 3432};
    for (int i = 0; i < 3; ++i) {
        arrangement[connectors[i]] = {{"online", true},        {"x", x[i]},    {"y", 0},
                                      {"mode", worldModes[i]}, {"scale", 1.0}, {"transform", 0},
                                      {"primary", i == 0}};
    }
    // Kept so that putBackArrangement() can apply the very same layout again later.
    mutterStart_ = arrangement;
    if (mutter_->apply(logicalMonitorsText(arrangement)) != 0) {
        problem_ = "Mutter did not take the world's arrangement";
        return;
    }
    // Read after the layout was applied. Monitors are matched by connector, the first part of
    // their key, so their order in the state does not matter; all four parts of the key go into
    // the identifier.
    const auto state = mutter_->currentState();
    std::uint32_t* ids[] = {&mac_, &left_, &session_};
    for (const auto& monitor : state ? state->at(1) : nlohmann::json::array()) {
        const auto& key = monitor.at(0);
        for (int i = 0; i < 3; ++i) {
            if (key.at(0) == connectors[i]) {
                *ids[i] = MutterDisplays::displayId({key.at(0), key.at(1), key.at(2), key.at(3)});
            }
        }
    }
    if (mutterArrangement(*state) != arrangement) {
        problem_ = "Mutter shows another arrangement than the world's";
    }
}

// The world with kscreen-doctor, another client: KWin's positions, with the left display at
// KWin's origin. The identifiers are the KWin back end's, read through its own parts.
void DisplayWorld::startKWin() {
    kwin_ = std::make_unique<PrivateKWin>(1366, 1024, 3);
    if (!kwin_->running()) {
        problem_ = kwin_->problem();
        return;
    }
    // The outputs are arranged before the connection below is opened, so the state read there is
    // that of the finished world.
    if (!arrangeKWin()) {
        problem_ = "kscreen-doctor could not arrange the outputs";
        return;
    }
    const auto outputs = KWinDisplays::KWinOutputs::open(kwin_->socketPath());
    if (!outputs) {
        problem_ = "KWin does not answer";
        return;
    }
    std::uint32_t* ids[] = {&mac_, &left_, &session_};
    for (int i = 0; i < 3; ++i) {
        const auto& all = outputs->state().outputs;
        // Found by name and not by place in the list, since the index must stay Mac, left,
        // session.
        const auto found = std::ranges::find(all, kwinOutputs[i], &KWinDisplays::Output::name);
        if (found == all.end()) {
            problem_ = std::string("KWin shows no ") + kwinOutputs[i];
            return;
        }
        *ids[i] = found->id;
    }
}

// Also used to put the world back, so it enables every output again and does not assume that the
// last use left them on. The positions are the ones startMutter() works out from the world's
// widths. True only when kscreen-doctor exits with 0.
bool DisplayWorld::arrangeKWin() const {
    return kwin_->kscreenDoctor(
               {"output.Virtual-0.enable", "output.Virtual-1.enable", "output.Virtual-2.enable",
                "output.Virtual-1.position.0,0", "output.Virtual-0.position.1920,0",
                "output.Virtual-2.position.3432,0", "output.Virtual-0.primary"}) == 0;
}

// sway from the Debian 13 root with wlr-randr as the other client: the world's sizes as custom
// modes and its positions as they are, since wlroots takes the Mac's display at (0, 0) for main.
// The heads in the order the compositor announces them; the identifiers are the back end's, read
// through its own parts.
void DisplayWorld::startSway() {
    sway_ = std::make_unique<PrivateWlroots>(PrivateWlroots::Compositor::sway, 3);
    if (!sway_->running()) {
        problem_ = sway_->problem();
        return;
    }
    const auto opened = WlrootsDisplays::OutputManager::open(sway_->socketPath());
    // The manager is tested before its heads are asked for. Exactly three heads are required
    // because the loop below reads indices 0 to 2.
    if (!opened.manager || opened.manager->heads().heads.size() != 3) {
        problem_ = "sway does not answer with three heads";
        return;
    }
    std::uint32_t* ids[] = {&mac_, &left_, &session_};
    for (int i = 0; i < 3; ++i) {
        const WlrootsDisplays::Head& head = opened.manager->heads().heads[i];
        // The first head announced becomes the Mac's, the second the left one, the third the
        // session's. The names must be stored before arrangeSway() runs, as it addresses the heads
        // by them.
        swayHeads_.push_back(head.name);
        *ids[i] = head.id;
    }
    if (!arrangeSway()) {
        problem_ = "wlr-randr could not arrange the heads";
    }
}

bool DisplayWorld::arrangeSway() const {
    const char* const modes[] = {"1512x982", "1920x1080", "1366x1024"};
    // With the Mac's at the origin, the left one starts at minus its own width, -1920, and the
    // session's at the Mac's width, 1512.
    const char* const positions[] = {"0,0", "-1920,0", "1512,0"};
    for (int i = 0; i < 3; ++i) {
        // Each head takes a run of its own, and a failure stops there with the earlier heads
        // already arranged. Mode, transform and scale are all given, so whatever a use changed in
        // them is put back as well.
        if (sway_
                ->wlrRandr({"--output", swayHeads_[i], "--on", "--custom-mode", modes[i], "--pos",
                            positions[i], "--transform", "normal", "--scale", "1"})
                .status != 0) {
            return false;
        }
    }
    return true;
}

DisplayWorld::~DisplayWorld() {
    // The servers are ended here because members are destroyed only after this body, which would
    // be after the folder is gone.
    mutter_.reset();
    kwin_.reset();
    sway_.reset();
    xServer_.reset();
    PrivateFolder::remove(folder_);
}

// The list is a whole environment, not an addition to the present one. Each back end gets the same
// data folder, the one that forgetLastSwitchOff() writes into.
std::vector<std::string> DisplayWorld::environment() const {
    if (backend_ == Backend::kwin) {
        // KWin's own: no other server, state file or data folder, its bus and home.
        std::vector<std::string> entries = kwin_->environment();
        entries.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        return entries;
    }
    if (backend_ == Backend::sway) {
        std::vector<std::string> entries = sway_->environment();
        entries.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        return entries;
    }
    // Only the world's own server may answer: a person's desktop compositor is left out too.
    std::vector<std::string> entries = ChildProcessTexts::environmentWithout(
        {"TOVREL_STANDIN_DISPLAYS=", "XDG_DATA_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=",
         "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="});
    if (backend_ == Backend::stateFile) {
        entries.push_back("TOVREL_STANDIN_DISPLAYS=" + (folder_ / "displays.json").string());
    } else if (mutter_) {
        const auto client = mutter_->clientEnvironment();
        // The client's entries come after the inherited ones of the removed names were dropped, so
        // for those names Mutter's value is the only one in the list.
        entries.insert(entries.end(), client.begin(), client.end());
    } else {
        entries.push_back("DISPLAY=" + xServer_->display());
    }
    entries.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    return entries;
}

// The shape differs from one back end to another, so a result is only comparable with another from
// the same kind of world.
nlohmann::json DisplayWorld::arrangement() const {
    if (backend_ == Backend::stateFile) {
        const auto state = nlohmann::json::parse(readWhole(folder_ / "displays.json"));
        nlohmann::json displays = nlohmann::json::array();
        for (const auto& display : state.at("displays")) {
            // An entry without "online" counts as on: id 3 at x -1920 and y 0 becomes [3, -1920,
            // 0, true].
            displays.push_back({display.at("id"), display.at("x"), display.at("y"),
                                !display.contains("online") || display.at("online") == true});
        }
        return {{"main", state.at("main")}, {"displays", displays}};
    }
    if (mutter_) {
        const auto state = mutter_->currentState();
        // When Mutter gives no state the result is a null value, which differs from any
        // arrangement read properly.
        return state ? mutterArrangement(*state) : nlohmann::json();
    }
    nlohmann::json outputs = nlohmann::json::object();
    if (backend_ == Backend::sway) {
        return swayArrangement(sway_->heads());
    }
    if (backend_ == Backend::kwin) {
        for (const auto& [name, output] : kwin_->outputs()) {
            outputs[name] = {{"enabled", output.enabled},
                             {"x", output.x},
                             {"y", output.y},
                             {"mode", output.mode},
                             {"scale", output.scale},
                             {"rotation", output.rotation},
                             {"priority", output.priority}};
        }
        return outputs;
    }
    for (const auto& [name, output] : xServer_->outputs()) {
        // Outputs with nothing connected are left out; one that is connected but off stays, with
        // "online" false.
        if (output.connected) {
            outputs[name] = {{"online", output.online},
                             {"x", output.x},
                             {"y", output.y},
                             {"mode", output.mode},
                             {"primary", output.primary}};
        }
    }
    return outputs;
}

void DisplayWorld::moveByAnotherClient(std::uint32_t display, int x, int y) const {
    if (backend_ == Backend::stateFile) {
        auto state = nlohmann::json::parse(readWhole(folder_ / "displays.json"));
        for (auto& entry : state.at("displays")) {
            if (entry.at("id") == display) {
                entry["x"] = x;
                entry["y"] = y;
            }
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the rename. The rename then swaps the file in one step, and a program reading
        // displays.json meets either the old text or the new one, never half of it.
        std::ofstream(folder_ / "displays.next") << state.dump(2);
        std::filesystem::rename(folder_ / "displays.next", folder_ / "displays.json");
        return;
    }
    if (mutter_) {
        // Mutter is given a whole layout at a time, so the move starts from the present
        // arrangement and changes just this monitor's position.
        nlohmann::json moved = arrangement();
        moved[connector(display)].update({{"x", x}, {"y", y}});
        mutter_->apply(logicalMonitorsText(moved));
        return;
    }
    // The index found by identifier picks the server's own name for the display. The tools write
    // positions differently: -1920 and 0 become "-1920,0" for wlr-randr and kscreen-doctor but
    // "-1920x0" for xrandr. An identifier of none of the three moves nothing.
    const std::uint32_t ids[] = {mac_, left_, session_};
    for (int i = 0; i < 3; ++i) {
        if (ids[i] == display && backend_ == Backend::sway) {
            sway_->wlrRandr(
                {"--output", swayHeads_[i], "--pos", std::to_string(x) + "," + std::to_string(y)});
        } else if (ids[i] == display && backend_ == Backend::kwin) {
            kwin_->kscreenDoctor({std::string("output.") + kwinOutputs[i] + ".position." +
                                  std::to_string(x) + "," + std::to_string(y)});
        } else if (ids[i] == display) {
            xServer_->xrandr(
                {"--output", xOutputs[i], "--pos", std::to_string(x) + "x" + std::to_string(y)});
        }
    }
}

std::string DisplayWorld::name(std::uint32_t display) const {
    if (backend_ == Backend::stateFile) {
        return "Display " + std::to_string(display);
    }
    if (mutter_) {
        return connector(display);
    }
    if (kwin_ || sway_) {
        const std::uint32_t ids[] = {mac_, left_, session_};
        for (int i = 0; i < 3; ++i) {
            if (ids[i] == display) {
                // The index works for both lists because swayHeads_ was filled in the order of the
                // identifiers.
                return kwin_ ? kwinOutputs[i] : swayHeads_[i];
            }
        }
        return "";
    }
    // Asked of the server and not taken from xOutputs, so it also finds the output of a world made
    // with its own X configuration.
    for (const auto& [name, output] : xServer_->outputs()) {
        if (output.id == display) {
            return name;
        }
    }
    return "";
}

std::string DisplayWorld::connector(std::uint32_t display) const {
    // Meant for the two Mutter back ends only: any back end but the headless one gets the nested
    // names.
    const char* const* connectors = backend_ == Backend::mutter ? virtualMonitors : nestedMonitors;
    const std::uint32_t ids[] = {mac_, left_, session_};
    for (int i = 0; i < 3; ++i) {
        if (ids[i] == display) {
            return connectors[i];
        }
    }
    return "";
}

bool DisplayWorld::mirrorByAnotherClient() const {
    if (mutter_) {
        return false; // each monitor of this world has a mode of its own size
    }
    if (kwin_) {
        // Every virtual output has one size: the left one at the Mac's place.
        return kwin_->kscreenDoctor({"output.Virtual-1.position.1920,0"}) == 0;
    }
    if (sway_) {
        // The left head takes the Mac's size and its place at the origin, so both cover the same
        // rectangle. This counts on the Mac's still being where arrangeSway() put it.
        return sway_
                   ->wlrRandr(
                       {"--output", swayHeads_[1], "--custom-mode", "1512x982", "--pos", "0,0"})
                   .status == 0;
    }
    if (backend_ == Backend::xServer) {
        // The mode is set along with the place because the left output otherwise keeps its own
        // 1920x1080 and would show more than the Mac's.
        return xServer_->xrandr(
                   {"--output", "DUMMY1", "--mode", "1512x982", "--same-as", "DUMMY0"}) == 0;
    }
    auto state = nlohmann::json::parse(readWhole(folder_ / "displays.json"));
    for (auto& entry : state.at("displays")) {
        if (entry.at("id") == left_) {
            // The position and size repeat those the Mac's entry has in putBackArrangement(),
            // while the display keeps its own identifier and names the Mac's in "mirrorOf".
            entry.update(
                {{"x", 0}, {"y", 0}, {"width", 1512}, {"height", 982}, {"mirrorOf", mac_}});
        }
    }
    std::ofstream(folder_ / "displays.next") << state.dump(2);
    std::filesystem::rename(folder_ / "displays.next", folder_ / "displays.json");
    return true;
}

// The constructor calls this too, to make the state file in the first place, so the last part must
// not expect an earlier file.
void DisplayWorld::putBackArrangement() const {
    if (mutter_) {
        mutter_->apply(logicalMonitorsText(mutterStart_));
        return;
    }
    if (kwin_) {
        arrangeKWin();
        return;
    }
    if (sway_) {
        arrangeSway();
        return;
    }
    if (backend_ == Backend::xServer) {
        xServer_->putBackConfiguredArrangement();
        return;
    }
    // Written anew and not edited, so a mirror, a display switched off and recorded faults or
    // journal entries all vanish. mirrorByAnotherClient() looks for left_ among these identifiers,
    // so they must agree with the members. The left display's x is minus its width, and the
    // session's is the Mac's width.
    const nlohmann::json state = {
        {"main", 1},
        {"skyLight", true},
        {"displays",
         {{{"id", 1}, {"x", 0}, {"y", 0}, {"width", 1512}, {"height", 982}},
          {{"id", 3}, {"x", -1920}, {"y", 0}, {"width", 1920}, {"height", 1080}},
          {{"id", 5}, {"x", 1512}, {"y", 0}, {"width", 1366}, {"height", 1024}}}},
        {"faults", nlohmann::json::array()},
        {"journal", nlohmann::json::array()},
    };
    std::ofstream(folder_ / "displays.next") << state.dump(2);
    std::filesystem::rename(folder_ / "displays.next", folder_ / "displays.json");
}

void DisplayWorld::forgetLastSwitchOff() const {
    // An output stream does not make missing folders, so they come first; folders already there
    // are no error. The path lies under the XDG_DATA_HOME that environment() hands out.
    std::filesystem::create_directories(folder_ / "data" / "Tovrel");
    std::ofstream(folder_ / "data" / "Tovrel" / "display-switch.json") << R"({"lastOff":1000})";
}

ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment) {
    // The program is also its own argv[0], ahead of the arguments given.
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The environment replaces this process's whole, so it should come from
    // DisplayWorld::environment() or be just as complete. No limit is passed, so a program that
    // does not end holds the caller up; one that cannot be started gives status -1 and empty
    // texts.
    return ChildProcess::run(
        {.arguments = command, .program = program, .environment = environment});
}
