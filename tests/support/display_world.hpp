#pragma once

#include "child_process.hpp"
#include "private_kwin.hpp"
#include "private_mutter.hpp"
#include "private_wlroots.hpp"
#include "private_x_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The display server a process test points the built programs at. mutterModes is a Mutter
// whose monitors each offer several modes (nested in Xvfb), for the cases about modes.
enum class Backend { stateFile, xServer, mutter, mutterModes, kwin, sway };
std::string nameOf(Backend backend);

// One arrangement of three displays, the same on every back end: the Mac's display main at
// (0, 0), a second one 1920 wide to its left, and the session display (the iPad) 1366x1024 to
// its right, listed in that order. (KWin's virtual outputs all have one size, 1366x1024: there
// the left one is that size too, at the same origin. sway's headless outputs get the sizes as
// custom modes.) With a pacing folder of its own.
class DisplayWorld {
public:
    explicit DisplayWorld(Backend backend);
    // A private X server of another configuration (tests/support/xorg-dummy-*.conf), whose
    // session display is the output `session`; mac() and left() are then not used.
    DisplayWorld(const std::string& xConfiguration, const std::string& session);
    ~DisplayWorld();
    DisplayWorld(const DisplayWorld&) = delete;
    DisplayWorld& operator=(const DisplayWorld&) = delete;

    // Empty when the world is ready; else why not.
    const std::string& problem() const { return problem_; }
    Backend backend() const { return backend_; }
    PrivateXServer* xServer() const { return xServer_.get(); }
    PrivateMutter* mutter() const { return mutter_.get(); }
    PrivateKWin* kwin() const { return kwin_.get(); }
    PrivateWlroots* sway() const { return sway_.get(); }

    std::uint32_t mac() const { return mac_; }
    std::uint32_t left() const { return left_; }
    std::uint32_t session() const { return session_; }

    // The name a person knows the display by: the output's name on X and KWin, the connector on
    // Mutter, else "Display N".
    std::string name(std::uint32_t display) const;

    // Another client makes the left display show what the Mac's display shows: the same place and
    // size (on X a clone of its CRTC). False where this world's displays cannot (Mutter's
    // monitors here have one mode each, of different sizes).
    bool mirrorByAnotherClient() const;

    // Puts the arrangement the world started with back, as another client would.
    void putBackArrangement() const;

    // This process's environment pointed at the world: the state file, the X server, Mutter's
    // session bus or KWin (and nothing else), and the world's pacing folder.
    std::vector<std::string> environment() const;

    // The arrangement as the server holds it in its own terms (state file entries; X positions,
    // modes and the primary output; Mutter's monitors and logical monitors as gdbus reads
    // them; KWin's outputs as kscreen-doctor tells them), for before-and-after comparisons.
    nlohmann::json arrangement() const;

    // Another client moves a display, in the server's own terms (X positions on X, layout
    // positions on Mutter, where the left display is at 0, KWin's positions with kscreen-doctor
    // on KWin).
    void moveByAnotherClient(std::uint32_t display, int x, int y) const;

    // The connector of a display on Mutter ("Meta-0", "LVDS1").
    std::string connector(std::uint32_t display) const;

    // The pacing file says the last switch-off was long ago, so that restore need not wait.
    void forgetLastSwitchOff() const;

private:
    void startMutter();
    void startKWin();
    bool arrangeKWin() const; // the world's arrangement, set with kscreen-doctor
    void startSway();
    bool arrangeSway() const; // the world's arrangement, set with wlr-randr

    Backend backend_;
    std::filesystem::path folder_;
    std::unique_ptr<PrivateXServer> xServer_;
    std::unique_ptr<PrivateMutter> mutter_;
    nlohmann::json mutterStart_; // the arrangement the world starts with, in gdbus terms
    std::unique_ptr<PrivateKWin> kwin_;
    std::unique_ptr<PrivateWlroots> sway_;
    std::vector<std::string> swayHeads_; // mac, left, session
    std::uint32_t mac_ = 1;
    std::uint32_t left_ = 3;
    std::uint32_t session_ = 5;
    std::string problem_;
};

// A built program run to its end with an environment, its output streams collected.
using ProgramOutcome = ChildRun;
ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment);
