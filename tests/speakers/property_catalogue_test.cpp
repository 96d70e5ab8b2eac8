// The object tree and its property catalogue, read as the audio server reads it: a table of
// every property of every object with its size and value, and the lookups around it.

#include "driver_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace SpeakersTesting;

struct Empty {};
using Value = std::variant<UInt32, Float64, std::string, std::vector<AudioObjectID>,
                           AudioValueRange, std::array<UInt32, 2>, AudioStreamBasicDescription,
                           AudioStreamRangedDescription, Empty>;

struct CatalogueRow {
    AudioObjectID object;
    const char* selector;
    const char* scope;
    UInt32 size;
    Value value;
};

std::ostream& operator<<(std::ostream& out, const CatalogueRow& row) {
    return out << "object " << row.object << " '" << row.selector << "' scope '" << row.scope
               << "'";
}

constexpr AudioStreamBasicDescription kFormat{48000.0, fourCC("lpcm"), 9, 8, 1, 8, 2, 32, 0};
constexpr AudioStreamRangedDescription kRanged{kFormat, {48000.0, 48000.0}};
constexpr AudioValueRange kRates{48000.0, 48000.0};
constexpr std::array<UInt32, 2> kStereo{1, 2};

using IDs = std::vector<AudioObjectID>;

std::vector<CatalogueRow> catalogue() {
    std::vector<CatalogueRow> rows = {
        {1, "bcls", "glob", 4, fourCC("aobj")},
        {1, "clas", "glob", 4, fourCC("aplg")},
        {1, "stdv", "glob", 4, 0u},
        {1, "lmak", "glob", 8, std::string("Tovrel")},
        {1, "ownd", "glob", 8, IDs{2, 4}},
        {1, "dev#", "glob", 8, IDs{2, 4}},
        {1, "uidd", "glob", 4, 0u},
        {1, "rsrc", "glob", 8, std::string("")},
    };
    struct Device {
        AudioObjectID id;
        std::string name, uid, model;
        IDs input, output, other;
        UInt32 defaultInput, defaultOtherwise;
    };
    const Device devices[] = {
        {2, "Tovrel Speakers", "TovrelSpeakers_UID", "TovrelSpeakers_Model", {}, {3}, {3}, 0, 1},
        {4,
         "Tovrel Microphone",
         "TovrelMicrophone_UID",
         "TovrelMicrophone_Model",
         {6},
         {5},
         {5, 6},
         1,
         0},
    };
    for (const Device& d : devices) {
        const auto streams = [&](const char* scope) {
            const IDs& ids = std::string(scope) == "inpt"   ? d.input
                             : std::string(scope) == "outp" ? d.output
                                                            : d.other;
            return static_cast<UInt32>(ids.size() * 4);
        };
        const auto streamList = [&](const char* scope) -> Value {
            return std::string(scope) == "inpt"   ? d.input
                   : std::string(scope) == "outp" ? d.output
                                                  : d.other;
        };
        for (const char* scope : {"glob", "inpt", "outp", "ptru"}) {
            rows.push_back({d.id, "ownd", scope, streams(scope), streamList(scope)});
            rows.push_back({d.id, "stm#", scope, streams(scope), streamList(scope)});
            const UInt32 canBeDefault =
                std::string(scope) == "inpt" ? d.defaultInput : d.defaultOtherwise;
            rows.push_back({d.id, "dflt", scope, 4, canBeDefault});
            rows.push_back({d.id, "sflt", scope, 4, canBeDefault});
        }
        const std::vector<CatalogueRow> fixed = {
            {d.id, "bcls", "glob", 4, fourCC("aobj")},
            {d.id, "clas", "glob", 4, fourCC("adev")},
            {d.id, "stdv", "glob", 4, 1u},
            {d.id, "lnam", "glob", 8, d.name},
            {d.id, "lmak", "glob", 8, std::string("Tovrel")},
            {d.id, "ctrl", "glob", 0, Empty{}},
            {d.id, "uid ", "glob", 8, d.uid},
            {d.id, "muid", "glob", 8, d.model},
            {d.id, "tran", "glob", 4, fourCC("virt")},
            {d.id, "akin", "glob", 4, d.id},
            {d.id, "clkd", "glob", 4, 0u},
            {d.id, "livn", "glob", 4, 1u},
            {d.id, "goin", "glob", 4, 0u},
            {d.id, "ltnc", "glob", 4, 0u},
            {d.id, "saft", "glob", 4, 0u},
            {d.id, "nsrt", "glob", 8, 48000.0},
            {d.id, "nsr#", "glob", 16, kRates},
            {d.id, "hidn", "glob", 4, 0u},
            {d.id, "dch2", "glob", 8, kStereo},
            {d.id, "ring", "glob", 4, 16384u},
        };
        rows.insert(rows.end(), fixed.begin(), fixed.end());
    }
    for (AudioObjectID stream : {3u, 5u, 6u}) {
        const bool input = stream == 6;
        const std::vector<CatalogueRow> fixed = {
            {stream, "bcls", "glob", 4, fourCC("aobj")},
            {stream, "clas", "glob", 4, fourCC("astr")},
            {stream, "stdv", "glob", 4, stream == 3 ? 2u : 4u},
            {stream, "ownd", "glob", 0, Empty{}},
            {stream, "sact", "glob", 4, 1u},
            {stream, "sdir", "glob", 4, input ? 1u : 0u},
            {stream, "term", "glob", 4, input ? fourCC("micr") : fourCC("spkr")},
            {stream, "schn", "glob", 4, 1u},
            {stream, "ltnc", "glob", 4, 0u},
            {stream, "sfmt", "glob", 40, kFormat},
            {stream, "pft ", "glob", 40, kFormat},
            {stream, "sfma", "glob", 56, kRanged},
            {stream, "pfta", "glob", 56, kRanged},
        };
        rows.insert(rows.end(), fixed.begin(), fixed.end());
    }
    return rows;
}

