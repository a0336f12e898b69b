// Found names as the ANSI calls show them, in the code page the process
// runs in: 1252 in the suite's locale, 932 where CTest gives the Japanese
// one (windows_tests.CodePage932); each case skips visibly in the other.
#include "NarrowName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DigestList.h"

namespace {

bool CodePageIs(UINT codePage) { return GetACP() == codePage && AreFileApisANSI(); }

TEST(NarrowName, EachCharacterTheCodePageLacksIsOneQuestionMark) {
    if (!CodePageIs(1252)) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
    }
    struct Case {
        std::wstring wide;
        std::string shown;
        DWORD result;
    };
    const Case cases[] = {
        {L"caf\u00e9.txt", "caf\xe9.txt", ERROR_SUCCESS},
        {L"\u4e2d\u6587.txt", "??.txt", ERROR_NO_UNICODE_TRANSLATION},
        // A character beyond the Basic Multilingual Plane is one, in two units.
        {L"a\U0001F600b", "a?b", ERROR_NO_UNICODE_TRANSLATION},
        {L"\U0001F600\U0001F600", "??", ERROR_NO_UNICODE_TRANSLATION},
        // An unpaired surrogate is no character at all.
        {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a?b", ERROR_NO_UNICODE_TRANSLATION},
        {std::wstring(L"a") + wchar_t(0xDC00), "a?", ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& c : cases) {
        char out[MAX_PATH];
        EXPECT_EQ(platform::NarrowName(c.wide.c_str(), out, sizeof out), c.result) << c.shown;
        EXPECT_EQ(std::string(out), c.shown);
    }
}

TEST(CodePage932, ANameTooLongForTheRecordIsCutAfterAWholeCharacterWithinIt) {
    if (!CodePageIs(932)) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 932";
    }
    // U+8868 is two bytes in code page 932, "\x95\x5C": 200 of them are 400.
    struct Case {
        std::wstring wide;
        size_t shown;
    };
    const Case cases[] = {
        {std::wstring(200, L'\u8868'), 258},         // the record's last byte is its end
        {L"a" + std::wstring(200, L'\u8868'), 259},  // no lead byte left at the end
    };
    for (const Case& c : cases) {
        char out[MAX_PATH + 8];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(platform::NarrowName(c.wide.c_str(), out, MAX_PATH),
                  static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_EQ(strnlen(out, MAX_PATH), c.shown);
        EXPECT_EQ(std::string(out + MAX_PATH, 8), std::string(8, 'X')) << "written past";
    }
}

TEST(CodePage932, AListsSeparatorIsFoundAfterTheDoubleByteCharacters) {
    if (!CodePageIs(932)) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 932";
    }
    // "\x95\x5C" is U+8868, whose second byte is that of '\'; the list is
    // no UTF-8, so its names read in the ANSI code page.
    struct Case {
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {"da39a3ee5e6b4b0d3255bfef95601890afd80709  \x95\x5C.txt", "\x95\x5C.txt"},
        {"da39a3ee5e6b4b0d3255bfef95601890afd80709  \x95\x5C\\x", "\x95\x5C/x"},
        {"da39a3ee5e6b4b0d3255bfef95601890afd80709  sub\\\x95\x5C", "sub/\x95\x5C"},
        {"SHA1 (\x95\x5C\\\x95\x5C) = da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "\x95\x5C/\x95\x5C"},
    };
    for (const Case& c : cases) {
        DigestList list;
        ListedFile file;
        const char* other = nullptr;
        ASSERT_EQ(list.Parse(c.line, std::strlen(c.line), &file, &other), 1) << c.line;
        EXPECT_EQ(file.name, c.name);
        EXPECT_EQ(list.NameCodePage(), static_cast<UINT>(CP_ACP));
        EXPECT_EQ(DigestList::Unsafe(file.name.c_str()), nullptr) << c.line;
    }
}

}  // namespace
