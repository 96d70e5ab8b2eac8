// The stand-in platform under the driver: the CoreFoundation subset and the host clock, with
// the Mac's meanings that the driver and its hosts rely on.

#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach_time.h>
#include <tovrel/standin/host_time_control.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A constant and a created string with the same text are separate objects here, so comparing the
// references would report a difference. Code that matches a UID has to go through CFEqual or
// CFStringCompare.
TEST(StandinCFStringTest, ConstantAndCreatedStringsCompareByText) {
    const CFStringRef constant = CFSTR("TovrelMicrophone_UID");
    const CFStringRef made =
        CFStringCreateWithCString(nullptr, "TovrelMicrophone_UID", kCFStringEncodingUTF8);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(static_cast<const void*>(made), static_cast<const void*>(constant));
    EXPECT_TRUE(CFEqual(made, constant));
    EXPECT_EQ(CFStringCompare(made, constant, 0), kCFCompareEqualTo);
    EXPECT_EQ(CFGetTypeID(made), CFStringGetTypeID());
    CFRelease(made);
}

TEST(StandinCFStringTest, CompareOrdersByCharacterAndLengthAndFoldsCaseOnlyWhenAsked) {
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("abd"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("abd"), CFSTR("abc"), 0), kCFCompareGreaterThan);
    // A string that is a prefix of the other sorts first, so length decides only once the shared
    // characters are equal.
    EXPECT_EQ(CFStringCompare(CFSTR("ab"), CFSTR("abc"), 0), kCFCompareLessThan);
    // Without the case flag the character codes decide: 'A' is 0x41 and 'a' is 0x61, so the
    // capitals come first.
    EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
    EXPECT_FALSE(CFEqual(CFSTR("ABC"), CFSTR("abc")));
    EXPECT_EQ(CFStringCompare(CFSTR(""), CFSTR(""), 0), kCFCompareEqualTo);
}

TEST(StandinCFStringTest, ConstantsIgnoreRetainAndReleaseAndCreatedOnesAreCounted) {
    const CFStringRef constant = CFSTR("Tovrel");
    // Three releases with no matching retain would destroy a counted object; reading the length
    // afterwards shows that the constant is still alive.
    for (int i = 0; i < 3; ++i) {
        CFRelease(constant);
    }
    EXPECT_EQ(CFStringGetLength(constant), 6);

    const CFStringRef made = CFStringCreateWithCString(nullptr, "kept", kCFStringEncodingASCII);
    // CFRetain hands back the same reference and raises the count from 1 to 2, so two releases are
    // due. The length is read between them, while the object must still exist.
    EXPECT_EQ(CFRetain(made), made);
    CFRelease(made);
    EXPECT_EQ(CFStringGetLength(made), 4); // one reference left
    CFRelease(made);
}

TEST(StandinCFStringTest, EncodingsLengthsAndCopiesOut) {
    // The bytes C3 A9 lie outside ASCII, so creation fails with null instead of dropping or
    // replacing the character.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingASCII), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    const CFStringRef text =
        CFStringCreateWithCString(nullptr, "caf\xC3\xA9 \xF0\x9F\x8E\xB5", kCFStringEncodingUTF8);
    ASSERT_NE(text, nullptr);
    // Length counts UTF-16 units: four letters, a space and two units for the note make 7.
    EXPECT_EQ(CFStringGetLength(text), 7); // the note takes a surrogate pair

    char buffer[16] = {};
    EXPECT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    // The same text takes 3 + 2 + 1 + 4 = 10 bytes in UTF-8, so a buffer of 10 is one short and 11
    // is the smallest that works.
    EXPECT_FALSE(CFStringGetCString(text, buffer, 10, kCFStringEncodingUTF8)); // no room for NUL
    EXPECT_FALSE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingASCII));
    CFRelease(text);
}

