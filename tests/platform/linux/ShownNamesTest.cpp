// Which characters of a name are controls, and a name with each shown as
// '?': C0, DEL and C1, the last as UTF-8 or as a byte outside a sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform.h"
#include "ShownNames.h"

namespace {

TEST(NameCharacter, ControlsAreC0DelAndC1WhetherUtf8OrALoneByte) {
    struct Case {
        const char* what;
        std::string text;
        // Length of the first character alone, not of the whole text: "\xC2\x9B[2J" holds five
        // bytes and gives 2. Bytes that form no valid sequence count one at a time, so "\xE2\x80"
        // gives 1.
        size_t bytes;
        bool control;
    };
    // A \x escape takes in every hex digit after it, so the character that follows one here must
    // not be 0-9 or a-f, in either case; '[' and 'z' end it.
    const Case cases[] = {
        {"a letter", "ab", 1, false},
        {"a line feed", "\nb", 1, true},
        {"DEL", "\x7F", 1, true},
        {"a space", " ", 1, false},
        {"U+0080", "\xC2\x80", 2, true},
        {"CSI, U+009B", "\xC2\x9B[2J", 2, true},
        {"U+009F", "\xC2\x9F", 2, true},
        {"no-break space, U+00A0", "\xC2\xA0", 2, false},
        {"e acute", "\xC3\xA9", 2, false},
        {"a lone 0x9B", "\x9B[2J", 1, true},
        {"a lone 0x80", "\x80", 1, true},
        {"a lone 0xA0", "\xA0", 1, false},
        {"a lone 0xFF", "\xFF", 1, false},
        {"0x80 inside a valid sequence, U+201C", "\xE2\x80\x9C", 3, false},
        {"0x9F inside a valid sequence, U+1F600", "\xF0\x9F\x98\x80", 4, false},
        {"a sequence cut short", "\xE2\x80", 1, false},
        {"an overlong NUL", "\xC0\x80", 1, false},
        {"C2 before no continuation", "\xC2z", 1, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that never sets it fails.
        bool control = !c.control;
        EXPECT_EQ(platform::NameCharacter(c.text.data(), c.text.size(), &control), c.bytes)
            << c.what;
        EXPECT_EQ(control, c.control) << c.what;
    }
    // Never past the length it is given.
    bool control = false;
    // The literal does hold the 0x9B, but the length of 1 hides it: 0xC2 then stands alone, which
    // is no control.
    EXPECT_EQ(platform::NameCharacter("\xC2\x9B", 1, &control), 1u);
    EXPECT_FALSE(control);
}

TEST(ShowControls, PutsOneQuestionMarkForEachControl) {
    struct Case {
        std::string name;
        const char* shown;
        bool replaced;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt", false},
        {"caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", false},
        {"a\tb\x7F", "a?b?", true},
        {"\xC2\x9B[2Jx\x9B", "?[2Jx?", true},
        {"\xC2\x80\xC2\x81\xC2\x9F", "???", true},
        {"\x80\x81\xC2", "??\xC2", true},
    };
    for (const Case& c : cases) {
        // The name is rewritten in place, so each case is copied to a writable array, which it
        // must fit with its terminator.
        char name[256];
        std::strcpy(name, c.name.c_str());
        EXPECT_EQ(platform::ShowControls(name, std::strlen(name)), c.replaced) << c.name;
        // Also checks that a shortened name is terminated at its new end.
        EXPECT_STREQ(name, c.shown) << c.name;
    }
}

}  // namespace
