// UTF-16 to and from the layer's 8-bit code pages (all UTF-8), with the
// Win32 calls' rules for lengths, flags and bad input.
#include <gtest/gtest.h>

#include <string>

#include "Platform.h"

namespace {

// Converts strictly, so refused input gives a count of 0 and an empty string. The length is passed
// explicitly, so no terminator is counted in the result.
std::u16string Wide(const std::string& utf8) {
    WCHAR out[64];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                static_cast<int>(utf8.size()), out, 64);
    return std::u16string(out, out + n);
}

TEST(CodePages, RoundTripsEveryKindOfCharacter) {
    // Mostly the edges of each encoded length: 7F is the last one-byte character, C2 80 the first
    // of two bytes, EF BF BF (U+FFFF) the last of three and F4 8F BF BF (U+10FFFF) the last of
    // four.
    const std::string texts[] = {"a",
                                 "\x7F",
                                 "\xC2\x80",
                                 "\xC3\xA9t\xC3\xA9",
                                 "\xE2\x82\xAC",
                                 "\xEF\xBF\xBF",
                                 "\xF0\x9F\x98\x80",
                                 "\xF4\x8F\xBF\xBF"};
    for (const std::string& text : texts) {
        std::u16string wide = Wide(text);
        ASSERT_FALSE(wide.empty()) << text;
        // 0 is CP_ACP, 1 is CP_OEMCP and 65001 is CP_UTF8; all three must give the same bytes
        // back.
        for (UINT codePage : {0u, 1u, 65001u}) {
            char out[16];
            int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                        out, sizeof out, nullptr, nullptr);
            EXPECT_EQ(std::string(out, out + n), text) << codePage;
        }
    }
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, make D83D and its lower ten,
    // 0x200, make DE00.
    EXPECT_EQ(Wide("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

TEST(CodePages, InvalidInputIsRefusedOrReplacedAsTheFlagsSay) {
    // Overlong, a surrogate, past U+10FFFF, cut short, a stray continuation.
    for (const std::string bad :
         {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"}) {
        WCHAR out[8];
        // Cleared on each pass, so the error left by the previous bad string cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad.data(),
                                      static_cast<int>(bad.size()), out, 8),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        // Without the flag the same bytes convert. Only the first unit is checked, so the test
        // doesn't fix how many replacements a bad sequence gives.
        int n = MultiByteToWideChar(CP_UTF8, 0, bad.data(), static_cast<int>(bad.size()), out, 8);
        ASSERT_GT(n, 0);
        EXPECT_EQ(out[0], 0xFFFD);
    }
    // A high surrogate followed by an ordinary letter, so it has no partner to form a character
    // with.
    const WCHAR lone[] = {'a', 0xD800, 'b'};
    char out[16];
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, out, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // One byte for each letter and three for U+FFFD, which stands in for the surrogate: 1 + 3 + 1
    // = 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, 16, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(out, 5),
              "a\xEF\xBF\xBD"
              "b");
    BOOL used = FALSE;
    // Under CP_ACP the surrogate becomes the one-byte default character instead of U+FFFD, hence 3
    // bytes, and the flag reports that it was used.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, lone, 3, out, 16, nullptr, &used),
              3);
    EXPECT_EQ(std::string(out, 3), "a?b");
    EXPECT_TRUE(used);
}

TEST(CodePages, LengthsFlagsAndBuffersFollowWin32) {
    const WCHAR text[] = {'a', 0xE9, 0};
    char out[8];
    // -1: up to and with the terminator; a count of 0 asks for the size.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "a\xC3\xA9");
    // Two units need three bytes, so a buffer of two is refused outright, not filled in part.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 2, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);

    // Only its address is passed, to calls that must be refused, so its value is never read.
    BOOL used;
    // The text and buffer are good in every row, so the code page, flags or pointer must cause the
    // refusal. WC_NO_BEST_FIT_CHARS and the used pointer, refused here for CP_UTF8, are accepted
    // for CP_ACP in the test above.
    const struct {
        UINT codePage;
        DWORD flags;
        LPBOOL used;
        DWORD error;
    } refusals[] = {
        {1252, 0, nullptr, ERROR_INVALID_PARAMETER},  // no such code page here
        {CP_UTF8, 0, &used, ERROR_INVALID_PARAMETER},
        {CP_UTF8, WC_NO_BEST_FIT_CHARS, nullptr, ERROR_INVALID_FLAGS},
        {CP_ACP, WC_ERR_INVALID_CHARS, nullptr, ERROR_INVALID_FLAGS},
    };
    for (const auto& r : refusals) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(r.codePage, r.flags, text, 2, out, 8, nullptr, r.used), 0);
        EXPECT_EQ(GetLastError(), r.error) << r.codePage << " " << r.flags;
    }
    // A length of 0 is an error, not an empty conversion. The last refusal left
    // ERROR_INVALID_FLAGS, so the code checked next has to come from this call.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 0, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    // UTF-8, the code page here, has no double-byte lead bytes: a list's
    // 0x5C after any byte is a separator.
    for (UINT codePage : {CP_ACP, CP_UTF8}) {
        // Both values are lead bytes in a double-byte page such as 932, so a wrong answer would
        // show here.
        EXPECT_FALSE(IsDBCSLeadByteEx(codePage, 0x95));
        EXPECT_FALSE(IsDBCSLeadByteEx(codePage, 0xE8));
    }
}

}  // namespace
