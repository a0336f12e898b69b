// The report line as printed and read back, the usage screen the reader
// passes over, and the lists of other tools: tables of lines.
#include "ReportLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DigestList.h"
#include "FileRecord.h"
#include "JoinHalves.h"
#include "ListLines.h"
#include "TestDir.h"

namespace {

#ifdef _WIN32
// Names are the ANSI code page's bytes, one a character, where 0x80 to 0x9F
// are letters.
const bool kNamesAreUtf8 = false;
#else
// Names are read as UTF-8 where they are valid: a character may be several
// bytes, and the C1 controls are controls.
const bool kNamesAreUtf8 = true;
#endif

// The lists below give this digest in lower case as well, and the parsed record is expected to
// hold the upper-case form either way.
const char kAbc[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";

// The zeroed record supplies the name's terminator, since memcpy copies only the name's own bytes.
// The name may thus hold at most MAX_PATH - 1 bytes, and nothing here checks it.
FileRecord Record(uint64_t size, const std::string& name) {
    FileRecord record = {};
    record.size = static_cast<DWORD>(size);
    record.sizeHigh = static_cast<DWORD>(size >> 32);
    std::strcpy(record.digest, kAbc);
    std::memcpy(record.name, name.data(), name.size());
    return record;
}

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

TEST(ReportLineFormat, PrintsTheColumnsAndShowsControlBytesAsQuestionMarks) {
    struct Case {
        uint64_t size;
        std::string name;
        // Null stands for MAX_PATH - 1 question marks, which the loop builds.
        const char* shownName;
    };
    // Where names are UTF-8, the two bytes C2 9B are one control character and show as one '?',
    // and a lone 9B shows as '?' too. The quotation marks E2 80 9C and E2 80 9D stay, although
    // their last bytes lie in the same range, because a valid character is judged as a whole. Lone
    // A0 and FF are no controls and stay as they are.
    const Case cases[] = {
        {1, "a.txt", "a.txt"},
        {123456789012ull, "  spaces  ", "  spaces  "},
        {UINT64_MAX, "\xC3\xA9t\xC3\xA9 ~\xA0\xFF", "\xC3\xA9t\xC3\xA9 ~\xA0\xFF"},
        {3, "csi\xC2\x9B[2J", kNamesAreUtf8 ? "csi?[2J" : "csi\xC2\x9B[2J"},
        {3, "csi\x9B[2J", kNamesAreUtf8 ? "csi?[2J" : "csi\x9B[2J"},
        {3, "\xE2\x80\x9Cq\xE2\x80\x9D", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {3, "a\nb.txt", "a?b.txt"},
        {3, "c\rd.txt", "c?d.txt"},
        {3, "\tlead", "?lead"},
        {3, "trail\x1B", "trail?"},
        {3, "\x1B[31mred\x1B[0m", "?[31mred?[0m"},
        {3, "del\x7F", "del?"},
        {3, "\x01\x1F\x20\x7E\x7F", "?? ~?"},
        {3, std::string(MAX_PATH - 1, '\n'), nullptr},
    };
    const SYSTEMTIME time = Time(2026, 12, 1, 9, 14, 3);
    for (const Case& c : cases) {
        const FileRecord record = Record(c.size, c.name);
        // The two bytes past kMaxLength take the line feed and the terminator.
        char line[ReportLine::kMaxLength + 2];
        const size_t length = ReportLine::Format(record, time, line);
        char size[24];
        // Twelve is only the least width: UINT64_MAX has 20 digits and pushes the later columns to
        // the right, and the line must still read back.
        std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(c.size));
        const std::string shownName =
            c.shownName != nullptr ? c.shownName : std::string(MAX_PATH - 1, '?');
        EXPECT_EQ(std::string(line, length),
                  std::string(size) + "  2026-12-01  09:14:03  " + kAbc + "  " + shownName + "\n")
            << shownName;
        // What is printed reads back as the record, with the name shown.
        FileRecord back;
        // Parse takes the line without its line feed, hence length - 1. The names with controls
        // come back with '?' in their place, so a printed name is not always the file's own.
        ASSERT_TRUE(ReportLine::Parse(line, length - 1, &back)) << shownName;
        EXPECT_EQ(JoinHalves(back.sizeHigh, back.size), c.size);
        EXPECT_STREQ(back.name, shownName.c_str());
        EXPECT_STREQ(back.digest, kAbc);
    }
}

TEST(ReportLineFormat, TheLongestLineFits) {
    const FileRecord record = Record(UINT64_MAX, std::string(MAX_PATH - 1, 'n'));
    char line[ReportLine::kMaxLength + 2];
    // Filled with a byte other than zero, so that the check of the terminator below shows that
    // Format wrote it.
    std::memset(line, 'x', sizeof line);
    // Each part that can vary has its greatest width: 20 digits of size, a year of five digits and
    // a name of MAX_PATH - 1 bytes. The length must reach the limit exactly, so kMaxLength can be
    // neither too small nor larger than needed.
    const size_t length = ReportLine::Format(record, Time(30827, 12, 31, 23, 59, 59), line);
    EXPECT_EQ(length, ReportLine::kMaxLength + 1);
    EXPECT_EQ(line[length - 1], '\n');
    EXPECT_EQ(line[length], '\0');
}

TEST(ReportLineUsage, EveryLineOfTheScreenIsPassedOverAndNoReportLineIs) {
    const std::string screen = ReportLine::kUsageScreen;
    size_t lines = 0;
    // Walks the screen line by line. The assertion requires a line feed after the last line too;
    // without it, end + 1 would wrap to 0 and the loop would start again. Empty lines are left
    // out, since IsUsageLine refuses an empty text, as checked below.
    for (size_t at = 0; at < screen.size();) {
        const size_t end = screen.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        if (end > at) {
            EXPECT_TRUE(ReportLine::IsUsageLine(screen.data() + at, end - at))
                << screen.substr(at, end - at);
            ++lines;
        }
        at = end + 1;
    }
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(screen.compare(0, 2, "\n\n"), 0);
    EXPECT_EQ(screen.compare(screen.size() - 2, 2, "\n\n"), 0);
    const std::string notUsage[] = {"Usage: DIGLIST.com", "-*-   DIGLIST", "NIST's", ""};
    for (const std::string& text : notUsage) {
        EXPECT_FALSE(ReportLine::IsUsageLine(text.data(), text.size())) << text;
    }
}

TEST(ReportLineShow, CutsToTheRoomAndMarksEachControl) {
    // Room for three bytes and the terminator. The result of Show counts the bytes written, and
    // taken counts the bytes of the name used up for them; the two differ once a control of
    // several bytes becomes one '?'.
    char out[4];
    size_t taken = 0;
    EXPECT_EQ(ReportLine::Show("a\nbcdef", out, sizeof out, &taken), 3u);
    EXPECT_STREQ(out, "a?b");
    EXPECT_EQ(taken, 3u);
    // With room for one byte only the terminator fits, so nothing of the name is written. The last
    // argument may be left out.
    EXPECT_EQ(ReportLine::Show("x", out, 1), 0u);
    EXPECT_STREQ(out, "");
    // Cut between characters, never inside one; a control shows as one '?'.
    EXPECT_EQ(ReportLine::Show("ab\xC3\xA9", out, sizeof out, &taken), kNamesAreUtf8 ? 2u : 3u);
    // After "ab" one byte of room is left. In UTF-8 the next character needs two, so it is left
    // out whole and both counts stop at 2; where a byte is a character, its first byte still fits.
    EXPECT_EQ(taken, kNamesAreUtf8 ? 2u : 3u);
    // In UTF-8 the control takes two bytes of the name and gives one '?', so "?xy" is three bytes
    // written and four taken. A caller that goes on after a cut must advance by taken, not by the
    // result.
    EXPECT_EQ(ReportLine::Show("\xC2\x9Bxyz", out, sizeof out, &taken), 3u);
    EXPECT_STREQ(out, kNamesAreUtf8 ? "?xy" : "\xC2\x9Bx");
    EXPECT_EQ(taken, kNamesAreUtf8 ? 4u : 3u);
    // DEL and a C1 control are controls; '?', a blank and a byte that is no
    // character stay as they are.
    char shown[16];
    EXPECT_EQ(ReportLine::Show("a\x7F", shown, sizeof shown), 2u);
    EXPECT_STREQ(shown, "a?");
    EXPECT_EQ(ReportLine::Show("a? \xFF", shown, sizeof shown), 4u);
    EXPECT_STREQ(shown, "a? \xFF");
    ReportLine::Show("a\xC2\x85", shown, sizeof shown);
    EXPECT_STREQ(shown, kNamesAreUtf8 ? "a?" : "a\xC2\x85");
}

// What Parse should make of one line: 1 for a SHA-1 entry, -1 for a line of another digest, whose
// kind is then given in words, and 0 for a line it does not accept.
struct ListCase {
    const char* what;
    std::string line;
    int parsed;
    const char* name;   // for a SHA-1 line
    const char* other;  // for another digest's line
};

TEST(DigestListParse, ReadsWhatSha1sumAndItsTagFormWrite) {
    const std::string lower = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const std::string sha256(64, 'b');
    // The rows fix how ambiguous text is read. A leading backslash turns on the escapes \n, \r and
    // \\, and any other escape refuses the line. A backslash in a name comes out as '/', whether
    // escaped or not. A tagged name runs to the last ")" before the digest, so "SHA1 (x) = y) = "
    // gives "x) = y". Without a tag the number of hex digits tells the digest: 64 are taken for
    // SHA-256, whereas a SHA3-256 tag with as many digits is reported as another digest.
    const ListCase cases[] = {
        {"text", lower + "  a.txt", 1, "a.txt", nullptr},
        {"binary", lower + " *a.txt", 1, "a.txt", nullptr},
        {"one space", lower + " a.txt", 1, "a.txt", nullptr},
        {"upper hex", std::string(kAbc) + "  a.txt", 1, "a.txt", nullptr},
        {"spaces in the name", lower + "   two  spaces ", 1, " two  spaces ", nullptr},
        {"a star in the name", lower + " **star", 1, "*star", nullptr},
        {"escaped line feed", "\\" + lower + "  new\\nline", 1, "new\nline", nullptr},
        {"escaped CR and backslash", "\\" + lower + "  a\\rb\\\\c", 1, "a\rb/c", nullptr},
        {"backslash unescaped", lower + "  dir\\file", 1, "dir/file", nullptr},
        {"unknown escape", "\\" + lower + "  a\\tb", 0, nullptr, nullptr},
        {"escape at the end", "\\" + lower + "  ab\\", 0, nullptr, nullptr},
        {"no name", lower + " ", 0, nullptr, nullptr},
        {"a blank for a name", lower + "  ", 1, " ", nullptr},
        {"a star for a name", lower + " *", 1, "*", nullptr},
        {"no separator", lower + "a.txt", 0, nullptr, nullptr},
        {"39 digits", lower.substr(1) + "  a.txt", 0, nullptr, nullptr},
        {"41 digits", lower + "0  a.txt", 0, nullptr, nullptr},
        {"zero byte", lower + std::string("  a\0b", 5), 0, nullptr, nullptr},
        {"SHA-256", sha256 + "  a.txt", -1, nullptr, "a SHA-256"},
        {"MD5", std::string(32, 'c') + " *a.txt", -1, nullptr, "an MD5"},
        {"SHA-512", std::string(128, 'd') + "  a.txt", -1, nullptr, "a SHA-512"},
        {"tag", "SHA1 (a.txt) = " + lower, 1, "a.txt", nullptr},
        {"tag, upper hex", "SHA1 (a.txt) = " + std::string(kAbc), 1, "a.txt", nullptr},
        {"tag, name with the separator", "SHA1 (x) = y) = " + lower, 1, "x) = y", nullptr},
        {"tag, escaped", "\\SHA1 (a\\nb) = " + lower, 1, "a\nb", nullptr},
        {"tag, short digest", "SHA1 (a.txt) = " + lower.substr(1), 0, nullptr, nullptr},
        {"tag, not hex", "SHA1 (a.txt) = " + lower.substr(1) + "g", 0, nullptr, nullptr},
        {"tag, no name", "SHA1 () = " + lower, 0, nullptr, nullptr},
        {"tag, SHA-256", "SHA256 (a.txt) = " + sha256, -1, nullptr, "a SHA-256"},
        {"tag, SHA3", "SHA3-256 (a.txt) = " + sha256, -1, nullptr, "another digest's"},
        {"tag, unknown", "CRC32 (a.txt) = 0000", 0, nullptr, nullptr},
        {"OpenSSL's", "SHA1(a.txt)= " + lower, 1, "a.txt", nullptr},
        {"OpenSSL's, upper hex", "SHA1(a.txt)= " + std::string(kAbc), 1, "a.txt", nullptr},
        {"tag, blanks around the =", "SHA1 (a.txt)\t=  " + lower, 1, "a.txt", nullptr},
        {"tag, no blanks", "SHA1(a.txt)=" + lower, 1, "a.txt", nullptr},
        {"tag, name to the last )", "SHA1 (x)y) = " + lower, 1, "x)y", nullptr},
        {"tag, a blank after the digest", "SHA1 (a) = " + lower + " ", 0, nullptr, nullptr},
        {"tag, two blanks before (", "SHA1  (a) = " + lower, 0, nullptr, nullptr},
        {"OpenSSL's SHA-256", "SHA2-256(a.txt)= " + sha256, -1, nullptr, "another digest's"},
        {"blanks before", " \t " + lower + "  a.txt", 1, "a.txt", nullptr},
        {"blanks before a tag", "  SHA1 (a.txt) = " + lower, 1, "a.txt", nullptr},
        {"a tab after the digest", lower + "\t a.txt", 1, "a.txt", nullptr},
        {"one space, a one-byte name", lower + " a", 1, "a", nullptr},
        {"a report line", "           3  2026-12-01  09:14:03  " + std::string(kAbc) + "  a.txt", 0,
         nullptr, nullptr},
        {"a report line of a twelve-digit size",
         "123456789012  2026-12-01  09:14:03  " + std::string(kAbc) + "  a.txt", 0, nullptr,
         nullptr},
        {"a usage line", "Usage: DIGLIST.com [wildcards]", 0, nullptr, nullptr},
    };
    for (const ListCase& c : cases) {
        ListedFile file;
        const char* other = nullptr;
        // Each row gets a DigestList of its own, because the object remembers the form of the
        // first line without a tag and one row would change how the next is read.
        EXPECT_EQ(DigestList().Parse(c.line.data(), c.line.size(), &file, &other), c.parsed)
            << c.what;
        if (c.parsed > 0) {
            EXPECT_STREQ(file.digest, kAbc) << c.what;
            if (c.name != nullptr) {
                EXPECT_EQ(file.name, c.name) << c.what;
            }
        }
        if (c.parsed < 0) {
            EXPECT_STREQ(other, c.other) << c.what;
        }
    }
}

// The longest name of one-byte characters a list line may give: a path the
// system takes (under PATH_MAX here, 32,767 characters on Windows).
#ifdef _WIN32
const size_t kLongestName = platform::kLongPathCharacters;
#else
// PATH_MAX counts the terminating zero, which the name's length does not.
const size_t kLongestName = PATH_MAX - 1;
#endif

// The limit applies to the name after its escapes are resolved, not to the text in the line: a
// name of line feeds takes two bytes for each of its own and must still be accepted at full
// length, while one more byte is refused in every form.
TEST(DigestListParse, TakesANameAsLongAsThePathsTheSystemTakes) {
    const std::string hex = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const std::string longest = "d/" + std::string(kLongestName - 2, 'n');
    // Every byte escaped: twice as long in the line as in the name.
    const std::string feeds(kLongestName, '\n');
    std::string escaped;
    for (size_t i = 0; i < kLongestName; ++i) {
        escaped += "\\n";
    }
    struct Case {
        const char* what;
        std::string line;
        // Also the number of leading bytes of the long name that the parsed name is compared with.
        size_t nameLength;  // 0: refused
    };
    const Case cases[] = {
        {"the longest", hex + "  " + longest, kLongestName},
        {"one byte more", hex + "  " + longest + "n", 0},
        {"a MAX_PATH name", hex + "  " + longest.substr(0, MAX_PATH), MAX_PATH},
        {"the longest, binary", hex + " *" + longest, kLongestName},
        {"the longest, tagged", "SHA1 (" + longest + ") = " + hex, kLongestName},
        {"one byte more, tagged", "SHA1 (" + longest + "n) = " + hex, 0},
        {"the longest, every byte escaped", "\\" + hex + "  " + escaped, kLongestName},
        {"one byte more, every byte escaped", "\\" + hex + "  " + escaped + "\\n", 0},
    };
    for (const Case& c : cases) {
        // Through the line reader too, as the checker reads a list.
        ListLines lines(reinterpret_cast<const unsigned char*>(c.line.data()), c.line.size());
        const char* text;
        size_t length;
        int32_t number;
        ASSERT_TRUE(lines.Next(&text, &length, &number)) << c.what;
        // The reader must hand over even the longest line uncut, or Parse would judge a shortened
        // name. With a PATH_MAX of 4096 the longest row has a backslash, 40 digits, two blanks and
        // 4,096 escaped bytes: 43 + 8,192 = 8,235 bytes. ListLines::kMaxLine has to leave room for
        // that.
        ASSERT_EQ(std::string(text, length), c.line) << c.what;
        ListedFile file;
        const char* other = nullptr;
        EXPECT_EQ(DigestList().Parse(text, length, &file, &other), c.nameLength > 0 ? 1 : 0)
            << c.what;
        if (c.nameLength > 0) {
            EXPECT_EQ(file.name.size(), c.nameLength) << c.what;
            // A leading backslash marks the escaped rows, whose names are all line feeds; the
            // other rows use the name that begins with "d/".
            const std::string& expected = c.line[0] == '\\' ? feeds : longest;
            EXPECT_EQ(file.name, expected.substr(0, c.nameLength)) << c.what;
        }
    }
}

// Unsafe returns null for a name it accepts. Only a whole part of exactly two dots is refused,
// wherever it stands in the path, so "..a", "a.." and "..." are ordinary names. A path that starts
// at the root is refused as well. Relative drops leading "./" parts together with doubled
// separators, so "././/a.txt" becomes "a.txt".
TEST(DigestListNames, RefusesWhatLeadsOutsideTheFolder) {
    struct Case {
        const char* name;
        bool safe;
        const char* relative;
    };
    const Case cases[] = {
        {"a.txt", true, "a.txt"},
        {"./a.txt", true, "a.txt"},
        {"././/a.txt", true, "a.txt"},
        {"sub/a.txt", true, "sub/a.txt"},
        {"..a", true, "..a"},
        {"a..", true, "a.."},
        {".../x", true, ".../x"},
        {"..", false, nullptr},
        {"../a", false, nullptr},
        {"sub/../a", false, nullptr},
        {"sub/..", false, nullptr},
        {"sub//../a", false, nullptr},
        {"/etc/passwd", false, nullptr},
        {"//server/share", false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DigestList::Unsafe(c.name) == nullptr, c.safe) << c.name;
        if (c.relative != nullptr) {
            EXPECT_STREQ(DigestList::Relative(c.name), c.relative) << c.name;
        }
    }
    // ':' marks a drive or a stream only where it ends a directory part.
    EXPECT_EQ(DigestList::Unsafe("C:x") == nullptr, !platform::IsDirSeparator(':'));
    // The expectation follows the platform: both names are refused where ':' ends a directory part
    // and accepted where it is an ordinary character.
    EXPECT_EQ(DigestList::Unsafe("a.txt:stream") == nullptr, !platform::IsDirSeparator(':'));
}

// With one blank as the form, everything after that blank is the name, so a second blank or a star
// belongs to it: "  b" gives " b" and " *c" gives "*c". When the first line has two blanks or a
// blank and a star, both of these are accepted from then on, and a line with one blank is refused.
// Tagged lines and refused lines leave the form open.
TEST(DigestListForm, TheFirstLineWithoutATagDecidesItForTheList) {
    const std::string hex(kAbc);
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<const char*> names;  // null: the line is refused
    };
    const Case cases[] = {
        {"one space first",
         {hex + " aa", hex + "  b", hex + " *c", hex + " d"},
         {"aa", " b", "*c", "d"}},
        {"two spaces first", {hex + "  a", hex + " b", hex + " *c"}, {"a", nullptr, "c"}},
        {"binary first", {hex + " *a", hex + " bb", hex + "  c"}, {"a", nullptr, "c"}},
        {"tags decide nothing",
         {"SHA1 (t) = " + hex, hex + " ab", "SHA1(u)= " + hex, hex + "  b"},
         {"t", "ab", "u", " b"}},
        {"a refused line decides nothing",
         {hex + " ", hex + " ab", hex + "  b"},
         {nullptr, "ab", " b"}},
        {"a one-byte name decides it", {hex + " a", hex + "  b", hex + " *c"}, {"a", " b", "*c"}},
        {"a one-byte name in the GNU form", {hex + "  a", hex + " b"}, {"a", nullptr}},
    };
    for (const Case& c : cases) {
        // One object reads all lines of a case in order, since the form is kept in it; lines and
        // names are matched by index and must be equally many.
        DigestList list;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            ListedFile file;
            const char* other = nullptr;
            const int parsed = list.Parse(c.lines[i].data(), c.lines[i].size(), &file, &other);
            if (c.names[i] == nullptr) {
                EXPECT_EQ(parsed, 0) << c.what << ", line " << i + 1;
            } else {
                EXPECT_EQ(parsed, 1) << c.what << ", line " << i + 1;
                EXPECT_EQ(file.name, c.names[i]) << c.what << ", line " << i + 1;
            }
        }
    }
}

