// The checker in-process: a report made by the driver checks OK, and a
// working object that cannot be allocated is trouble with a message, never a
// crash or a leak.
#include "Checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Driver.h"
#include "FailAllocations.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "ListLines.h"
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

TEST_F(CheckerTest, AListsAllocationFailuresAreTroubleWithAMessage) {
    // A name longer than a string holds in itself, after a short one; a
    // path, since no file system takes a 1000-byte name.
    std::string name;
    for (int i = 0; i < 4; ++i) {
        name += std::string(200, 'd') + "/";
    }
    name += std::string(1000 - name.size(), 'n');
    dir_.Write("files/" + name, "n");
    dir_.Write("list.txt",
               "a9993e364706816aba3e25717850c26c9cd0d89d  a.txt\n"
               "d1854cae891ec7b29161ccaf79a24b00c274bdaa  " +
                   name + "\n");
    const std::string verdicts = "a.txt: OK\n" + name + ": OK\n";
    // The system's text for running out of memory, as the checker says it.
    LPSTR said = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                   ERROR_NOT_ENOUGH_MEMORY, 0x400, reinterpret_cast<LPSTR>(&said), 0, nullptr);
    ASSERT_NE(said, nullptr);
    const std::string noMemory(said, std::strcspn(said, "\r\n"));
    LocalFree(said);
    struct Case {
        const char* what;
        size_t size;
        bool throwing;
        std::string out;  // with the check trouble; else all OK, the message none
    };
    const Case cases[] = {
        {"the line reader's room", ListLines::kMaxLine + 2, false, ""},
        {"the long name", name.size() + 1, true, "a.txt: OK\n"},
        {"the long name's verdict line", name.size() + 6, false, verdicts},
    };
    for (const Case& c : cases) {
        test::CapturedOutput out(stdout);
        test::CapturedOutput err(stderr);
        int code;
        int fired;
        {
            FailAllocationsOf fail(c.size, 0, c.throwing);
            code = test::RunMain(CheckMain, {"diglist-check", "../list.txt"});
            fired = fail.Fired();
        }
        EXPECT_GT(fired, 0) << c.what;
        std::string text = out.Text();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        EXPECT_EQ(text, c.out) << c.what;
        if (c.out == verdicts) {
            EXPECT_EQ(code, kCheckAllOk) << c.what;
            EXPECT_EQ(err.Text(), "") << c.what;
        } else {
            EXPECT_EQ(code, kCheckTrouble) << c.what;
            EXPECT_EQ(err.Text().substr(0, noMemory.size()), noMemory) << c.what;
        }
    }
}

}  // namespace
