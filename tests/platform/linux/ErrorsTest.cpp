// The last-error code, errno left alone, and the message texts.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "HangGuard.h"
#include "LastError.h"
#include "Platform.h"
#include "TestDir.h"

namespace {

// Two groups of tests work here. The LastError tests put a known value into the last-error code or
// errno, run calls of the platform layer and read the value back, so an unwanted write shows as a
// changed marker. The FormatMessage tests take their expected texts from Text, which asks for an
// allocated message, copies it and frees it, and compare them with the caller-buffer form, or
// check which codes, languages and flags are refused. The last-error code outlasts the call that
// set it, so several tests reset it just before the call they judge.
const DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;

// The codes the layer sets, and a few common neighbours.
const DWORD kCodes[] = {
    ERROR_SUCCESS,
    ERROR_FILE_NOT_FOUND,
    ERROR_PATH_NOT_FOUND,
    ERROR_TOO_MANY_OPEN_FILES,
    ERROR_ACCESS_DENIED,
    ERROR_INVALID_HANDLE,
    ERROR_NOT_ENOUGH_MEMORY,
    ERROR_NO_MORE_FILES,
    ERROR_WRITE_PROTECT,
    ERROR_WRITE_FAULT,
    ERROR_READ_FAULT,
    ERROR_GEN_FAILURE,
    ERROR_SHARING_VIOLATION,
    ERROR_NOT_SUPPORTED,
    ERROR_FILE_EXISTS,
    ERROR_INVALID_PARAMETER,
    ERROR_BROKEN_PIPE,
    ERROR_DISK_FULL,
    ERROR_INSUFFICIENT_BUFFER,
    ERROR_INVALID_NAME,
    ERROR_ALREADY_EXISTS,
    ERROR_FILENAME_EXCED_RANGE,
    ERROR_FILE_TOO_LARGE,
    ERROR_MR_MID_NOT_FOUND,
    ERROR_INVALID_ADDRESS,
    ERROR_FILE_INVALID,
    ERROR_NO_UNICODE_TRANSLATION,
    ERROR_IO_DEVICE,
    ERROR_RESOURCE_LANG_NOT_FOUND,
    ERROR_CANT_RESOLVE_FILENAME,
};

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the address of a new buffer through its
// buffer argument, hence the cast of a char** to LPSTR and the size of 0. A code without a text
// gives an empty string here, not a test failure, so callers have to check the size themselves.
std::string Text(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(kFromSystem, nullptr, code, 0x400,
                                        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // Built from the returned length and not up to the terminator, so a wrong count shows up when
    // the text is compared.
    std::string copy = text != nullptr ? std::string(text, length) : std::string();
    EXPECT_EQ(LocalFree(text), nullptr);
    return copy;
}

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1, so that the expected ERROR_SUCCESS can only come from the other thread's read.
    DWORD seenThere = 1;
    // The thread reads before it writes: the read shows whether it inherits ERROR_ACCESS_DENIED
    // from its parent, the write whether it can disturb the parent's code.
    std::thread other([&seenThere] {
        seenThere = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
    });
    // Joining first makes it sound to read seenThere, and guarantees that the other thread's
    // SetLastError has already happened.
    other.join();
    EXPECT_EQ(seenThere, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Several errno values may share a code, as EACCES, EPERM and ENXIO do. The last two rows are the
// fallback: 0 and EHOSTUNREACH both give ERROR_GEN_FAILURE, so a failure whose errno was lost
// still doesn't read as success.
TEST(LastError, ErrnoMapsToWin32Codes) {
    struct {
        int error;
        DWORD code;
    } const cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {ENXIO, ERROR_ACCESS_DENIED},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EIO, ERROR_IO_DEVICE},
        {ENOSPC, ERROR_DISK_FULL},
        {EBADF, ERROR_INVALID_HANDLE},
        {EPIPE, ERROR_BROKEN_PIPE},
        {0, ERROR_GEN_FAILURE},
        {EHOSTUNREACH, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ErrorFromErrno(c.error), c.code) << std::strerror(c.error);
    }
}

// Each lambda is a short scenario mixing calls that succeed with calls that fail, since error
// paths are where errno is most easily changed.
TEST(LastError, EveryEntryPointLeavesErrnoAlone) {
    test::TestDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_NE(dir.Write("data", "abc"), "");
    ASSERT_NE(dir.Write("empty", ""), "");
    const std::string data = dir / "data";
    const std::string empty = dir / "empty";
    const std::string missing = dir / "missing/*";
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    const std::function<void()> calls[] = {
        [&] { FindFirstFileA(missing.c_str(), nullptr); },
        [&] {
            WIN32_FIND_DATAA entry;
            HANDLE search = FindFirstFileA(missing.c_str(), &entry);
            EXPECT_EQ(search, INVALID_HANDLE_VALUE);
        },
        [&] {
            WIN32_FIND_DATAA entry;
            HANDLE search = FindFirstFileA(data.c_str(), &entry);
            EXPECT_FALSE(FindNextFileA(search, &entry));
            EXPECT_TRUE(FindClose(search));
            EXPECT_FALSE(FindClose(search));
        },
        [&] {
            // A plain open of a FIFO for reading waits until a writer comes. The call is expected
            // to refuse it instead, with no writer present.
            EXPECT_EQ(
                CreateFileA(fifo.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                INVALID_HANDLE_VALUE);
        },
        [&] {
            HANDLE file = CreateFileA(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            // An empty file opens normally, but there is nothing to map, so the failure comes at
            // this step and the file handle still has to be closed.
            EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
            EXPECT_TRUE(CloseHandle(file));
            EXPECT_FALSE(CloseHandle(file));
        },
        [&] {
            HANDLE file = CreateFileA(data.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(GetFileSize(file, nullptr), 3u);
            HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            EXPECT_TRUE(UnmapViewOfFile(view));
            EXPECT_FALSE(UnmapViewOfFile(view));
            EXPECT_TRUE(CloseHandle(mapping));
            EXPECT_TRUE(CloseHandle(file));
        },
        [&] {
            // The high half has only its top bit set, which makes the time 2^63 ticks. Conversion
            // to local time accepts that, while FileTimeToSystemTime must refuse it.
            const FILETIME time = {0, 0x80000000u};
            FILETIME local;
            SYSTEMTIME fields;
            EXPECT_TRUE(FileTimeToLocalFileTime(&time, &local));
            EXPECT_FALSE(FileTimeToSystemTime(&time, &fields));
            EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &local));
            // 0x01000000 in the high half is 2^56 ticks of 100 ns, about 228 years after 1601 and
            // so well before the Unix epoch.
            const FILETIME ok = {0, 0x01000000u};
            EXPECT_TRUE(FileTimeToLocalFileTime(&ok, &local));
        },
        [&] {
            char* text = nullptr;
            EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, 0xDEAD, 0,
                                     reinterpret_cast<LPSTR>(&text), 0, nullptr),
                      0u);
            EXPECT_GT(FormatMessageA(kFromSystem, nullptr, 2, 0, reinterpret_cast<LPSTR>(&text), 0,
                                     nullptr),
                      0u);
            LocalFree(text);
        },
    };
    HangGuard guard;  // one call opens a FIFO
    int index = 0;
    for (const auto& call : calls) {
        // Set again before every call, so one that changes errno fails alone and the index in the
        // message points at it.
        errno = 4242;
        call();
        EXPECT_EQ(errno, 4242) << "call " << index;
        ++index;
    }
}