// Collects what is left to read. The strings are built from pointer and length, so zero bytes
// inside a line are kept.
std::vector<std::pair<int32_t, std::string>> AllLines(ListLines* lines) {
    std::vector<std::pair<int32_t, std::string>> got;
    const char* text;
    size_t length;
    int32_t number;
    while (lines->Next(&text, &length, &number)) {
        got.emplace_back(number, std::string(text, length));
    }
    return got;
}

/// The lines of the text as ListLines reads them from a stream.
std::vector<std::pair<int32_t, std::string>> StreamLines(const std::string& text) {
    // A file of the test's own: Wine's tmpfile fails now and then when several tests run at once.
    test::TestDir dir;
    // Opened in binary mode, so that CR LF reaches the reader unchanged where text mode would turn
    // it into a line feed.
    std::FILE* file = std::fopen(dir.Write("list", text).c_str(), "rb");
    // EXPECT and a return by hand, because gtest's ASSERT macros can be used only in functions
    // that return void.
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return {};
    }
    ListLines lines(file);
    std::vector<std::pair<int32_t, std::string>> got = AllLines(&lines);
    EXPECT_FALSE(lines.Failed());
    std::fclose(file);
    return got;
}

TEST(ListLines, GivesTheLinesThatAreNotEmptyWithTheirNumbers) {
    const std::string signature =
        "-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEE\n=abcd\n-----END PGP SIGNATURE-----\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<int32_t, std::string>> lines;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"line ends", "a\r\n\nb\n\r\nc", {{1, "a"}, {3, "b"}, {5, "c"}}},
        {"UTF-8's mark",
         "\xEF\xBB\xBF"
         "a\n",
         {{1, "a"}}},
        {"a mark later is text",
         "a\n\xEF\xBB\xBF"
         "b",
         {{1, "a"},
          {2,
           "\xEF\xBB\xBF"
           "b"}}},
        {"clear-signed",
         "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\na\n- -dash\nb\n" + signature,
         {{4, "a"}, {5, "-dash"}, {6, "b"}}},
        {"clear-signed, CR LF, after empty lines",
         "\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\na\r\n" + signature,
         {{5, "a"}}},
        {"lines after the signature",
         "-----BEGIN PGP SIGNED MESSAGE-----\n\na\n" + signature + "z",
         {{3, "a"}, {9, "z"}}},
        {"armour only at the start",
         "a\n-----BEGIN PGP SIGNED MESSAGE-----\n- b\n",
         {{1, "a"}, {2, "-----BEGIN PGP SIGNED MESSAGE-----"}, {3, "- b"}}},
        {"a signature block outside a signed text",
         signature,
         {{1, "-----BEGIN PGP SIGNATURE-----"},
          {3, "iQEzBAEBCAAdFiEE"},
          {4, "=abcd"},
          {5, "-----END PGP SIGNATURE-----"}}},
        {"a zero byte is text", std::string("a\0b\n", 4), {{1, std::string("a\0b", 3)}}},
    };
    // Each text is read twice, from memory and from a file, as the two sources must give the same
    // lines and numbers.
    for (const Case& c : cases) {
        ListLines lines(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size());
        EXPECT_EQ(AllLines(&lines), c.lines) << c.what;
        EXPECT_FALSE(lines.Failed()) << c.what;
        EXPECT_EQ(StreamLines(c.text), c.lines) << c.what << ", from a stream";
    }
}

