#include <tovrel/platform/application.hpp>

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// The process-wide shared application object, kept for the life of the process.
static NSApplication* app = nil;

namespace Platform {

void makeBackgroundApplication() {
    app = [NSApplication sharedApplication];
    [app setActivationPolicy:NSApplicationActivationPolicyProhibited];
}

// writeData:error: reports a closed descriptor or a broken pipe as an error instead of raising
// an exception, so the caller can carry on.
bool writeStandardOutput(std::string_view bytes) {
    @autoreleasepool {
        NSData* data = [NSData dataWithBytes:bytes.data() length:bytes.size()];
        NSError* error = nil;
        return [[NSFileHandle fileHandleWithStandardOutput] writeData:data error:&error];
    }
}

double systemUptime() {
    return [NSProcessInfo processInfo].systemUptime;
}

void runApplication() {
    // Nothing of ours stops the run loop; should anything else, it runs again.
    for (;;) {
        [app run];
    }
}

} // namespace Platform
