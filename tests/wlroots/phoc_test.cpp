// Debian 12's phoc (wlroots 0.15) cannot switch a headless output off: it answers failed, but
// has applied part of the configuration by then. The module puts back what it changed, so that
// a refused transaction leaves every head exactly as it was.
#include "private_wlroots.hpp"

#include <tovrel/standin/display_backend.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <map>

namespace {

TEST(WlrootsModuleOnPhoc, AConfigurationPhocRefusesLeavesEveryHeadAsItWas) {
    PrivateWlroots phoc(PrivateWlroots::Compositor::phoc, 3);
    ASSERT_EQ(phoc.problem(), "");
    ASSERT_EQ(phoc.wlrRandr({"--output", "HEADLESS-1", "--pos", "0,0"}).status, 0);
    ASSERT_EQ(phoc.wlrRandr({"--output", "HEADLESS-2", "--pos", "1280,0"}).status, 0);
    ASSERT_EQ(phoc.wlrRandr({"--output", "HEADLESS-3", "--pos", "2560,0", "--scale", "2"}).status,
              0);
    for (const std::string& entry : phoc.environment()) {
        for (const char* name : {"WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="}) {
            if (entry.starts_with(name)) {
                const auto equals = entry.find('=');
                ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
        }
    }
    void* module = ::dlopen(TOVREL_WLROOTS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto open =
        reinterpret_cast<TovrelDisplaysOpenFunction>(::dlsym(module, TOVREL_DISPLAYS_OPEN));
    ASSERT_NE(open, nullptr);
    const TovrelDisplayBackend* table = open();
    ASSERT_NE(table, nullptr);

    TovrelConnectedDisplay displays[8]{};
    uint32_t count = 0;
    ASSERT_EQ(table->connectedDisplays(8, displays, &count), kCGErrorSuccess);
    ASSERT_EQ(count, 3u);
    std::map<std::string, CGDirectDisplayID> ids;
    for (uint32_t i = 0; i < count; ++i) {
        ids[displays[i].name] = displays[i].id;
    }
    const nlohmann::json before = phoc.heads();

    // Exclusive for HEADLESS-1: the others off. phoc refuses that, after moving each head named
    // off to (0, 0).
    CGDisplayConfigRef config = nullptr;
    ASSERT_EQ(table->beginConfiguration(&config), kCGErrorSuccess);
    ASSERT_EQ(table->configureEnabled(config, ids.at("HEADLESS-2"), false), kCGErrorSuccess);
    ASSERT_EQ(table->configureEnabled(config, ids.at("HEADLESS-3"), false), kCGErrorSuccess);
    ASSERT_EQ(table->configureOrigin(config, ids.at("HEADLESS-1"), 0, 0), kCGErrorSuccess);
    EXPECT_EQ(table->completeConfiguration(config, kCGConfigureForSession), kCGErrorCannotComplete);
    EXPECT_EQ(phoc.heads(), before);
}

} // namespace
