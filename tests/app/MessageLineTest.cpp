// A message put together in parts: the bytes of its parts, however long,
// with a name's control bytes as '?', to a stream or to standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MessageLine.h"
#include "TestDir.h"

namespace {

TEST(MessageLine, LongPartsGoOutWholeAndInOrder) {
    test::ScratchFile file;
    ASSERT_NE(file.File(), nullptr);
    const std::string path = std::string(3000, 'p') + "\x1B]0;\x07";
    {
        MessageLine message(file.File());
        message.Add("diglist-check: ").AddShown(path.c_str()).Add(": line ");
        message.AddNumber(-42).Add(": ").Add("why, cut here", 3).Add("\n");
    }
    EXPECT_EQ(file.Text(), "diglist-check: " + std::string(3000, 'p') + "?]0;?: line -42: why\n");
}

TEST(MessageLine, StandardErrorTakesEachMessageWhenItEnds) {
    // Through the platform's error output, which writes CR LF where the
    // stream has text mode.
    test::CapturedOutput captured(stderr);
    MessageLine().Add("first\n").AddShown("a\tb").Add("\n");
    MessageLine second;
    second.AddNumber(7).Add("\n");
    second.Say();
    second.Add("third\n");
    second.Say();
    std::string text = captured.Text();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "first\na?b\n7\nthird\n");
}

}  // namespace
