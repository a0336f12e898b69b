// The checker in-process: a report made by the driver checks OK, and a
// working object that cannot be allocated is trouble with a message, never a
// crash or a leak.
#include "Checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "Driver.h"
#include "FailAllocations.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "RunMain.h"
#include "TestDir.h"

namespace {

class CheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("files/a.txt", "abc");
        dir_.Write("files/b.txt", "hello");
        in_.reset(new test::ScopedChdir(dir_ / "files"));
        test::CapturedOutput out(stdout);
        ASSERT_EQ(test::RunMain(DiglistMain, {"diglist"}), kExitOk);
        dir_.Write("report.txt", out.Text());
    }
    test::TestDir dir_;
    std::unique_ptr<test::ScopedChdir> in_;
};

TEST_F(CheckerTest, ReportOfTheDriverChecksOk) {
    test::CapturedOutput out(stdout);
    test::CapturedOutput err(stderr);
    EXPECT_EQ(test::RunMain(CheckMain, {"diglist-check", "../report.txt"}), kCheckAllOk);
    std::string text = out.Text();
    // A text-mode stream writes CR LF where the runtime has text mode.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, "a.txt: OK\nb.txt: OK\n");
    EXPECT_EQ(err.Text(), "");
    EXPECT_EQ(g_records, nullptr);
}

TEST_F(CheckerTest, AllocationFailuresAreTroubleWithAMessage) {
    // The report's list and its records, then the listing's list.
    for (size_t size : {sizeof(FileRecordList), sizeof(FileRecord)}) {
        test::CapturedOutput out(stdout);
        test::CapturedOutput err(stderr);
        int code;
        {
            FailAllocationsOf fail(size);
            code = test::RunMain(CheckMain, {"diglist-check", "../report.txt"});
        }
        EXPECT_EQ(code, kCheckTrouble) << size;
        EXPECT_EQ(out.Text(), "") << size;
        EXPECT_NE(err.Text(), "") << size;
        EXPECT_EQ(g_records, nullptr);
    }
}

}  // namespace
