// The session record of the KWin back end: what survives a round trip through its text, what
// damage is dropped, and how the order before our changes is put together.
#include "output_order.hpp"
#include "session_record.hpp"

#include <gtest/gtest.h>

namespace KWinDisplays {
namespace {

TEST(SessionRecordText, KeepsWhatItRecords) {
    SessionRecord record;
    record.order = {7, 3, 9};
    record.applied = {3};
    record.switchedOff = {{7, 1366, 1024, 60000, 1.5, 1}, {9, 800, 600, 0, 2, 0}};
    SessionRecord read;
    ASSERT_TRUE(parseSessionRecord(sessionRecordText(record), read));
    EXPECT_EQ(read, record);
    EXPECT_EQ(sessionRecordText(SessionRecord{}), "{}");
}

struct Damaged {
    const char* name;
    const char* text;
    SessionRecord expected;
};

class SessionRecordDrops : public testing::TestWithParam<Damaged> {};

TEST_P(SessionRecordDrops, WhatIsNotARecordOfItsOwn) {
    SessionRecord read;
    ASSERT_TRUE(parseSessionRecord(GetParam().text, read));
    EXPECT_EQ(read, GetParam().expected);
}

const Damaged damaged[] = {
    {"UnknownKeys", R"({"order":[2,1],"extra":{"a":[1]},"switchedOff":[]})", {{2, 1}, {}, {}}},
    {"IdsOutOfRangeOrRepeated", R"({"order":[0,-1,4294967296,5,5,"6",1.5]})", {{5}, {}, {}}},
    {"SettingsOutOfRange",
     R"({"switchedOff":[{"id":1,"width":0,"height":1,"refresh":0,"scale":1,"transform":0},
        {"id":2,"width":10,"height":10,"refresh":0,"scale":-1,"transform":0},
        {"id":3,"width":10,"height":10,"refresh":0,"scale":1,"transform":8},
        {"id":4,"width":10,"height":10,"refresh":0,"scale":100,"transform":0},
        {"id":5,"width":10,"height":10,"refresh":0,"scale":1,"transform":0,"more":1},
        {"id":5,"width":20,"height":20,"refresh":0,"scale":1,"transform":0}]})",
     {{}, {}, {{5, 10, 10, 0, 1, 0}}}},
    {"WrongTypes", R"({"order":{"1":2},"applied":"3","switchedOff":[[1]]})", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionRecordDrops, testing::ValuesIn(damaged),
                         [](const testing::TestParamInfo<Damaged>& param) {
                             return param.param.name;
                         });

TEST(SessionRecordText, ThatIsNotAnObjectIsNoRecord) {
    SessionRecord read;
    for (const char* text : {"", "[]", "3", "{\"order\":", "null"}) {
        EXPECT_FALSE(parseSessionRecord(text, read)) << text;
    }
}

TEST(MergedOrder, PutsOutputsThatAreOffBackAfterTheOnesTheyFollowed) {
    // Before: 3, 1, 2, 4; 1 and 4 are off now and the others are on in the order 2, 3: 1 goes
    // after 3, 4 after 2.
    EXPECT_EQ(mergedOrder({2, 3}, {3, 1, 2, 4}), (std::vector<CGDirectDisplayID>{2, 4, 3, 1}));
    EXPECT_EQ(mergedOrder({2}, {1, 2}), (std::vector<CGDirectDisplayID>{1, 2}));
    EXPECT_EQ(mergedOrder({1, 2}, {}), (std::vector<CGDirectDisplayID>{1, 2}));
}

} // namespace
} // namespace KWinDisplays
