// The stats a search makes ahead, seen through the Win32 calls: every entry
// is described as a stat of it describes it, with or without workers, a
// stat that comes late included; no file is opened ahead, so each open is
// the caller's own; and no thread outlives the search.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FileFinder.h"
#include "JoinHalves.h"
#include "OpenDescriptors.h"
#include "Platform.h"
#include "StatAhead.h"
#include "TestDir.h"

namespace {

int Threads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* item = readdir(tasks)) {
            count += item->d_name[0] != '.';
        }
        closedir(tasks);
    }
    return count;
}

// Waits a little for something the workers do in the background.
template <typename F>
bool Eventually(F done) {
    for (int i = 0; i < 400 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A joined thread can still be listed for a moment: pthread_join returns once
// the thread has ended, a little before the kernel takes it off the list
// (seen under load, and often under qemu). So a count that must come down is
// waited for.
bool ThreadsComeDownTo(int count) {
    return Eventually([count] { return Threads() <= count; });
}

// Stats the workers have begun, for tests that wait for them; names that
// start with "vanishes" are removed just before their stat, and the stat of
// g_slow is made late, once g_slowBegun is set.
std::atomic<int> g_stats{0};
std::string g_dir;
std::string g_slow;
std::atomic<bool> g_slowBegun{false};
void CountStats(const char* name) {
    ++g_stats;
    if (std::strncmp(name, "vanishes", 8) == 0) {
        unlink((g_dir + "/" + name).c_str());
    }
    if (name == g_slow) {
        g_slowBegun = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Opens and views one entry as the tool does: its bytes, and how many
// descriptors were open on the file while its handle was.
struct Opened {
    std::string bytes;
    size_t descriptors = 0;
};

Opened OpenAndView(const std::string& path) {
    Opened result;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return result;
    }
    result.descriptors = DescriptorsOpenOn(path).size();
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr)) {
        if (const char* view =
                static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
            result.bytes.assign(view, low);
            EXPECT_TRUE(UnmapViewOfFile(view));
        }
        EXPECT_TRUE(CloseHandle(mapping));
    }
    EXPECT_TRUE(CloseHandle(file));
    return result;
}

class StatAhead : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        g_dir = dir_.Path();
        g_stats = 0;
        g_slow.clear();
        g_slowBegun = false;
        platform::SetStatAheadWorkersForTesting(4);
        platform::SetStatAheadHookForTesting(CountStats);
        // A sanitizer's own thread starts with the first thread started: here,
        // so that the counts of threads below see the workers alone.
        std::thread([] {}).join();
    }
    void TearDown() override {
        platform::SetStatAheadWorkersForTesting(-1);
        platform::SetStatAheadHookForTesting(nullptr);
    }

    // Files named f0000... of the sizes in the list in turn, each filled
    // with its own letter.
    std::map<std::string, std::string> MakeFiles(int count, const std::vector<size_t>& sizes) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d", i);
            const std::string bytes(sizes[static_cast<size_t>(i) % sizes.size()],
                                    static_cast<char>('a' + i % 26));
            EXPECT_NE(dir_.Write(name, bytes), "");
            files[name] = bytes;
        }
        return files;
    }

    test::TestDir dir_;
};

// Every entry of a search, with and without workers: described as its stat
// tells, and opened by the caller's own open (one descriptor on it), since
// nothing is read ahead.
TEST_F(StatAhead, EntriesAreDescribedAsTheyStandAndOpenedByTheCaller) {
    const std::map<std::string, std::string> files =
        MakeFiles(300, {0, 1, 100, 4096, 70000, 200000});
    ASSERT_NE(dir_.MakeDir("sub"), "");
    ASSERT_EQ(symlink("f0001", (dir_ / "link").c_str()), 0);
    ASSERT_EQ(chmod((dir_ / "f0002").c_str(), 0444), 0);
    for (int workers : {0, 1, 4}) {
        platform::SetStatAheadWorkersForTesting(workers);
        const int threadsBefore = Threads();
        g_stats = 0;
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        // (A worker that has claimed the last entry ends; Stop joins it.)
        EXPECT_LE(Threads(), threadsBefore + workers);
        if (workers > 0) {
            // The window covers the whole directory: all stat'ed ahead.
            EXPECT_TRUE(Eventually([&] { return g_stats.load() >= 302; })) << g_stats.load();
        }
        size_t seen = 0;
        do {
            const std::string name = entry.cFileName;
            struct stat info;
            ASSERT_EQ(stat((dir_ / name).c_str(), &info), 0) << name;
            EXPECT_EQ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                      S_ISDIR(info.st_mode))
                << name;
            EXPECT_EQ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0, name == "f0002")
                << name;
            if (S_ISDIR(info.st_mode)) {
                continue;
            }
            ++seen;
            EXPECT_EQ(JoinHalves(entry.nFileSizeHigh, entry.nFileSizeLow),
                      static_cast<uint64_t>(info.st_size))
                << name;
            const Opened got = OpenAndView(dir_ / name);
            EXPECT_EQ(got.descriptors, 1u) << name;
            const std::string& expected = files.at(name == "link" ? "f0001" : name);
            EXPECT_TRUE(got.bytes == expected) << name;
        } while (FindNextFileA(search, &entry));
        EXPECT_EQ(seen, files.size() + 1);
        // The search is over: its workers are gone before FindClose.
        EXPECT_TRUE(ThreadsComeDownTo(threadsBefore)) << Threads();
        EXPECT_TRUE(FindClose(search));
        EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
        if (workers == 0) {
            EXPECT_EQ(g_stats.load(), 0);
        }
    }
}

