// The listing's digests on several threads: how many run, and that workers
// which cannot be had, and files that change under them, leave the output
// exactly as one thread gives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DigestPipeline.h"
#include "Driver.h"
#include "FailAllocations.h"
#include "FileFinder.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "Listing.h"
#include "MappedFile.h"
#include "ReportLastError.h"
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

/// While in scope, holds every worker at the start of each file's work
/// until `released` says so (or, for all, ten seconds have passed), so that
/// the work outgrows the workers there and the pipeline asks for more. The
/// caller's own thread is never held.
class HeldUntil {
public:
    explicit HeldUntil(std::function<bool()> released) {
        released_ = std::move(released);
        caller_ = std::this_thread::get_id();
        giveUp_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        DigestPipeline::WatchForTesting(Hold);
    }
    ~HeldUntil() {
        DigestPipeline::WatchForTesting(nullptr);
        released_ = nullptr;
    }

private:
    static void Hold(DigestPipeline::WatchPoint point, const FileRecord*) {
        if (point != DigestPipeline::kWorkBegins || std::this_thread::get_id() == caller_) {
            return;
        }
        while (!released_() && std::chrono::steady_clock::now() < giveUp_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static std::function<bool()> released_;
    static std::thread::id caller_;
    static std::chrono::steady_clock::time_point giveUp_;
};
std::function<bool()> HeldUntil::released_;
std::thread::id HeldUntil::caller_;
std::chrono::steady_clock::time_point HeldUntil::giveUp_;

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
        {
            HeldUntil held([&fail] { return fail.Fired() > 0; });
            ExpectAsOneThread(f.what);
        }
        EXPECT_GT(fail.Fired(), 0) << f.what << ": the failure never came";
    }
    for (int starts : {0, 1, 3}) {
        const std::string what = "threads that start: " + std::to_string(starts);
        DigestPipeline::LimitThreadStartsForTesting(starts);
        {
            HeldUntil held([] { return DigestPipeline::ThreadStartsRefusedForTesting() > 0; });
            ExpectAsOneThread(what.c_str());
        }
        EXPECT_GT(DigestPipeline::ThreadStartsRefusedForTesting(), 0)
            << what << ": no start was refused";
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

/// The entries a search of `pattern` gives, with their found names.
struct Found {
    WIN32_FIND_DATAA entry;
    platform::FoundName name;
};
std::vector<Found> Search(const std::string& pattern) {
    std::vector<Found> found;
    FileFinder finder;
    EXPECT_TRUE(finder.SetPattern(pattern.c_str()));
    while (finder.Next()) {
        Found one;
        one.entry = finder.Entry();
        EXPECT_TRUE(finder.GetFoundName(&one.name));
        found.push_back(one);
    }
    return found;
}

TEST_F(PipelineTest, NameMessageComesBeforeTheFilesOwnWhateverTheThreads) {
    // Empty files fail to map, each with its message; some names are not
    // shown exactly. A file with both says its name first, as one thread
    // does, on every count of threads.
    test::TestDir dir;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        dir.Write(name, i % 3 == 0 ? std::string() : std::string(1 + i * 97, 'x'));
    }
    const std::vector<Found> files = Search(dir / "*.dat");
    ASSERT_EQ(files.size(), 60u);
    const auto nameError = [](const Found& f) {
        return f.entry.cFileName[2] % 2 == 0 ? DWORD{ERROR_INVALID_NAME} : DWORD{ERROR_SUCCESS};
    };
    const std::string nameMessage = test::MessageOf(ERROR_INVALID_NAME);
    std::string emptyMessage;
    for (const Found& f : files) {
        if (f.entry.nFileSizeLow == 0 && f.entry.nFileSizeHigh == 0) {
            test::CapturedOutput err(stderr);
            DigestPipeline alone(1, view_, engine_);
            alone.Submit(NewRecord(f.entry), f.name, ERROR_SUCCESS, false);
            alone.Finish();
            emptyMessage = err.Text();
            break;
        }
    }
    ASSERT_NE(emptyMessage, "");
    ASSERT_NE(emptyMessage, nameMessage);
    std::string expected;
    int listed = 0;
    for (const Found& f : files) {
        const bool empty = f.entry.nFileSizeLow == 0;
        expected +=
            (nameError(f) != ERROR_SUCCESS ? nameMessage : "") + (empty ? emptyMessage : "");
        listed += empty ? 0 : 1;
    }
    for (int threads : {1, 2, 4, 8}) {
        g_records->Clear();
        test::CapturedOutput err(stderr);
        {
            DigestPipeline pipeline(threads, view_, engine_);
            for (const Found& f : files) {
                pipeline.Submit(NewRecord(f.entry), f.name, nameError(f), false);
            }
        }
        EXPECT_EQ(err.Text(), expected) << threads << " threads";
        EXPECT_EQ(g_records->GetCount(), listed) << threads << " threads";
    }
}

/// Watches the files "bNN.bin" go through the workers. From the `from`th
/// on, a file that begins with none beside it (none busy, none after it
/// begun) waits for the next to begin, for up to ten seconds: a run that can
/// still go side by side then always does, and one where every file goes
/// alone is seen at the first (after which nothing waits).
struct SideBySide {
    static std::mutex mutex;
    static std::condition_variable began;
    static int busy;
    static int begun;
    static int lastBegun;
    static int from;
    static int last;
    static int late;         // files from `from` on
    static int lateBesides;  // of those, the ones that went beside another
    static bool gaveUp;

