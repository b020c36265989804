// Grouping totals by thousands.

#include "run/summary_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string grouped(std::int64_t value)
{
    char text[GROUPED_TEXT_ROOM];
    group_digits(value, text, sizeof text);
    return text;
}

TEST(GroupDigits, GroupsOfThreeFromTheRight)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {2147483647, "2,147,483,647"},
        {2147483648LL, "2,147,483,648"},
        {-5, "-5"},
        {-1000, "-1,000"},
        {-2147483648LL, "-2,147,483,648"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(grouped(value), text) << value;
}

std::string grouped_total(ByteTotal value)
{
    char text[GROUPED_TEXT_ROOM];
    group_digits(value, text, sizeof text);
    return text;
}

// Byte totals past 64 bits, up to the largest, shown whole.
TEST(GroupDigits, ByteTotalsWhole)
{
    const ByteTotal two_to_64 = ByteTotal{1} << 64;
    const std::pair<ByteTotal, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {ByteTotal{UINT64_MAX}, "18,446,744,073,709,551,615"},
        {two_to_64, "18,446,744,073,709,551,616"},
        {ByteTotal{INT64_MAX} * 3, "27,670,116,110,564,327,421"},
        {two_to_64 * 1000, "18,446,744,073,709,551,616,000"},
        {ByteTotal{1} << 127, "170,141,183,460,469,231,731,687,303,715,884,105,728"},
        {~ByteTotal{0}, "340,282,366,920,938,463,463,374,607,431,768,211,455"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(grouped_total(value), text) << text;
    // The largest total fills the room exactly.
    EXPECT_EQ(std::string(grouped_total(~ByteTotal{0})).size(), GROUPED_TEXT_ROOM - 1);
}

TEST(GroupDigits, TooSmallABufferStaysEmpty)
{
    char text[5] = "XXXX";
    group_digits(std::int64_t{12345}, text, sizeof text);
    EXPECT_STREQ(text, "");
    char exact[7];
    group_digits(std::int64_t{12345}, exact, sizeof exact);
    EXPECT_STREQ(exact, "12,345");
    char short_by_one[26] = "X";
    group_digits(~ByteTotal{0} >> 64, short_by_one, sizeof short_by_one);
    EXPECT_STREQ(short_by_one, "");
    char wide_exact[27];
    group_digits(~ByteTotal{0} >> 64, wide_exact, sizeof wide_exact);
    EXPECT_STREQ(wide_exact, "18,446,744,073,709,551,615");
}

}  // namespace