TEST(LastError, SuccessLeavesTheCodeAlone) {
    test::TestDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_NE(dir.Write("a", "abc"), "");
    ASSERT_NE(dir.Write("b", "abc"), "");
    // Set once for the whole chain: a write by any successful call below remains visible in the
    // final check, unless a later one puts 777 back.
    SetLastError(777);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir / "?").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The pattern matches both "a" and "b", so this second entry exists. One more call would end
    // the search and rightly set ERROR_NO_MORE_FILES.
    EXPECT_TRUE(FindNextFileA(search, &entry));
    HANDLE file = CreateFileA((dir / "a").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 3u);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(FindClose(search));
    FILETIME local;
    SYSTEMTIME fields;
    EXPECT_TRUE(FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local));
    EXPECT_TRUE(FileTimeToSystemTime(&local, &fields));
    EXPECT_EQ(GetLastError(), 777u);
}

TEST(FormatMessage, EveryCodeHasItsOwnLineEndingInCrLf) {
    std::set<std::string> seen;
    for (DWORD code : kCodes) {
        const std::string text = Text(code);
        // At least one character before the line ending. It also stops the test before size() - 2
        // could wrap around on an empty text.
        ASSERT_GE(text.size(), 3u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << code;  // one line
        // The insert fails if an earlier code had the same text, which would leave the two errors
        // indistinguishable to a reader.
        EXPECT_TRUE(seen.insert(text).second) << code << ": " << text;
    }
    EXPECT_EQ(Text(ERROR_FILE_INVALID),
              "The file cannot be mapped: it is empty or no longer valid.\r\n");
}

TEST(FormatMessage, AllocatedAndCallerBufferFormsAgree) {
    for (DWORD code : kCodes) {
        const std::string expected = Text(code);
        // The returned length leaves out the terminator, so a text of 10 characters needs a buffer
        // of 11: length + 1 just fits and length is one short.
        const DWORD length = static_cast<DWORD>(expected.size());
        char buffer[512];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, length + 1, nullptr),
                  length);
        EXPECT_EQ(std::string(buffer), expected);

        // One place short: refused, buffer untouched.
        std::memset(buffer, 'x', sizeof buffer);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, length, nullptr),
            0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(buffer[0], 'x');
    }
}

TEST(FormatMessage, UnknownCodeGivesNoText) {
    // The low 16 bits of 0x80070002 are 2, the value of ERROR_FILE_NOT_FOUND, which does have a
    // text. Refusing it shows that the code is looked up whole.
    for (DWORD code : {1u, 9999u, 0xDEADu, 0x80070002u}) {
        char* text = nullptr;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text),
                                 0, nullptr),
                  0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
        EXPECT_EQ(text, nullptr);
    }
}

TEST(FormatMessage, LanguagesAndFlags) {
    char* text = nullptr;
    for (DWORD language : {0u, 0x400u, 0x409u, 0x809u}) {
        EXPECT_GT(FormatMessageA(kFromSystem, nullptr, ERROR_ACCESS_DENIED, language,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr),
                  0u)
            << language;
        LocalFree(text);
    }
    // LocalFree leaves the old address in the variable. Cleared here, it can prove below that none
    // of the refused calls stored a pointer.
    text = nullptr;
    EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0x407,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // Without FORMAT_MESSAGE_FROM_SYSTEM no source for the text is named.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The allocating form needs a place to store the new address, so a null buffer argument is
    // refused.
    EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0, nullptr, 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(text, nullptr);

    // A minimum size asks for at least that much room.
    const DWORD length = FormatMessageA(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0,
                                        reinterpret_cast<LPSTR>(&text), 4096, nullptr);
    // In the allocating form the size argument is a minimum, so all 4096 bytes may be written
    // although the message is far shorter.
    ASSERT_GT(length, 0u);
    std::memset(text, 'y', 4096);  // the sanitizers check the room is there
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