TEST(ListLines, AStreamGivesTheLinesMemoryGives) {
    // The stream's own reader: zero bytes, lines cut at the longest, the
    // last line without its end, a mark before a first line of any length.
    const std::string longest(ListLines::kMaxLine, 'l');
    // The lengths lie around the limit, where the two ways of reading could part: one and two
    // bytes below kMaxLine, exactly at it, one and two above, and several times as long. CR is
    // tried before a line feed, doubled, and at the very end. The first string is given its length
    // of 7, since it would otherwise end at its first zero byte.
    const std::string texts[] = {
        std::string("\0\0\n\0\n\n\0", 7),
        longest + "\n" + longest + "\r\n" + longest + "x\n" + longest + "xy\r\nz",
        std::string(5 * ListLines::kMaxLine, 'y') + "\nafter",
        "\xEF\xBB\xBF" + std::string(ListLines::kMaxLine + 7, 'm') + "\n" + longest + "\r",
        "a\r\r\nb\r",
        longest.substr(1) + "\n" + longest.substr(2),
    };
    for (const std::string& text : texts) {
        ListLines lines(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        // Compares the two readers with each other only; the exact lines are fixed by the tests
        // before and after this one.
        EXPECT_EQ(StreamLines(text), AllLines(&lines)) << text.size();
    }
}

TEST(ListLines, CutsALongLineJustPastTheLongestAndGivesALineAgain) {
    const std::string text = std::string(3 * ListLines::kMaxLine, 'x') + "\r\nnext\n";
    ListLines lines(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const char* line;
    size_t length;
    int32_t number;
    ASSERT_TRUE(lines.Next(&line, &length, &number));
    // One byte more than the longest line is kept, so that a caller can tell a line that was cut
    // from one that just fits. The rest is skipped up to its line feed, and the following line is
    // number 2.
    EXPECT_EQ(length, ListLines::kMaxLine + 1);
    ASSERT_TRUE(lines.Next(&line, &length, &number));
    EXPECT_EQ(std::string(line, length), "next");
    // Again makes the following Next give the same line with the same number. It does not count
    // twice, so the call after that finds the end.
    lines.Again();
    ASSERT_TRUE(lines.Next(&line, &length, &number));
    EXPECT_EQ(std::string(line, length) + std::to_string(number), "next2");
    EXPECT_FALSE(lines.Next(&line, &length, &number));
}

/// The units after UTF-16's mark, in either byte order, then `tail`.
std::string Utf16Text(const std::u16string& units, bool bigEndian, const std::string& tail = "") {
    // The mark is U+FEFF in the byte order of the text: FE FF with the high byte first, FF FE with
    // the low byte first. Tail is added as bytes, so one byte of it leaves the text with half a
    // unit.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : units) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out + tail;
}

struct Utf16Line {
    int32_t number;
    std::string text;
    bool broken;
    // EXPECT_EQ on the vectors of lines needs this comparison.
    bool operator==(const Utf16Line& other) const {
        return number == other.number && text == other.text && broken == other.broken;
    }
};

// Lets gtest print readable lines when a comparison fails. It has to stand in the namespace of
// Utf16Line to be found.
std::ostream& operator<<(std::ostream& out, const Utf16Line& line) {
    return out << line.number << " '" << line.text << "'" << (line.broken ? " broken" : "");
}

std::vector<Utf16Line> Utf16Lines(ListLines* lines) {
    std::vector<Utf16Line> got;
    const char* text;
    size_t length;
    int32_t number;
    while (lines->Next(&text, &length, &number)) {
        // Checked after each line, so a text that gives no line, such as the mark alone, does not
        // test these two.
        EXPECT_TRUE(lines->Utf16Marked() && lines->Unicode());
        // Broken tells about the line that Next has just given, so it is read before the next
        // call.
        got.push_back({number, std::string(text, length), lines->Broken()});
    }
    return got;
}

TEST(ListLines, GivesTheLinesOfUtf16TextAsUtf8) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string tail;  // bytes after the units
        std::vector<Utf16Line> lines;
    };
    const Case cases[] = {
        {"line ends", u"a\r\n\nb\nc", "", {{1, "a", false}, {3, "b", false}, {4, "c", false}}},
        {"beyond ASCII",
         u"caf\u00e9\n\u4e2d\U0001F600\r\n",
         "",
         {{1, "caf\xC3\xA9", false}, {2, "\xE4\xB8\xAD\xF0\x9F\x98\x80", false}}},
        // Only the unit 0x000A ends a line, not a unit holding the byte 0x0A.
        {"units holding a line feed's byte",
         u"\u4e0a\u0a4e\n",
         "",
         {{1, "\xE4\xB8\x8A\xE0\xA9\x8E", false}}},
        {"a lone surrogate",
         std::u16string(u"x") + static_cast<char16_t>(0xD83D) + u"\ny",
         "",
         {{1, "x\xEF\xBF\xBD", true}, {2, "y", false}}},
        {"an odd last byte", u"a\nb", "x", {{1, "a", false}, {2, "b", true}}},
        {"an odd byte alone", u"a\n", "x", {{1, "a", false}, {2, "", true}}},
        {"the mark alone", u"", "", {}},
        {"clear-signed",
         u"-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\n- a\r\n",
         "",
         {{4, "a", false}}},
    };
    for (const Case& c : cases) {
        // Each text is read in both byte orders and from both sources, always with the same
        // expected lines.
        for (bool bigEndian : {false, true}) {
            const std::string text = Utf16Text(c.units, bigEndian, c.tail);
            ListLines memory(reinterpret_cast<const unsigned char*>(text.data()), text.size());
            EXPECT_EQ(Utf16Lines(&memory), c.lines) << c.what << (bigEndian ? ", BE" : ", LE");
            test::TestDir dir;
            std::FILE* file = std::fopen(dir.Write("list", text).c_str(), "rb");
            ASSERT_NE(file, nullptr);
            ListLines stream(file);
            EXPECT_EQ(Utf16Lines(&stream), c.lines) << c.what << (bigEndian ? ", BE" : ", LE");
            EXPECT_FALSE(stream.Failed());
            std::fclose(file);
        }
    }
}

TEST(ListLines, CutsALongUtf16LineJustPastTheLongest) {
    // Its start kept, which is what a reader looks at in a line it refuses.
    const std::u16string units =
        u"#" + std::u16string(ListLines::kMaxLine, u'\u00e9') + u"\nnext\n";
    // Each of the kMaxLine letters is one unit here but two bytes in UTF-8, so the line is too
    // long only by its converted length, 2 * kMaxLine + 1 bytes.
    const std::string text = Utf16Text(units, false);
    ListLines lines(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    const char* line;
    size_t length;
    int32_t number;
    ASSERT_TRUE(lines.Next(&line, &length, &number));
    // The limit counts the UTF-8 bytes given out, as for other texts. Only the start of the cut
    // line is compared, because the cut may fall inside a character.
    EXPECT_EQ(length, ListLines::kMaxLine + 1);
    EXPECT_EQ(std::string(line, 3), "#\xC3\xA9");
    ASSERT_TRUE(lines.Next(&line, &length, &number));
    EXPECT_EQ(std::string(line, length) + std::to_string(number), "next2");
}

}  // namespace
