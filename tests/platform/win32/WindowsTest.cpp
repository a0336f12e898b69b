// The Windows builds on the real Win32 API: what the linker and the C
// runtime's start-up make of the process, the system's rules that the Linux
// layer copies, and the program itself run as a child process, where the
// whole 32-bit exit code and the raw bytes of both streams can be seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "Driver.h"
#include "FileFinder.h"
#include "JoinHalves.h"
#include "MappedFile.h"
#include "NamedDigest.h"
#include "ReportLastError.h"
#include "SearchDirectory.h"
#include "Sha1.h"
#include "TestDir.h"

// After Platform.h: it needs the types of <windows.h>.
#include <winioctl.h>

namespace {

const uint64_t kGiB = 1ull << 30;

/// Wine says who it is through an export of its ntdll that Windows lacks.
bool RunningOnWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SystemText(DWORD code) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    return result;
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

/// A file of `size` bytes that takes no disk space: a hole, then "end".
std::string MakeSparseFile(const std::string& path, uint64_t size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD returned = 0;
    // NTFS would otherwise write zeros up to the end; Wine's files are
    // sparse anyway.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size - 3);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "end", 3, &written, nullptr));
    CloseHandle(file);
    return path;
}

/// Makes a file by its wide name, which the ANSI calls cannot name.
void WriteWide(const std::string& directory, const std::wstring& name, const std::string& data) {
    std::wstring path(directory.begin(), directory.end());
    path += L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    CloseHandle(file);
}

/// Files made and removed by the exact form ("\\\\?\\") of their full paths,
/// as the layer opens them: Win32 reads "COM1" as a device and "dot." as
/// "dot", in a test's own calls and in TestDir's removal alike. Each is
/// removed at scope exit.
class ExactFiles {
public:
    explicit ExactFiles(const std::string& directory)
        : folder_(L"\\\\?\\" + std::wstring(directory.begin(), directory.end()) + L"\\") {}
    ~ExactFiles() {
        for (const std::wstring& name : made_) {
            DeleteFileW((folder_ + name).c_str());
        }
    }
    ExactFiles(const ExactFiles&) = delete;
    ExactFiles& operator=(const ExactFiles&) = delete;

