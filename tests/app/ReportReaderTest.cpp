// The report reader on tables of lines and whole texts: what is read, what
// is passed over and what is refused, in each encoding a report reaches it.
#include "ReportReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FileRecord.h"
#include "FileRecordList.h"
#include "JoinHalves.h"
#include "ReportLine.h"
#include "TestDir.h"

namespace {

// The forty upper-case digits that Line puts in its lines and that the parse cases expect back, so
// a digest given in lower case must come out in upper case to match.
const char kAbc[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";

// Puts two blanks between the fields and pads nothing itself. The caller passes the size already
// filled to its twelve columns, eleven blanks and a digit for "1", which lets a case give a column
// too few or too many.
std::string Line(const std::string& size, const std::string& date, const std::string& name) {
    return size + "  " + date + "  " + kAbc + "  " + name;
}

// Joins the high and low 32 bits into one count of 100-nanosecond steps since 1601, so that a time
// can be compared as a single number.
uint64_t Ticks(const FILETIME& time) { return JoinHalves(time.dwHighDateTime, time.dwLowDateTime); }

// One line and what Parse must make of it. The size and name count only where `read` is true, and
// a null name is not compared.
struct LineCase {
    const char* what;
    std::string text;
    bool read;
    uint64_t size;
    const char* name;
};

TEST(ReportReaderParseLine, TakesExactlyWhatTheReportPrints) {
    const std::string date = "2026-12-01  09:14:03";
    // The rows come in pairs around a limit: 18446744073709551615 is the largest 64-bit size and
    // one more is refused; a name of MAX_PATH - 1 characters leaves room for its ending zero and
    // one of MAX_PATH does not; 29 February stands in 2024 but 30 February does not. Rows that
    // break the blanks or the digest are built by hand, since Line cannot give them.
    const LineCase cases[] = {
        {"one byte", Line("           1", date, "a.txt"), true, 1, "a.txt"},
        {"twelve digits", Line("123456789012", date, "a"), true, 123456789012ull, "a"},
        {"wider than the column", Line("18446744073709551615", date, "a"), true, UINT64_MAX, "a"},
        {"name with spaces and bytes", Line("           3", date, "  sp \xC4\r x"), true, 3,
         "  sp \xC4\r x"},
        {"lower-case digest",
         "           3  " + date + "  a9993e364706816aba3e25717850c26c9cd0d89d  a", true, 3, "a"},
        {"longest name", Line("           3", date, std::string(MAX_PATH - 1, 'n')), true, 3,
         nullptr},
        {"name too long", Line("           3", date, std::string(MAX_PATH, 'n')), false, 0,
         nullptr},
        {"no name", Line("           3", date, ""), false, 0, nullptr},
        {"size past 64 bits", Line("18446744073709551616", date, "a"), false, 0, nullptr},
        {"misaligned size", Line("          1", date, "a"), false, 0, nullptr},
        {"size padded too far", Line("            1", date, "a"), false, 0, nullptr},
        {"leading zero", Line("          01", date, "a"), false, 0, nullptr},
        {"no size", Line("            ", date, "a"), false, 0, nullptr},
        {"month 13", Line("           1", "2026-13-01  09:14:03", "a"), false, 0, nullptr},
        {"30 February", Line("           1", "2024-02-30  09:14:03", "a"), false, 0, nullptr},
        {"29 February of a leap year", Line("           1", "2024-02-29  23:59:59", "a"), true, 1,
         "a"},
        {"hour 24", Line("           1", "2026-12-01  24:00:00", "a"), false, 0, nullptr},
        {"before 1601", Line("           1", "1600-12-31  23:59:59", "a"), false, 0, nullptr},
        {"five-digit year", Line("           1", "30000-01-01  00:00:00", "a"), true, 1, "a"},
        {"five digits with a zero", Line("           1", "02026-12-01  09:14:03", "a"), false, 0,
         nullptr},
        {"one space too few", "           1 " + date + "  " + kAbc + "  a", false, 0, nullptr},
        {"digest too short", "           1  " + date + "  " + std::string(kAbc, 39) + "  a", false,
         0, nullptr},
        {"digest not hex", "           1  " + date + "  " + std::string(39, 'A') + "G  a", false, 0,
         nullptr},
        {"zero byte in the name", Line("           1", date, std::string("a\0b", 3)), false, 0,
         nullptr},
        {"sha1sum's line", std::string(kAbc) + "  a.txt", false, 0, nullptr},
        {"empty", "", false, 0, nullptr},
    };
    for (const LineCase& c : cases) {
        FileRecord record;
        // The length goes along with the text, so the name "a\0b" arrives with its zero byte and
        // is refused instead of being cut to "a".
        bool read = ReportLine::Parse(c.text.data(), c.text.size(), &record);
        EXPECT_EQ(read, c.read) << c.what;
        // The record is looked into only when the line was read and should have been. A
        // disagreement has been reported just above, and the fields would add only noise.
        if (!read || !c.read) {
            continue;
        }
        // Both halves matter: 123456789012 is 28 in the high half and 3197704724 in the low one,
        // so a size cut to 32 bits would show here.
        EXPECT_EQ(JoinHalves(record.sizeHigh, record.size), c.size) << c.what;
        EXPECT_STREQ(record.digest, kAbc) << c.what;
        // The row with the longest name is read but has no name to compare. The whole-text table
        // checks a name of that length in full.
        if (c.name != nullptr) {
            EXPECT_STREQ(record.name, c.name) << c.what;
        }
    }
}

TEST(ReportReaderParseLine, KeepsThePrintedTimeAsAFileTime) {
    std::string text = Line("           1", "1970-01-02  03:04:05", "a");
    FileRecord record;
    ASSERT_TRUE(ReportLine::Parse(text.data(), text.size(), &record));
    // From 1601 to 1970 are 11644473600 seconds; one day and 03:04:05 add 97445, which makes
    // 11644571045 seconds, times 10000000. The printed time is taken as it stands, with no shift
    // for a time zone.
    EXPECT_EQ(Ticks(record.lastWrite), 116445710450000000ull);  // 1970-01-02 03:04:05 UTC
}

TEST(ReportReaderParseLine, ReadsNoByteBeyondTheLength) {
    // The line's own length ends it, even where a longer text would read on.
    std::string text = Line("           1", "2026-12-01  09:14:03", "abc");
    // Drops "bc" and leaves the buffer ending right at "a", with no zero byte after it as a
    // std::string would have. Parse must stop by the length and end the name in the record itself.
    std::vector<char> exact(text.begin(), text.end() - 2);
    FileRecord record;
    ASSERT_TRUE(ReportLine::Parse(exact.data(), exact.size(), &record));
    EXPECT_STREQ(record.name, "a");
}

/// A whole text read into a fresh list, with its messages.
struct ReadResult {
    // In the order of the record list, which need not be that of the lines.
    std::vector<std::string> names;
    int32_t refused;
    std::string messages;
};

// Each call has its own list and message file, so no case sees the names of another.
ReadResult ReadText(const std::string& bytes, UINT codePage = CP_UTF8) {
    FileRecordList records(16, 16, true, true);
    test::ScratchFile messages;
    ReportReader reader(&records, "r.txt", messages.File(), codePage);
    // Read is expected to succeed even when lines are refused: those show in Refused() and in the
    // messages, not in its result.
    EXPECT_TRUE(reader.Read(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    ReadResult result;
    for (int32_t i = 0; i < records.GetCount(); ++i) {
        result.names.push_back(static_cast<FileRecord*>(records.GetAt(i))->name);
    }
    result.refused = reader.Refused();
    result.messages = messages.Text();
    return result;
}

// Little-endian text after its mark: "a" becomes FF FE 61 00. A zero high byte is right only for
// ASCII, so other units are put in by Utf16Line.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The same with the high byte first: "a" becomes FE FF 00 61.
std::string Utf16Be(const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

// The names are expected in the list's order, and `refused` counts lines that are neither read nor
// passed over.
struct TextCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    int32_t refused;
};

TEST(ReportReaderRead, EveryEncodingAndLineEndGivesTheSameRecords) {
    const std::string date = "2026-12-01  09:14:03";
    const std::string a = Line("           1", date, "a.txt");
    const std::string b = Line("           2", date, "B.txt");
    // None of these lines is a report line, yet the cases expect no refusal, while a line of
    // "junk" counts as one. The reader must therefore know this screen in each encoding.
    const std::string usage =
        "\r\n\r\n-*-   DIGLIST 1.0   *   (c) someone   -*-\r\n"
        "\r\nNIST's Secure Hash Algorithm SHA1 160 bit Hash Calculator\r\n"
        "\r\nUsage: DIGLIST.com [wildcards]\r\n"
        "\r\ncomplains_n_suggestions direct to x@example.org\r\n\r\n";
    // Letter case is folded in the order: by plain bytes 'B' (0x42) would come before 'a' (0x61).
    const std::vector<std::string> both = {"a.txt", "B.txt"};
    const std::string longName(MAX_PATH - 1, 'n');
    // The widest value in each field: with MAX_PATH at 260 this is 20 + 11 + 8 + 40 + 259
    // characters and four gaps of two, 346 in all. In UTF-16 it takes twice as many bytes, and a
    // line end or a mark must still fit beside it.
    const std::string longest = Line("18446744073709551615", "30000-01-01  00:00:00", longName);
    // An empty line is passed over, but a line of one blank is refused, which makes two refusals
    // with "junk". A lone last byte after UTF-16 text counts as a refused line of its own. An
    // overlong line is one refusal, however long, and the line after it is still read. Names equal
    // but for case are refused the second time, except those with '?', which are all kept.
    const TextCase cases[] = {
        {"the longest line, CR LF", longest + "\r\n", {longName}, 0},
        {"the longest line, UTF-16LE CR LF", Utf16(longest + "\r\n"), {longName}, 0},
        {"the longest line, UTF-8 mark CR LF", "\xEF\xBB\xBF" + longest + "\r\n", {longName}, 0},
        {"CR LF", a + "\r\n" + b + "\r\n", both, 0},
        {"LF", a + "\n" + b + "\n", both, 0},
        {"no last line end", a + "\r\n" + b, both, 0},
        {"out of order", b + "\r\n" + a + "\r\n", both, 0},
        {"UTF-8 mark", "\xEF\xBB\xBF" + a + "\r\n" + b + "\r\n", both, 0},
        {"UTF-16LE mark", Utf16(a + "\r\n" + b + "\r\n"), both, 0},
        {"UTF-16LE, LF", Utf16(a + "\n" + b), both, 0},
        {"UTF-16LE, a lone last byte", Utf16(a + "\r\n" + b + "\r\n") + "x", both, 1},
        {"UTF-16LE mark alone", "\xFF\xFE", {}, 0},
        {"UTF-16BE mark", Utf16Be(a + "\r\n" + b + "\r\n"), both, 0},
        {"UTF-16BE, a lone last byte", Utf16Be(a + "\n" + b + "\n") + "x", both, 1},
        {"the longest line, UTF-16BE", Utf16Be(longest), {longName}, 0},
        {"empty file", "", {}, 0},
        {"usage screen", usage, {}, 0},
        {"usage screen in UTF-16LE", Utf16(usage), {}, 0},
        {"usage screen in UTF-16BE", Utf16Be(usage), {}, 0},
        {"empty lines", "\r\n\n" + a + "\r\n\r\n", {"a.txt"}, 0},
        {"malformed lines among good ones", "junk\r\n" + a + "\r\n \r\n" + b + "\r\n", both, 2},
        {"case twin", a + "\r\n" + Line("           9", date, "A.TXT") + "\r\n", {"a.txt"}, 1},
        // Names the Windows program could show only with '?' may print alike.
        {"names shown alike with '?'",
         Line("           3", date, "?.txt") + "\r\n" + Line("           4", date, "?.txt") +
             "\r\n" + a + "\r\n" + Line("           5", date, "?.TXT") + "\r\n",
         {"?.txt", "?.txt", "?.TXT", "a.txt"},
         0},
        {"an overlong line", std::string(100000, 'x') + "\n" + a + "\n", {"a.txt"}, 1},
        {"a zero byte", std::string("\0\n", 2) + a + "\n", {"a.txt"}, 1},
        {"the UTF-16 mark inside", a + "\n\xFF\xFE" + b + "\n", {"a.txt"}, 1},
    };
    for (const TextCase& c : cases) {
        ReadResult result = ReadText(c.bytes);
        EXPECT_EQ(result.names, c.names) << c.what;
        EXPECT_EQ(result.refused, c.refused) << c.what;
    }
}

TEST(ReportReaderRead, NamesEachRefusedLineByItsNumber) {
    const std::string a = Line("           1", "2026-12-01  09:14:03", "a.txt");
    ReadResult result = ReadText(a + "\r\nbad\r\n" + a + "\r\n");
    EXPECT_EQ(result.messages,
              "diglist-check: r.txt: line 2: not a line of a diglist report\n"
              "diglist-check: r.txt: line 3: the name is on an earlier line already (names equal "
              "but for case are one)\n");
}

/// The UTF-16LE text of one report line whose name ends in the given units.
std::string Utf16Line(const std::string& name, const std::string& lastUnits) {
    // The mark is cut off again, because it may stand only once, at the head of the whole text.
    std::string line = Utf16(Line("           1", "2026-12-01  09:14:03", name) + "\n").substr(2);
    // The last two bytes are the line feed's unit, 0A 00; the given units go before it and so end
    // the name.
    return line.insert(line.size() - 2, lastUnits);
}

TEST(ReportReaderRead, MarkedTextComesBackInTheCodePage) {
    // U+00E9, U+1F600 as a surrogate pair, and a lone surrogate.
    const std::string utf16 = "\xFF\xFE" + Utf16Line("x", std::string("\xE9\x00", 2)) +
                              Utf16Line("y", std::string("\x3D\xD8\x00\xDE", 4)) +
                              Utf16Line("z", std::string("\x3D\xD8", 2));
    ReadResult result = ReadText(utf16, CP_UTF8);
    // The pair D83D DE00, stored as 3D D8 00 DE, stands for one character and becomes the four
    // bytes F0 9F 98 80. The lone D83D of the third line has no partner, so that line is refused.
    EXPECT_EQ(result.names, (std::vector<std::string>{"x\xC3\xA9", "y\xF0\x9F\x98\x80"}));
    EXPECT_EQ(result.refused, 1);
    EXPECT_NE(result.messages.find("line 3: not UTF-16 text"), std::string::npos)
        << result.messages;

    // UTF-8 after its mark: kept as it is where the code page is UTF-8,
    // checked and converted where it is not.
    const std::string date = "2026-12-01  09:14:03";
    // The second name is the single byte E9, which is not valid UTF-8. It tells whether the text
    // was checked or only passed through.
    const std::string utf8 = "\xEF\xBB\xBF" + Line("           1", date, "\xC3\xA9") + "\n" +
                             Line("           1", date, "\xE9") + "\n";
    ReadResult kept = ReadText(utf8, CP_UTF8);
    EXPECT_EQ(kept.names, (std::vector<std::string>{"\xC3\xA9", "\xE9"}));
    const WCHAR e[] = {0xE9};
    // Zeroed because converting one unit by its count writes no ending zero, and the buffer is
    // used as a string below. The system is asked for the expected bytes, since they depend on its
    // code page.
    char inCodePage[8] = {};
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, e, 1, inCodePage, sizeof inCodePage, nullptr, nullptr),
              0);
    ReadResult converted = ReadText(utf8, CP_ACP);
    EXPECT_EQ(converted.names, std::vector<std::string>{inCodePage});
    EXPECT_EQ(converted.refused, 1);
    EXPECT_NE(converted.messages.find("line 2: not UTF-8"), std::string::npos);
}

}  // namespace

namespace {

TEST(ReportReaderRead, AUnitEndingInTheLineFeedsByteEndsNoLine) {
    // U+4E0A's low byte is 0x0A; U+0A4E's high byte is. Neither is a line
    // feed, which only the unit 0x000A is.
    const std::string utf16 = "\xFF\xFE" + Utf16Line("x", std::string("\x0A\x4E", 2)) +
                              Utf16Line("y", std::string("\x4E\x0A", 2));
    // A search for the byte 0A would cut both names in the middle. One for the pair 00 0A or 0A 00
    // at any offset could also go wrong, so the units must be taken two bytes at a time from the
    // mark on.
    ReadResult result = ReadText(utf16, CP_UTF8);
    EXPECT_EQ(result.names, (std::vector<std::string>{"x\xE4\xB8\x8A", "y\xE0\xA9\x8E"}));
    EXPECT_EQ(result.refused, 0) << result.messages;
}

TEST(ReportReaderRead, NamesShownAlikeKeepTheOrderOfTheirLines) {
    // Paired in order with the listing's, which lists them in the same
    // order: held the other way round, each would meet the other's digest.
    const std::string date = "2026-12-01  09:14:03";
    // The lines are alike but for these digests, which therefore show which line each record came
    // from.
    const char* const digests[] = {"1111111111111111111111111111111111111111",
                                   "2222222222222222222222222222222222222222",
                                   "3333333333333333333333333333333333333333"};
    std::string text;
    for (const char* digest : digests) {
        text += std::string("           3  ") + date + "  " + digest + "  a?b.txt\r\n";
    }
    FileRecordList records(16, 16, true, true);
    // No message file is given, as each of these lines is expected to be read.
    ReportReader reader(&records, "r.txt", nullptr, CP_UTF8);
    ASSERT_TRUE(reader.Read(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    ASSERT_EQ(records.GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(static_cast<const FileRecord*>(records.GetAt(i))->digest, digests[i]) << i;
    }
}

TEST(ReportReaderRead, AByteOrderMarkAloneIsAnEmptyReport) {
    // As kept where the code page is UTF-8, and as converted where it is not.
    for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        // With a mark left in the text, the first line would not be empty and would be refused.
        // The last two texts have empty lines after the mark, which must give neither a record nor
        // a refusal.
        for (const std::string& bytes : {std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE"),
                                         std::string("\xEF\xBB\xBF\r\n\n"), Utf16("\r\n\n")}) {
            ReadResult result = ReadText(bytes, codePage);
            EXPECT_TRUE(result.names.empty());
            EXPECT_EQ(result.refused, 0) << codePage << result.messages;
        }
    }
}

TEST(ReportReaderRead, MessagesShowTheSourcesControlBytesAsQuestionMarks) {
    FileRecordList records(16, 16, true, true);
    test::ScratchFile messages;
    // 1B is the escape byte, and with "[2J" after it a terminal would clear its screen. Only the
    // control byte is replaced; the printable "[2J" stays in the message.
    ReportReader reader(&records, "r\x1B[2J.txt", messages.File(), CP_UTF8);
    const std::string text = "junk\n";
    ASSERT_TRUE(reader.Read(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    EXPECT_EQ(messages.Text(),
              "diglist-check: r?[2J.txt: line 1: not a line of a diglist report\n");
}

}  // namespace
