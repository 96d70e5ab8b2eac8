// Display identifiers of KWin's outputs: from the uuid, else the EDID and connector.
#include "display_ids.hpp"

#include <gtest/gtest.h>

namespace KWinDisplays {
namespace {

TEST(DisplayIds, DependOnTheIdentityAloneNotOnTheOtherOutputs) {
    const std::string a = identityOf("44419433-1418-5f4c-a960-27db0f016652", "AP///w==", "DP-1");
    const std::string b = identityOf("58a75119-5a56-5856-84e4-a47e55134164", "", "DP-2");
    const auto both = displayIds({a, b});
    // Results follow the order of the list, so swapping the two identities must swap the same two
    // values.
    EXPECT_EQ(displayIds({b, a}), (std::vector<CGDirectDisplayID>{both[1], both[0]}));
    EXPECT_EQ(displayIds({a}).front(), both[0]);
    EXPECT_NE(both[0], both[1]);
}

TEST(DisplayIds, WithoutUuidTheEdidAndConnectorTellOutputsApart) {
    // A uuid decides alone: with "u" on both sides, a different EDID and connector change nothing.
    EXPECT_EQ(identityOf("u", "AP///w==", "DP-1"), identityOf("u", "", "HDMI-1"));
    // The first two share an EDID and differ by connector; the first and third share DP-1 and
    // differ by EDID.
    const auto ids = displayIds({identityOf("", "AP///w==", "DP-1"),
                                 identityOf("", "AP///w==", "DP-2"), identityOf("", "", "DP-1")});
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_NE(ids[1], ids[2]);
}

TEST(DisplayIds, AClashOfHashesGivesTheSecondIdentityAnotherIdentifier) {
    // These two hash alike with 32-bit FNV-1a.
    const std::string first = identityOf("00162789", "", "");
    const std::string second = identityOf("00379192", "", "");
    const auto alone = displayIds({second});
    const auto ids = displayIds({second, first});
    // The second identity's hash when alone is also the first's, so it stands in for that here;
    // ids[1] belongs to the first although it was passed last.
    EXPECT_EQ(alone.front(), ids[1]) << "the first in sorted order keeps the plain hash";
    EXPECT_NE(ids[0], ids[1]);
    // Zero is CoreGraphics' null display, so the replacement identifier must avoid it too.
    EXPECT_NE(ids[0], 0u);
    EXPECT_EQ(displayIds({first, second}), (std::vector<CGDirectDisplayID>{ids[1], ids[0]}));
}

} // namespace
} // namespace KWinDisplays
