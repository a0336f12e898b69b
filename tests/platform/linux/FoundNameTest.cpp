// The found name and its open: it keeps the search's directory open for as
// long as a copy of it lives and no longer, opens from that directory, and
// never reads anything but the regular file the search found there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "HangGuard.h"
#include "OpenDescriptors.h"
#include "Platform.h"
#include "TestDir.h"

namespace {

// Waits (ten seconds at most) until the thread `tid` of this process (0 until it is known)
// sleeps in the kernel, as in a FIFO's open that waits for the other end.
void AwaitBlocked(const std::atomic<pid_t>& tid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (tid != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t end = text.rfind(')');  // the state follows the name, ") S"
            if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S') {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The found name of the one entry `path` names; the search is closed.
platform::FoundName Found(const std::string& path) {
    platform::FoundName found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(path.c_str(), &entry);
    EXPECT_NE(search, INVALID_HANDLE_VALUE) << path;
    if (search != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(platform::GetFoundName(search, &found)) << path;
        EXPECT_TRUE(FindClose(search));
    }
    return found;
}

// What opening and viewing a found name gave: the open's error, or the size
// it gave and the view's bytes (viewed false when the mapping or the view
// failed).
struct Read {
    DWORD openError = ERROR_SUCCESS;
    uint64_t size = 0;
    bool viewed = false;
    std::string bytes;
    bool readWhole = false;  // ReadFile gave as many bytes as the size said
};

Read ReadFound(const platform::FoundName& found) {
    Read read;
    HANDLE file = platform::CreateFoundFile(found, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        read.openError = GetLastError();
        return read;
    }
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    read.size = static_cast<uint64_t>(high) << 32 | low;
    if (HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr)) {
        if (const char* view =
                static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
            read.viewed = true;
            read.bytes.assign(view, low);
            EXPECT_TRUE(UnmapViewOfFile(view));
        }
        EXPECT_TRUE(CloseHandle(mapping));
    }
    // And read, as a small file is: from the start, as many bytes as the size.
    std::string bytes(low, '\0');
    DWORD got = 0;
    read.readWhole = low != 0 && ReadFile(file, &bytes[0], low, &got, nullptr) && got == low;
    EXPECT_TRUE(CloseHandle(file));
    return read;
}

class FoundName : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }

    test::TestDir dir_;
};

// The directory stays open while any copy of a found name lives, closed
// search or not, and the open goes from it: renamed, and with the working
// directory elsewhere, the entry is still reached, from another thread too.
// A found name given another search's entry lets the first directory go.
TEST_F(FoundName, HoldsTheSearchsDirectoryUntilItsLastCopyGoes) {
    ASSERT_NE(dir_.MakeDir("d"), "");
    ASSERT_NE(dir_.Write("d/a", "alpha"), "");
    ASSERT_NE(dir_.MakeDir("other"), "");
    ASSERT_NE(dir_.Write("other/b", "beta"), "");
    {
        platform::FoundName first = Found(dir_ / "d/a");
        EXPECT_EQ(DescriptorsOpenOn(dir_ / "d").size(), 1u);
        platform::FoundName copy(first);
        platform::FoundName assigned;
        assigned = copy;
        assigned = assigned;
        EXPECT_EQ(DescriptorsOpenOn(dir_ / "d").size(), 1u);

        ASSERT_EQ(rename((dir_ / "d").c_str(), (dir_ / "moved").c_str()), 0);
        {
            test::ScopedChdir away("/");
            Read read;
            std::thread([&] { read = ReadFound(copy); }).join();
            EXPECT_TRUE(read.viewed);
            EXPECT_EQ(read.bytes, "alpha");
        }
        first = platform::FoundName();
        copy = platform::FoundName();
        EXPECT_EQ(DescriptorsOpenOn(dir_ / "moved").size(), 1u);  // assigned's
        assigned = Found(dir_ / "other/b");
        EXPECT_TRUE(DescriptorsOpenOn(dir_ / "moved").empty());
        EXPECT_EQ(DescriptorsOpenOn(dir_ / "other").size(), 1u);
        EXPECT_EQ(ReadFound(assigned).bytes, "beta");
    }
    EXPECT_TRUE(DescriptorsOpenOn(dir_ / "other").empty());

    // A search at its end holds the directory no longer; its found names do.
    {
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA((dir_ / "other/b").c_str(), &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        platform::FoundName held;
        ASSERT_TRUE(platform::GetFoundName(search, &held));
        EXPECT_FALSE(FindNextFileA(search, &entry));
        EXPECT_EQ(DescriptorsOpenOn(dir_ / "other").size(), 1u);  // held's
        held = platform::FoundName();
        EXPECT_TRUE(DescriptorsOpenOn(dir_ / "other").empty());
        EXPECT_TRUE(FindClose(search));
    }

    // A found name that no search filled opens its path as it stands.
    platform::FoundName byPath;
    std::snprintf(byPath.name, sizeof byPath.name, "%s", (dir_ / "other/b").c_str());
    EXPECT_EQ(ReadFound(byPath).bytes, "beta");
}

// A regular file is opened with the size it has at its open, which the
// open reports with its times: bytes added since the search are in it, and
// bytes added after the open are not, as they would not be on Windows,
// whose share mode keeps writers out while the file is open.
TEST_F(FoundName, RegularFileOpensWithTheSizeItHasAtItsOpen) {
    ASSERT_NE(dir_.Write("grows", "abc"), "");
    const platform::FoundName found = Found(dir_ / "grows");
    ASSERT_NE(dir_.Write("grows", "abcdef"), "");
    HANDLE file = platform::CreateFoundFile(found, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    struct stat info;
    ASSERT_EQ(stat((dir_ / "grows").c_str(), &info), 0);
    {
        std::FILE* more = std::fopen((dir_ / "grows").c_str(), "ab");
        ASSERT_NE(more, nullptr);
        std::fputs("ghi", more);
        std::fclose(more);
    }
    BY_HANDLE_FILE_INFORMATION information;
    ASSERT_TRUE(GetFileInformationByHandle(file, &information));
    EXPECT_EQ(information.nFileSizeLow, 6u);
    EXPECT_EQ(information.nFileSizeHigh, 0u);
    const uint64_t written = static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime)
                                 << 32 |
                             information.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, 116444736000000000ull +
                           static_cast<uint64_t>(info.st_mtim.tv_sec) * 10000000 +
                           static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(file, &high), 6u);
    EXPECT_TRUE(CloseHandle(file));
}

