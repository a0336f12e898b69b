// The enumerator against real directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "FileFinder.h"
#include "MappedFile.h"
#include "TestDir.h"

namespace {

// Runs the search to its end, so the finder is exhausted afterwards. Names go into a set because
// the tests do not depend on the order in which the system lists them. Each name is copied before
// the next call to Next.
std::set<std::string> Walk(FileFinder& finder, std::set<std::string>* directories = nullptr) {
    std::set<std::string> names;
    while (finder.Next()) {
        const WIN32_FIND_DATAA& entry = finder.Entry();
        names.insert(entry.cFileName);
        // The attributes are a set of bits and others may be set too, so the directory bit is
        // tested by mask and not by equality.
        if (directories != nullptr && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            directories->insert(entry.cFileName);
        }
    }
    return names;
}

TEST(FileFinder, FreshFinderIsEmpty) {
    FileFinder finder;
    const WIN32_FIND_DATAA& entry = finder.Entry();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&entry);
    // Checks the whole record byte by byte, before a pattern is set or Next is called.
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof entry, [](unsigned char b) { return b == 0; }));
}

TEST(FileFinder, NoMatchEndsTheSearchForGood) {
    test::TestDir dir;
    dir.Write("a.txt", "a");
    // An existing folder without a match, a missing folder and an empty pattern: SetPattern
    // accepts all three, and the lack of a result shows in Next.
    for (std::string pattern : {dir / "*.none", dir / "missing/*", std::string()}) {
        FileFinder finder;
        ASSERT_TRUE(finder.SetPattern(pattern.c_str()));
        // Further calls must keep returning false and not begin the search again.
        for (int call = 0; call < 3; ++call) {
            EXPECT_FALSE(finder.Next()) << pattern << " call " << call;
        }
    }
}

TEST(FileFinder, ListsMatchesWithDirectoriesMarked) {
    test::TestDir dir;
    dir.Write("a.txt", "a");
    dir.Write("b.TXT", "bb");
    dir.Write("c.dat", "c");
    dir.MakeDir("d.txt");
    dir.MakeDir("sub");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir / "*.txt").c_str()));
    std::set<std::string> directories;
    // Matching ignores case, so b.TXT is found, and a directory whose name fits is listed like a
    // file; telling them apart is left to the caller.
    EXPECT_EQ(Walk(finder, &directories), (std::set<std::string>{"a.txt", "b.TXT", "d.txt"}));
    EXPECT_EQ(directories, (std::set<std::string>{"d.txt"}));
    EXPECT_FALSE(finder.Next());
}

TEST(FileFinder, EveryNameMatchesStarDotStarInASubdirectory) {
    test::TestDir dir;
    dir.Write("sub/plain", "p");
    dir.Write("sub/x.y", "x");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir / "sub/*.*").c_str()));
    std::set<std::string> directories;
    // The pattern also takes "plain", which has no dot, and the search passes on "." and "..", so
    // a caller that descends into directories must skip those two.
    EXPECT_EQ(Walk(finder, &directories), (std::set<std::string>{".", "..", "plain", "x.y"}));
    EXPECT_EQ(directories, (std::set<std::string>{".", ".."}));
}

// The size and time of a file come with its entry where the search reports
// them, and from the open of its found name where it does not.
TEST(FileFinder, SizeAndTimeComeWithTheEntryOrItsOpen) {
    test::TestDir dir;
    // 70000 does not fit in 16 bits, so a size cut to a short word would show.
    dir.Write("f.bin", std::string(70000, 'z'));
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir / "f.bin").c_str()));
    ASSERT_TRUE(finder.Next());
    EXPECT_STREQ(finder.Entry().cFileName, "f.bin");
    DWORD low = finder.Entry().nFileSizeLow;
    DWORD high = finder.Entry().nFileSizeHigh;
    FILETIME written = finder.Entry().ftLastWriteTime;
    if (!platform::kSearchReportsSizes) {
        // A search that reports no sizes leaves zero here. The found name is taken while this
        // entry is still the current one, then opened and described.
        EXPECT_EQ(low, 0u);
        platform::FoundName found;
        ASSERT_TRUE(finder.GetFoundName(&found));
        MappedFile view;
        ASSERT_TRUE(view.Open(found));
        BY_HANDLE_FILE_INFORMATION information;
        ASSERT_TRUE(view.Describe(&information));
        low = information.nFileSizeLow;
        high = information.nFileSizeHigh;
        written = information.ftLastWriteTime;
    }
    EXPECT_EQ(low, 70000u);
    EXPECT_EQ(high, 0u);
    // The high word advances about every 429 seconds counted from 1601, so zero would mean that
    // the time was never filled in.
    EXPECT_NE(written.dwHighDateTime, 0u);
    EXPECT_FALSE(finder.Next());
}

// A folder deeper than MAX_PATH: by several components, and by one name of
// 255 characters (the most a file system takes) with one more after it.
TEST(FileFinder, PatternDeeperThanMaxPathListsItsFolder) {
    test::TestDir dir;
    std::string components;
    // Each component adds 31 characters: with a MAX_PATH of 260, eight give 248 and the loop adds
    // a ninth for 279.
    while (components.size() <= MAX_PATH) {
        components += "component-of-thirty-characters/";
    }
    for (const std::string& folder : {components, std::string(255, 'n') + "/m/"}) {
        // An empty result from Write counts as failure, so trouble creating the deep folder is not
        // mistaken for a fault of the search.
        ASSERT_NE(dir.Write(folder + "a.txt", "a"), "") << folder.size();
        ASSERT_NE(dir.Write(folder + "b.txt", "b"), "") << folder.size();
        FileFinder finder;
        // The pattern is a temporary string that is gone after this statement, so the finder
        // cannot rely on the pointer when Next runs.
        ASSERT_TRUE(finder.SetPattern((dir / (folder + "*.txt")).c_str()));
        EXPECT_EQ(Walk(finder), (std::set<std::string>{"a.txt", "b.txt"})) << folder.size();
    }
}

TEST(FileFinder, PatternPastWhatTheSystemTakesIsRefusedAndTheOldOneKept) {
    test::TestDir dir;
    dir.Write("a.txt", "a");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir / "*.txt").c_str()));
    // With its terminating zero this text takes one byte more than kPatternBytes.
    const std::string tooLong(platform::kPatternBytes, '*');
    EXPECT_FALSE(finder.SetPattern(tooLong.c_str()));
    // The refused call must leave the earlier pattern intact and ready to search.
    EXPECT_EQ(Walk(finder), (std::set<std::string>{"a.txt"}));
}

}  // namespace