    /// The file `name` (its folder there already) holding `data`.
    void Write(const std::wstring& name, const std::string& data) {
        HANDLE file = CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        made_.push_back(name);
        DWORD written = 0;
        EXPECT_TRUE(
            WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
        CloseHandle(file);
    }
    bool Remove(const std::wstring& name) { return DeleteFileW((folder_ + name).c_str()) != 0; }
    /// A handle on the file for someone else's reading or writing.
    HANDLE Hold(const std::wstring& name, DWORD access, DWORD share) const {
        return CreateFileW((folder_ + name).c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

private:
    std::wstring folder_;
    std::vector<std::wstring> made_;
};

/// Makes folders of 40 characters, each in the one before, under
/// `directory`, until a name of 10 characters in the last one would make a
/// path of `depth` or more. `folder` is their path after `directory`,
/// ending in '\\' (empty where `directory` is that deep already).
void MakeFolders(const std::string& directory, size_t depth, std::wstring* folder) {
    folder->clear();
    while (directory.size() + folder->size() + 10 < depth) {
        *folder += std::wstring(40, L'd') + L"\\";
        const std::wstring made =
            L"\\\\?\\" + std::wstring(directory.begin(), directory.end()) + L"\\" + *folder;
        ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
}

/// Every name in the directory but "." and "..", by the wide search.
std::set<std::wstring> WideListing(const std::string& directory) {
    std::wstring pattern(directory.begin(), directory.end());
    pattern += L"\\*";
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") != 0 &&
                std::wcscmp(found.cFileName, L"..") != 0) {
                names.insert(found.cFileName);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

std::string DigestOf(const std::string& data) {
    Sha1 engine;
    engine.Init();
    engine.Update(data.data(), static_cast<uint32_t>(data.size()));
    char text[41];
    engine.FinalHex(text);
    return text;
}

/// The names of the code page cases, with what the search gives for them
/// in code page 1252 and the content each file gets.
struct CodePageName {
    std::wstring wide;
    std::string shown;
    DWORD nameError;
    std::string content;
};

const CodePageName kCodePageNames[] = {
    {L"b.txt", "b.txt", ERROR_SUCCESS, "plain"},
    {L"\u00e9.txt", "\xe9.txt", ERROR_SUCCESS, "e acute"},
    {L"\u20ac.txt", "\x80.txt", ERROR_SUCCESS, "euro sign"},
    {L"\u4e2d.txt", "?.txt", ERROR_NO_UNICODE_TRANSLATION, "not in the code page"},
    // Best fit would make this "a.txt", the name of another file.
    {L"\uff41.txt", "?.txt", ERROR_NO_UNICODE_TRANSLATION, "fullwidth a"},
    {L"a.txt", "a.txt", ERROR_SUCCESS, "the real a"},
};

/// The tests' code page is pinned (C.UTF-8 gives 1252 under Wine); on
/// another the bytes of the names differ.
bool CodePageIs1252() { return GetACP() == 1252 && AreFileApisANSI(); }

// --- The process -----------------------------------------------------------

TEST(WindowsProcess, AddressSpaceIsTheBuildsOwn) {
    MEMORYSTATUSEX memory;
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    const unsigned char* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    bool largeAddressAware = (nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
    if (sizeof(void*) == 4) {
        // The program's home: 2 GiB of user address space, not 3 or 4.
        EXPECT_FALSE(largeAddressAware);
        EXPECT_LE(memory.ullTotalVirtual, 2 * kGiB);
    } else {
        EXPECT_GT(memory.ullTotalVirtual, 4 * kGiB);
    }
}

struct FormatCase {
    uint64_t value;
    const char* expected;
};

TEST(WindowsProcess, SixtyFourBitNumbersPrintWhole) {
    // The Microsoft C runtime's own printf knows no "ll"; MinGW's takes its
    // place, and the report's size column depends on it.
    const FormatCase cases[] = {{0, "           0"},
                                {4294967295u, "  4294967295"},
                                {4294967296u, "  4294967296"},
                                {5368709137u, "  5368709137"},
                                {UINT64_MAX, "18446744073709551615"}};
    for (const FormatCase& c : cases) {
        char text[32];
        std::snprintf(text, sizeof text, "%12" PRIu64, c.value);
        EXPECT_STREQ(text, c.expected);
        test::CapturedOutput out(stdout);
        std::printf("%12" PRIu64 "|%s\n", c.value, "tail");
        EXPECT_EQ(out.Text(), std::string(c.expected) + "|tail\n");
    }
}

// --- The file view on the system's rules ----------------------------------

struct HolderCase {
    const char* what;
    DWORD access;
    DWORD share;
    bool opens;
};

// The view reads with read sharing only: it cannot open a file that someone
// may write, nor one whose holder shares no reading.
const HolderCase kHolderCases[] = {
    {"writer sharing nothing", GENERIC_WRITE, 0, false},
    {"writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, false},
    {"writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {"reader sharing nothing", GENERIC_READ, 0, false},
    {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, true},
    {"reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
};

TEST(WindowsMappedFile, OpenRespectsTheHandlesOthersHold) {
    test::TestDir dir;
    std::string path = dir.Write("held.bin", "abc");
    for (const HolderCase& c : kHolderCases) {
        HANDLE holder = CreateFileA(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.what;
        MappedFile view;
        test::CapturedOutput err(stderr);
        EXPECT_EQ(view.Open(path.c_str()), c.opens) << c.what;
        EXPECT_TRUE(view.Close()) << c.what;
        EXPECT_EQ(err.Text(), "") << c.what;
        CloseHandle(holder);
    }
}

TEST(WindowsMappedFile, AFoundEntryOpensBesideItsHoldersAsAShortOneAtAnyDepth) {
    // Short, past MAX_PATH, and past the room the layer keeps for a path on
    // its stack: each found entry's open shares as the view's does.
    test::TestDir dir;
    for (size_t depth : {size_t{20}, size_t{297}, size_t{600}}) {
        std::wstring folder;
        ASSERT_NO_FATAL_FAILURE(MakeFolders(dir.Path(), depth, &folder));
        const std::wstring name = folder + L"held.bin";
        ExactFiles files(dir.Path());
        files.Write(name, "abc");
        FileFinder finder;
        const std::string pattern =
            dir.Path() + "\\" + std::string(folder.begin(), folder.end()) + "*.bin";
        ASSERT_TRUE(finder.SetPattern(pattern.c_str()));
        ASSERT_TRUE(finder.Next()) << depth;
        platform::FoundName found;
        ASSERT_TRUE(finder.GetFoundName(&found));
        for (const HolderCase& c : kHolderCases) {
            HANDLE holder = files.Hold(name, c.access, c.share);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.what;
            MappedFile view;
            test::CapturedOutput err(stderr);
            EXPECT_EQ(view.Open(found) && view.Load(3), c.opens) << c.what << " at " << depth;
            EXPECT_TRUE(view.Close());
            EXPECT_EQ(err.Text(), "") << c.what;
            CloseHandle(holder);
        }
    }
}

TEST(WindowsMappedFile, NoOneCanWriteWhileTheViewIsOpen) {
    test::TestDir dir;
    std::string path = dir.Write("viewed.bin", "abc");
    MappedFile view;
    ASSERT_TRUE(view.Open(path.c_str()));
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_TRUE(view.Close());
}

TEST(WindowsMappedFile, EmptyFileIsRefusedWithTheSystemsText) {
    test::TestDir dir;
    dir.Write("empty.bin", "");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir.Path() + "\\*.bin").c_str()));
    ASSERT_TRUE(finder.Next());
    platform::FoundName found;
    ASSERT_TRUE(finder.GetFoundName(&found));
    MappedFile view;
    test::CapturedOutput err(stderr);
    ASSERT_TRUE(view.Open(found));
    EXPECT_FALSE(view.Load(0));
    ReportLastError();
    // The mapping of zero bytes fails with ERROR_FILE_INVALID; its text is
    // the one the system has for that code, whatever its wording.
    std::string expected = WithoutCarriageReturns(SystemText(ERROR_FILE_INVALID));
    ASSERT_NE(expected, "");
    std::string text = WithoutCarriageReturns(err.Text());
    EXPECT_EQ(text.substr(0, expected.size() + 2), expected + ": ") << text;
}

TEST(WindowsMappedFile, FilesBeyondFourGiBComeInWindowsInEitherAddressSpace) {
    // A 32-bit process holds a window at a time of what its 2 GiB could not
    // take whole: every window maps, the last one holds the file's end.
    test::TestDir dir;
    for (uint64_t size : {3 * kGiB, 5 * kGiB}) {
        std::string path = MakeSparseFile(dir / "big.bin", size);
        MappedFile view;
        test::CapturedOutput err(stderr);
        ASSERT_TRUE(view.Open(path.c_str())) << size;
        EXPECT_EQ(view.Size(), size);
        uint64_t windows = 1;
        uint64_t done = view.Length();
        while (view.More()) {
            ASSERT_TRUE(view.Next()) << done;
            ++windows;
            done += view.Length();
        }
        EXPECT_EQ(windows, (size + MappedFile::kWindowBytes - 1) / MappedFile::kWindowBytes);
        EXPECT_EQ(done, size);
        EXPECT_EQ(std::memcmp(view.Data() + view.Length() - 3, "end", 3), 0);
        EXPECT_EQ(err.Text(), "");
        EXPECT_TRUE(view.Close());
        ASSERT_TRUE(DeleteFileA(path.c_str()));
    }
}

// --- The enumerator on the system's wildcard rules ---------------------------

struct PatternCase {
    const char* name;
    const char* pattern;
    std::set<std::string> expected;
    /// Wine's matching is not Windows' here; only Windows can show the rule.
    bool wineDiffers;
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) { return out << c.pattern; }

const char* const kNames[] = {"a",     "ab",           "abc",   "a.txt",   "ab.txt", "b.TXT",
                              "noext", "two.dots.txt", "x.htm", ".hidden", "sp ace"};

const PatternCase kPatternCases[] = {
    {"Star",
     "*",
     {"a", "ab", "abc", "a.txt", "ab.txt", "b.TXT", "noext", "two.dots.txt", "x.htm", ".hidden",
      "sp ace", "d.txt"},
     false},
    {"StarDotStar",
     "*.*",
     {"a", "ab", "abc", "a.txt", "ab.txt", "b.TXT", "noext", "two.dots.txt", "x.htm", ".hidden",
      "sp ace", "d.txt"},
     false},
    {"Extension", "*.txt", {"a.txt", "ab.txt", "b.TXT", "two.dots.txt", "d.txt"}, false},
    {"ExtensionInCapitals", "*.TXT", {"a.txt", "ab.txt", "b.TXT", "two.dots.txt", "d.txt"}, false},
    {"QuestionBeforeDot", "?.txt", {"a.txt", "b.TXT", "d.txt"}, false},
    {"PrefixInCapitals", "A*", {"a", "ab", "abc", "a.txt", "ab.txt"}, false},
    {"DotStarAfterName", "two.*", {"two.dots.txt"}, false},
    {"DotStarMatchesNoExtension", "noext.*", {"noext"}, false},
    {"TrailingDotsAreDropped", "a.txt..", {"a.txt"}, false},
    {"NoMatch", "*.none", {}, false},
    // At the end of a name "?" may match nothing.
    {"QuestionAtEnd", "a?", {"a", "ab"}, true},
    {"QuestionsAtEnd", "a??", {"a", "ab", "abc"}, true},
    // "*." is every name without an extension.
    {"StarDot", "*.", {"a", "ab", "abc", "noext", "sp ace"}, true},
};

class WindowsPatterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(WindowsPatterns, FinderListsWhatTheSystemMatches) {
    const PatternCase& c = GetParam();
    if (c.wineDiffers && RunningOnWine()) {
        GTEST_SKIP() << "Wine matches \"" << c.pattern << "\" otherwise than Windows";
    }
    test::TestDir dir;
    for (const char* name : kNames) {
        dir.Write(std::string("sub/") + name, name);
    }
    dir.MakeDir("sub/d.txt");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir.Path() + "\\sub\\" + c.pattern).c_str()));
    std::set<std::string> found;
    while (finder.Next()) {
        std::string name = finder.Entry().cFileName;
        if (name != "." && name != "..") {
            found.insert(name);
        }
    }
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, WindowsPatterns, ::testing::ValuesIn(kPatternCases),
                         [](const ::testing::TestParamInfo<PatternCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

TEST(WindowsPatterns, ShortNamesMatchToo) {
    test::TestDir dir;
    std::string longName = dir.Write("page.html", "p");
    dir.Write("page.htm", "q");
    char shortName[MAX_PATH] = {};
    DWORD length = GetShortPathNameA(longName.c_str(), shortName, MAX_PATH);
    std::string shortText(shortName, length);
    if (length == 0 || shortText.size() < 4 ||
        _stricmp(shortText.substr(shortText.size() - 4).c_str(), ".HTM") != 0) {
        GTEST_SKIP() << "this volume keeps no 8.3 names";
    }
    // The short name ends in .HTM, so "*.htm" finds the .html file as well.
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir / "*.htm").c_str()));
    std::set<std::string> found;
    while (finder.Next()) {
        found.insert(finder.Entry().cFileName);
    }
    EXPECT_EQ(found, (std::set<std::string>{"page.htm", "page.html"}));
}

// --- Names beyond the ANSI code page -----------------------------------------

TEST(WindowsNames, FinderShowsWhatTheCodePageHoldsAndTheViewOpensEachEntryItself) {
    if (!CodePageIs1252()) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
    }
    test::TestDir dir;
    std::set<std::wstring> made;
    for (const CodePageName& c : kCodePageNames) {
        WriteWide(dir.Path(), c.wide, c.content);
        made.insert(c.wide);
    }
    const std::string directory = dir.Path() + "\\";
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((directory + "*.txt").c_str()));
    std::multiset<std::string> seen;
    while (finder.Next()) {
        const WIN32_FIND_DATAA& entry = finder.Entry();
        // The view opens the entry just found by its found name, so its
        // bytes tell which file it is; the shown "?.txt" names none, and
        // "a.txt" only the real a.
        platform::FoundName name;
        ASSERT_TRUE(finder.GetFoundName(&name)) << entry.cFileName;
        MappedFile view;
        ASSERT_TRUE(view.Open(name) &&
                    view.Load(JoinHalves(entry.nFileSizeHigh, entry.nFileSizeLow)))
            << entry.cFileName;
        const std::string content(reinterpret_cast<const char*>(view.Data()), view.Length());
        const CodePageName* found = nullptr;
        for (const CodePageName& c : kCodePageNames) {
            if (c.content == content) {
                found = &c;
            }
        }
        ASSERT_NE(found, nullptr) << entry.cFileName << ": " << content;
        EXPECT_EQ(entry.cFileName, found->shown) << found->content;
        EXPECT_EQ(finder.NameError(), found->nameError) << found->content;
        EXPECT_EQ(entry.nFileSizeLow, found->content.size());
        EXPECT_TRUE(view.Close());
        seen.insert(found->content);
    }
    EXPECT_EQ(seen.size(), std::size(kCodePageNames));
    EXPECT_EQ(WideListing(dir.Path()), made);
}

TEST(WindowsNames, AnEntryGoneBeforeItsOpenIsNotOpenedByAnotherName) {
    if (!CodePageIs1252()) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
    }
    // ａ.txt goes before its turn; a.txt, its best-fit look-alike, stays
    // and must not be opened in its place, nor anything made.
    test::TestDir dir;
    WriteWide(dir.Path(), L"\uff41.txt", "fullwidth a");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir.Path() + "\\*.txt").c_str()));
    ASSERT_TRUE(finder.Next());
    ASSERT_STREQ(finder.Entry().cFileName, "?.txt");
    platform::FoundName name;
    ASSERT_TRUE(finder.GetFoundName(&name));
    const std::wstring wide = std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\\uff41.txt";
    ASSERT_TRUE(DeleteFileW(wide.c_str()));
    dir.Write("a.txt", "the real a");
    MappedFile view;
    test::CapturedOutput err(stderr);
    EXPECT_FALSE(view.Open(name));
    EXPECT_TRUE(view.Close());
    EXPECT_FALSE(view.Open((dir.Path() + "\\?.txt").c_str()));
    EXPECT_TRUE(view.Close());
    EXPECT_EQ(err.Text(), "");
    EXPECT_EQ(WideListing(dir.Path()), (std::set<std::wstring>{L"a.txt"}));
}

