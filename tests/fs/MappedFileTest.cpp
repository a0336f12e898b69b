// The file's bytes against real files: read whole up to the read limit,
// mapped a window at a time beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "FileFinder.h"
#include "MappedFile.h"
#include "ReportLastError.h"
#include "TestDir.h"

namespace {

const uint64_t kLimit = MappedFile::kReadLimit;
const uint64_t kWindow = MappedFile::kWindowBytes;

// Bytes that differ from file to file and from place to place, so that a
// piece from the wrong place, or a larger file's tail, shows.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 4096 + seed * 13);
    }
    return bytes;
}

platform::FoundName Found(const std::string& path) {
    FileFinder finder;
    platform::FoundName found{};
    EXPECT_TRUE(finder.SetPattern(path.c_str()) && finder.Next() && finder.GetFoundName(&found))
        << path;
    return found;
}

// Opens the found file for as many bytes as the search or the open said it
// holds, as the listing does: a failed load's message said.
bool OpenFound(MappedFile& view, const std::string& path, uint64_t size) {
    if (!view.Open(Found(path))) {
        return false;
    }
    if (!view.Load(size)) {
        ReportLastError();
        return false;
    }
    return true;
}

// Eight hex digits naming a place in the file.
std::string Mark(uint64_t at) {
    char mark[24];
    std::snprintf(mark, sizeof mark, "%08llx", static_cast<unsigned long long>(at & 0xFFFFFFFFu));
    return std::string(mark, 8);
}

// The bytes at hand, all of them.
std::string AtHand(const MappedFile& view) {
    return std::string(reinterpret_cast<const char*>(view.Data()), view.Length());
}

TEST(MappedFile, EverySizeAroundTheReadLimitHoldsTheWholeFile) {
    // By name and by found name with the search's size, the larger files
    // first: each file's bytes exactly, none of an earlier file's.
    test::TestDir dir;
    MappedFile view;
    const size_t sizes[] = {kLimit + 4097, kLimit + 1, kLimit, kLimit - 1, 4097, 4096, 100, 1};
    for (bool byName : {true, false}) {
        for (size_t size : sizes) {
            const std::string content = Bytes(size, static_cast<unsigned>(size));
            const std::string path = dir.Write("f.bin", content);
            test::CapturedOutput err(stderr);
            ASSERT_TRUE(byName ? view.Open(path.c_str()) : OpenFound(view, path, size)) << size;
            EXPECT_EQ(view.Size(), size);
            EXPECT_FALSE(view.More());
            EXPECT_TRUE(AtHand(view) == content) << size << (byName ? " by name" : " found");
            EXPECT_TRUE(view.Close());
            EXPECT_EQ(view.Data(), nullptr);
            EXPECT_EQ(view.Length(), 0u);
            EXPECT_EQ(err.Text(), "");
        }
    }
}

TEST(MappedFile, AFileGrownSinceTheSearchGivesWhatTheSearchSaw) {
    test::TestDir dir;
    MappedFile view;
    for (size_t size : {size_t{10}, size_t{kLimit}, size_t{kLimit + 10}}) {
        const std::string content = Bytes(size + 5000, 3);
        const std::string path = dir.Write("f.bin", content);
        ASSERT_TRUE(OpenFound(view, path, size)) << size;
        EXPECT_EQ(view.Size(), size);
        EXPECT_TRUE(AtHand(view) == content.substr(0, size)) << size;
        EXPECT_TRUE(view.Close());  // so that the next write may replace the file
    }
}

