#pragma once

#include "child_process.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

// A private wlroots compositor on the headless backend with the pixman renderer: sway 1.10 or
// labwc 0.8 from the Debian 13 root (run there as nobody, since sway refuses root), or Debian
// 12's phoc. Its runtime folder lies inside
// the root, so that Debian 13's wlr-randr, the other client that reads and changes the heads
// beside the programs under test, reaches it; those programs run here and reach it by the
// socket's absolute path.
class PrivateWlroots {
public:
    enum class Compositor { sway, labwc, phoc };

    // Starts the compositor with `outputs` headless outputs and waits until wlr-randr lists
    // them; see problem() when it did not.
    explicit PrivateWlroots(Compositor compositor, int outputs = 3);
    ~PrivateWlroots(); // stops the compositor, removes its folder
    PrivateWlroots(const PrivateWlroots&) = delete;
    PrivateWlroots& operator=(const PrivateWlroots&) = delete;

    const std::string& problem() const { return problem_; }
    bool running() const { return process_.running(); }

    // The environment of a client here: this process's own without any other display server,
    // bus or state file, plus the socket's absolute path and a runtime folder.
    std::vector<std::string> environment() const;
    std::string socketPath() const { return (folder_ / socket_).string(); }
    // The runtime folder of the compositor.
    const std::filesystem::path& runtimeFolder() const { return folder_; }
    // The runtime folder of the clients that environment() points at, where their session
    // record lies: their own, beside the compositor's, which belongs to another user.
    std::filesystem::path clientRuntimeFolder() const { return folder_ / "client"; }

    // Ends the compositor, as one that dies would.
    void stop();
    // Starts it again in the same folder, as a desktop restarts a compositor that died: on the
    // same socket (the first free name, which the one that died held), with its defaults and the
    // lines of a person's sway configuration (`output NAME mode --custom WxH`, say).
    // False, with problem(), when it did not come back.
    bool restart(const std::string& configuration = "");
    // Stops and continues it (SIGSTOP, SIGCONT): a compositor that no longer answers.
    void pause() const { process_.signal(SIGSTOP); }
    void resume() const { process_.signal(SIGCONT); }

    using Run = ChildRun;
    // wlr-randr against this compositor.
    Run wlrRandr(const std::vector<std::string>& arguments) const;
    // swaymsg against this sway, as sway's own user (`create_output`, `output NAME unplug`).
    Run swaymsg(const std::vector<std::string>& arguments) const;
    // Unplugs a headless output of sway, as a monitor pulled out or a virtual display whose
    // client died: the head is gone, not switched off. Whether sway said it did.
    bool unplug(const std::string& name) const;
    // The heads as `wlr-randr --json` tells them; null when it gives no answer.
    nlohmann::json heads() const;
    // One head of heads() by name; null when there is none.
    nlohmann::json head(const std::string& name) const;

private:
    // Starts the compositor and waits for its outputs; stops it again when they do not come.
    bool start();
    bool startSway();
    bool startLabwc();
    // A compositor of the root started as nobody with the headless backend and `arguments`.
    bool startInRoot(const std::vector<std::string>& arguments, const char* what);
    bool startPhoc();
    bool awaitHeads();
    // `command` run to its end (within a time limit), its output collected.
    static Run runToItsEnd(const std::vector<std::string>& command);

    Compositor compositor_;
    int outputs_ = 0;
    std::string configuration_; // sway's, beside its defaults
    std::filesystem::path root_;
    std::filesystem::path folder_; // inside the root
    std::string socket_;
    ChildProcess process_;
    std::string problem_;
};

// The Debian 13 root that scripts/debian13-root made; empty when it is not there.
std::filesystem::path debian13Root();
