// The console's wide text from a code page's bytes, written in pieces as
// the outputs write them: whatever the pieces, the text is what the whole
// would give, line feeds as CR LF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleText.h"

namespace {

bool Collect(void* context, const wchar_t* text, DWORD length) {
    static_cast<std::wstring*>(context)->append(text, length);
    return true;
}

bool Refuse(void*, const wchar_t*, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

/// The text of the bytes written in the pieces that `cuts` (offsets, rising) make.
std::wstring Shown(UINT codePage, const std::string& bytes, const std::vector<size_t>& cuts) {
    platform::ConsoleText console(codePage);
    std::wstring text;
    size_t from = 0;
    for (size_t cut : cuts) {
        EXPECT_TRUE(console.Write(bytes.data() + from, cut - from, Collect, &text));
        from = cut;
    }
    EXPECT_TRUE(console.Write(bytes.data() + from, bytes.size() - from, Collect, &text));
    return text;
}

struct Case {
    const char* what;
    UINT codePage;
    std::string bytes;
    std::wstring text;
};

const Case kCases[] = {
    {"ANSI Latin", 1252, "caf\xE9.txt\nna\xEFve.txt\n", L"caf\u00E9.txt\r\nna\u00EFve.txt\r\n"},
    {"CR LF as text mode doubles it", 1252, "text.\r\n", L"text.\r\r\n"},
    {"Shift JIS: two double-byte, one half-width", 932, "\x93\xFA\x96\x7B\xB1\n",
     L"\u65E5\u672C\uFF71\r\n"},
    {"Shift JIS: a trail byte that is also ASCII", 932, "\x95\x5C\x5C", L"\u8868\\"},
    {"GBK", 936, "\xD6\xD0\xCE\xC4.txt", L"\u4E2D\u6587.txt"},
    {"Korean", 949, "\xC7\xD1.txt", L"\uD55C.txt"},
    {"Big5", 950, "\xA4\xA4.txt", L"\u4E2D.txt"},
    {"UTF-8", CP_UTF8, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n", L"\u00E9\u20AC\U0001F600\r\n"},
};

TEST(ConsoleText, EveryCutGivesTheWholeTextOnce) {
    for (const Case& c : kCases) {
        CPINFO info;
        if (!GetCPInfo(c.codePage, &info)) {
            ADD_FAILURE() << c.what << ": the system lacks code page " << c.codePage;
            continue;
        }
        EXPECT_EQ(Shown(c.codePage, c.bytes, {}), c.text) << c.what;
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            EXPECT_EQ(Shown(c.codePage, c.bytes, {cut}), c.text) << c.what << ", cut at " << cut;
        }
        std::vector<size_t> everyByte;
        for (size_t at = 1; at < c.bytes.size(); ++at) {
            everyByte.push_back(at);
        }
        EXPECT_EQ(Shown(c.codePage, c.bytes, everyByte), c.text) << c.what << ", byte by byte";
    }
}

TEST(ConsoleText, ACharacterAcrossTheConvertersOwnPiecesStaysWhole) {
    // Long writes go through in pieces; a lead byte may end one.
    for (size_t before : {platform::ConsoleText::kPiece - 1, platform::ConsoleText::kPiece,
                          3 * platform::ConsoleText::kPiece - 1}) {
        const std::string bytes = std::string(before, 'a') + "\x93\xFA\n";
        const std::wstring text = std::wstring(before, L'a') + L"\u65E5\r\n";
        EXPECT_EQ(Shown(932, bytes, {}), text) << before;
        EXPECT_EQ(Shown(932, std::string(before, '\n'), {}).size(), 2 * before) << before;
    }
}

TEST(ConsoleText, AFailedWriteSaysSo) {
    platform::ConsoleText console(1252);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(console.Write("abc", 3, Refuse, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A lone lead byte is held, not handed over: nothing to fail yet.
    platform::ConsoleText japanese(932);
    EXPECT_TRUE(japanese.Write("\x93", 1, Refuse, nullptr));
}

}  // namespace
