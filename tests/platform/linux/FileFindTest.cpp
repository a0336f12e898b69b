// FindFirstFileA / FindNextFileA / FindClose over real directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FileTimes.h"
#include "JoinHalves.h"
#include "OpenDescriptors.h"
#include "Platform.h"
#include "TestDir.h"

namespace {

// Fills a test directory with files, folders and links and checks what the Win32 search calls
// report about them. List runs a whole search and keeps its entries, their order and its error
// codes; Opened asks a file itself through a handle, for the sizes, times and read-only mark that
// the search leaves out. Tests that must act between two steps of a search call FindFirstFileA and
// FindNextFileA directly and finish with FindClose. The last error is read straight after the call
// it belongs to, since a later call may replace it.
uint64_t Ticks(const FILETIME& time) { return TicksOf(time); }

// The size comes as two 32-bit halves: a high half of 1 and a low half of 123 make 4 GiB + 123. In
// a search entry both are 0 here; the overload for an opened file gives the real size.
uint64_t Size(const WIN32_FIND_DATAA& entry) {
    return JoinHalves(entry.nFileSizeHigh, entry.nFileSizeLow);
}

// Tests the one bit rather than the whole value, because attributes are flags that can be
// combined.
bool IsDirectory(const WIN32_FIND_DATAA& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Every entry one search yields, by name and in the order handed out, and
// how the search ended.
struct Listing {
    // Keyed by the name as shown, not the exact one. Files named "a\nb" and "a\tb" would both show
    // as "a?b" and share one key.
    std::map<std::string, WIN32_FIND_DATAA> entries;
    std::vector<std::string> order;
    DWORD firstError = ERROR_SUCCESS;  // when FindFirstFileA failed
    DWORD endError = ERROR_SUCCESS;    // of the FindNextFileA that ended it
    // Counts entries whose shown name was already in the map; the map keeps the first of them,
    // while the order list holds both.
    int duplicates = 0;
};

// If the first call fails, the listing is empty, only firstError is set, and there is no handle to
// close. Otherwise the first call has already filled an entry, so the loop stores before it asks
// for the next one.
Listing List(const std::string& pattern) {
    Listing listing;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        listing.firstError = GetLastError();
        return listing;
    }
    do {
        listing.order.push_back(entry.cFileName);
        if (!listing.entries.emplace(entry.cFileName, entry).second) {
            ++listing.duplicates;
        }
    } while (FindNextFileA(search, &entry));
    // Must come before FindClose, which could put its own code in place of the one that ended the
    // loop.
    listing.endError = GetLastError();
    EXPECT_TRUE(FindClose(search));
    return listing;
}

// What the open of `path` says of the file (GetFileInformationByHandle).
BY_HANDLE_FILE_INFORMATION Opened(const std::string& path) {
    // Zeroed, so that a failed open gives back zeros rather than stray bytes. The failure itself
    // is recorded by the EXPECT below, and the calling test goes on.
    BY_HANDLE_FILE_INFORMATION information = {};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(GetFileInformationByHandle(file, &information)) << path;
        EXPECT_TRUE(CloseHandle(file));
    }
    return information;
}

uint64_t Size(const BY_HANDLE_FILE_INFORMATION& information) {
    return JoinHalves(information.nFileSizeHigh, information.nFileSizeLow);
}

// The framework builds a new fixture object for each test, so each has a dir_ of its own and no
// test sees another's files.
class FileFind : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }

    test::TestDir dir_;
};

TEST_F(FileFind, SearchesTheDirectoryPartForTheLastComponent) {
    ASSERT_NE(dir_.MakeDir("sub"), "");
    ASSERT_NE(dir_.Write("sub/a.txt", "a"), "");
    ASSERT_NE(dir_.Write("sub/b.dat", "b"), "");
    ASSERT_NE(dir_.Write("c.txt", "c"), "");

    // The wildcard applies to the last component alone. "b.dat" fails the pattern, and "c.txt"
    // matches it but lies one level up, so a single entry is left.
    Listing listing = List(dir_ / "sub/*.txt");
    EXPECT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries.count("a.txt"), 1u);
    EXPECT_EQ(listing.endError, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_EQ(listing.duplicates, 0);

    // Without a directory part the search is in the working directory.
    test::ScopedChdir cwd(dir_.Path());
    // Compares the directories themselves, not their path texts, which can differ when a link is
    // on the way.
    ASSERT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), dir_.Path()));
    EXPECT_EQ(List("*.txt").entries.count("c.txt"), 1u);
    EXPECT_EQ(List("*.txt").entries.size(), 1u);
    // Matching ignores case: "*.TXT" finds "a.txt", and the entry carries the name as the
    // directory spells it, not as the pattern does.
    EXPECT_EQ(List("sub/*.TXT").entries.count("a.txt"), 1u);
    // A name without wildcards finds that entry, a directory included.
    Listing plain = List("SUB");
    ASSERT_EQ(plain.entries.count("sub"), 1u);
    EXPECT_TRUE(IsDirectory(plain.entries["sub"]));
}