TEST(WindowsNames, APatternBeyondAsciiIsTheCodePagesText) {
    if (!CodePageIs1252()) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
    }
    // "caf\xe9" is the ANSI call's café; read in the OEM page 437 it would
    // be "cafΘ", which names nothing.
    test::TestDir dir;
    WriteWide(dir.Path(), L"caf\u00e9.txt", "accent");
    WriteWide(dir.Path(), L"cafe.txt", "plain");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir.Path() + "\\caf\xe9*").c_str()));
    ASSERT_TRUE(finder.Next());
    EXPECT_STREQ(finder.Entry().cFileName, "caf\xe9.txt");
    EXPECT_FALSE(finder.Next());
}

TEST(WindowsNames, TheFirstEntryFoundSaysItsNameIsNotShownExactly) {
    if (!CodePageIs1252()) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
    }
    // The search's first call tells of its entry as every later one does.
    test::TestDir dir;
    WriteWide(dir.Path(), L"\u4e2d.txt", "middle");
    FileFinder finder;
    ASSERT_TRUE(finder.SetPattern((dir.Path() + "\\*.txt").c_str()));
    ASSERT_TRUE(finder.Next());
    EXPECT_STREQ(finder.Entry().cFileName, "?.txt");
    EXPECT_EQ(finder.NameError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(WindowsNames, ANameGoneBeforeItsOpenIsNeverMadeAgain) {
    // Made again, "dot." or "COM1" would be a file that Win32's own calls
    // cannot remove; an open that may create never reaches the system. In
    // the test folder, and past the room the layer keeps for a path on its
    // stack.
    const std::wstring names[] = {L"COM1", L"dot.", L"sp ", L"nul.txt", L"CONIN$"};
    test::TestDir dir;
    for (size_t depth : {size_t{0}, size_t{600}}) {
        std::wstring folder;
        ASSERT_NO_FATAL_FAILURE(MakeFolders(dir.Path(), depth, &folder));
        const std::string narrowFolder(folder.begin(), folder.end());
        ExactFiles files(dir.Path());
        for (const std::wstring& name : names) {
            files.Write(folder + name, "gone");
        }
        FileFinder finder;
        ASSERT_TRUE(finder.SetPattern((dir.Path() + "\\" + narrowFolder + "*").c_str()));
        std::vector<platform::FoundName> found;
        while (finder.Next()) {
            if ((finder.Entry().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                found.emplace_back();
                ASSERT_TRUE(finder.GetFoundName(&found.back()));
            }
        }
        ASSERT_EQ(found.size(), std::size(names)) << depth;
        for (const std::wstring& name : names) {
            ASSERT_TRUE(files.Remove(folder + name));
        }
        test::ScopedChdir in(dir.Path());
        MappedFile view;
        Sha1 engine;
        test::CapturedOutput err(stderr);
        for (const platform::FoundName& name : found) {
            EXPECT_FALSE(view.Open(name)) << depth;
            EXPECT_TRUE(view.Close());
        }
        for (const std::wstring& name : names) {
            const std::string listed = "./" + narrowFolder + std::string(name.begin(), name.end());
            char digest[41];
            bool collision = true;
            EXPECT_EQ(DigestNamedFile(view, engine, listed.c_str(), CP_ACP, digest, &collision),
                      static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
                << listed;
            EXPECT_FALSE(collision) << listed;
            EXPECT_FALSE(view.Open(listed.c_str(), CP_UTF8)) << listed;
            EXPECT_TRUE(view.Close());
        }
        EXPECT_EQ(err.Text(), "");
        const std::string listedFolder =
            depth == 0
                ? dir.Path()
                : "\\\\?\\" + dir.Path() + "\\" + narrowFolder.substr(0, narrowFolder.size() - 1);
        EXPECT_EQ(WideListing(listedFolder), std::set<std::wstring>()) << depth;
    }
}

// --- Time ---------------------------------------------------------------------

// Wine takes paths of any length on the wide calls, with or without the long
// form, so which form a path goes in is checked here, where Windows would
// refuse the wrong one.
TEST(WindowsLongPaths, EachKindOfFullPathHasItsExactForm) {
    struct Case {
        const wchar_t* full;
        const wchar_t* exact;
    };
    const Case cases[] = {
        {L"C:\\work\\sub\\", L"\\\\?\\C:\\work\\sub\\"},
        {L"\\\\server\\share\\sub\\", L"\\\\?\\UNC\\server\\share\\sub\\"},
        {L"\\\\?\\C:\\work\\", L"\\\\?\\C:\\work\\"},
        {L"\\\\.\\C:\\work\\", L"\\\\?\\C:\\work\\"},
        {L"", L""},  // no full path to be had: only the form given
    };
    for (const Case& c : cases) {
        platform::SearchDirectory* directory = new platform::SearchDirectory(L"sub\\", c.full);
        EXPECT_EQ(directory->Exact(), c.exact);
        EXPECT_EQ(directory->Given(), L"sub\\");
        directory->Release();
    }
}

TEST(WindowsLongPaths, TheLongFormFromMaxPathOnAsGivenOrInFull) {
    struct Case {
        size_t given;
        size_t full;
        size_t name;
        bool needed;
    };
    const Case cases[] = {
        {4, 100, 10, false},
        {4, 100, MAX_PATH - 101, false},
        {4, 100, MAX_PATH - 100, true},
        {150, 40, 109, false},
        {150, 40, 110, true},
        {0, 300, 1, true},
    };
    for (const Case& c : cases) {
        const std::wstring full = L"C:\\" + std::wstring(c.full - 4, L'x') + L"\\";
        platform::SearchDirectory* directory =
            new platform::SearchDirectory(std::wstring(c.given, L'y'), full);
        EXPECT_EQ(directory->NeedsLongForm(c.name), c.needed)
            << c.given << " " << c.full << " " << c.name;
        directory->Release();
    }
}

TEST(WindowsLongPaths, ANamedFileOpensAtAnyDepthWithTheErrorsOfAShortPath) {
    test::TestDir dir;
    std::string deep;
    for (int i = 0; i < 8; ++i) {
        deep += "component-0" + std::to_string(i) + "-of-forty-characters-xxxxx\\";
    }
    ASSERT_NE(dir.Write(deep + "a.txt", "deep"), "");
    const std::string full = dir.Path() + "\\" + deep + "a.txt";
    ASSERT_GE(full.size(), size_t{MAX_PATH});
    std::string slashed = full;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    test::ScopedChdir in(dir.Path());
    // The ANSI call refuses each of these under Wine, and on Windows without
    // long paths enabled.
    const std::string names[] = {
        full,
        slashed,
        deep + "a.txt",
        "./" + deep + "a.txt",
        deep + "..\\component-07-of-forty-characters-xxxxx\\a.txt",
        deep + ".\\a.txt",
    };
    for (const std::string& name : names) {
        MappedFile view;
        ASSERT_TRUE(view.Open(name.c_str())) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Length()), "deep")
            << name;
        EXPECT_TRUE(view.Close());
    }
    // What cannot be opened is refused as a short path is: the same code
    // for the same fault, deep or not.
    ASSERT_NE(dir.Write("short\\a.txt", "short"), "");
    struct Case {
        const char* what;
        std::string deep;
        std::string shallow;
    };
    const Case cases[] = {
        {"no such file", deep + "none.txt", "short\\none.txt"},
        {"no such folder", deep + "none\\a.txt", "none\\a.txt"},
        {"a folder", deep + "..", "short"},
    };
    for (const Case& c : cases) {
        HANDLE opened = ::CreateFileA(c.shallow.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD expected = GetLastError();
        ASSERT_EQ(opened, INVALID_HANDLE_VALUE) << c.what;
        for (const std::string* name : {&c.shallow, &c.deep}) {
            SetLastError(ERROR_SUCCESS);
            opened =
                platform::CreateNamedFile(name->c_str(), CP_ACP, GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(opened, INVALID_HANDLE_VALUE) << c.what << ": " << *name;
            EXPECT_EQ(GetLastError(), expected) << c.what << ": " << *name;
        }
    }
}

TEST(WindowsLongPaths, PatternsFitUpTo32767WideCharacters) {
    for (size_t length : {size_t{259}, size_t{260}, size_t{32767}}) {
        const std::string pattern(length, '*');
        EXPECT_TRUE(platform::PatternFits(pattern.c_str(), length)) << length;
    }
    const std::string tooLong(32768, '*');
    EXPECT_FALSE(platform::PatternFits(tooLong.c_str(), tooLong.size()));
}

TEST(WindowsTime, EveryDateShiftsByTheBiasInForceNow) {
    TIME_ZONE_INFORMATION zone;
    DWORD kind = GetTimeZoneInformation(&zone);
    ASSERT_NE(kind, TIME_ZONE_ID_INVALID);
    LONG minutes =
        zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    // 2024-01-15 and 2024-07-15, 12:00 UTC: one in each half of the year.
    for (uint64_t utc : {133497936000000000ull, 133655184000000000ull}) {
        FILETIME in = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
        FILETIME local;
        ASSERT_TRUE(FileTimeToLocalFileTime(&in, &local));
        uint64_t shifted = JoinHalves(local.dwHighDateTime, local.dwLowDateTime);
        EXPECT_EQ(static_cast<int64_t>(utc - shifted), int64_t{minutes} * 60 * 10000000) << utc;
    }
}

// --- The program as a child process ----------------------------------------

struct ProgramRun {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

/// The built program's path, as Windows names it. A build on Linux gives a
/// Unix path; Wine shows the Unix root as drive Z:.
std::string ProgramPath() {
    std::string path = DIGLIST_PROGRAM;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

HANDLE InheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Runs the program with `arguments` as the rest of its command line, as a
/// console would hand it over, in `directory`.
ProgramRun RunProgram(const std::string& arguments, const std::string& directory,
                      const test::TestDir& scratch, HANDLE output = nullptr) {
    ProgramRun run;
    std::string command = "\"" + ProgramPath() + "\" " + arguments;
    HANDLE out = output != nullptr ? output : InheritableFile(scratch / "stdout");
    HANDLE err = InheritableFile(scratch / "stderr");
    STARTUPINFOA start;
    std::memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nullptr;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                        &start, &process)) {
        ADD_FAILURE() << "cannot start " << command << ": " << SystemText(GetLastError());
    } else {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (output == nullptr) {
        CloseHandle(out);
    }
    CloseHandle(err);
    run.out = scratch.Read("stdout");
    run.err = scratch.Read("stderr");
    return run;
}

class WindowsProgram : public ::testing::Test {
protected:
    test::TestDir work_;
    test::TestDir scratch_;
    ProgramRun Start(const std::string& arguments, HANDLE output = nullptr) {
        return RunProgram(arguments, work_.Path(), scratch_, output);
    }
};

TEST_F(WindowsProgram, ExitCodeIsTheWhole32BitValue) {
    work_.Write("a.txt", "abc");
    // No command line holds a pattern the program refuses (-7): a report
    // that cannot be written ends it with a negative code instead.
    std::string target = scratch_.Write("read-only", "");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    ProgramRun failed = Start("*.txt", output);
    CloseHandle(output);
    EXPECT_EQ(failed.exitCode, static_cast<DWORD>(kExitOutputFailed));
    EXPECT_EQ(failed.exitCode, 0xFFFFFFF8u);
    // A pattern past 259 characters is searched, in the long form.
    ProgramRun longPattern = Start(std::string(300, '*'));
    EXPECT_EQ(longPattern.exitCode, 0u);
    EXPECT_NE(longPattern.out.find("  a.txt\r\n"), std::string::npos) << longPattern.out;
    EXPECT_EQ(Start("*.txt").exitCode, 0u);
    EXPECT_EQ(Start("/?").exitCode, 0u);
}

TEST_F(WindowsProgram, WildcardsReachTheProgramAsTyped) {
    work_.Write("a.txt", "abc");
    work_.Write("b.txt", "abc");
    // Expanded by the start-up code, either pattern would be two arguments
    // and bring the usage screen.
    for (const char* arguments : {"*.txt", "\"*.txt\"", "?.txt"}) {
        ProgramRun run = Start(arguments);
        EXPECT_EQ(run.exitCode, 0u) << arguments;
        EXPECT_EQ(run.out.find("Usage"), std::string::npos) << arguments << run.out;
        EXPECT_NE(run.out.find("  A9993E364706816ABA3E25717850C26C9CD0D89D  a.txt\r\n"),
                  std::string::npos)
            << arguments << run.out;
        EXPECT_NE(run.out.find("  A9993E364706816ABA3E25717850C26C9CD0D89D  b.txt\r\n"),
                  std::string::npos)
            << arguments << run.out;
    }
    EXPECT_NE(Start("*.txt extra").out.find("Usage: DIGLIST.com [wildcards]\r\n"),
              std::string::npos);
}

TEST_F(WindowsProgram, BothStreamsAreInTextMode) {
    work_.Write("a.txt", "abc");
    work_.Write("empty.txt", "");
    ProgramRun run = Start("*.txt");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out.size(), 85u);
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    // The system's text ends in CR LF, which text mode sends as CR CR LF;
    // then perror's ": ", the C runtime's text and its own CR LF.
    std::string text = SystemText(ERROR_FILE_INVALID);
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::string head = text.substr(0, text.size() - 2) + "\r\r\n: ";
    EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - 2), "\r\n");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

TEST_F(WindowsProgram, NamesBeyondTheCodePageAreListedWithTheirOwnDigestsAndMessages) {
    if (!CodePageIs1252()) {
        GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
    }
    std::set<std::wstring> made;
    for (const CodePageName& c : kCodePageNames) {
        WriteWide(work_.Path(), c.wide, c.content);
        made.insert(c.wide);
    }
    ProgramRun run = Start("*.txt");
    EXPECT_EQ(run.exitCode, 0u);
    // One line each, sorted by the names as shown; the two "?.txt" in the
    // order found, so either way round.
    std::multiset<std::string> lines;
    for (size_t at = 0; at < run.out.size();) {
        size_t end = run.out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << run.out;
        lines.insert(run.out.substr(at + 36, end - at - 36));  // digest and name
        at = end + 2;
    }
    std::multiset<std::string> expected;
    for (const CodePageName& c : kCodePageNames) {
        expected.insert(DigestOf(c.content) + "  " + c.shown);
    }
    EXPECT_EQ(lines, expected) << run.out;
    EXPECT_EQ(run.out.find("?.txt"), 78u) << run.out;  // first, as '?' sorts before letters
    // One message for each name not shown exactly, and nothing else.
    std::string message = SystemText(ERROR_NO_UNICODE_TRANSLATION);
    ASSERT_GE(message.size(), 2u);
    message = message.substr(0, message.size() - 2) + "\r\r\n: ";
    size_t first = run.err.find(message);
    EXPECT_EQ(first, 0u) << run.err;
    EXPECT_NE(run.err.find(message, first + 1), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
    EXPECT_EQ(WideListing(work_.Path()), made);
}

TEST_F(WindowsProgram, OutputThatCannotBeWrittenEndsWithTheSystemsMessage) {
    work_.Write("a.txt", "abc");
    // A handle open for reading only: every write to it fails with
    // ERROR_ACCESS_DENIED, whose text the message must be.
    std::string target = scratch_.Write("read-only", "");
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::string text = SystemText(ERROR_ACCESS_DENIED);
    ASSERT_GE(text.size(), 2u);
    std::string head = text.substr(0, text.size() - 2) + "\r\r\n: ";
    for (const char* arguments : {"*.txt", "/?"}) {
        HANDLE output =
            CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        ProgramRun run = Start(arguments, output);
        CloseHandle(output);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(kExitOutputFailed)) << arguments;
        EXPECT_EQ(run.exitCode, 0xFFFFFFF8u) << arguments;
        EXPECT_EQ(run.err.substr(0, head.size()), head) << arguments << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << arguments << run.err;
    }
    EXPECT_EQ(scratch_.Read("read-only"), "");
}

TEST_F(WindowsProgram, FilesBeyondTheAddressSpaceAreListed) {
    // Too large for a 32-bit process to map whole, so mapped a window at a
    // time (their digests are checked against hashlib end to end).
    work_.Write("a.txt", "abc");
    MakeSparseFile(work_ / "huge.bin", 5 * kGiB);
    MakeSparseFile(work_ / "large.bin", 3 * kGiB);
    ProgramRun run = Start("*");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.size(), 85u + 88u + 89u) << run.out;
    EXPECT_NE(run.out.find("  5368709120  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  3221225472  "), std::string::npos) << run.out;
}

}  // namespace
