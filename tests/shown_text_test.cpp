// Text from outside shown on the screen: control characters become "?",
// everything printable, UTF-8 included, stays as it is.

#include "sys/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shown(const std::string& text, std::size_t room = 64)
{
    std::string target(room, '\0');
    append_shown(target.data(), room, text.c_str());
    return target.c_str();
}

TEST(ShownText, ControlsBecomeStandIns)
{
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\TEST\\*.* /S", "C:\\TEST\\*.* /S"},
        {"", ""},
        {"\x01\x07\x08\t\n\r\x1b\x1f", "????????"},       // C0 controls
        {" ~\x7f", " ~?"},                               // DEL, not the printable ends
        {"\x80\x9b\x9f", "???"},                         // C1 bytes outside UTF-8
        {"\xa0\xff\xfe", "\xa0\xff\xfe"},                // other bytes outside UTF-8: not controls
        {"\xc2\x80\xc2\x9b\xc2\x9f", "???"},             // U+0080, U+009B, U+009F: one each
        {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},        // U+00A0, U+00E9
        {"\xe2\x80\x9c\xe2\x82\xac", "\xe2\x80\x9c\xe2\x82\xac"},  // U+201C, U+20AC
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},        // U+1F600
        {"\xe2\x9b*", "\xe2?*"},                         // a lead byte not completed
        {"\xc0\x9b", "\xc0?"},                           // an overlong form is no character
        {"\xed\xa0\x80", "\xed\xa0?"},                   // nor a surrogate
        {"\xf4\x90\x80\x80", "\xf4???"},                // nor past U+10FFFF
        {"\xc2", "\xc2"},                                // cut at the end
        {"\x1b]2;PW\a*.*", "?]2;PW?*.*"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(shown(text), expected) << testing::PrintToString(text);
}

TEST(ShownText, BoundedByTheRoomAndNeverCutInsideACharacter)
{
    const auto shown_in_four = [](const char* text, int whole) {
        char target[4] = "";
        EXPECT_EQ(append_shown(target, sizeof target, text), whole) << text;
        return std::string(target);
    };
    EXPECT_EQ(shown_in_four("ab\xc3\xa9", 0), "ab");
    EXPECT_EQ(shown_in_four("a\x1b\x1b", 1), "a??");
    EXPECT_EQ(shown_in_four("a\xc2\x9b\xc2\x9b", 1), "a??");  // four bytes shown as three
    char none[1] = "";
    EXPECT_EQ(append_shown(none, 0, "a"), 0);
    char text[8] = "C:\\";
    EXPECT_EQ(append_shown(text, sizeof text, "\x07" "AB"), 1);
    EXPECT_STREQ(text, "C:\\?AB");
    EXPECT_EQ(append_shown(text, sizeof text, "CDE"), 0);
    EXPECT_STREQ(text, "C:\\?ABC");
}

}  // namespace
