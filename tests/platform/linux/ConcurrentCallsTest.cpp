// The layer's calls made by several threads at once on handles of their
// own, as the listing's workers make them, while another thread searches:
// each thread gets its own files' bytes and its own last errors, and nothing
// is left open. Run under ThreadSanitizer (the tsan preset), this is the
// layer's race check.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OpenDescriptors.h"
#include "Platform.h"
#include "TestDir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kFilesPerThread = 12;
constexpr int kRounds = 40;

// The bytes of thread t's file i: sizes around the page and beyond a view's first 64 KiB,
// every byte telling whose file it is.
std::string Content(int t, int i) {
    const size_t sizes[] = {0, 1, 4095, 4096, 5000, 65536, 65537, 300000};
    std::string bytes(sizes[static_cast<size_t>(i) % 8] + static_cast<size_t>(t), '\0');
    for (size_t j = 0; j < bytes.size(); ++j) {
        bytes[j] = static_cast<char>(t * 31 + i * 7 + j);
    }
    return bytes;
}

std::string Name(int t, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%d-f%02d", t, i);
    return name;
}

// One thread's rounds: open, size, map, view, check, unmap and close each of
// its files, closing in a different order each round, and fail on a missing
// name in between to see its own last error.
int Worker(const test::TestDir& dir, int t) {
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kFilesPerThread; ++i) {
            const std::string expected = Content(t, i);
            HANDLE file = CreateFileA((dir / Name(t, i)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                ++wrong;
                continue;
            }
            DWORD high = 1;
            wrong += GetFileSize(file, &high) != expected.size() || high != 0;
            HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            if (expected.empty()) {
                wrong += mapping != nullptr || GetLastError() != ERROR_FILE_INVALID;
                wrong += !CloseHandle(file);
                continue;
            }
            const void* view =
                mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
            if (view == nullptr) {
                ++wrong;
            } else {
                wrong += std::memcmp(view, expected.data(), expected.size()) != 0;
            }
            if ((round + i) % 2 == 0) {
                wrong += !CloseHandle(file);
                wrong += view != nullptr && !UnmapViewOfFile(view);
                wrong += mapping != nullptr && !CloseHandle(mapping);
            } else {
                wrong += mapping != nullptr && !CloseHandle(mapping);
                wrong += view != nullptr && !UnmapViewOfFile(view);
                wrong += !CloseHandle(file);
            }
        }
        HANDLE missing =
            CreateFileA((dir / ("missing-" + std::to_string(t))).c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        wrong += missing != INVALID_HANDLE_VALUE;
        wrong += GetLastError() != ERROR_FILE_NOT_FOUND;
        SetLastError(static_cast<DWORD>(1000 + t));
        std::this_thread::yield();
        wrong += GetLastError() != static_cast<DWORD>(1000 + t);
    }
    return wrong;
}

TEST(ConcurrentCalls, ThreadsOpeningAndViewingTheirOwnFilesMeetNoneOfTheOthers) {
    test::TestDir dir;
    ASSERT_TRUE(dir.Ok());
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFilesPerThread; ++i) {
            ASSERT_NE(dir.Write(Name(t, i), Content(t, i)), "");
        }
    }
    // A thread of the test's own first, so a sanitizer's helper thread and
    // descriptors are there before the count.
    std::thread([] {}).join();
    const size_t descriptorsBefore = OpenDescriptors().size();

    std::atomic<bool> done{false};
    std::atomic<int> searchWrong{0};
    // The searching thread, as the listing's caller: names handed out while
    // the workers open files.
    std::thread searcher([&] {
        do {
            WIN32_FIND_DATAA entry;
            HANDLE search = FindFirstFileA((dir / "t*").c_str(), &entry);
            if (search == INVALID_HANDLE_VALUE) {
                ++searchWrong;
                return;
            }
            int count = 0;
            do {
                platform::FoundName found;
                searchWrong += !platform::GetFoundName(search, &found);
                searchWrong += found.Path() != dir / entry.cFileName;
                ++count;
            } while (FindNextFileA(search, &entry));
            searchWrong += GetLastError() != ERROR_NO_MORE_FILES;
            searchWrong += count != kThreads * kFilesPerThread;
            searchWrong += !FindClose(search);
        } while (!done.load());
    });
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] { wrong[static_cast<size_t>(t)] = Worker(dir, t); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    done = true;
    searcher.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    EXPECT_EQ(searchWrong.load(), 0);
    EXPECT_EQ(OpenDescriptors().size(), descriptorsBefore);
    EXPECT_TRUE(DescriptorsOpenOn(dir.Path()).empty());
}

}  // namespace