TEST_F(FileFind, RootDirectoryPart) {
    // Nothing stands before the slash in "/e*", yet the directory to search is "/" and not the
    // working directory.
    Listing listing = List("/e*");
    ASSERT_EQ(listing.entries.count("etc"), 1u);
    EXPECT_TRUE(IsDirectory(listing.entries["etc"]));
}

TEST_F(FileFind, FailuresEndTheSearchAtOnceWithTheirCodes) {
    ASSERT_NE(dir_.MakeDir("sub"), "");
    ASSERT_NE(dir_.Write("file", "x"), "");
    struct {
        std::string pattern;
        DWORD error;
    } const cases[] = {
        {dir_ / "*.none", ERROR_FILE_NOT_FOUND},   {dir_ / "missing/*", ERROR_PATH_NOT_FOUND},
        {dir_ / "file/*", ERROR_PATH_NOT_FOUND},   {dir_ / "sub/", ERROR_FILE_NOT_FOUND},
        {dir_ / "missing/", ERROR_PATH_NOT_FOUND}, {"", ERROR_FILE_NOT_FOUND},
    };
    // The code tells which part failed. A directory part that is missing or is a file gives
    // ERROR_PATH_NOT_FOUND; a directory that exists but holds no match gives ERROR_FILE_NOT_FOUND.
    // After a closing slash the last component is empty and matches nothing, so "sub/" falls in
    // the second group and "missing/" in the first.
    for (const auto& c : cases) {
        // A failed search must report through its return value and last error alone; a word on
        // either stream fails the test.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        WIN32_FIND_DATAA entry;
        std::memset(&entry, 0x5A, sizeof entry);
        // Cleared, so that the code checked below can only come from this call and not from the
        // case before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FindFirstFileA(c.pattern.c_str(), &entry), INVALID_HANDLE_VALUE) << c.pattern;
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    WIN32_FIND_DATAA entry;
    EXPECT_EQ(FindFirstFileA(nullptr, &entry), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(FindFirstFileA("*", nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileFind, UnreadableDirectoryEndsTheSearch) {
    // Root passes over permission bits, so the refusal this test waits for would not happen.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    ASSERT_NE(dir_.MakeDir("locked"), "");
    ASSERT_NE(dir_.Write("locked/a", "a"), "");
    ASSERT_EQ(chmod((dir_ / "locked").c_str(), 0), 0);
    EXPECT_EQ(List(dir_ / "locked/*").firstError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileFind, ListedButNotSearchableDirectoryStillNamesItsEntries) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root searches every directory";
    }
    ASSERT_NE(dir_.MakeDir("listonly"), "");
    ASSERT_NE(dir_.Write("listonly/a", "abc"), "");
    ASSERT_NE(dir_.MakeDir("listonly/d"), "");
    // Mode 0444 lets the names be read but forbids looking at the entries themselves. Telling "a"
    // from "d" therefore has to work from what the directory listing says, without a stat of
    // either.
    ASSERT_EQ(chmod((dir_ / "listonly").c_str(), 0444), 0);
    Listing listing = List(dir_ / "listonly/?");
    ASSERT_EQ(listing.entries.count("a"), 1u);
    ASSERT_EQ(listing.entries.count("d"), 1u);
    EXPECT_FALSE(IsDirectory(listing.entries["a"]));
    EXPECT_TRUE(IsDirectory(listing.entries["d"]));
}

// The search says what the directory says of an entry: a directory, or
// not, and hidden for a dotfile, a link counting as what it leads to. A
// directory holds no sizes or times, so those, and whether a file is read
// only, are the open's to say.
TEST_F(FileFind, AttributesFollowWhatTheEntryIs) {
    ASSERT_NE(dir_.MakeDir("dir"), "");
    ASSERT_NE(dir_.Write("plain", "12345"), "");
    ASSERT_NE(dir_.Write("locked", "1"), "");
    ASSERT_EQ(chmod((dir_ / "locked").c_str(), 0444), 0);
    ASSERT_NE(dir_.Write("group-writable", "1"), "");
    // 0464 denies writing to the owner and grants it to the group. One write bit anywhere is
    // enough for the open to report a normal file, while 0444 has none and is read only.
    ASSERT_EQ(chmod((dir_ / "group-writable").c_str(), 0464), 0);
    ASSERT_NE(dir_.Write(".hidden", "12"), "");
    ASSERT_EQ(symlink("dir", (dir_ / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink("plain", (dir_ / "to-plain").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir_ / "dangling").c_str()), 0);
    // The two links lead to each other, so following either fails. Like the dangling link, they
    // must still be listed, as normal files.
    ASSERT_EQ(symlink("loop-b", (dir_ / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir_ / "loop-b").c_str()), 0);

    Listing listing = List(dir_ / "*");
    struct {
        const char* name;
        DWORD attributes;
    } const expected[] = {
        {".", FILE_ATTRIBUTE_DIRECTORY},    {"..", FILE_ATTRIBUTE_DIRECTORY},
        {"dir", FILE_ATTRIBUTE_DIRECTORY},  {"to-dir", FILE_ATTRIBUTE_DIRECTORY},
        {"plain", FILE_ATTRIBUTE_NORMAL},   {"to-plain", FILE_ATTRIBUTE_NORMAL},
        {"locked", FILE_ATTRIBUTE_NORMAL},  {"group-writable", FILE_ATTRIBUTE_NORMAL},
        {".hidden", FILE_ATTRIBUTE_HIDDEN}, {"dangling", FILE_ATTRIBUTE_NORMAL},
        {"loop-a", FILE_ATTRIBUTE_NORMAL},  {"loop-b", FILE_ATTRIBUTE_NORMAL},
    };
    // Together with the lookups below, the equal count shows that nothing beyond the table was
    // listed.
    EXPECT_EQ(listing.entries.size(), sizeof expected / sizeof expected[0]);
    for (const auto& e : expected) {
        ASSERT_EQ(listing.entries.count(e.name), 1u) << e.name;
        const WIN32_FIND_DATAA& entry = listing.entries[e.name];
        // Compared as a whole, so an extra flag fails too: "." and ".." begin with a dot but must
        // not be marked hidden.
        EXPECT_EQ(entry.dwFileAttributes, e.attributes) << e.name;
        EXPECT_EQ(entry.cAlternateFileName[0], '\0') << e.name;
        EXPECT_EQ(Size(entry), 0u) << e.name;
        EXPECT_EQ(Ticks(entry.ftLastWriteTime), 0u) << e.name;
    }
    EXPECT_FALSE(platform::kSearchReportsSizes);
    EXPECT_EQ(Size(Opened(dir_ / "plain")), 5u);
    EXPECT_EQ(Size(Opened(dir_ / "to-plain")), 5u);  // the target's size
    EXPECT_EQ(Size(Opened(dir_ / ".hidden")), 2u);
    EXPECT_EQ(Opened(dir_ / "plain").dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Opened(dir_ / "locked").dwFileAttributes,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Opened(dir_ / "group-writable").dwFileAttributes,
              static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(FileFind, DotEntriesAreReportedWhenThePatternMatchesThem) {
    ASSERT_NE(dir_.Write("a", ""), "");
    Listing dots = List(dir_ / ".*");
    EXPECT_EQ(dots.entries.size(), 2u);
    EXPECT_TRUE(IsDirectory(dots.entries["."]));
    EXPECT_TRUE(IsDirectory(dots.entries[".."]));
    // "*.*" also matches "a", which has no dot, so all three entries come back. "?" matches "a"
    // but not ".", and so gives one.
    EXPECT_EQ(List(dir_ / "*.*").entries.size(), 3u);
    EXPECT_EQ(List(dir_ / "?").entries.size(), 1u);
    Listing self = List(dir_ / ".");
    ASSERT_EQ(self.entries.size(), 1u);
    EXPECT_TRUE(IsDirectory(self.entries["."]));
}

TEST_F(FileFind, OddNamesComeBackAsTheyAre) {
    // Wildcard characters, quotes, a leading dash and bytes that are not valid UTF-8 are all legal
    // in a Linux name. "star*" and "what?" must be taken as plain names when they are opened.
    const char* const names[] = {
        "a b.txt", "-rf", "it's", "say \"q\"", "star*", "what?", "\xC3\xA9t\xC3\xA9", "~\xA0\xFF"};
    for (const char* name : names) {
        ASSERT_NE(dir_.Write(name, name), "") << name;
    }
    // 255 bytes is the longest name Linux allows in one component; with its ending null it still
    // fits the entry's 260-byte name field.
    const std::string longName(255, 'n');
    ASSERT_NE(dir_.Write(longName, "x"), "");
    Listing listing = List(dir_ / "*");
    for (const char* name : names) {
        ASSERT_EQ(listing.entries.count(name), 1u) << name;
        // Each file holds its own name as content, so its size shows that the open reached the
        // right file.
        EXPECT_EQ(Size(Opened(dir_ / name)), std::strlen(name));
    }
    EXPECT_EQ(listing.entries.count(longName), 1u);
}

TEST_F(FileFind, ControlBytesShowAsQuestionMarksAndTheFoundNameKeepsThem) {
    struct Case {
        std::string name;
        const char* shown;
    };
    const Case cases[] = {
        {"a\nb", "a?b"},     {"c\rd", "c?d"},         {"t\tab", "t?ab"},   {"\x1B[31m", "?[31m"},
        {"del\x7F", "del?"}, {"\x01start", "?start"}, {"end\x1F", "end?"}, {"\n", "?"},
        {"\r\n\t", "???"},   {"plain ~", "plain ~"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(dir_.Write(c.name, c.name), "") << c.shown;
    }
    const std::string prefix = dir_ / "";
    WIN32_FIND_DATAA entry;
    SetLastError(ERROR_SUCCESS);
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // Keyed by the exact name, since the shown one no longer tells which byte a question mark
    // stands for.
    std::map<std::string, std::pair<std::string, DWORD>> found;  // exact: shown, last error
    do {
        // Read at the top of the loop, before other calls can change it: it belongs to the entry
        // just handed out, whether the first call or the loop condition fetched it.
        const DWORD error = GetLastError();
        platform::FoundName exact;
        ASSERT_TRUE(platform::GetFoundName(search, &exact));
        const std::string path = exact.Path();
        ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
        found[path.substr(prefix.size())] = {entry.cFileName, error};
        // A step that succeeds on a plain name need not touch the last error, so the code of the
        // entry before would otherwise be counted again.
        SetLastError(ERROR_SUCCESS);
    } while (FindNextFileA(search, &entry));
    EXPECT_TRUE(FindClose(search));
    for (const Case& c : cases) {
        ASSERT_EQ(found.count(c.name), 1u) << c.shown;
        EXPECT_EQ(found[c.name].first, c.shown);
        // The search succeeds in both cases. ERROR_INVALID_NAME is only the sign that the shown
        // name differs from the real one and cannot be used to open the file.
        const DWORD expected = c.name == c.shown ? ERROR_SUCCESS : ERROR_INVALID_NAME;
        EXPECT_EQ(found[c.name].second, expected) << c.shown;
    }
}

TEST_F(FileFind, SizesAbove4GiBFillTheHighHalf) {
    // 5 GiB + 123 is 5368709243. Taking out one whole 4 GiB for the high half leaves 1073741947,
    // which is (1 << 30) + 123, for the low half.
    const uint64_t size = (5ull << 30) + 123;  // sparse: takes no disk space
    const int fd = open((dir_ / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    const BY_HANDLE_FILE_INFORMATION big = Opened(dir_ / "big");
    EXPECT_EQ(big.nFileSizeHigh, 1u);
    EXPECT_EQ(big.nFileSizeLow, (1u << 30) + 123);
}

TEST_F(FileFind, TimesAreFileTimesWithTheirSubSecondPart) {
    ASSERT_NE(dir_.Write("dated", "x"), "");
    // 2001-02-03 04:05:06.123456789 UTC written, 1999-12-31 23:59:59.5 read.
    const timespec times[2] = {{946684799, 500000000}, {981173106, 123456789}};
    // utimensat takes the access time first and the write time second, so the expectations below
    // use the pair in reverse.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "dated").c_str(), times, 0), 0);
    const BY_HANDLE_FILE_INFORMATION entry = Opened(dir_ / "dated");
    // A tick is 100 ns: 981173106 s gives 9811731060000000 ticks, and 123456789 ns adds 1234567,
    // the last 89 ns being cut off.
    EXPECT_EQ(Ticks(entry.ftLastWriteTime), platform::kUnixEpochTicks + 9811731061234567ull);
    EXPECT_EQ(Ticks(entry.ftLastAccessTime), platform::kUnixEpochTicks + 9466847995000000ull);
    // The inode change is now.
    const uint64_t now =
        platform::kUnixEpochTicks + static_cast<uint64_t>(time(nullptr)) * kTicksPerSecond;
    // The creation field carries the inode change time, which utimensat cannot set. The tolerance
    // of 5e7 ticks is five seconds, far more than the conversion to double can lose.
    EXPECT_NEAR(static_cast<double>(Ticks(entry.ftCreationTime)), static_cast<double>(now), 5e7);
}

TEST_F(FileFind, FileTouchedNowCarriesTheLibraryClock) {
    // The system clock itself, not time(): time() reads the coarse second,
    // which can lag a new file's fine-grained stamp into the next second.
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return platform::kUnixEpochTicks + static_cast<uint64_t>(t.tv_sec) * kTicksPerSecond +
               static_cast<uint64_t>(t.tv_nsec) / 100;
    };
    // The two clock readings enclose the write, so the file's stamp must fall between them, give
    // or take the second allowed below.
    const uint64_t before = now();
    ASSERT_NE(dir_.Write("fresh", "x"), "");
    const uint64_t after = now();
    const uint64_t ticks = Ticks(Opened(dir_ / "fresh").ftLastWriteTime);
    // Coarse file-system clocks may lag the system one by a tick or so.
    EXPECT_GE(ticks, before - kTicksPerSecond);
    EXPECT_LE(ticks, after + kTicksPerSecond);
}

TEST_F(FileFind, EndOfSearchStaysTheEnd) {
    ASSERT_NE(dir_.Write("only", "x"), "");
    WIN32_FIND_DATAA entry;
    // A pattern without wildcards still gives a real search handle, here with exactly one entry,
    // so the next step is already the end.
    HANDLE search = FindFirstFileA((dir_ / "only").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(entry.cFileName, "only");
    for (int i = 0; i < 3; ++i) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(FindNextFileA(search, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_STREQ(entry.cFileName, "only");  // left as it was
    }
    EXPECT_TRUE(FindClose(search));
}

// An entry the directory listed is handed out as it listed it, gone or not:
// its open then finds nothing. A link, which the search looks at itself,
// is skipped once gone.
TEST_F(FileFind, EntriesThatVanishMidSearchAreHandedOutAsListedButLinksAreSkipped) {
    for (const char* name : {"f1", "f2", "f3"}) {
        ASSERT_NE(dir_.Write(name, "x"), "");
    }
    for (const char* name : {"l1", "l2", "l3"}) {
        ASSERT_EQ(symlink("f1", (dir_ / name).c_str()), 0);
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "?*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The search has read every name already; they go now.
    for (const char* name : {"f1", "f2", "f3", "l1", "l2", "l3"}) {
        // Keeps the entry already handed out and removes the others. If the first one was "." or
        // "..", all six go. The std::string makes this a comparison of text, not of pointers.
        if (entry.cFileName != std::string(name)) {
            ASSERT_EQ(unlink((dir_ / name).c_str()), 0);
        }
    }
    std::vector<std::string> after;
    while (FindNextFileA(search, &entry)) {
        if (IsDirectory(entry)) {
            continue;  // "." and ".."
        }
        after.push_back(entry.cFileName);
        platform::FoundName found;
        ASSERT_TRUE(platform::GetFoundName(search, &found));
        EXPECT_EQ(platform::CreateFoundFile(found, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // No link may come through: the search looks at each link when its turn comes and finds it
        // gone.
        EXPECT_EQ(after.back()[0], 'f');
    }
    // The loop leaves this code only if it ended normally; vanished entries must not turn the end
    // into another error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    // The regular files, bar the one handed out first if it was one.
    EXPECT_GE(after.size(), 2u);
}

TEST_F(FileFind, DirectoryStaysOpenCloseOnExecUntilFindClose) {
    ASSERT_NE(dir_.Write("a", "x"), "");
    ASSERT_NE(dir_.Write("b", "x"), "");
    // Shows that the test directory itself holds no descriptor open, so the one counted below
    // belongs to the search.
    EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "?").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    const std::vector<int> open = DescriptorsOpenOn(dir_.Path());
    ASSERT_EQ(open.size(), 1u);
    // Without the flag, a program started during a search would inherit the open directory.
    EXPECT_NE(fcntl(open[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(FindNextFileA(search, &entry));
    EXPECT_TRUE(FindClose(search));
    EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
    // A failed search leaves nothing open either.
    EXPECT_EQ(FindFirstFileA((dir_ / "zz").c_str(), &entry), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
}

// Entries come out in the directory's own order, a read of it at a time:
// more names than one read takes (long names fill it sooner), and case
// twins, all once each, as readdir gives them.
TEST_F(FileFind, EntriesComeInTheDirectorysOrderAcrossItsReads) {
    for (int i = 0; i < 6000; ++i) {
        char stem[16];
        // 7919 shares no factor with 6000, so the products run through 0 to 5999 once each in
        // scattered order: 0, 1919, 3838 and so on. The files are thus not created in name order,
        // and a sorted result would show.
        std::snprintf(stem, sizeof stem, "%05d", (i * 7919) % 6000);
        ASSERT_NE(dir_.Write(std::string(stem) + std::string(200, i % 2 == 0 ? 'q' : 'Q'), ""), "")
            << i;
        // Every fiftieth file gets a twin that differs only in the case of its padding. That makes
        // 120 more names, which must not be merged although patterns ignore case.
        if (i % 50 == 0) {
            ASSERT_NE(dir_.Write(std::string(stem) + std::string(200, i % 2 == 0 ? 'Q' : 'q'), ""),
                      "")
                << i;
        }
    }
    std::vector<std::string> listed;  // the directory's own order
    {
        // The C library's own listing is the reference. Nothing may change in the directory
        // between this pass and the search, or the two orders could differ.
        DIR* stream = opendir(dir_.Path().c_str());
        ASSERT_NE(stream, nullptr);
        while (const dirent* item = readdir(stream)) {
            if (item->d_name[0] != '.') {
                listed.push_back(item->d_name);
            }
        }
        closedir(stream);
    }
    ASSERT_EQ(listed.size(), 6120u);
    // The numbers stay below 6000 and are padded to five digits, so every name starts with "0".
    // The pattern takes them all and leaves out "." and "..", as the loop above does.
    const Listing listing = List(dir_ / "0*");
    ASSERT_EQ(listing.firstError, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(listing.endError, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_EQ(listing.duplicates, 0);
    // Equal vectors prove order and completeness at once: an entry lost or repeated where one read
    // ends and the next begins would shift the rest.
    EXPECT_EQ(listing.order, listed);
}

// The search tells when its next call reads the directory again: once a
// read's entries are used up.
TEST_F(FileFind, NextMayWaitOnceAReadIsUsedUp) {
    for (int i = 0; i < 2000; ++i) {
        ASSERT_NE(dir_.Write("n" + std::to_string(i) + std::string(100, 'x'), ""), "");
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "n*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // Starts at 1 for the entry that FindFirstFileA delivered; the question about waiting is
    // likewise asked once for it before the loop.
    int entries = 1;
    int mayWait = platform::FindNextMayWait(search) ? 1 : 0;
    while (FindNextFileA(search, &entry)) {
        ++entries;
        mayWait += platform::FindNextMayWait(search) ? 1 : 0;
    }
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(entries, 2000);
    // Some 240 KiB of entries: a few reads, not one an entry.
    EXPECT_GE(mayWait, 2);
    // The upper bound rules out an answer of true for every entry, which would be useless to a
    // caller that wants to know when a step may block.
    EXPECT_LE(mayWait, 20);
    // Without a search to ask, the answer is the cautious one.
    EXPECT_TRUE(platform::FindNextMayWait(nullptr));
}

TEST_F(FileFind, WrongOrStaleHandlesAreRefused) {
    ASSERT_NE(dir_.Write("a", "x"), "");
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "a").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    HANDLE file = CreateFileA((dir_ / "a").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    // Values that are no search: the two usual failure values, an arbitrary number, the address of
    // a live object that is no handle, and an open handle of another kind.
    const HANDLE wrong[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345678),
                            reinterpret_cast<HANDLE>(&entry), file};
    for (HANDLE handle : wrong) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(FindClose(handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(FindNextFileA(handle, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // A search handle is not closed by CloseHandle, and stays usable.
    EXPECT_FALSE(CloseHandle(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // "a" was the only match, so this step fails either way. The code tells the cases apart:
    // ERROR_NO_MORE_FILES means the search is still alive, where a closed one would give
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FindNextFileA(search, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));

    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A new search may reuse the slot; the old value still names nothing.
    HANDLE again = FindFirstFileA((dir_ / "a").c_str(), &entry);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    // The new value must differ from the old one; otherwise a stale copy of the handle would
    // silently step or close someone else's search.
    EXPECT_NE(again, search);
    EXPECT_FALSE(FindNextFileA(search, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FindClose(again));
    // Succeeds only if the refused FindClose on this file handle above left the file open.
    EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