TEST(MappedFile, AFileCutShortSinceTheSearchIsAReadFault) {
    // Read or mapped, the same one message, and nothing at hand.
    test::TestDir dir;
    const std::string fault = test::MessageOf(ERROR_READ_FAULT);
    MappedFile view;
    struct {
        uint64_t listed;
        size_t holds;
    } const cases[] = {
        {kLimit, kLimit - 1}, {1000, 3}, {kLimit + 1, kLimit}, {kLimit + 1, 3}, {5 * kLimit, 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Write("f.bin", Bytes(c.holds, 1));
        test::CapturedOutput err(stderr);
        EXPECT_FALSE(OpenFound(view, path, c.listed)) << c.listed;
        EXPECT_EQ(view.Data(), nullptr);
        EXPECT_EQ(err.Text(), fault) << c.listed << " " << c.holds;
        EXPECT_TRUE(view.Close());
    }
}

TEST(MappedFile, ALargeFileComesInWindowsThatTileIt) {
    // Marks where each window begins and ends, in a sparse file of two
    // windows and some pages: each window starts where the last one ended,
    // all but the last are whole, and each holds its marks.
    test::TestDir dir;
    const uint64_t size = 2 * kWindow + 3 * 4096 + 5;
    const std::string path = dir / "big.bin";
    std::vector<uint64_t> marks = {0, kWindow - 8, kWindow, 2 * kWindow - 8, 2 * kWindow, size - 8};
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (uint64_t at : marks) {
            ASSERT_EQ(std::fseek(file, static_cast<long>(at), SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(Mark(at).data(), 1, 8, file), 8u);
        }
        ASSERT_EQ(std::fclose(file), 0);
    }
    for (bool byName : {true, false}) {
        MappedFile view;
        ASSERT_TRUE(byName ? view.Open(path.c_str()) : OpenFound(view, path, size));
        EXPECT_EQ(view.Size(), size);
        uint64_t next = 0;
        int windows = 0;
        for (;;) {
            ++windows;
            EXPECT_EQ(view.Length(), std::min(kWindow, size - next));
            // A window that starts anywhere but `next` holds other marks.
            for (uint64_t at : marks) {
                if (at >= next && at < next + view.Length()) {
                    EXPECT_EQ(std::memcmp(view.Data() + (at - next), Mark(at).data(), 8), 0) << at;
                }
            }
            next += view.Length();
            if (!view.More()) {
                break;
            }
            ASSERT_TRUE(view.Next()) << next;
        }
        EXPECT_EQ(next, size);
        EXPECT_EQ(windows, 3);
        EXPECT_TRUE(view.Close());
    }
    std::remove(path.c_str());
}

TEST(MappedFile, ViewBytesIsTheFileUpToAWindow) {
    struct {
        uint64_t size;
        uint64_t bytes;
    } const cases[] = {
        {0, 0},
        {1, 1},
        {kLimit, kLimit},
        {kLimit + 1, kLimit + 1},
        {kWindow, kWindow},
        {kWindow + 1, kWindow},
        {uint64_t{5} << 30, kWindow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MappedFile::ViewBytes(c.size), c.bytes) << c.size;
    }
    // A window takes a 32-bit process's address space a slice at a time.
    EXPECT_LE(kWindow, uint64_t{256} << 20);
}

TEST(MappedFile, CloseWithNothingOpenSucceeds) {
    MappedFile view;
    test::CapturedOutput err(stderr);
    EXPECT_TRUE(view.Close());
    EXPECT_TRUE(view.Close());
    EXPECT_EQ(err.Text(), "");
}

TEST(MappedFile, NameThatCannotBeOpenedIsRefusedSilentlyAndNotCreated) {
    // A name gone since its listing, or one whose directory is missing:
    // refused like a locked file, and nothing is made in its place.
    test::TestDir dir;
    for (const char* name : {"new-file", "missing-dir/f"}) {
        MappedFile view;
        test::CapturedOutput err(stderr);
        EXPECT_FALSE(view.Open((dir / name).c_str())) << name;
        EXPECT_EQ(view.Data(), nullptr);
        EXPECT_TRUE(view.Close());
        EXPECT_EQ(err.Text(), "") << name;
    }
    EXPECT_FALSE(dir.Exists("new-file"));
    EXPECT_FALSE(dir.Exists("missing-dir"));
}

TEST(MappedFile, EmptyFoundFileGivesOneMessageAndTheNextOpenWorks) {
    test::TestDir dir;
    std::string empty = dir.Write("empty", "");
    std::string full = dir.Write("full", "abc");
    MappedFile view;
    test::CapturedOutput err(stderr);
    EXPECT_FALSE(OpenFound(view, empty, 0));
    EXPECT_TRUE(OpenFound(view, full, 3));
    EXPECT_EQ(AtHand(view), "abc");
    std::string text = err.Text();
    // The mapping's own refusal; its CR LF comes out as CR CR LF in text
    // mode on Windows, then perror's ": " and the C library's message.
    EXPECT_EQ(text, test::MessageOf(ERROR_FILE_INVALID));
    EXPECT_NE(text.find(": "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// A file opened by name whose size says 0 is read to its end, as files in
// /proc hold bytes under that size: an empty one holds none, and one that
// holds more than a read takes comes a read at a time, with nothing said.
TEST(MappedFile, NamedFileWhoseSizeSays0IsReadToItsEnd) {
    test::TestDir dir;
    MappedFile view;
    test::CapturedOutput err(stderr);
    EXPECT_TRUE(view.Open(dir.Write("empty", "").c_str()));
    EXPECT_EQ(AtHand(view), "");
    EXPECT_FALSE(view.More());
    EXPECT_TRUE(view.Close());
#ifndef _WIN32
    // The command line of a process of 1.5 reads' worth of arguments, each
    // under the kernel's limit for one.
    const std::string argument(MappedFile::kReadLimit / 16, 'a');
    // The shell's script outlives the sleep, so the shell stays itself.
    std::vector<const char*> arguments{"sh", "-c", "sleep 30; :", "sh"};
    std::string expected =
        std::string("sh") + '\0' + "-c" + '\0' + "sleep 30; :" + '\0' + "sh" + '\0';
    for (int i = 0; i < 24; ++i) {
        arguments.push_back(argument.c_str());
        expected += argument + '\0';
    }
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);  // so the kill below reaches the sleep too
        // Nothing of the test's environment (an emulator's preloads) nor a
        // word on the standard error the test reads.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        char* const noEnvironment[] = {nullptr};
        execve("/bin/sh", const_cast<char* const*>(arguments.data()), noEnvironment);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    setpgid(child, child);  // either side may come first
    const std::string path = "/proc/" + std::to_string(child) + "/cmdline";
    std::string read;
    for (int i = 0; i < 200 && read != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        read.clear();
        if (view.Open(path.c_str())) {
            EXPECT_EQ(view.Size(), view.Length());
            read = AtHand(view);
            while (view.More()) {
                ASSERT_TRUE(view.Next());
                read += AtHand(view);
            }
        }
        view.Close();
    }
    kill(-child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        GTEST_SKIP() << "no process of that command line could be started";
    }
    EXPECT_GT(read.size(), MappedFile::kReadLimit);
    EXPECT_EQ(read, expected);
#endif
    EXPECT_EQ(err.Text(), "");
}

}  // namespace