// An entry removed before its stat is skipped like any vanished entry,
// whoever makes the stat.
TEST_F(StatAhead, EntryRemovedBeforeItsStatIsSkipped) {
    MakeFiles(100, {10});
    for (const char* name : {"vanishes-a", "vanishes-b", "vanishes-z"}) {
        ASSERT_NE(dir_.Write(name, "x"), "");
    }
    std::map<std::string, DWORD> listed;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The workers' stats, all made (the caller's own are another test's).
    ASSERT_TRUE(Eventually([] { return g_stats.load() >= 104; })) << g_stats.load();
    do {
        listed[entry.cFileName] = entry.nFileSizeLow;
    } while (FindNextFileA(search, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(listed.size(), 100u + 2u);  // with "." and ".."
    for (const auto& item : listed) {
        EXPECT_EQ(item.first.find("vanishes"), std::string::npos) << item.first;
    }
}

// Nothing is stat'ed further ahead than the window, however long the caller
// takes over the entry in hand.
TEST_F(StatAhead, StatsNoFurtherThanTheWindow) {
    MakeFiles(3000, {0});
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Eventually([] { return g_stats.load() >= 1000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int ahead = g_stats.load();
    EXPECT_GE(ahead, 1000);
    EXPECT_LE(ahead, 1024);
    int listed = 1;
    while (FindNextFileA(search, &entry)) {
        ++listed;
    }
    EXPECT_EQ(listed, 3002);  // with "." and ".."
    EXPECT_LE(g_stats.load(), 3002);
    EXPECT_TRUE(FindClose(search));
}

// A finder given up in the middle of a search: its workers are joined and
// no descriptor stays open on the directory; what the caller holds of a
// file outlives the search.
TEST_F(StatAhead, FinderDestroyedMidSearchLeavesNothingOpen) {
    const std::map<std::string, std::string> files = MakeFiles(2500, {100, 5000});
    const int threadsBefore = Threads();
    FileFinder* finder = new FileFinder;
    ASSERT_TRUE(finder->SetPattern((dir_ / "*").c_str()));
    for (int i = 0; i < 700; ++i) {
        ASSERT_TRUE(finder->Next());
    }
    EXPECT_EQ(Threads(), threadsBefore + 4);
    const std::string name = finder->Entry().cFileName;
    HANDLE file = CreateFileA((dir_ / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    delete finder;
    EXPECT_TRUE(ThreadsComeDownTo(threadsBefore)) << Threads();
    EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
    EXPECT_EQ(std::string(view, 100), files.at(name).substr(0, 100));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

// A slot of the window is taken again one window on: the entry there must
// not be handed out with the stat its slot held for the entry a window
// before. Here entry 0 is a folder and the stat of entry 1,024, which shares
// its slot, comes late; the caller waits for it.
TEST_F(StatAhead, LateStatIsWaitedForNotTakenFromTheWindowBefore) {
    std::map<std::string, std::string> files = MakeFiles(1500, {1, 2, 3});
    files.erase("f0000");
    ASSERT_EQ(unlink((dir_ / "f0000").c_str()), 0);
    ASSERT_NE(dir_.MakeDir("f0000"), "");
    g_slow = "f1024";
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "f*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(entry.cFileName, "f0000");
    EXPECT_NE(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    size_t seen = 0;
    while (FindNextFileA(search, &entry)) {
        const auto found = files.find(entry.cFileName);
        ASSERT_NE(found, files.end()) << entry.cFileName;
        ++seen;
        // The workers woke when half the window was free; one of them has
        // entry 1,024 by the time the caller gets there.
        if (found->first == "f0600") {
            ASSERT_TRUE(Eventually([] { return g_slowBegun.load(); }));
        }
        EXPECT_EQ(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << entry.cFileName;
        EXPECT_EQ(entry.nFileSizeLow, found->second.size()) << entry.cFileName;
    }
    EXPECT_EQ(seen, files.size());
    EXPECT_TRUE(FindClose(search));
}

}  // namespace
