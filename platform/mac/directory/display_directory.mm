#include <tovrel/platform/display_directory.hpp>

#import <AppKit/AppKit.h>

namespace Platform {

// The screens AppKit knows, by the name System Settings shows. A display switched off through
// the enable switch has no screen, so it is not listed; nor is each member of a mirror set.
std::optional<std::vector<NamedDisplay>> namedDisplays() {
    @autoreleasepool {
        std::vector<NamedDisplay> displays;
        for (NSScreen* screen in [NSScreen screens]) {
            NSNumber* number = [screen.deviceDescription objectForKey:@"NSScreenNumber"];
            if (number == nil) {
                continue;
            }
            NamedDisplay display;
            display.id = number.unsignedIntValue;
            display.online = true;
            NSString* name = screen.localizedName;
            display.name = name != nil ? std::string(name.UTF8String)
                                       : "Display " + std::to_string(display.id);
            displays.push_back(std::move(display));
        }
        return displays;
    }
}

bool displayServerFound() {
    return true;
}

std::string displayServerSearch() {
    return {};
}

} // namespace Platform
