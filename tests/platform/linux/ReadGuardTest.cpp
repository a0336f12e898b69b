// RunGuardedRead over views whose file is cut short by the test: the fault
// in the guarded view ends the read, every other fault still ends the
// process.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HangGuard.h"
#include "Platform.h"
#include "TestDir.h"

namespace {

// Some pages.
constexpr size_t kMappedSize = 37 * 4096;
constexpr size_t kPage = 4096;

struct Reading {
    const volatile unsigned char* data;
    size_t length;
    unsigned sum;
    bool finished;
};

void ReadAll(void* context) {
    Reading* reading = static_cast<Reading*>(context);
    for (size_t i = 0; i < reading->length; i += 64) {
        reading->sum += reading->data[i];
    }
    reading->finished = true;
}

// One file viewed through the layer, the way the view of the tool does it.
class GuardedView : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        Open(kMappedSize);
    }
    void TearDown() override { Close(); }

    void Open(size_t size) {
        Close();
        ASSERT_NE(dir_.Write("data", std::string(size, 'x')), "");
        file_ = CreateFileA((dir_ / "data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file_, INVALID_HANDLE_VALUE);
        mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
        ASSERT_NE(mapping_, nullptr);
        view_ = static_cast<const unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(view_, nullptr);
        size_ = size;
    }
    void Close() {
        if (view_ != nullptr) {
            EXPECT_TRUE(UnmapViewOfFile(view_));
            EXPECT_TRUE(CloseHandle(mapping_));
            EXPECT_TRUE(CloseHandle(file_));
            view_ = nullptr;
        }
    }
    /// Cuts the file to `size` bytes behind the view's back.
    void CutTo(size_t size) {
        ASSERT_EQ(truncate((dir_ / "data").c_str(), static_cast<off_t>(size)), 0);
    }

    Reading Whole() const { return Reading{view_, size_, 0, false}; }

    test::TestDir dir_;
    HANDLE file_ = nullptr;
    HANDLE mapping_ = nullptr;
    const unsigned char* view_ = nullptr;
    size_t size_ = 0;
};

TEST_F(GuardedView, FinishedWorkIsTrueAndLeavesTheLastErrorAlone) {
    Reading reading = Whole();
    SetLastError(1234);
    EXPECT_TRUE(platform::RunGuardedRead(view_, size_, ReadAll, &reading));
    EXPECT_TRUE(reading.finished);
    EXPECT_EQ(reading.sum, 'x' * (size_ / 64));
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(GuardedView, ReadPastACutIsAReadFaultAndTheProcessGoesOn) {
    CutTo(kPage);
    // Twice: a caught fault must leave the guard ready for the next one.
    for (int round = 0; round < 2; ++round) {
        Reading reading = Whole();
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(platform::RunGuardedRead(view_, size_, ReadAll, &reading)) << round;
        EXPECT_FALSE(reading.finished);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
        // What is left of the file still reads under the guard.
        Reading head = {view_, kPage, 0, false};
        EXPECT_TRUE(platform::RunGuardedRead(view_, kPage, ReadAll, &head));
        EXPECT_TRUE(head.finished);
    }
}

TEST_F(GuardedView, FaultOutsideTheGuardedRangeIsNotSwallowed) {
    CutTo(kPage);
    // The guard covers only the first page, the read runs past it. (A
    // handler that jumped back anyway would loop: the alarm ends that.)
    EXPECT_EXIT(
        {
            HangGuard hang;
            Reading reading = Whole();
            platform::RunGuardedRead(view_, kPage, ReadAll, &reading);
        },
        testing::KilledBySignal(SIGBUS), "");
    // Nor a fault after a caught one, with no guard running.
    EXPECT_EXIT(
        {
            HangGuard hang;
            Reading reading = Whole();
            platform::RunGuardedRead(view_, size_, ReadAll, &reading);
            reading = Whole();
            ReadAll(&reading);
        },
        testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