template <typename Plain>
void expectBytes(const Reading& reading, const Plain& expected) {
    EXPECT_EQ(std::memcmp(reading.bytes.data(), &expected, sizeof expected), 0);
}

void expectValue(const Reading& reading, const Value& value) {
    std::visit(
        [&](const auto& expected) {
            using Kind = std::decay_t<decltype(expected)>;
            if constexpr (std::is_same_v<Kind, std::string>) {
                EXPECT_EQ(text(valueOf<CFStringRef>(reading)), expected);
            } else if constexpr (std::is_same_v<Kind, IDs>) {
                EXPECT_EQ(idsOf(reading), expected);
            } else if constexpr (!std::is_same_v<Kind, Empty>) {
                expectBytes(reading, expected);
            }
        },
        value);
}

class CatalogueTest : public ::testing::TestWithParam<CatalogueRow> {
protected:
    void SetUp() override { resetDriver(); }
};

TEST_P(CatalogueTest, EveryEntryPointAgreesOnThePropertyAndItsValue) {
    const CatalogueRow& row = GetParam();
    // The element is never looked at: every element number gives the same answers.
    for (AudioObjectPropertyElement element : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        const AudioObjectPropertyAddress where =
            address(code(row.selector), code(row.scope), element);
        SCOPED_TRACE(element);
        EXPECT_EQ(table().HasProperty(driver(), row.object, 0, &where), 1);

        UInt32 size = 0xDEADBEEF;
        ASSERT_EQ(table().GetPropertyDataSize(driver(), row.object, 0, &where, 0, nullptr, &size),
                  kAudioHardwareNoError);
        EXPECT_EQ(size, row.size);

        Boolean settable = 7;
        ASSERT_EQ(table().IsPropertySettable(driver(), row.object, 0, &where, &settable),
                  kAudioHardwareNoError);
        EXPECT_EQ(settable, std::string(row.selector) == "sact" ? 1 : 0);

        const Reading reading = read(row.object, where);
        ASSERT_EQ(reading.status, kAudioHardwareNoError);
        EXPECT_EQ(reading.size, row.size);
        expectValue(reading, row.value);
        // Nothing beyond the value is written.
        for (std::size_t i = row.size; i < reading.bytes.size(); ++i) {
            ASSERT_EQ(reading.bytes[i], std::byte{0xA5}) << "byte " << i;
        }

        // A value of fixed size refuses a buffer one byte short and writes nothing at all.
        const bool fixedSize =
            !std::holds_alternative<IDs>(row.value) && !std::holds_alternative<Empty>(row.value);
        if (fixedSize) {
            const Reading shortRead = read(row.object, where, row.size - 1);
            EXPECT_EQ(shortRead.status, kAudioHardwareBadPropertySizeError);
            EXPECT_EQ(shortRead.size, 0xDEADBEEFu);
            for (std::byte b : shortRead.bytes) {
                ASSERT_EQ(b, std::byte{0xA5});
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllProperties, CatalogueTest, ::testing::ValuesIn(catalogue()));

// Every selector the catalogue knows, asked of every object ID from 0 to 7 in every scope: an
// object has exactly the properties of its rows, and HasProperty says what GetPropertyDataSize
// says.
TEST(CatalogueLookupTest, ObjectsHaveExactlyTheirCataloguedProperties) {
    resetDriver();
    const std::vector<CatalogueRow> rows = catalogue();
    std::set<std::pair<AudioObjectID, UInt32>> present;
    std::set<UInt32> selectors = {fourCC("lnam"), fourCC("abcd"), fourCC("****"), 0u};
    for (const CatalogueRow& row : rows) {
        const UInt32 selector = code(row.selector);
        present.insert({row.object, selector});
        selectors.insert(selector);
    }
    for (AudioObjectID object = 0; object <= 7; ++object) {
        for (UInt32 selector : selectors) {
            for (const char* scope : {"glob", "inpt", "outp", "****"}) {
                const AudioObjectPropertyAddress where = address(selector, code(scope));
                const bool expected = present.contains({object, selector});
                UInt32 size = 0xDEADBEEF;
                const OSStatus status =
                    table().GetPropertyDataSize(driver(), object, 0, &where, 0, nullptr, &size);
                EXPECT_EQ(status,
                          expected ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError)
                    << "object " << object << " selector " << selector;
                EXPECT_EQ(table().HasProperty(driver(), object, 0, &where), expected ? 1 : 0);
                if (!expected) {
                    EXPECT_EQ(size, 0xDEADBEEFu);
                    EXPECT_EQ(read(object, where).status, kAudioHardwareUnknownPropertyError);
                }
            }
        }
    }
}

// Lists are truncated by a short buffer, never refused.
struct ListCase {
    AudioObjectID object;
    const char* selector;
    const char* scope;
    UInt32 dataSize;
    std::vector<AudioObjectID> expected;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) {
    return out << "object " << c.object << " '" << c.selector << "' scope '" << c.scope << "' into "
               << c.dataSize << " bytes";
}

class ListTruncationTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListTruncationTest, AShortBufferTruncatesTheList) {
    const ListCase& c = GetParam();
    const Reading reading = read(c.object, address(code(c.selector), code(c.scope)), c.dataSize);
    ASSERT_EQ(reading.status, kAudioHardwareNoError);
    ASSERT_EQ(reading.size, c.expected.size() * 4);
    EXPECT_EQ(idsOf(reading), c.expected);
    for (std::size_t i = reading.size; i < reading.bytes.size(); ++i) {
        ASSERT_EQ(reading.bytes[i], std::byte{0xA5});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListTruncationTest,
    ::testing::Values(ListCase{1, "dev#", "glob", 4, {2}}, ListCase{1, "dev#", "glob", 7, {2}},
                      ListCase{1, "dev#", "glob", 0, {}}, ListCase{1, "dev#", "glob", 3, {}},
                      ListCase{1, "dev#", "glob", 12, {2, 4}}, ListCase{1, "ownd", "glob", 5, {2}},
                      ListCase{4, "stm#", "glob", 4, {5}}, ListCase{4, "ownd", "glob", 4, {5}},
                      ListCase{4, "stm#", "inpt", 64, {6}}, ListCase{2, "stm#", "inpt", 64, {}}));

// Empty properties answer size 0 whatever the buffer.
TEST(EmptyPropertyTest, AnswersSizeZeroWhateverTheBuffer) {
    for (AudioObjectID object : {2u, 4u, 3u, 5u, 6u}) {
        const char* selector = object == 2 || object == 4 ? "ctrl" : "ownd";
        for (UInt32 dataSize : {0u, 1u, 64u}) {
            const Reading reading = read(object, address(code(selector)), dataSize);
            EXPECT_EQ(reading.status, kAudioHardwareNoError);
            EXPECT_EQ(reading.size, 0u);
            EXPECT_EQ(reading.bytes[0], std::byte{0xA5});
        }
    }
}

// Strings are constants of the driver: the caller may release them as the audio server does,
// and they stay.
TEST(StringPropertyTest, ReleasingAStringLeavesItIntact) {
    const AudioObjectPropertyAddress name = address(fourCC("lnam"));
    CFRelease(valueOf<CFStringRef>(read(kMicrophone, name)));
    CFRelease(valueOf<CFStringRef>(read(kMicrophone, name)));
    EXPECT_EQ(text(valueOf<CFStringRef>(read(kMicrophone, name))), "Tovrel Microphone");
}

} // namespace