TEST(StandinCFUUIDTest, ConstantUUIDsAreOneObjectPerValueAndEqualCreatedOnes) {
    const CFUUIDRef a = IUnknownUUID;
    // Each use of the constant must give the same pointer. The test doesn't own that reference, so
    // only the two created UUIDs are released below.
    EXPECT_EQ(a, IUnknownUUID);
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(a);
    EXPECT_EQ(bytes.byte8, 0xC0);
    EXPECT_EQ(bytes.byte15, 0x46);

    const CFUUIDRef made = CFUUIDCreateFromUUIDBytes(nullptr, bytes);
    EXPECT_NE(made, a);
    EXPECT_TRUE(CFEqual(made, a));
    EXPECT_EQ(CFGetTypeID(made), CFUUIDGetTypeID());
    CFUUIDBytes other = bytes;
    // Byte 0 of the IUnknown UUID is zero, so setting it to 1 is enough to make a different value.
    other.byte0 = 1;
    const CFUUIDRef different = CFUUIDCreateFromUUIDBytes(nullptr, other);
    EXPECT_FALSE(CFEqual(different, a));
    EXPECT_FALSE(CFEqual(different, CFSTR("00000000"))); // another type is never equal
    CFRelease(made);
    CFRelease(different);
}

class StandinHostTimeTest : public ::testing::Test {
protected:
    // The clock mode and time base outlive a single test. Resetting them here, which happens even
    // after a failed assertion, lets the monotonic test expect 1/1 without setting it, in whatever
    // order the tests run.
    void TearDown() override {
        StandinHostTime::useMonotonicClock();
        StandinHostTime::setTimebase(1, 1);
    }
};

TEST_F(StandinHostTimeTest, TheManualClockAnswersWhatTheTestSets) {
    StandinHostTime::useManualClock(1000);
    EXPECT_EQ(mach_absolute_time(), 1000u);
    StandinHostTime::advanceManualTime(24);
    EXPECT_EQ(mach_absolute_time(), 1024u);
    // Setting the time may also move it backwards, here from 1024 to 7.
    StandinHostTime::setManualTime(7);
    EXPECT_EQ(mach_absolute_time(), 7u);
}

TEST_F(StandinHostTimeTest, TheMonotonicClockCountsNanosecondsAtTimeBaseOneOverOne) {
    mach_timebase_info_data_t timeBase{};
    ASSERT_EQ(mach_timebase_info(&timeBase), KERN_SUCCESS);
    EXPECT_EQ(timeBase.numer, 1u);
    EXPECT_EQ(timeBase.denom, 1u);
    EXPECT_EQ(mach_timebase_info(nullptr), KERN_INVALID_ARGUMENT);

    // The steady clock is read before the first tick and again after the second, so its interval
    // encloses the measured one. That makes `waited` an upper bound however long the sleep
    // overruns, provided both clocks advance together.
    const auto before = std::chrono::steady_clock::now();
    const std::uint64_t first = mach_absolute_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t second = mach_absolute_time();
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
    EXPECT_GE(second - first, 20'000'000u);
    EXPECT_LE(second - first, static_cast<std::uint64_t>(waited));
}

TEST_F(StandinHostTimeTest, AnotherTimeBaseScalesTheMonotonicTicks) {
    StandinHostTime::setTimebase(125, 3); // a tick is 125/3 ns
    mach_timebase_info_data_t timeBase{};
    mach_timebase_info(&timeBase);
    EXPECT_EQ(timeBase.numer, 125u);
    EXPECT_EQ(timeBase.denom, 3u);

    const std::uint64_t first = mach_absolute_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::uint64_t ticks = mach_absolute_time() - first;
    // At 125/3 ns a tick, 30 ms is 30,000,000 * 3 / 125 = 720,000 ticks. The multiplication has to
    // come first, since 3 / 125 alone is 0 in integers.
    EXPECT_GE(ticks, 30'000'000u * 3 / 125);
    EXPECT_LT(ticks, 30'000'000u * 3 / 125 * 100); // not nanoseconds
}

} // namespace
