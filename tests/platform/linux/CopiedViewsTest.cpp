// The copies that small views are: every small view of a long search is a
// copy (no mapping of the file), slots come back as views are unmapped, and
// searches leave no descriptor behind, the copies' memory included.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OpenDescriptors.h"
#include "Platform.h"
#include "TestDir.h"
#include "ViewCopyLimits.h"

namespace {

// The process's descriptors, by what they lead to.
std::vector<std::string> Descriptors() {
    std::vector<std::string> targets;
    for (auto& open : OpenDescriptors()) {
        targets.push_back(std::move(open.second));
    }
    return targets;
}

// The address ranges of the process's mappings whose name holds `part`.
std::vector<std::pair<uintptr_t, uintptr_t>> MappingsNamed(const std::string& part) {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(part) == std::string::npos) {
            continue;
        }
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &begin, &end) == 2) {
            ranges.emplace_back(static_cast<uintptr_t>(begin), static_cast<uintptr_t>(end));
        }
    }
    return ranges;
}

// Whether the view is one of the copies: inside the copies' read-only
// memory, rather than a mapping of its file.
class CopyMemory {
public:
    bool Holds(const void* view) {
        if (Inside(view)) {
            return true;
        }
        ranges_ = MappingsNamed("diglist-views");  // a pool added since
        return Inside(view);
    }

private:
    bool Inside(const void* view) const {
        const uintptr_t at = reinterpret_cast<uintptr_t>(view);
        for (const auto& range : ranges_) {
            if (at >= range.first && at < range.second) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges_;
};

// One search over the directory that opens, views, checks and closes every
// file as the tool does: how many views were copies and how many were right.
struct SearchResult {
    int viewed = 0;
    int copies = 0;
    int right = 0;
};

SearchResult SearchAndView(const test::TestDir& dir, CopyMemory& copies) {
    SearchResult result;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir / "*").c_str(), &entry);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    if (search == INVALID_HANDLE_VALUE) {
        return result;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        platform::FoundName found;
        EXPECT_TRUE(platform::GetFoundName(search, &found));
        HANDLE file = platform::CreateFoundFile(found, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << entry.cFileName;
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        EXPECT_NE(mapping, nullptr) << entry.cFileName;
        const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (view != nullptr) {
            ++result.viewed;
            result.copies += copies.Holds(view);
            // Each file is its name, repeated.
            const std::string name = entry.cFileName;
            bool right = true;
            for (DWORD i = 0; i < entry.nFileSizeLow && right; ++i) {
                right = view[i] == name[i % name.size()];
            }
            result.right += right;
            EXPECT_TRUE(UnmapViewOfFile(view));
        }
        EXPECT_TRUE(CloseHandle(mapping));
        EXPECT_TRUE(CloseHandle(file));
    } while (FindNextFileA(search, &entry));
    EXPECT_TRUE(FindClose(search));
    return result;
}

class CopiedViews : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }

    // `count` files of sizes from 1 byte to the copy limit, each holding its
    // name over and over.
    void MakeFiles(int count) {
        const size_t sizes[] = {1, 100, 4095, 4096, 4097, 70000, platform::kViewCopyLimit};
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d", i);
            std::string bytes(sizes[static_cast<size_t>(i) % 7], '\0');
            for (size_t j = 0; j < bytes.size(); ++j) {
                bytes[j] = name[j % std::strlen(name)];
            }
            ASSERT_NE(dir_.Write(name, bytes), "") << name;
        }
    }

    test::TestDir dir_;
};

// Thousands of small views in one search are all copies: a slot that were
// not given back with its view would soon leave none, and the views after
// would silently be mappings.
TEST_F(CopiedViews, EverySmallViewOfALongSearchIsACopy) {
    MakeFiles(3000);
    CopyMemory copies;
    const SearchResult result = SearchAndView(dir_, copies);
    EXPECT_EQ(result.viewed, 3000);
    EXPECT_EQ(result.copies, 3000);
    EXPECT_EQ(result.right, 3000);
}

// A second search leaves the process's descriptors as the first left them,
// and the copies' memory holds no descriptor at all: it is mapped, and its
// descriptor closed, when it is made.
TEST_F(CopiedViews, SearchesLeaveNoDescriptorBehind) {
    MakeFiles(200);
    CopyMemory copies;
    // Some views live at once, so that more than one pool of copies is made.
    std::vector<std::pair<HANDLE, const void*>> held;
    for (int i = 0; i < 3 * platform::kViewCopySlots; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d", i);
        HANDLE file = CreateFileA((dir_ / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(mapping, nullptr);
        EXPECT_TRUE(CloseHandle(file));
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(copies.Holds(view)) << i;
        held.emplace_back(mapping, view);
    }
    for (const auto& item : held) {
        EXPECT_TRUE(UnmapViewOfFile(item.second));
        EXPECT_TRUE(CloseHandle(item.first));
    }
    const SearchResult first = SearchAndView(dir_, copies);
    const std::vector<std::string> after = Descriptors();
    const SearchResult second = SearchAndView(dir_, copies);
    EXPECT_EQ(Descriptors(), after);
    EXPECT_EQ(first.right, 200);
    EXPECT_EQ(second.right, 200);
    for (const std::string& target : after) {
        EXPECT_EQ(target.find("memfd:"), std::string::npos) << target;
        EXPECT_EQ(target.find(dir_.Path()), std::string::npos) << target;
    }
}

}  // namespace
