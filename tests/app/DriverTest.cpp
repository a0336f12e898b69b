// The driver in-process: exit codes reached through injected failures, and
// the per-file step on files that changed between listing and opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "Driver.h"

#include "BlockOutput.h"
#include "DigestPipeline.h"
#include "FailAllocations.h"
#include "FileFinder.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "FoundEntry.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "ReportLastError.h"
#include "RunMain.h"
#include "Sha1.h"
#include "TestDir.h"

namespace {

// One row of the allocation test: `size` picks the allocation to refuse, `exitCode` is what the
// run must then return, and `object` only labels a failed check. Injection goes by size alone, so
// the order of the rows matters wherever two sizes are equal.
struct AllocationCase {
    const char* object;
    size_t size;
    int exitCode;
};

// Each row is a run of its own in which one working object cannot be had. Besides the exit code,
// the run must print nothing and leave the three globals null, so the driver has to give up what
// it had already made on every one of these early ways out.
TEST(DriverExitCodes, EachWorkingObjectsAllocationFailureHasItsCode) {
    test::TestDir dir;
    dir.Write("a.txt", "abc");
    test::ScopedChdir in(dir.Path());
    const AllocationCase cases[] = {
        {"record list", sizeof(FileRecordList), kExitNoRecordList},
        {"enumerator", sizeof(FileFinder), kExitNoFinder},
        {"file view", sizeof(MappedFile), kExitNoFileView},
        {"SHA-1 engine", sizeof(Sha1), kExitNoDigestEngine},
    };
    for (const AllocationCase& c : cases) {
        // Objects made before this one with the same size must still succeed.
        int skip = 0;
        // This relies on the rows standing in the order the driver makes the objects. If only the
        // second and third sizes were equal, the third row would get a skip of 1: the enumerator
        // is allocated and the file view is the one refused.
        for (const AllocationCase* earlier = cases; earlier != &c; ++earlier) {
            skip += earlier->size == c.size ? 1 : 0;
        }
        test::CapturedOutput out(stdout);
        int code;
        {
            // The inner scope ends the injection before the checks run, since their own strings
            // could happen to ask for the same size.
            FailAllocationsOf fail(c.size, skip);
            code = test::RunMain(DiglistMain, {"diglist", "*.txt"});
        }
        EXPECT_EQ(code, c.exitCode) << c.object;
        EXPECT_EQ(out.Text(), "") << c.object;
        EXPECT_EQ(g_records, nullptr);
        EXPECT_EQ(g_mappedFile, nullptr);
        EXPECT_EQ(g_sha1, nullptr);
    }
}

// Unlike the working objects above, a record that cannot be allocated costs its file and not the
// run. a.txt matches the pattern, so empty output together with kExitOk shows that it was left
// out.
TEST(DriverExitCodes, RecordAllocationFailureLeavesTheFileOut) {
    test::TestDir dir;
    dir.Write("a.txt", "abc");
    test::ScopedChdir in(dir.Path());
    test::CapturedOutput out(stdout);
    int code;
    {
        FailAllocationsOf fail(sizeof(FileRecord));
        code = test::RunMain(DiglistMain, {"diglist", "*.txt"});
    }
    EXPECT_EQ(code, kExitOk);
    EXPECT_EQ(out.Text(), "");
}

TEST(DriverExitCodes, ListingAndUsageSucceed) {
    test::TestDir dir;
    dir.Write("a.txt", "abc");
    test::ScopedChdir in(dir.Path());
    {
        test::CapturedOutput out(stdout);
        EXPECT_EQ(test::RunMain(DiglistMain, {"diglist", "*.txt"}), kExitOk);
        std::string text = out.Text();
        // Only the end of the line is compared: the date and time before the digest come from when
        // the file was written and differ from run to run.
        EXPECT_NE(text.find("  A9993E364706816ABA3E25717850C26C9CD0D89D  a.txt\n"),
                  std::string::npos)
            << text;
    }
    {
        test::CapturedOutput out(stdout);
        EXPECT_EQ(test::RunMain(DiglistMain, {"diglist", "-H"}), kExitOk);
        EXPECT_NE(out.Text().find("Usage: DIGLIST.com [wildcards]"), std::string::npos);
    }
}

// From inside a folder deeper than MAX_PATH: the pattern is short, the paths
// its files are opened by are not.
TEST(DriverLongPaths, FolderDeeperThanMaxPathListsFromInside) {
    test::TestDir dir;
    std::string deep;
    // A component is 31 characters with its slash, so the loop goes on at 9 * 31 = 279 and stops
    // at 310, past MAX_PATH (260) before a file name is added.
    while (deep.size() <= 300) {
        deep += "component-of-thirty-characters/";
    }
    ASSERT_NE(dir.Write(deep + "a.txt", "abc"), "");
    ASSERT_NE(dir.Write(deep + "b.txt", "The quick brown fox jumps over the lazy dog"), "");
    test::ScopedChdir in(dir / deep);
    test::CapturedOutput out(stdout);
    EXPECT_EQ(test::RunMain(DiglistMain, {"diglist", "*"}), kExitOk);
    const std::string text = out.Text();
    const size_t a = text.find("  A9993E364706816ABA3E25717850C26C9CD0D89D  a.txt\n");
    const size_t b = text.find("  2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12  b.txt\n");
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_NE(b, std::string::npos) << text;
    // Two line feeds mean the two files and no further line. The order of the two is not checked
    // here.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

/// Points standard output at a file opened for reading only, so that every
/// write to it fails, until scope exit.
class UnwritableOutput {
public:
    // `path` must name an existing file, as "rb" does not create one. The flush has to come before
    // the descriptor is swapped: text still buffered belongs to the old target and could not be
    // written afterwards. saved_ keeps that target open for the destructor.
    explicit UnwritableOutput(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        std::fflush(stdout);
        saved_ = test::DupFd(test::FdOf(stdout));
        test::Dup2Fd(test::FdOf(file_), test::FdOf(stdout));
    }
    // The order matters: the flush runs while the descriptor still leads to the read-only file,
    // because after the restore it could send leftovers to the real output. The stream's error
    // flag stays set until cleared and would make later users of stdout see a failure.
    ~UnwritableOutput() {
        std::fflush(stdout);  // whatever the failed writes left goes nowhere
        std::clearerr(stdout);
        test::Dup2Fd(saved_, test::FdOf(stdout));
        test::CloseFd(saved_);
        std::fclose(file_);
    }
    // A copy would restore and close the same descriptors a second time.
    UnwritableOutput(const UnwritableOutput&) = delete;
    UnwritableOutput& operator=(const UnwritableOutput&) = delete;

private:
    FILE* file_;
    int saved_;
};

// The two arguments send the report and the usage text into the same failure. The target's name
// does not match "*.txt", so a.txt is the one file listed.
TEST(DriverExitCodes, OutputThatCannotBeWrittenEndsTheRunWithOneMessage) {
    test::TestDir dir;
    dir.Write("a.txt", "abc");
    std::string target = dir.Write("read-only", "");
    test::ScopedChdir in(dir.Path());
    for (const char* argument : {"*.txt", "-h"}) {
        test::CapturedOutput err(stderr);
        int code;
        {
            // This lives in the inner scope so that stdout is restored before the checks, whose
            // failures gtest prints there.
            UnwritableOutput out(target);
            // An old code must not pass for the write's.
            SetLastError(ERROR_FILE_NOT_FOUND);
            code = test::RunMain(DiglistMain, {"diglist", argument});
        }
        EXPECT_EQ(code, kExitOutputFailed) << argument;
        std::string text = err.Text();
        // One message counts as two line feeds, so exactly two rules out silence as well as a
        // second message.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << argument << text;
        LPSTR stale = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and stores its address
        // in `stale`, hence the cast of a pointer to the pointer and the LocalFree below.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                       ERROR_FILE_NOT_FOUND, 0x400, reinterpret_cast<LPSTR>(&stale), 0, nullptr);
        ASSERT_NE(stale, nullptr);
        // Cut at the first line break, so that the search below goes by the wording alone and a
        // differently written line ending cannot hide a match.
        std::string staleText(stale, std::strcspn(stale, "\r\n"));
        LocalFree(stale);
        EXPECT_EQ(text.find(staleText), std::string::npos) << argument << text;
    }
    EXPECT_EQ(dir.Read("read-only"), "");
}

// A record list made by hand, so the report meets times the conversions refuse.
class ReportTest : public ::testing::Test {
protected:
    // The report takes its records from g_records, so the list is put there. "EST5" is five hours
    // west with no daylight saving, which turns 12:34:56 UTC into the 07:34:56 the tests expect.
    void SetUp() override {
        g_records = new FileRecordList(16, 16, true, true);
        zone_.Set("EST5");
    }
    // The pointer is nulled as well as freed, since other tests in this program check that
    // g_records is null after a run.
    void TearDown() override {
        delete g_records;
        g_records = nullptr;
    }
    // `name` must fit the record's array and be new to the list, which refuses a duplicate. The
    // 64-bit time is split into its halves: 0x0123456789ABCDEF gives 0x89ABCDEF low and 0x01234567
    // high. A failed ASSERT leaves only this helper, not the calling test.
    void AddRecord(const char* name, uint64_t fileTime) {
        FileRecord* record = new FileRecord();
        record->size = 3;
        record->lastWrite.dwLowDateTime = static_cast<DWORD>(fileTime);
        record->lastWrite.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
        std::strcpy(record->digest, "A9993E364706816ABA3E25717850C26C9CD0D89D");
        std::strcpy(record->name, name);
        ASSERT_GE(g_records->Add(record), 0);
    }
    test::ScopedTimeZone zone_;
};

// 2000-02-29 12:34:56.789 UTC as a FILETIME.
const uint64_t kLeapDayNoon = 125963012967890000ull;

// Stands in for the local conversion: refuses one marked time, converts the rest.
const uint64_t kRefusedTime = 0x0123456789ABCDEFull;
// Has the signature of FileTimeToLocalFileTime, so it can take its place in TimeConversions, and
// like it leaves the reason for a failure in the last error.
BOOL WINAPI LocalRefusingOne(const FILETIME* in, LPFILETIME out) {
    if (JoinHalves(in->dwHighDateTime, in->dwLowDateTime) == kRefusedTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return FileTimeToLocalFileTime(in, out);
}

// The bad time sits between two good ones: the report must print the line for "a", stop at "b"
// with the code of the conversion that failed, and never reach "c".
TEST_F(ReportTest, TimeConversionFailuresEndTheReportWithTheirCodes) {
    // The zone must be five hours west; a Windows process takes its zone at
    // start (from TZ under Wine), which the test build sets.
    const uint64_t fiveHours = 5ull * 3600 * 10000000;
    // The probe is 2^62, far enough from both ends of the range that a shift of hours cannot wrap.
    FILETIME probe = {0, 1u << 30};
    FILETIME shifted;
    ASSERT_TRUE(FileTimeToLocalFileTime(&probe, &shifted));
    if (JoinHalves(probe.dwHighDateTime, probe.dwLowDateTime) - fiveHours !=
        JoinHalves(shifted.dwHighDateTime, shifted.dwLowDateTime)) {
        GTEST_SKIP() << "the system's time zone is not five hours west of UTC";
    }
    // Five hours are 180,000,000,000 units of 100 ns. Taken off the second case's time they leave
    // exactly 2^63, the lowest value refused for being too large; taken off 0 they wrap to just
    // under 2^64, which is refused too.
    struct Case {
        uint64_t badTime;
        int exitCode;
    };
    // The local conversion shifts any value; the calendar refuses what then
    // lies at 2^63 or above, or before 1601.
    const Case cases[] = {{kRefusedTime, kExitLocalTimeFailed},
                          {0x8000000000000000ull + fiveHours, kExitSystemTimeFailed},
                          {0xFFFFFFFFFFFFFFFFull, kExitSystemTimeFailed},
                          {0, kExitSystemTimeFailed}};
    const TimeConversions conversions = {LocalRefusingOne, FileTimeToSystemTime};
    for (const Case& c : cases) {
        // Without this the records of the last case would still be listed, and the same names
        // would be refused as duplicates.
        g_records->Clear();
        AddRecord("a", kLeapDayNoon);
        AddRecord("b", c.badTime);
        AddRecord("c", kLeapDayNoon);
        test::CapturedOutput out(stdout);
        test::CapturedOutput err(stderr);
        EXPECT_EQ(PrintReport(conversions), c.exitCode);
        EXPECT_EQ(out.Text(),
                  "           3  2000-02-29  07:34:56  "
                  "A9993E364706816ABA3E25717850C26C9CD0D89D  a\n");
        EXPECT_NE(err.Text(), "");
    }
}

TEST_F(ReportTest, AReportLargerThanABlockThatCannotBeWrittenGivesOneMessage) {
    // Enough lines for several blocks: the first failed write ends it, and
    // neither a later block nor the flush says so again.
    const size_t lines = 3 * BlockOutput::kBlockSize / 80 + 1;
    // A line here is 86 bytes: 78 up to the name, 7 of name and the line feed. Dividing by 80
    // therefore gives a few more lines than three blocks need.
    for (size_t i = 0; i < lines; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%06zu", i);
        AddRecord(name, kLeapDayNoon);
    }
    test::TestDir dir;
    const std::string target = dir.Write("read-only", "");
    test::CapturedOutput err(stderr);
    int code;
    {
        UnwritableOutput out(target);
        code = PrintReport();
    }
    EXPECT_EQ(code, kExitOutputFailed);
    const std::string text = err.Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(ReportTest, TheReportsBytesAreTheLinesOneAfterAnother) {
    // Across block boundaries, each line whole and in order, names with
    // control bytes shown with '?'.
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        std::string name = "line " + std::to_string(i) + (i % 7 == 0 ? "\t\x1B" : "");
        AddRecord(name.c_str(), kLeapDayNoon);
    }
    // The expected text follows the list's order and not the order of adding: the list places
    // records by name.
    for (int32_t i = 0; i < g_records->GetCount(); ++i) {
        std::string name = static_cast<const FileRecord*>(g_records->GetAt(i))->name;
        for (char& c : name) {
            // Where char is signed, bytes from 0x80 up are negative; without the cast they would
            // count as control characters.
            c = static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
        expected +=
            "           3  2000-02-29  07:34:56  A9993E364706816ABA3E25717850C26C9CD0D89D  " +
            name + "\n";
    }
    // Guards the test itself: with a larger block size the text might cross no boundary, and the
    // comparison would prove less than it claims.
    ASSERT_GT(expected.size(), 2 * BlockOutput::kBlockSize);
    test::CapturedOutput out(stdout);
    EXPECT_EQ(PrintReport(), kExitOk);
    EXPECT_EQ(out.Text(), expected);
}

TEST_F(ReportTest, ALargeReportIsTheSameBytesWhateverThreadsFormatItAndStopsAtItsFailure) {
    // Many chunks of lines, formatted beside the writer when threads allow:
    // the bytes are those of one thread, and a time that cannot be shown
    // ends the report at its record, the lines before it printed. Each
    // record a second after the one before, so that a line given another
    // record's time shows, in whichever chunk it stands.
    const int kRecords = 20000;
    const int kRefusedAt = 12345;  // in a chunk of its own, past the first ones
    const uint64_t kSecond = 10000000;
    for (int i = 0; i < kRecords; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%06d", i);
        AddRecord(name, kLeapDayNoon + static_cast<uint64_t>(i) * kSecond);
    }
    const TimeConversions conversions = {LocalRefusingOne, FileTimeToSystemTime};
    std::string whole;
    for (int i = 0; i < kRecords; ++i) {
        const int seconds = 7 * 3600 + 34 * 60 + 56 + i;  // the zone's 07:34:56, on
        char line[128];
        std::snprintf(line, sizeof line,
                      "           3  2000-02-29  %02d:%02d:%02d  "
                      "A9993E364706816ABA3E25717850C26C9CD0D89D  r%06d\n",
                      seconds / 3600, seconds / 60 % 60, seconds % 60, i);
        whole += line;
    }
    const std::string before = whole.substr(0, whole.find("r012345\n") - 78);
    for (const char* threads : {"1", "2", "8"}) {
        test::ScopedEnvironment count("DIGLIST_THREADS", threads);
        {
            test::CapturedOutput out(stdout);
            EXPECT_EQ(PrintReport(conversions), kExitOk) << threads;
            EXPECT_TRUE(out.Text() == whole) << threads << " threads";
        }
        FileRecord* refused = static_cast<FileRecord*>(g_records->GetAt(kRefusedAt));
        const FILETIME kept = refused->lastWrite;
        refused->lastWrite = {static_cast<DWORD>(kRefusedTime),
                              static_cast<DWORD>(kRefusedTime >> 32)};
        {
            test::CapturedOutput out(stdout);
            test::CapturedOutput err(stderr);
            EXPECT_EQ(PrintReport(conversions), kExitLocalTimeFailed) << threads;
            EXPECT_TRUE(out.Text() == before) << threads << " threads";
            EXPECT_EQ(err.Text(), test::MessageOf(ERROR_INVALID_PARAMETER)) << threads;
        }
        refused->lastWrite = kept;
    }
}

// `listedSize` is what the search is made to report, whatever `content` really holds. A null
// `digest` marks a file that must be left out, and `printedSize` is then not looked at.
struct ChangedFileCase {
    const char* what;
    const char* content;
    DWORD listedSize;
    uint64_t printedSize;
    const char* digest;
};

class DigestFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_records = new FileRecordList(16, 16, true, true);
        g_mappedFile = new MappedFile;
        g_sha1 = new Sha1;
    }
    void TearDown() override {
        delete g_sha1;
        g_sha1 = nullptr;
        delete g_mappedFile;
        g_mappedFile = nullptr;
        delete g_records;
        g_records = nullptr;
    }
    static WIN32_FIND_DATAA Entry(const char* name, DWORD size) {
        WIN32_FIND_DATAA entry;
        std::memset(&entry, 0, sizeof entry);
        entry.nFileSizeLow = size;
        std::strcpy(entry.cFileName, name);
        return entry;
    }
    /// The per-file step for one entry, as a one-thread listing runs it.
    static void DigestOne(const WIN32_FIND_DATAA& entry, const platform::FoundName& found,
                          DWORD nameError = ERROR_SUCCESS) {
        DigestPipeline onCaller(1, g_mappedFile, g_sha1);
        FoundEntry& next = onCaller.Next();
        next.sizeLow = entry.nFileSizeLow;
        next.sizeHigh = entry.nFileSizeHigh;
        next.lastWrite = entry.ftLastWriteTime;
        next.nameError = nameError;
        std::strcpy(next.name, entry.cFileName);
        next.found = found;
        next.hasFound = true;
        onCaller.Publish(false);
        onCaller.Finish();
    }
    /// The found name of the one entry that `path` (no wildcard) names.
    static platform::FoundName Found(const std::string& path) {
        FileFinder finder;
        platform::FoundName found{};
        EXPECT_TRUE(finder.SetPattern(path.c_str()) && finder.Next() && finder.GetFoundName(&found))
            << path;
        return found;
    }
};

TEST_F(DigestFileTest, FileThatChangedSinceTheListingKeepsSizeAndDigestTogether) {
    // Where the search reports sizes, a file may change between the search
    // and its open; where the open reports them, the size is the open's.
    if (!platform::kSearchReportsSizes) {
        GTEST_SKIP() << "the open gives the size here: nothing changes between the two";
    }
    const std::string big(1500000, 'b');
    const ChangedFileCase cases[] = {
        // Grown: the listed size is digested, as the listing promised, whether
        // the file is read or mapped.
        {"grown", "abcdef", 3, 3, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"grown-mapped", big.c_str(), 1200000, 1200000, "1EB6871B9984A2076D3DCCBF5D88E5D82796C83C"},
        {"same", "abc", 3, 3, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        // Shrunk: cut short since the search, read or mapped alike, and left
        // out with the message of a read past the end.
        {"shrunk", "abc", 1000, 0, nullptr},
        {"shrunk-mapped", big.c_str(), 2000000, 0, nullptr},
    };
    test::TestDir dir;
    test::CapturedOutput err(stderr);
    int listed = 0;
    for (const ChangedFileCase& c : cases) {
        dir.Write(c.what, c.content);
        DigestOne(Entry(c.what, c.listedSize), Found(dir / c.what));
        listed += c.digest != nullptr;
    }
    const std::string text = err.Text();
    const std::string cut = test::MessageOf(ERROR_READ_FAULT);
    EXPECT_EQ(text, cut + cut);
    ASSERT_EQ(g_records->GetCount(), listed);
    for (int32_t i = 0; i < listed; ++i) {
        const FileRecord* record = static_cast<const FileRecord*>(g_records->GetAt(i));
        const ChangedFileCase* c = nullptr;
        for (const ChangedFileCase& k : cases) {
            if (std::strcmp(k.what, record->name) == 0) {
                c = &k;
            }
        }
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->digest, nullptr) << c->what;
        EXPECT_EQ(record->size, c->printedSize) << c->what;
        EXPECT_EQ(record->sizeHigh, 0u) << c->what;
        EXPECT_STREQ(record->digest, c->digest) << c->what;
    }
}

// The entry says only "f" while the found name carries "sub/". Opening by the entry's name would
// look in the current folder, where there is no such file; the last check makes sure none was
// created there.
TEST_F(DigestFileTest, NameInTheDirectoryPartIsOpenedThereNotHere) {
    test::TestDir dir;
    dir.Write("sub/f", "abc");
    test::ScopedChdir in(dir.Path());
    DigestOne(Entry("f", 3), Found("sub/f"));
    ASSERT_EQ(g_records->GetCount(), 1);
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(0))->digest,
                 "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_FALSE(dir.Exists("f"));
}

TEST_F(DigestFileTest, FileRemovedBeforeItsTurnIsLeftOutSilentlyAndNotMadeAgain) {
    test::TestDir dir;
    for (const char* name : {"a.txt", "gone.txt", "z.txt"}) {
        dir.Write(name, "abc");
    }
    // The enumeration as the driver runs it; one file goes between its
    // listing and its turn.
    const std::string pattern = dir / "*.txt";
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern(pattern.c_str()));
    test::CapturedOutput err(stderr);
    int listed = 0;
    while (finder.Next()) {
        const WIN32_FIND_DATAA& entry = finder.Entry();
        // The file goes while its entry is current. The found name can still be had afterwards,
        // since it comes from the search and not from the disk.
        if (std::strcmp(entry.cFileName, "gone.txt") == 0) {
            ASSERT_EQ(std::remove((dir / "gone.txt").c_str()), 0);
        }
        platform::FoundName found;
        ASSERT_TRUE(finder.GetFoundName(&found));
        DigestOne(entry, found);
        ++listed;
    }
    EXPECT_EQ(listed, 3);
    EXPECT_EQ(err.Text(), "");
    // Three were listed and two recorded: a missing file is dropped without a message, unlike a
    // shrunk one.
    ASSERT_EQ(g_records->GetCount(), 2);
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(0))->name, "a.txt");
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(1))->name, "z.txt");
    EXPECT_FALSE(dir.Exists("gone.txt"));
}

