// The listing's digests on several threads: how many run, and that workers
// which cannot be had, and files that change under them, leave the output
// exactly as one thread gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "DigestPipeline.h"
#include "Driver.h"
#include "FailAllocations.h"
#include "FileFinder.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "Listing.h"
#include "MappedFile.h"
#include "RunMain.h"
#include "Sha1.h"
#include "TestDir.h"

namespace {

TEST(DigestThreads, ACountFromTheEnvironmentElseOneACore) {
    int fromCores;
    {
        test::ScopedEnvironment unset("DIGLIST_THREADS", nullptr);
        fromCores = DigestThreads();
    }
    EXPECT_GE(fromCores, 1);
    EXPECT_LE(fromCores, 16);
    const struct {
        const char* text;
        int threads;
    } cases[] = {
        {"1", 1},   {"8", 8},   {"64", 64},         {"65", 64}, {"99999999999999", 64},
        {"0", -1},  {"", -1},   {"x", -1},          {"-2", -1}, {"4x", -1},
        {" 4", -1}, {"08", -1}, {"4294967297", 64},
    };
    for (const auto& c : cases) {
        test::ScopedEnvironment set("DIGLIST_THREADS", c.text);
        EXPECT_EQ(DigestThreads(), c.threads < 0 ? fromCores : c.threads) << '"' << c.text << '"';
    }
}

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

Outcome RunDiglist(const char* threads, const char* pattern) {
    test::ScopedEnvironment set("DIGLIST_THREADS", threads);
    test::CapturedOutput err(stderr);
    test::CapturedOutput out(stdout);
    const int code = test::RunMain(DiglistMain, {"diglist", pattern});
    return {code, out.Text(), err.Text()};
}

class WorkersThatCannotBeHad : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 300; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.dat", i);
            // Empty files give a message each, which must keep its place.
            dir_.Write(name, std::string(i % 29 == 0 ? 0 : 1 + i * 37 % 5000, 'a' + i % 26));
        }
        pattern_ = dir_ / "*.dat";
        one_ = RunDiglist("1", pattern_.c_str());
        ASSERT_EQ(one_.code, 0);
        ASSERT_NE(one_.err, "");
    }
    void ExpectAsOneThread(const char* what) {
        const Outcome run = RunDiglist("8", pattern_.c_str());
        EXPECT_EQ(run.code, one_.code) << what;
        EXPECT_EQ(run.out, one_.out) << what;
        EXPECT_EQ(run.err, one_.err) << what;
    }
    test::TestDir dir_;
    std::string pattern_;
    Outcome one_;
};

/// How many allocations of the size of the one at `index` come before it,
/// in the order the working objects are made: the record list, the finder,
/// the caller's view and engine, then each worker's view and engine.
int SameSizeBefore(size_t index) {
    const size_t order[] = {sizeof(FileRecordList), sizeof(FileFinder), sizeof(MappedFile),
                            sizeof(Sha1)};
    auto sizeAt = [&](size_t i) { return i < 4 ? order[i] : order[2 + (i - 4) % 2]; };
    int before = 0;
    for (size_t i = 0; i < index; ++i) {
        before += sizeAt(i) == sizeAt(index) ? 1 : 0;
    }
    return before;
}

TEST_F(WorkersThatCannotBeHad, TheRunGoesOnWithTheWorkersItHas) {
    ExpectAsOneThread("all eight");
    const struct {
        const char* what;
        size_t size;
        size_t index;
    } failures[] = {
        {"the first worker's view", sizeof(MappedFile), 4},
        {"the third worker's view", sizeof(MappedFile), 8},
        {"the first worker's engine", sizeof(Sha1), 5},
        {"the fifth worker's engine", sizeof(Sha1), 13},
    };
    for (const auto& f : failures) {
        FailAllocationsOf fail(f.size, SameSizeBefore(f.index));
        ExpectAsOneThread(f.what);
    }
    for (int starts : {0, 1, 3}) {
        DigestPipeline::LimitThreadStartsForTesting(starts);
        ExpectAsOneThread(("threads that start: " + std::to_string(starts)).c_str());
        DigestPipeline::LimitThreadStartsForTesting(-1);
    }
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_records = new FileRecordList(16, 16, true, true);
        view_ = new MappedFile;
        engine_ = new Sha1;
    }
    void TearDown() override {
        delete engine_;
        delete view_;
        delete g_records;
        g_records = nullptr;
    }
    MappedFile* view_ = nullptr;
    Sha1* engine_ = nullptr;
};

TEST_F(PipelineTest, FileRemovedBeforeItsTurnIsLeftOutSilently) {
    test::TestDir dir;
    for (const char* name : {"a.txt", "gone.txt", "z.txt"}) {
        dir.Write(name, "abc");
    }
    test::CapturedOutput err(stderr);
    {
        DigestPipeline pipeline(4, view_, engine_);
        ASSERT_GT(pipeline.Workers(), 0);
        FileFinder finder;
        ASSERT_TRUE(finder.SetPattern((dir / "*.txt").c_str()));
        int listed = 0;
        while (finder.Next()) {
            const WIN32_FIND_DATAA& entry = finder.Entry();
            platform::FoundName found;
            ASSERT_TRUE(finder.GetFoundName(&found));
            if (std::strcmp(entry.cFileName, "gone.txt") == 0) {
                ASSERT_EQ(std::remove((dir / "gone.txt").c_str()), 0);
            }
            pipeline.Submit(NewRecord(entry), found, ERROR_SUCCESS, false);
            ++listed;
        }
        EXPECT_EQ(listed, 3);
    }
    EXPECT_EQ(err.Text(), "");
    ASSERT_EQ(g_records->GetCount(), 2);
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(0))->name, "a.txt");
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(1))->name, "z.txt");
    EXPECT_FALSE(dir.Exists("gone.txt"));
}

TEST_F(PipelineTest, KnownDigestsAndRecordsThatCouldNotBeMadeKeepTheirTurn) {
    test::TestDir dir;
    dir.Write("a.txt", "abc");
    dir.Write("b.txt", "abc");
    dir.Write("c.txt", "abc");
    const char* known = "0123456789ABCDEF0123456789ABCDEF01234567";
    {
        DigestPipeline pipeline(3, view_, engine_);
        FileFinder finder;
        ASSERT_TRUE(finder.SetPattern((dir / "*.txt").c_str()));
        while (finder.Next()) {
            const WIN32_FIND_DATAA& entry = finder.Entry();
            platform::FoundName found;
            ASSERT_TRUE(finder.GetFoundName(&found));
            const bool isB = std::strcmp(entry.cFileName, "b.txt") == 0;
            const bool isC = std::strcmp(entry.cFileName, "c.txt") == 0;
            std::unique_ptr<FileRecord> record = isC   ? nullptr
                                                 : isB ? NewKnownRecord(entry, known)
                                                       : NewRecord(entry);
            pipeline.Submit(std::move(record), found, ERROR_SUCCESS, isB);
        }
    }
    ASSERT_EQ(g_records->GetCount(), 2);
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(0))->digest,
                 "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_STREQ(static_cast<const FileRecord*>(g_records->GetAt(1))->digest, known);
}

}  // namespace
