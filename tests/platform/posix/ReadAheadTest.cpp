// The read-ahead of a search's small files, seen through the Win32 calls: a
// file read ahead is handed over as it stood when it was read (and then has
// no descriptor of its own), anything that goes wrong ahead leaves the call
// to its usual path, and no descriptor or thread outlives the search.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileFinder.h"
#include "HangGuard.h"
#include "OpenDescriptors.h"
#include "Platform.h"
#include "ReadAhead.h"
#include "TestDir.h"
#include "ViewCopyLimits.h"

namespace {

using platform::ReadAheadStep;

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

// Reads the workers have begun, for tests that wait for them.
std::atomic<int> g_reads{0};
int CountReads(ReadAheadStep step, const char*) {
    if (step == ReadAheadStep::kRead) {
        ++g_reads;
    }
    return 0;
}

// What the caller gets for one entry through the calls the tool makes.
struct Opened {
    bool opened = false;
    bool viewed = false;
    std::string bytes;
    size_t descriptors = 0;  // open on the file while its handle is
    bool zerosToPageEnd = true;
};

Opened OpenAndView(const std::string& path) {
    Opened result;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return result;
    }
    result.opened = true;
    result.descriptors = DescriptorsOpenOn(path).size();
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr);
    if (mapping != nullptr) {
        const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (view != nullptr) {
            result.viewed = true;
            result.bytes.assign(view, low);
            const size_t end = (low + 4095) / 4096 * 4096;
            result.zerosToPageEnd =
                std::all_of(view + low, view + end, [](char c) { return c == 0; });
            EXPECT_TRUE(UnmapViewOfFile(view));
        }
        EXPECT_TRUE(CloseHandle(mapping));
    }
    EXPECT_TRUE(CloseHandle(file));
    return result;
}

class ReadAhead : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        platform::SetReadAheadWorkersForTesting(4);
        // A sanitizer's own thread starts with the first thread started: here,
        // so that the counts of threads below see the workers alone.
        std::thread([] {}).join();
    }
    void TearDown() override {
        platform::SetReadAheadWorkersForTesting(-1);
        platform::SetReadAheadFaultForTesting(nullptr);
    }

    // Files of pseudo-random bytes named f0000..., sized from the list in turn.
    std::map<std::string, std::string> MakeFiles(int count, const std::vector<size_t>& sizes) {
        std::map<std::string, std::string> files;
        std::mt19937 random(7);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d", i);
            std::string bytes(sizes[static_cast<size_t>(i) % sizes.size()], '\0');
            for (char& c : bytes) {
                c = static_cast<char>(random());
            }
            EXPECT_NE(dir_.Write(name, bytes), "");
            files[name] = bytes;
        }
        return files;
    }

    test::TestDir dir_;
};