// A FIFO found in the folder is refused without an open, which would let
// a writer blocked in its own open go on as if the listing read it.
TEST_F(FoundName, FifoFoundIsNotOpenedAtAll) {
    HangGuard guard;
    const std::string path = dir_ / "fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> writerOpened{false};
    std::atomic<pid_t> writerTid{0};
    std::thread writer([&] {
        writerTid = gettid();
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        writerOpened = true;
        if (fd >= 0) {
            close(fd);
        }
    });
    // An open that comes before the writer's lets no writer go: the FIFO's open would pass
    // unseen.
    AwaitBlocked(writerTid);
    const platform::FoundName found = Found(path);
    EXPECT_EQ(ReadFound(found).openError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Long enough for a writer that an open let go to say so.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(writerOpened.load()) << "the FIFO was opened";
    // This reader lets the writer go.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0) {
        close(reader);
    }
}

// An entry that was no regular file when found is refused as CreateFileA
// refuses it, a link counting as what it leads to; an entry that was a link
// to a file is opened through it, and statted at the open, so that a link
// turned to a device since is refused too.
TEST_F(FoundName, EntriesThatAreNoFilesAreRefusedAsCreateFileARefusesThem) {
    HangGuard guard;
    ASSERT_NE(dir_.MakeDir("directory"), "");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir_ / "link-to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir_ / "link-to-device").c_str()), 0);
    ASSERT_EQ(symlink("directory", (dir_ / "link-to-directory").c_str()), 0);
    for (const char* name :
         {"directory", "fifo", "link-to-fifo", "link-to-device", "link-to-directory"}) {
        const Read read = ReadFound(Found(dir_ / name));
        EXPECT_EQ(read.openError, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
        EXPECT_EQ(CreateFileA((dir_ / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE)
            << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    }

    ASSERT_NE(dir_.Write("target", "target's bytes"), "");
    ASSERT_EQ(symlink("target", (dir_ / "link").c_str()), 0);
    const platform::FoundName link = Found(dir_ / "link");
    EXPECT_EQ(ReadFound(link).bytes, "target's bytes");
    ASSERT_EQ(unlink((dir_ / "link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir_ / "link").c_str()), 0);
    EXPECT_EQ(ReadFound(link).openError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A regular file put out of the way between the search and the open, and
// something else put in its place: the open neither hangs nor leads to
// anything but a regular file (a link is not followed, a FIFO or a
// directory gives no view), whether the file was small enough to be copied
// or large enough to be mapped.
TEST_F(FoundName, SwappedEntryIsNeverReadAsTheFileFound) {
    HangGuard guard;
    ASSERT_NE(dir_.Write("decoy", std::string(3 << 20, 'd')), "");
    int writer = -1;
    struct Swap {
        const char* name;
        bool (*make)(const std::string& path, const std::string& dir, int* writer);
    };
    const Swap swaps[] = {
        {"a FIFO", [](const std::string& path, const std::string&,
                      int*) { return mkfifo(path.c_str(), 0600) == 0; }},
        {"a FIFO with a writer and bytes in it",
         [](const std::string& path, const std::string&, int* fd) {
             if (mkfifo(path.c_str(), 0600) != 0) {
                 return false;
             }
             *fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
             return *fd >= 0 && write(*fd, "fifo", 4) == 4;
         }},
        // (A read that waited for a writer's bytes would hang here.)
        {"a FIFO with a writer and nothing in it",
         [](const std::string& path, const std::string&, int* fd) {
             if (mkfifo(path.c_str(), 0600) != 0) {
                 return false;
             }
             *fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
             return *fd >= 0;
         }},
        {"a link to a device", [](const std::string& path, const std::string&,
                                  int*) { return symlink("/dev/zero", path.c_str()) == 0; }},
        {"a link to another file",
         [](const std::string& path, const std::string& dir, int*) {
             return symlink((dir + "/decoy").c_str(), path.c_str()) == 0;
         }},
        {"a directory", [](const std::string& path, const std::string&,
                           int*) { return mkdir(path.c_str(), 0700) == 0; }},
    };
    for (const Swap& swap : swaps) {
        for (size_t size : {size_t{100}, size_t{2} << 20}) {
            const std::string path = dir_ / "file";
            ASSERT_NE(dir_.Write("file", std::string(size, 'f')), "");
            const platform::FoundName found = Found(path);
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_TRUE(swap.make(path, dir_.Path(), &writer)) << swap.name;
            const Read read = ReadFound(found);
            EXPECT_FALSE(read.viewed) << swap.name << ", " << size << " bytes";
            EXPECT_FALSE(read.readWhole) << swap.name << ", " << size << " bytes";
            if (writer >= 0) {
                close(writer);
                writer = -1;
            }
            ASSERT_EQ(remove(path.c_str()), 0);
        }
    }
}

}  // namespace
