// CreateFileA, GetFileSize, mappings and views over real files.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "OpenDescriptors.h"
#include "Platform.h"
#include "TestDir.h"

namespace {

// Checks the Win32-style calls for opening, sizing, reading, mapping and viewing files against
// real files that the tests lay out in a scratch directory. Open is the shared short form: read
// access, read sharing only, OPEN_EXISTING unless the caller says otherwise. A mapping test
// usually writes known bytes with MakeFile, opens the file, sizes a mapping through MapAll,
// compares a view with those bytes and then releases view, mapping and file. Refusals are checked
// in pairs, the failing return value first and GetLastError straight after it, since a later call
// may replace the code. DescriptorsOpenOn shows from the outside whether a descriptor on a file is
// still held.
HANDLE Open(const std::string& name, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// googletest builds a fresh fixture object for each test, so every test has its own dir_ and no
// file names are shared through it. The mapping tests inherit this through Mapping.
class Files : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can build paths
    // from dir_ without checking it again.
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }

    test::TestDir dir_;
};

TEST_F(Files, NothingIsCreatedForAMissingName) {
    // Only existing files are opened: OPEN_ALWAYS, the one creating
    // disposition a reader might ask for, is refused before the name is
    // looked at, and a dangling link is not followed to make its target.
    ASSERT_NE(dir_.MakeDir("elsewhere"), "");
    // The link names a file that does not exist inside a directory that does. An open that
    // followed the link with creation enabled would therefore succeed in making the file, and the
    // Exists check below would show it.
    ASSERT_EQ(symlink((dir_ / "elsewhere/victim").c_str(), (dir_ / "planted").c_str()), 0);
    for (DWORD disposition : {OPEN_ALWAYS, OPEN_EXISTING}) {
        for (const char* name : {"new", "planted"}) {
            EXPECT_EQ(Open(dir_ / name, disposition), INVALID_HANDLE_VALUE) << name;
            // The code tells which check came first. With OPEN_ALWAYS both names give
            // ERROR_NOT_SUPPORTED, although neither leads to a file; with OPEN_EXISTING the same
            // two names give ERROR_FILE_NOT_FOUND.
            EXPECT_EQ(GetLastError(),
                      static_cast<DWORD>(disposition == OPEN_ALWAYS ? ERROR_NOT_SUPPORTED
                                                                    : ERROR_FILE_NOT_FOUND))
                << name << " " << disposition;
        }
    }
    EXPECT_FALSE(dir_.Exists("new"));
    EXPECT_FALSE(dir_.Exists("elsewhere/victim"));
    struct stat info;
    // lstat looks at the link itself. stat would follow it to the absent target and fail, so it
    // could not show that the link is still in place.
    ASSERT_EQ(lstat((dir_ / "planted").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // A link to an existing file is opened, not replaced.
    ASSERT_NE(dir_.Write("target", "abc"), "");
    // A relative link target is resolved from the directory that holds the link, not from the
    // working directory, so the bare name is enough. The link text is 6 characters long and the
    // file 3 bytes, so a size of 3 below shows that the file behind the link was opened.
    ASSERT_EQ(symlink("target", (dir_ / "good-link").c_str()), 0);
    HANDLE file = Open(dir_ / "good-link");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 3u);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Files, FailuresGiveTheirCodesAndCreateNothing) {
    ASSERT_NE(dir_.Write("file", "x"), "");
    // Each link names the other, so resolving either one never reaches a file and the kernel gives
    // up with ELOOP.
    ASSERT_EQ(symlink("loop-b", (dir_ / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir_ / "loop-b").c_str()), 0);
    // 300 characters in one path component is more than the 255 bytes that common Linux file
    // systems allow for a name.
    const std::string tooLong = dir_ / std::string(300, 'n');
    // The rows pair a way for path lookup to fail with the Win32 code expected for it. A missing
    // directory and a missing file both give ERROR_FILE_NOT_FOUND, because Linux reports ENOENT
    // for either. Using the regular file "file" as a directory is a different failure, ENOTDIR,
    // and gives ERROR_PATH_NOT_FOUND.
    struct {
        std::string name;
        DWORD error;
    } const cases[] = {
        {dir_ / "missing", ERROR_FILE_NOT_FOUND},  {dir_ / "nodir/new", ERROR_FILE_NOT_FOUND},
        {dir_ / "file/new", ERROR_PATH_NOT_FOUND}, {dir_ / "loop-a", ERROR_CANT_RESOLVE_FILENAME},
        {tooLong, ERROR_FILENAME_EXCED_RANGE},     {"", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.name), INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_FALSE(dir_.Exists("missing"));
    EXPECT_FALSE(dir_.Exists("nodir"));
}

TEST_F(Files, OnlyReadingExistingFilesIsSupported) {
    ASSERT_NE(dir_.Write("file", "x"), "");
    const std::string name = dir_ / "file";
    // The last two rows lie just outside the Win32 dispositions, which run from CREATE_NEW, 1, to
    // TRUNCATE_EXISTING, 5. A disposition that exists but is not offered gives
    // ERROR_NOT_SUPPORTED, while a number that is no disposition gives ERROR_INVALID_PARAMETER.
    // The file exists throughout, so no row can fail merely for want of it.
    struct {
        DWORD access;
        DWORD disposition;
        DWORD error;
    } const cases[] = {
        {GENERIC_WRITE, OPEN_EXISTING, ERROR_NOT_SUPPORTED},
        {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, ERROR_NOT_SUPPORTED},
        {GENERIC_READ, OPEN_ALWAYS, ERROR_NOT_SUPPORTED},
        {GENERIC_READ, CREATE_NEW, ERROR_NOT_SUPPORTED},
        {GENERIC_READ, CREATE_ALWAYS, ERROR_NOT_SUPPORTED},
        {GENERIC_READ, TRUNCATE_EXISTING, ERROR_NOT_SUPPORTED},
        {GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateFileA(name.c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << c.access << " " << c.disposition;
    }
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The file is as it was.
    HANDLE file = Open(name);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS and TRUNCATE_EXISTING would have emptied the file had they been carried out.
    // The one byte still there shows that they were refused before touching it.
    EXPECT_EQ(GetFileSize(file, nullptr), 1u);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Files, AnythingButARegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    ASSERT_NE(dir_.MakeDir("dir"), "");
    // The socket is needed only for the name that bind puts in the directory. That name is a file
    // system entry of type socket, which open cannot be used on.
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir_ / "socket";
    // The comparison is strict so that the terminating zero copied by strcpy also fits in
    // sun_path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    HangGuard guard;  // a FIFO without a writer would block a plain open
    for (const std::string& name : {dir_ / "fifo", dir_ / "dir", socketPath,
                                    std::string("/dev/null"), std::string("/dev/zero")}) {
        // All five names are expected to give the same code, so without this reset a call that
        // failed to set it would pass on the value left by the name before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    }
    close(sock);
    // Nothing stays open on them.
    EXPECT_TRUE(DescriptorsOpenOn(dir_ / "fifo").empty());
    // An implementation that opens first and looks at the file type afterwards has to close the
    // descriptor again on refusal. These checks catch one that is left behind.
    EXPECT_TRUE(DescriptorsOpenOn(dir_ / "dir").empty());
}

TEST_F(Files, UnreadableFileIsAccessDenied) {
    // Root passes permission checks whatever the mode bits say, so mode 0 would not make the open
    // fail and the expectation below would not hold.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    ASSERT_NE(dir_.Write("secret", "x"), "");
    ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0), 0);
    EXPECT_EQ(Open(dir_ / "secret"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Files, FileHandleIsCloseOnExec) {
    ASSERT_NE(dir_.Write("file", "x"), "");
    HANDLE file = Open(dir_ / "file");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::vector<int> open = DescriptorsOpenOn(dir_ / "file");
    // There must be exactly one descriptor, both because open[0] is read next and because it then
    // has to be the one behind the handle.
    ASSERT_EQ(open.size(), 1u);
    // Without FD_CLOEXEC, a program started by exec would inherit the descriptor and keep the file
    // open after CloseHandle here.
    EXPECT_NE(fcntl(open[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(DescriptorsOpenOn(dir_ / "file").empty());
}

TEST_F(Files, GetFileSizeSplitsTheSizeInHalves) {
    const int fd = open((dir_ / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The size is 5 GiB + 7, which does not fit in 32 bits. Taking out 4 GiB leaves a high half of
    // 1 and a low half of 1 GiB + 7, or 1073741831. ftruncate only sets the length, so almost no
    // disk space is used.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>((5ull << 30) + 7)), 0);  // sparse
    close(fd);
    HANDLE file = Open(dir_ / "big");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    SetLastError(1234);
    EXPECT_EQ(GetFileSize(file, &high), (1u << 30) + 7);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(GetLastError(), 1234u);  // success leaves the last error alone
    // The high half is optional, and without it the low half comes back alone. This file then
    // reads the same as one of 1 GiB + 7 bytes, so a caller that may meet large files has to pass
    // the pointer.
    EXPECT_EQ(GetFileSize(file, nullptr), (1u << 30) + 7);

    // A handle that lets others write sees the size change; one that does
    // not keeps the size at open, as on Win32, where no writer could have
    // come in while it was open.
    HANDLE shared =
        CreateFileA((dir_ / "big").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    // A low half of all ones is a size, told apart by a cleared last error.
    ASSERT_EQ(truncate((dir_ / "big").c_str(), static_cast<off_t>(0xFFFFFFFFull)), 0);
    // The value 1234 is a marker. Finding ERROR_SUCCESS afterwards proves that the call cleared
    // the last error itself in this ambiguous case, whereas the ordinary size above left the
    // marker in place.
    SetLastError(1234);
    EXPECT_EQ(GetFileSize(shared, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetFileSize(file, &high), (1u << 30) + 7);
    EXPECT_EQ(high, 1u);
    EXPECT_TRUE(CloseHandle(shared));
    EXPECT_TRUE(CloseHandle(file));

    // The return value is the same INVALID_FILE_SIZE as for the real 0xFFFFFFFF-byte size above.
    // Only the last error, now not ERROR_SUCCESS, marks this one as a failure.
    EXPECT_EQ(GetFileSize(file, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// --- Reads --------------------------------------------------------------------

TEST_F(Files, ReadFileGivesTheBytesFromThePositionToTheEnd) {
    std::string bytes(70000, '\0');
    // 13 * i alone would repeat every 256 bytes, so the i / 256 term shifts each block by one:
    // byte 0 is 0 and byte 256 is 1. A read that resumed one block off would then show up in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13 + i / 256);
    }
    ASSERT_NE(dir_.Write("data", bytes), "");
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Reads in turn, each from where the last one ended; the one that meets
    // the end gives what is left, and the next ones none, all successes.
    std::string got(bytes.size() + 10, '\0');
    // The first three reads take 1 + 4095 + 60000 = 64096 bytes, which leaves 70000 - 64096 = 5904
    // for the read that asks for 10000. From then on the position is at the end and the count is
    // 0.
    struct {
        DWORD ask;
        DWORD gives;
    } const reads[] = {{1, 1}, {4095, 4095}, {60000, 60000}, {10000, 5904}, {100, 0}, {0, 0}};
    size_t at = 0;
    for (const auto& r : reads) {
        // The odd starting value makes sure that the count is written even when nothing is read.
        // Left alone, it would also throw off the running position.
        DWORD read = 12345;
        EXPECT_TRUE(ReadFile(file, &got[at], r.ask, &read, nullptr)) << at;
        EXPECT_EQ(read, r.gives) << at;
        at += read;
    }
    EXPECT_EQ(got.substr(0, at), bytes);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Files, ReadFileRefusesWhatItCannotRead) {
    ASSERT_NE(dir_.Write("data", "abc"), "");
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    char buffer[8];
    // A nonzero start shows that the first refusal below resets the count to 0 instead of leaving
    // the caller's value.
    DWORD read = 7;
    // Handles that are no file, or closed.
    for (HANDLE wrong : {mapping, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(ReadFile(wrong, buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(read, 0u);
    }
    // This layer's handles are synchronous, and the count is where the
    // bytes read are told.
    EXPECT_FALSE(
        ReadFile(file, buffer, sizeof buffer, &read, reinterpret_cast<LPOVERLAPPED>(buffer)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));  // untouched by those
    // Eight bytes were asked for and the whole file of three came back, so the refused calls did
    // not move the file position.
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, ReadFileOfAFileCutShortGivesWhatIsLeft) {
    ASSERT_NE(dir_.Write("data", std::string(10000, 'x')), "");
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file is cut after it was opened, through its path. A handle without write sharing goes
    // on reporting its size at open, so the read must stop at the real end, not at that size, and
    // must still count as a success.
    ASSERT_EQ(truncate((dir_ / "data").c_str(), 3000), 0);
    std::string got(10000, '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, &got[0], 10000, &read, nullptr));
    EXPECT_EQ(read, 3000u);
    EXPECT_TRUE(CloseHandle(file));
}

// --- Mappings and views ----------------------------------------------------

class Mapping : public Files {
protected:
    // A file of pseudo-random bytes.
    std::string MakeFile(const std::string& name, size_t size) {
        // Seeding with the size makes the bytes repeatable from run to run. It also means that two
        // files of one size have the same contents, so tests that must tell files apart give them
        // different sizes.
        std::mt19937 random(static_cast<unsigned>(size));
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        // This is EXPECT and not ASSERT because googletest's fatal assertions return without a
        // value and so cannot be used in a function that returns one.
        EXPECT_NE(dir_.Write(name, bytes), "");
        return bytes;
    }

    // Asks for a mapping of exactly the current size, passed in its two halves, so files above 4
    // GiB work too. The mapping keeps this size, and the tests that change the file afterwards
    // depend on that. The result is not checked here, so callers test it for null.
    HANDLE MapAll(HANDLE file) {
        DWORD high = 0;
        const DWORD low = GetFileSize(file, &high);
        return CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr);
    }
};

TEST_F(Mapping, EmptyFileCannotBeMapped) {
    ASSERT_NE(dir_.Write("empty", ""), "");
    HANDLE file = Open(dir_ / "empty");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Size 0 asks for the whole file, which here is no bytes at all, and there is no such thing as
    // an empty mapping.
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, WholeFileViewHoldsTheFileBytes) {
    // The sizes lie on and on either side of the 4096-byte page, and on and just above the 64 KiB
    // allocation granularity, where rounding errors would show. 300000 covers several granules
    // with a partial page at the end.
    for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65536},
                        size_t{65537}, size_t{300000}}) {
        const std::string bytes = MakeFile("data", size);
        HANDLE file = Open(dir_ / "data");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = MapAll(file);
        ASSERT_NE(mapping, nullptr);
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::memcmp(view, bytes.data(), size), 0) << size;
        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_TRUE(CloseHandle(file));
    }
}

TEST_F(Mapping, SizeZeroMeansTheFileAndASmallerSizeBoundsTheView) {
    const std::string bytes = MakeFile("data", 10000);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    HANDLE whole = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(whole, nullptr);
    const void* view = MapViewOfFile(whole, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(whole));

    HANDLE part = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 100, nullptr);
    ASSERT_NE(part, nullptr);
    // One byte more than the mapping's 100 is refused although the file has 10000. The limit is
    // the mapping's size, not the file's.
    EXPECT_EQ(MapViewOfFile(part, FILE_MAP_READ, 0, 0, 101), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    view = MapViewOfFile(part, FILE_MAP_READ, 0, 0, 50);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, bytes.data(), 50), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(part));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, ViewsStartAtTheAllocationGranularity) {
    // Windows' 64 KiB: a view of a window of the file, from there to the
    // mapping's end or for the length asked.
    const size_t size = 3 * 65536 + 100;
    const std::string bytes = MakeFile("data", size);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    // The mapping is 196708 bytes long: three full 64 KiB units and 100 bytes more. A length of 0
    // runs to its end, so from 65536 the view holds 131172 bytes and from 196608 it holds the last
    // 100. The column holds is the number of bytes compared, since length may be 0.
    struct {
        DWORD offset;
        SIZE_T length;
        size_t holds;
    } const views[] = {
        {65536, 0, size - 65536}, {65536, 65536, 65536}, {3 * 65536, 0, 100},
        {3 * 65536, 100, 100},    {0, size, size},
    };
    for (const auto& v : views) {
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, v.offset, v.length);
        ASSERT_NE(view, nullptr) << v.offset << "+" << v.length;
        EXPECT_EQ(std::memcmp(view, bytes.data() + v.offset, v.holds), 0) << v.offset;
        EXPECT_TRUE(UnmapViewOfFile(view));
    }
    // 4096 is a page boundary and would satisfy mmap, but Win32 offsets must be multiples of
    // 65536. The third row ends at 196608 + 101 = 196709, one byte past the mapping. In the last
    // row the high half alone puts the start at 4 GiB, which catches code that drops it and sees
    // offset 0.
    struct {
        DWORD high;
        DWORD offset;
        SIZE_T length;
        DWORD error;
    } const refused[] = {
        {0, 4096, 0, ERROR_MAPPED_ALIGNMENT},     {0, 65536 + 1, 10, ERROR_MAPPED_ALIGNMENT},
        {0, 3 * 65536, 101, ERROR_ACCESS_DENIED},  // past the end
        {0, 4 * 65536, 0, ERROR_ACCESS_DENIED},    // starts past the end
        {1, 0, 0, ERROR_ACCESS_DENIED},            // a high half that is far past it
    };
    for (const auto& r : refused) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, r.high, r.offset, r.length), nullptr);
        EXPECT_EQ(GetLastError(), r.error) << r.offset << "+" << r.length;
    }
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, ViewsBeyondFourGiBOfASparseFile) {
    const int fd = open((dir_ / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at 5 GiB + 65536 leaves a hole before it, so the file takes up little disk space.
    // Its size becomes 5 GiB + 65539.
    const off_t at = static_cast<off_t>((5ull << 30) + 65536);
    ASSERT_EQ(pwrite(fd, "far", 3, at), 3);
    close(fd);
    HANDLE file = Open(dir_ / "big");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    // The offset halves 1 and 1 << 30 add up to 4 GiB + 1 GiB = 5 GiB. Length 0 takes the
    // remaining 65539 bytes, so the three written bytes are the last ones, at 65536 in the view.
    // Ignoring the high half would land in the hole at 1 GiB and read zeros.
    const char* view =
        static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 1, 1u << 30, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view + 65536, "far", 3), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, PrefetchIsAHintOverAnyPartOfAView) {
    const std::string bytes = MakeFile("data", 3 * 65536 + 100);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The whole view, and ranges that start inside a page.
    WIN32_MEMORY_RANGE_ENTRY ranges[] = {{view, bytes.size()}, {view + 5000, 70000}};
    EXPECT_TRUE(PrefetchVirtualMemory(GetCurrentProcess(), 2, ranges, 0));
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
    // Another process, flags, or no ranges.
    SetLastError(ERROR_SUCCESS);
    // The file handle is a live handle, but not one for the current process, and only that process
    // is accepted here.
    EXPECT_FALSE(PrefetchVirtualMemory(file, 1, ranges, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(PrefetchVirtualMemory(GetCurrentProcess(), 1, ranges, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(PrefetchVirtualMemory(GetCurrentProcess(), 1, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, RefusesWhatAReadOnlyMappingCannotBe) {
    MakeFile("data", 100);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A mapping larger than its file would have to extend the file, which read-only access does
    // not allow. One byte over the 100 is enough to be refused, and in the next call the high half
    // asks for 4 GiB.
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 101, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 1, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(CreateFileMappingA(file, nullptr, 0x04 /* PAGE_READWRITE */, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, "name"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(MapViewOfFile(mapping, 0x0002 /* FILE_MAP_WRITE */, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, ViewIsReadOnlyMemory) {
    MakeFile("data", 100);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    // The write runs in a child process that EXPECT_DEATH starts, so the fault ends the child and
    // the view here can still be unmapped below. The volatile cast keeps the compiler from
    // dropping a store whose result is not used.
    EXPECT_DEATH(*static_cast<volatile char*>(view) = 1, "");
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

// Closing the file, the mapping and the view works in any order, and the
// view stays readable until it is unmapped.
class CloseOrder : public Mapping, public testing::WithParamInterface<std::vector<int>> {};

// Each parameter is one order of the steps 0 (close the file), 1 (close the mapping) and 2 (unmap
// the view). The bytes are compared before every step while the view is live. With 0, 1, 2 the
// last comparison thus runs with both handles closed; with 2, 0, 1 only the first comparison runs.
TEST_P(CloseOrder, AnyOrderWorks) {
    const std::string bytes = MakeFile("data", 8192);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    bool unmapped = false;
    for (int step : GetParam()) {
        if (!unmapped) {
            EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
        }
        switch (step) {
        case 0:
            EXPECT_TRUE(CloseHandle(file));
            break;
        case 1:
            EXPECT_TRUE(CloseHandle(mapping));
            break;
        default:
            EXPECT_TRUE(UnmapViewOfFile(view));
            unmapped = true;
        }
    }
    // And nothing closes twice.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(mapping));
    EXPECT_FALSE(UnmapViewOfFile(view));
    // File and mapping can each keep the file open, so a descriptor left over here would mean that
    // some closing order leaks it.
    EXPECT_TRUE(DescriptorsOpenOn(dir_ / "data").empty());
}

std::vector<std::vector<int>> AllOrders() {
    // next_permutation returns false once it wraps round to the sorted order. Starting from sorted
    // values is therefore what makes the loop collect all six orders.
    std::vector<int> order = {0, 1, 2};
    std::vector<std::vector<int>> orders;
    do {
        orders.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
    return orders;
}

INSTANTIATE_TEST_SUITE_P(Permutations, CloseOrder, testing::ValuesIn(AllOrders()));

TEST_F(Mapping, UnmapTakesOnlyLiveViews) {
    const std::string bytes = MakeFile("data", 3 * 4096);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);

    int local = 0;
    // None of these lies in a live view: null, a stack variable, heap memory with the same
    // contents as the view, and the addresses just past its end and just before its start. The
    // view is three whole pages, so view + bytes.size() lies outside its last page as well.
    for (const void* address :
         {static_cast<const void*>(nullptr), static_cast<const void*>(&local),
          static_cast<const void*>(bytes.data()), static_cast<const void*>(view + bytes.size()),
          static_cast<const void*>(view - 1)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(UnmapViewOfFile(address));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    }
    // An address inside a view stands for the view, as on Win32.
    EXPECT_TRUE(UnmapViewOfFile(view + 5000));
    // The unmap through the inner address removed the whole view, so its base address is no longer
    // valid either.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
}

// A view covers the file as it stood when the mapping was sized: what
// happens to the file in between decides what the view holds.
TEST_F(Mapping, FileChangedBeforeItsViewIsMade) {
    for (size_t size : {size_t{5000}, size_t{200000}}) {
        const std::string bytes = MakeFile("data", size);
        HANDLE file = Open(dir_ / "data");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = MapAll(file);
        ASSERT_NE(mapping, nullptr);
        // Grown: the view still holds the first `size` bytes.
        const int fd = open((dir_ / "data").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The file is now 4 bytes longer than the size the mapping was given, and the mapping must
        // not follow it.
        ASSERT_EQ(write(fd, "tail", 4), 4);
        close(fd);
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr) << size;
        EXPECT_EQ(std::memcmp(view, bytes.data(), size), 0) << size;
        EXPECT_TRUE(UnmapViewOfFile(view));

        // Cut short: the view is made and holds what is left; a read past
        // the cut faults (see ReadGuardTest).
        ASSERT_EQ(truncate((dir_ / "data").c_str(), static_cast<off_t>(size / 2)), 0);
        view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr) << size;
        EXPECT_EQ(std::memcmp(view, bytes.data(), size / 2), 0) << size;
        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_TRUE(CloseHandle(file));
    }
}

TEST_F(Mapping, RestOfTheLastPageReadsAsZeros) {
    // After a larger file's view, whose bytes must not show through.
    for (size_t size : {size_t{12000}, size_t{5000}, size_t{4096}, size_t{1}}) {
        const std::string bytes = MakeFile("data", size);
        HANDLE file = Open(dir_ / "data");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = MapAll(file);
        ASSERT_NE(mapping, nullptr);
        const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::memcmp(view, bytes.data(), size), 0) << size;
        // Rounds the size up to a whole page: 5000 gives 9095 / 4096 = 2 pages, or 8192, so 3192
        // zeros are expected after the data. A size of 4096 is already whole and leaves nothing to
        // count, while a size of 1 leaves 4095 zeros.
        const size_t pageEnd = (size + 4095) / 4096 * 4096;
        EXPECT_EQ(std::count(view + size, view + pageEnd, '\0'), static_cast<long>(pageEnd - size))
            << size;
        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_TRUE(CloseHandle(file));
    }
}

TEST_F(Mapping, MappingKeepsTheFileOpenAfterItsHandleIsClosed) {
    const std::string small = MakeFile("small", 100);
    const std::string large = MakeFile("large", 200000);
    for (const std::string& bytes : {small, large}) {
        const std::string name = dir_ / (bytes.size() == 100 ? "small" : "large");
        HANDLE file = Open(name);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = MapAll(file);
        ASSERT_NE(mapping, nullptr);
        EXPECT_TRUE(CloseHandle(file));
        // The file handle is closed, yet one descriptor is still open, and it belongs to the
        // mapping. A second one would mean that the mapping had made its own copy and the first
        // had leaked.
        EXPECT_EQ(DescriptorsOpenOn(name).size(), 1u);  // shared, not duplicated
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_TRUE(DescriptorsOpenOn(name).empty());
        // With no descriptor left on the file, the view still has to be readable. It depends on
        // neither handle, only on its own unmapping.
        EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
        EXPECT_TRUE(UnmapViewOfFile(view));
    }
}

TEST_F(Mapping, ManyLiveSmallViewsEachKeepTheirOwnBytes) {
    // Every view keeps its file's bytes until it is unmapped, whatever is
    // viewed and unmapped meanwhile.
    const int count = 129;
    std::vector<std::string> contents;
    std::vector<HANDLE> handles;
    std::vector<const void*> views;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        // The sizes run from 1000 to 1128 bytes, each different, so each file gets its own seed
        // and contents. All of them fit in one page.
        contents.push_back(MakeFile(name, 1000 + static_cast<size_t>(i)));
        HANDLE file = Open(dir_ / name);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = MapAll(file);
        ASSERT_NE(mapping, nullptr);
        views.push_back(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(views.back(), nullptr);
        // The mapping goes in before its file, so handles[0] is the mapping of f0. The second
        // round of views below relies on that order.
        handles.push_back(mapping);
        handles.push_back(file);
    }
    // Free every other one and view the first file again in its place.
    for (int i = 0; i < count; i += 2) {
        EXPECT_TRUE(UnmapViewOfFile(views[i]));
    }
    // The 65 even places now all view f0, while the 64 odd views have stayed live throughout. If a
    // new view took over memory still in use by an odd one, the comparison below would find f0's
    // bytes there.
    for (int i = 0; i < count; i += 2) {
        views[i] = MapViewOfFile(handles[0], FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(views[i], nullptr);
    }
    for (int i = 0; i < count; ++i) {
        // Even places hold the first file's bytes and odd ones still hold their own.
        const std::string& expected = contents[i % 2 == 0 ? 0 : i];
        EXPECT_EQ(std::memcmp(views[i], expected.data(), expected.size()), 0) << i;
    }
    for (const void* view : views) {
        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_FALSE(UnmapViewOfFile(view));  // a freed buffer is no view
    }
    for (HANDLE handle : handles) {
        EXPECT_TRUE(CloseHandle(handle));
    }
}

TEST_F(Mapping, HandlesOfTheWrongKindOrStaleAreRefused) {
    MakeFile("data", 100);
    HANDLE file = Open(dir_ / "data");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = MapAll(file);
    ASSERT_NE(mapping, nullptr);
    WIN32_FIND_DATAA entry;
    // A search handle is a third kind of live handle, next to file and mapping. It lets the test
    // tell a check of the handle's kind from a check that the handle merely exists.
    HANDLE search = FindFirstFileA((dir_ / "data").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);

    EXPECT_EQ(CreateFileMappingA(mapping, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateFileMappingA(search, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // On Win32 this value asks for a mapping backed by the paging file. Here it is refused like
    // any other handle that is no file, even with a valid size of 1.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(mapping, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Besides the two usual invalid values, these are a small number and the address of a stack
    // variable. CloseHandle must recognise them as no handles of its own and refuse them without a
    // crash.
    for (HANDLE wrong : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                         reinterpret_cast<HANDLE>(0x7), reinterpret_cast<HANDLE>(&entry)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(wrong));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }

    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The freed slot goes to the next handle; the stale value stays dead.
    HANDLE reused = MapAll(file);
    ASSERT_NE(reused, nullptr);
    EXPECT_NE(reused, mapping);
    // The stale value must not reach the mapping that was made after it. If it did, this call
    // would close reused and the CloseHandle(reused) below would fail.
    EXPECT_FALSE(CloseHandle(mapping));
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_TRUE(CloseHandle(reused));
    EXPECT_TRUE(FindClose(search));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Mapping, ManyHandlesComeAndGo) {
    MakeFile("data", 10);
    std::vector<HANDLE> handles;
    for (int i = 0; i < 300; ++i) {
        HANDLE file = Open(dir_ / "data");
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << i;
        handles.push_back(file);
    }
    // Sorting puts equal handles next to each other, so adjacent_find finds any value given out
    // twice among the 300 that are open at once. The copy is sorted, and the handles are still
    // closed in the order they were opened.
    std::vector<HANDLE> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (HANDLE file : handles) {
        EXPECT_TRUE(CloseHandle(file));
    }
    // All 300 opens were of the same file, so a single descriptor missed by CloseHandle would show
    // up here.
    EXPECT_TRUE(DescriptorsOpenOn(dir_ / "data").empty());
}

}  // namespace