// Every entry of a search, opened and viewed as the tool does, with and
// without workers: the same bytes, and the small files handed over without
// a descriptor once the workers have read them.
TEST_F(ReadAhead, FilesReadAheadAreHandedOverAsTheyStand) {
    const size_t limit = platform::kViewCopyLimit;
    const std::map<std::string, std::string> files =
        MakeFiles(300, {1, 100, 4095, 4096, 4097, 70000, limit, limit + 1, 0});
    ASSERT_NE(dir_.MakeDir("sub"), "");
    ASSERT_EQ(symlink("f0001", (dir_ / "link").c_str()), 0);
    const int small =
        static_cast<int>(std::count_if(files.begin(), files.end(), [limit](const auto& file) {
            return !file.second.empty() && file.second.size() <= limit;
        }));
    platform::SetReadAheadFaultForTesting(CountReads);
    for (int workers : {0, 1, 4}) {
        platform::SetReadAheadWorkersForTesting(workers);
        const int threadsBefore = Threads();
        g_reads = 0;
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Threads(), threadsBefore + workers);
        // The workers read every small file (and the link's) first.
        if (workers > 0) {
            EXPECT_TRUE(Eventually([&] { return g_reads.load() >= small + 1; }));
        }
        size_t handedOver = 0;
        size_t seen = 0;
        do {
            const std::string name = entry.cFileName;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                continue;
            }
            ++seen;
            const std::string& expected =
                files.count(name) != 0 ? files.at(name) : files.at("f0001");
            EXPECT_EQ(entry.nFileSizeLow, expected.size()) << name;
            const Opened got = OpenAndView(dir_ / name);
            ASSERT_TRUE(got.opened) << name;
            EXPECT_EQ(got.viewed, !expected.empty()) << name;
            EXPECT_TRUE(got.bytes == expected) << name;
            EXPECT_TRUE(got.zerosToPageEnd) << name;
            const bool readable = !expected.empty() && expected.size() <= limit;
            if (got.descriptors == 0) {
                ++handedOver;
                EXPECT_TRUE(readable) << name;
            }
        } while (FindNextFileA(search, &entry));
        EXPECT_EQ(seen, files.size() + 1);
        // The search is over: its workers are gone before FindClose.
        EXPECT_EQ(Threads(), threadsBefore);
        EXPECT_TRUE(FindClose(search));
        // Every file neither empty nor over the limit, and the link to one.
        // (The first entry, which the search takes before any worker has
        // started, is ".".)
        EXPECT_EQ(handedOver, workers == 0 ? 0u : static_cast<size_t>(small + 1)) << workers;
        EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
    }
}

