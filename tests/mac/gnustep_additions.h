// Declarations only, for the syntax check of the Mac sources against GNUstep's headers: the
// Cocoa calls below exist in the Mac's SDK but not (yet) in GNUstep. Each is declared as the
// Mac's documentation gives it; nothing here is ever linked or run.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// Not in GNUstep: -[NSApplication setActivationPolicy:] (macOS 10.6).
@interface NSApplication (TovrelMacOnly)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// Not in GNUstep: -[NSFileHandle writeData:error:] (macOS 10.15).
@interface NSFileHandle (TovrelMacOnly)
- (BOOL)writeData:(NSData*)data error:(NSError**)error;
@end

// Not in GNUstep: -[NSFileManager URLsForDirectory:inDomains:] (macOS 10.6).
@interface NSFileManager (TovrelMacOnly)
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask;
@end

// Not in GNUstep: -[NSURL fileSystemRepresentation] (macOS 10.9).
@interface NSURL (TovrelMacOnly)
@property(readonly) const char* fileSystemRepresentation;
@end

// Not in GNUstep: -[NSScreen localizedName] (macOS 10.15).
@interface NSScreen (TovrelMacOnly)
@property(readonly, copy) NSString* localizedName;
@end