TEST_F(DigestFileTest, NameNotShownExactlyIsReportedDigestedAndListedBesideItsEqual) {
    // As two names the code page cannot hold, both shown as one text: each
    // gets its message and its line; an exact name equal to a held one is
    // still refused, as before.
    test::TestDir dir;
    for (const char* name : {"a.txt", "same.txt", "z.txt"}) {
        dir.Write(name, "abc");
    }
    DigestOne(Entry("z.txt", 3), Found(dir / "z.txt"));
    DigestOne(Entry("a.txt", 3), Found(dir / "a.txt"));
    const platform::FoundName same = Found(dir / "same.txt");
    test::CapturedOutput err(stderr);
    DigestOne(Entry("same.txt", 3), same, ERROR_NO_UNICODE_TRANSLATION);
    DigestOne(Entry("same.txt", 3), same, ERROR_NO_UNICODE_TRANSLATION);
    // The fifth submission is the one refused: the same name, now marked exact, meets its equals
    // already in the list, so the count stays at 4.
    DigestOne(Entry("same.txt", 3), same);
    ASSERT_EQ(g_records->GetCount(), 4);
    const char* const order[] = {"a.txt", "same.txt", "same.txt", "z.txt"};
    for (int32_t i = 0; i < 4; ++i) {
        const FileRecord* record = static_cast<const FileRecord*>(g_records->GetAt(i));
        EXPECT_STREQ(record->name, order[i]);
        EXPECT_STREQ(record->digest, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    }
    LPSTR message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                   ERROR_NO_UNICODE_TRANSLATION, 0x400, reinterpret_cast<LPSTR>(&message), 0,
                   nullptr);
    ASSERT_NE(message, nullptr);
    const std::string head(message, std::strcspn(message, "\r\n"));
    LocalFree(message);
    const std::string text = err.Text();
    // Two inexact names at two line feeds a message make 4, so the refused exact name added no
    // message of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    const size_t first = text.find(head);
    EXPECT_EQ(first, 0u) << text;
    EXPECT_NE(text.find(head, first + head.size()), std::string::npos) << text;
}

// The names differ only in case, and the list takes them as equal. Both files have the same
// content, so it makes no difference whether the file system keeps one file or two.
TEST_F(DigestFileTest, RefusedDuplicateNameIsDiscarded) {
    test::TestDir dir;
    dir.Write("Same", "abc");
    dir.Write("SAME", "abc");
    DigestOne(Entry("Same", 3), Found(dir / "Same"));
    DigestOne(Entry("SAME", 3), Found(dir / "SAME"));
    EXPECT_EQ(g_records->GetCount(), 1);
}

}  // namespace