// A file read ahead behaves as an open file does: its handles and its view
// close in any order, a second view has an address and pages of its own, and
// a name asked for twice is opened as usual the second time.
TEST_F(ReadAhead, HandedOverFileKeepsTheCallsContract) {
    const std::map<std::string, std::string> files = MakeFiles(40, {5000});
    g_reads = 0;
    platform::SetReadAheadFaultForTesting(CountReads);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "f*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Eventually([] { return g_reads.load() >= 39; }));
    // The first entry may be the search's own; the second was read ahead.
    ASSERT_TRUE(FindNextFileA(search, &entry));
    const std::string path = dir_ / entry.cFileName;
    const std::string& bytes = files.at(entry.cFileName);
    SetLastError(1234);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 1234u);              // success leaves it alone, as ever
    EXPECT_TRUE(DescriptorsOpenOn(path).empty());  // handed over
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), bytes.size());
    EXPECT_EQ(high, 0u);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const void* first = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const void* second = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(std::memcmp(first, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(std::memcmp(second, bytes.data(), 100), 0);
    EXPECT_DEATH(*const_cast<volatile char*>(static_cast<const char*>(first)) = 1, "");
    EXPECT_TRUE(UnmapViewOfFile(static_cast<const char*>(first) + 10));
    EXPECT_FALSE(UnmapViewOfFile(first));
    EXPECT_EQ(std::memcmp(second, bytes.data(), 100), 0);
    EXPECT_TRUE(UnmapViewOfFile(second));
    // Taken once: asked for again, the name is opened as usual.
    const Opened again = OpenAndView(path);
    EXPECT_EQ(again.descriptors, 1u);
    EXPECT_TRUE(again.bytes == bytes);
    // Another name than the entry's is never the entry's file.
    ASSERT_TRUE(FindNextFileA(search, &entry));
    const Opened other = OpenAndView(dir_ / "f0039");  // not the current entry
    EXPECT_EQ(other.descriptors, 1u);
    EXPECT_TRUE(other.bytes == files.at("f0039"));
    EXPECT_TRUE(FindClose(search));
}

// What goes wrong ahead: the item is not read ahead, and the caller's calls
// meet the file as it is when they are made. A file that vanishes before it
// is opened ahead is skipped like any vanished entry; one that vanishes or
// grows once it is open is handed over as it was read.
std::string g_dir;

int InjectFaults(ReadAheadStep step, const char* name) {
    CountReads(step, name);
    const std::string path = g_dir + "/" + name;
    const std::string n = name;
    if (step == ReadAheadStep::kOpen && n.find("open-fails") == 0) {
        return EACCES;
    }
    if (step == ReadAheadStep::kRead && n.find("read-fails") == 0) {
        return EIO;
    }
    if (step == ReadAheadStep::kOpen && n.find("vanishes-first") == 0) {
        unlink(path.c_str());
    }
    if (step == ReadAheadStep::kRead && n.find("vanishes-later") == 0) {
        unlink(path.c_str());
    }
    if (step == ReadAheadStep::kRead && n.find("shrinks") == 0) {
        EXPECT_EQ(truncate(path.c_str(), 1000), 0);
    }
    if (step == ReadAheadStep::kRead && n.find("grows") == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(write(fd, "more", 4), 4);
        close(fd);
    }
    return 0;
}

TEST_F(ReadAhead, FailuresAheadLeaveTheUsualPath) {
    MakeFiles(40, {300});  // enough entries for the workers to start
    const std::string content(3000, 'c');
    for (const char* name :
         {"open-fails", "read-fails", "vanishes-first", "vanishes-later", "shrinks", "grows"}) {
        ASSERT_NE(dir_.Write(name, content), "");
    }
    g_dir = dir_.Path();
    g_reads = 0;
    platform::SetReadAheadFaultForTesting(InjectFaults);
    std::map<std::string, WIN32_FIND_DATAA> listed;
    std::map<std::string, Opened> opened;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The 40 files and the four that get as far as their read.
    ASSERT_TRUE(Eventually([] { return g_reads.load() >= 44; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            listed[entry.cFileName] = entry;
            opened[entry.cFileName] = OpenAndView(dir_ / entry.cFileName);
        }
    } while (FindNextFileA(search, &entry));
    EXPECT_TRUE(FindClose(search));

    for (const char* name : {"open-fails", "read-fails"}) {
        ASSERT_EQ(opened.count(name), 1u) << name;
        EXPECT_EQ(opened[name].descriptors, 1u) << name;  // opened by the call itself
        EXPECT_TRUE(opened[name].bytes == content) << name;
        EXPECT_EQ(listed[name].nFileSizeLow, content.size()) << name;
    }
    EXPECT_EQ(listed.count("vanishes-first"), 0u);
    ASSERT_EQ(opened.count("vanishes-later"), 1u);
    EXPECT_EQ(opened["vanishes-later"].descriptors, 0u);
    EXPECT_TRUE(opened["vanishes-later"].bytes == content);
    // Cut short while read ahead: listed as it was, opened as it is now.
    ASSERT_EQ(opened.count("shrinks"), 1u);
    EXPECT_EQ(listed["shrinks"].nFileSizeLow, content.size());
    EXPECT_EQ(opened["shrinks"].descriptors, 1u);
    EXPECT_TRUE(opened["shrinks"].bytes == content.substr(0, 1000));
    // Grown while read ahead: the bytes it had when it was opened.
    ASSERT_EQ(opened.count("grows"), 1u);
    EXPECT_EQ(opened["grows"].descriptors, 0u);
    EXPECT_TRUE(opened["grows"].bytes == content);
    EXPECT_EQ(listed.size(), 40u + 5u);
}

// Nothing is read further ahead than the window, however long the caller
// takes over the entry in hand.
std::atomic<int> g_opens{0};
int CountOpens(ReadAheadStep step, const char*) {
    if (step == ReadAheadStep::kOpen) {
        ++g_opens;
    }
    return 0;
}

TEST_F(ReadAhead, ReadsNoFurtherThanTheWindow) {
    MakeFiles(3000, {10});
    g_opens = 0;
    platform::SetReadAheadFaultForTesting(CountOpens);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Eventually([] { return g_opens.load() >= 1000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int ahead = g_opens.load();
    EXPECT_GE(ahead, 1000);
    EXPECT_LE(ahead, 1024);
    int listed = 1;
    while (FindNextFileA(search, &entry)) {
        ++listed;
    }
    EXPECT_EQ(listed, 3002);  // with "." and ".."
    EXPECT_LE(g_opens.load(), 3000);
    EXPECT_TRUE(FindClose(search));
}

// A caller that lists without opening (diglist-check --quick) soon stops
// the reads ahead, and one that opens again gets them back.
TEST_F(ReadAhead, ReadsOnlyWhileTheCallerOpens) {
    MakeFiles(6000, {10});
    g_reads = 0;
    platform::SetReadAheadFaultForTesting(CountReads);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(FindNextFileA(search, &entry));
    }
    // The window read at the start, and a judgement's worth more at most.
    const int listing = g_reads.load();
    EXPECT_LE(listing, 1024 + 2 * 128);
    int handedOver = 0;
    for (int i = 0; i < 2900; ++i) {
        ASSERT_TRUE(FindNextFileA(search, &entry));
        const Opened got = OpenAndView(dir_ / entry.cFileName);
        ASSERT_TRUE(got.opened);
        handedOver += got.descriptors == 0;
    }
    // The window stat'ed meanwhile is not read again: the reads come back
    // beyond it, within a judgement or two.
    EXPECT_GE(g_reads.load(), listing + 2900 - 1024 - 2 * 128);
    EXPECT_GE(handedOver, 2900 - 1024 - 2 * 128);
    EXPECT_TRUE(FindClose(search));
}

// A finder given up in the middle of a search: its workers are joined and
// no descriptor stays open, on the directory or on any file read ahead.
TEST_F(ReadAhead, FinderDestroyedMidSearchLeavesNothingOpen) {
    MakeFiles(2500, {100, 5000});
    const int threadsBefore = Threads();
    FileFinder* finder = new FileFinder;
    ASSERT_TRUE(finder->SetPattern((dir_ / "*").c_str()));
    for (int i = 0; i < 700; ++i) {
        ASSERT_TRUE(finder->Next());
    }
    EXPECT_EQ(Threads(), threadsBefore + 4);
    // One file handed over and still held, one view of it still mapped.
    const std::string held = dir_ / finder->Entry().cFileName;
    HANDLE file = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    delete finder;
    EXPECT_EQ(Threads(), threadsBefore);
    EXPECT_TRUE(DescriptorsOpenOn(dir_.Path()).empty());
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (const dirent* item = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + item->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            // Only the file still held (it was opened as usual: the caller
            // had listed hundreds of entries without opening one, which
            // stops the reads ahead).
            if (std::string(target) != held) {
                EXPECT_EQ(std::string(target).find(dir_.Path()), std::string::npos) << target;
            }
        }
    }
    closedir(fds);
    // What the caller holds outlives the search.
    const std::string bytes = [&] {
        std::string b(static_cast<const char*>(view), 100);
        return b;
    }();
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(bytes.size(), 100u);
}

// A fork in the middle of a search: the child goes on without the parent's
// workers and gets every file right, as does the parent.
TEST_F(ReadAhead, SearchGoesOnOnBothSidesOfAFork) {
    const std::map<std::string, std::string> files = MakeFiles(1500, {100, 3000});
    auto rest = [&](HANDLE search) {
        WIN32_FIND_DATAA entry;
        int wrong = 0;
        int seen = 0;
        while (FindNextFileA(search, &entry)) {
            const auto found = files.find(entry.cFileName);
            if (found == files.end()) {
                continue;
            }
            ++seen;
            const Opened got = OpenAndView(dir_ / entry.cFileName);
            wrong += got.bytes != found->second;
        }
        return std::make_pair(seen, wrong);
    };
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(FindNextFileA(search, &entry));
    }
    HangGuard guard;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a child's own: the parent's is not inherited
        const auto [seen, wrong] = rest(search);
        FindClose(search);
        _exit(seen == 1500 - 299 && wrong == 0 ? 0 : 1);
    }
    const auto [seen, wrong] = rest(search);
    EXPECT_EQ(seen, 1500 - 299);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(FindClose(search));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
