// The paths the Windows layer hands CreateFileW: always the "\\?\" form,
// which Windows takes as it stands, so each case names the path exactly.
// Under Wine any form opens, whatever its length, so only these cases can
// show a path left in the short form.
#include "ExactPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(ExactPath, EveryKindOfFolderTakesTheExactForm) {
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd');
    struct Case {
        std::wstring full;
        std::wstring exact;
    };
    const Case cases[] = {
        {L"C:\\work\\sub\\", L"\\\\?\\C:\\work\\sub\\"},
        {L"C:\\work", L"\\\\?\\C:\\work\\"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {deep, L"\\\\?\\" + deep + L"\\"},  // however long
        {L"\\\\server\\share\\sub", L"\\\\?\\UNC\\server\\share\\sub\\"},
        {L"\\\\.\\C:\\work\\", L"\\\\?\\C:\\work\\"},  // a device path: no more devices
        {L"\\\\?\\C:\\work\\", L"\\\\?\\C:\\work\\"},
        {L"", L""},  // no full path to be had
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ExactFolder(c.full), c.exact) << Narrow(c.full);
    }
}

TEST(ExactPath, TheRootANameIsTakenFrom) {
    struct Case {
        std::wstring name;
        size_t root;
    };
    const Case cases[] = {
        {L"a.txt", 0},
        {L"sub/COM1", 0},
        {L".\\dot.", 0},
        {L"C:\\x\\a", 3},
        {L"C:/x", 3},
        {L"C:x", 2},  // the drive's current folder
        {L"\\x", 1},
        {L"/x", 1},
        {L"\\\\server\\share\\x", 15},
        {L"//server/share", 14},
        {L"\\\\.\\C:\\x", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::RootLength(c.name.data(), c.name.size()), c.root) << Narrow(c.name);
    }
}

TEST(ExactPath, ANamesPartsAfterTheFolderAsTheyStand) {
    const std::wstring folder = L"\\\\?\\C:\\w\\";
    const std::wstring deep(300, L'n');
    struct Case {
        std::wstring name;
        std::wstring path;
    };
    const Case cases[] = {
        {L"a.txt", L"\\\\?\\C:\\w\\a.txt"},
        {deep, L"\\\\?\\C:\\w\\" + deep},  // short or long, the same form
        // Neither a device nor stripped: each part as the file system holds it.
        {L"COM1", L"\\\\?\\C:\\w\\COM1"},
        {L"aux.c", L"\\\\?\\C:\\w\\aux.c"},
        {L"dot.", L"\\\\?\\C:\\w\\dot."},
        {L"sp ", L"\\\\?\\C:\\w\\sp "},
        {L"...", L"\\\\?\\C:\\w\\..."},
        {L".. ", L"\\\\?\\C:\\w\\.. "},
        {L"dot./x", L"\\\\?\\C:\\w\\dot.\\x"},
        // What Win32 would resolve, resolved here.
        {L"./COM1", L"\\\\?\\C:\\w\\COM1"},
        {L"sub/./dot.", L"\\\\?\\C:\\w\\sub\\dot."},
        {L"sub//sp ", L"\\\\?\\C:\\w\\sub\\sp "},
        {L"sub\\/\\x", L"\\\\?\\C:\\w\\sub\\x"},
        {L"a/../b", L"\\\\?\\C:\\w\\b"},
        {L"../../../x", L"\\\\?\\C:\\x"},  // never past the root
        {L"sub/", L"\\\\?\\C:\\w\\sub\\"},
        {L".", L"\\\\?\\C:\\w"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ExactJoin(folder, c.name.data(), c.name.size()), c.path)
            << Narrow(c.name);
    }
    const std::wstring share = L"\\\\?\\UNC\\server\\share\\w\\";
    const std::wstring up = L"../../x";
    EXPECT_EQ(platform::ExactJoin(share, up.data(), up.size()), L"\\\\?\\UNC\\server\\share\\x");
}

}  // namespace
