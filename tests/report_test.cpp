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

TEST(GroupDigits, TooSmallABufferStaysEmpty)
{
    char text[5] = "XXXX";
    group_digits(std::int64_t{12345}, text, sizeof text);
    EXPECT_STREQ(text, "");
    char exact[7];
    group_digits(std::int64_t{12345}, exact, sizeof exact);
    EXPECT_STREQ(exact, "12,345");
}

}  // namespace