    static void Watch(DigestPipeline::WatchPoint point, const FileRecord* record) {
        if (point == DigestPipeline::kCallerSleeps) {
            return;
        }
        const int index = std::atoi(record->name + 1);
        std::unique_lock<std::mutex> lock(mutex);
        if (point == DigestPipeline::kWorkEnds) {
            --busy;
            return;
        }
        ++busy;
        ++begun;
        const bool afterAnother = lastBegun > index;
        lastBegun = index > lastBegun ? index : lastBegun;
        began.notify_all();
        if (index < from) {
            return;
        }
        ++late;
        bool besides = busy >= 2 || afterAnother;
        if (!besides && !gaveUp && index != last) {
            const int seen = begun;
            besides =
                began.wait_for(lock, std::chrono::seconds(10), [seen] { return begun > seen; });
            gaveUp = !besides;
        }
        lateBesides += besides ? 1 : 0;
    }
};
std::mutex SideBySide::mutex;
std::condition_variable SideBySide::began;
int SideBySide::busy = 0;
int SideBySide::begun = 0;
int SideBySide::lastBegun = -1;
int SideBySide::from = 0;
int SideBySide::last = 0;
int SideBySide::late = 0;
int SideBySide::lateBesides = 0;
bool SideBySide::gaveUp = false;

TEST_F(PipelineTest, FilesStillGoSideBySideOnceTheBudgetHasBeenUsedUpManyTimes) {
    // Four files fill the budget; forty use it up ten times over. Were the
    // room of a taken file never given back, every file after the first
    // four would go alone.
    const size_t size = 300 * 1000;  // a claim of its own for each
    test::TestDir dir;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%02d.bin", i);
        dir.Write(name, std::string(size, static_cast<char>('a' + i % 26)));
    }
    const std::vector<Found> files = Search(dir / "*.bin");
    ASSERT_EQ(files.size(), 40u);
    SideBySide::busy = 0;
    SideBySide::begun = 0;
    SideBySide::lastBegun = -1;
    SideBySide::from = 12;  // the budget used up three times before
    SideBySide::last = 39;
    SideBySide::late = 0;
    SideBySide::lateBesides = 0;
    SideBySide::gaveUp = false;
    DigestPipeline::WatchForTesting(SideBySide::Watch);
    {
        DigestPipeline pipeline(4, view_, engine_, 4 * size);
        for (const Found& f : files) {
            pipeline.Submit(NewRecord(f.entry), f.name, ERROR_SUCCESS, false);
        }
    }
    DigestPipeline::WatchForTesting(nullptr);
    EXPECT_EQ(SideBySide::late, 28);
    EXPECT_FALSE(SideBySide::gaveUp) << "a file went alone";
    EXPECT_GE(SideBySide::lateBesides, 27);
    EXPECT_EQ(g_records->GetCount(), 40);
}

/// Ends the test program, with a failure, when `progress` has not moved for
/// a minute: a caller asleep for good is a lost wake-up, not a slow run.
class Watchdog {
public:
    explicit Watchdog(const std::atomic<long>& progress)
        : progress_(progress), thread_(&Watchdog::Watch, this) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        long seen = progress_.load();
        while (!stop_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
            const long now = progress_.load();
            if (now == seen) {
                std::fprintf(stderr,
                             "FAILED: nothing handed in for a minute after %ld files: "
                             "the caller sleeps with its work done (a lost wake-up)\n",
                             now);
                std::abort();
            }
            seen = now;
        }
    }
    const std::atomic<long>& progress_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool done_ = false;
    std::thread thread_;
};

TEST_F(PipelineTest, CallerThatWaitsForFinishedWorkIsAlwaysWoken) {
    // A long stream of files, most with their digest known (no work to
    // speak of) and some read: the workers are busy and the window fills
    // again and again, so the caller waits while the file it waits for is
    // ending, which is when a wake-up sent outside the lock gets lost.
    test::TestDir dir;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%02d.txt", i);
        dir.Write(name, std::string(1 + i * 13, 'a' + i % 26));
    }
    const std::vector<Found> files = Search(dir / "*.txt");
    ASSERT_EQ(files.size(), 40u);
    const char* known = "0123456789ABCDEF0123456789ABCDEF01234567";
    std::atomic<long> handedIn{0};
    Watchdog watchdog(handedIn);
    // The caller lingers a little between its last look at the file and
    // its sleep: a wake-up that can come in between then does, often.
    DigestPipeline::WatchForTesting([](DigestPipeline::WatchPoint point, const FileRecord*) {
        if (point == DigestPipeline::kCallerSleeps) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    });
    for (int threads = 2; threads <= 5; ++threads) {
        DigestPipeline pipeline(threads, view_, engine_);
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (long n = 0; n < 2000000 && std::chrono::steady_clock::now() < stop;) {
            for (int k = 0; k < 1000; ++k, ++n) {
                const Found& f = files[static_cast<size_t>(n) % files.size()];
                const bool read = n % 5 == 0;
                pipeline.Submit(read ? NewRecord(f.entry) : NewKnownRecord(f.entry, known), f.name,
                                ERROR_SUCCESS, !read);
            }
            // And the end of a listing, now and then.
            if (n % 7000 == 0) {
                pipeline.Finish();
            }
            handedIn = n;
        }
    }
    DigestPipeline::WatchForTesting(nullptr);
    EXPECT_EQ(g_records->GetCount(), 40);
}

}  // namespace
