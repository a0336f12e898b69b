// The listing's digests on several threads: how many run, and that workers
// which cannot be had, files that change under them, a search slower than
// they are and views that fit only alone leave the output exactly as one
// thread gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
#include "FileTimeTicks.h"
#include "FoundEntry.h"
#include "Listing.h"
#include "MappedFile.h"
#include "NameOrder.h"
#include "ReportLastError.h"
#include "RunMain.h"
#include "Sha1.h"
#include "SideChecks.h"
#include "SidePieces.h"
#include "TestDir.h"

namespace {

const char kAbc[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";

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
    static void Hold(DigestPipeline::WatchPoint point, const FoundEntry*) {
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

/// The names of a report's lines, in order.
std::vector<std::string> NamesOf(const std::string& report) {
    std::vector<std::string> names;
    for (size_t at = 0; at < report.size();) {
        const size_t end = report.find('\n', at);
        // Size, date, time and digest come first, two blanks apart.
        names.push_back(report.substr(at + 12 + 2 + 10 + 2 + 8 + 2 + 40 + 2,
                                      end - (at + 12 + 2 + 10 + 2 + 8 + 2 + 40 + 2)));
        at = end + 1;
    }
    return names;
}

// Whatever order the directory gives, the report is in the record list's
// (bytes unsigned, only A-Z folded), the search's first for names equal
// but for case; bytes of 0x80 and above come after every ASCII byte
// wherever they stand: first, inside the first eight bytes, and beyond.
TEST(Listing, ListsInNameOrderWhateverTheDirectorysOrder) {
#ifdef _WIN32
    GTEST_SKIP() << "names of any bytes are Linux's";
#endif
    const char* const names[] = {"b.txt",
                                 "A.txt",
                                 "_x.txt",
                                 "Zeta",
                                 "a_b",
                                 "ab",
                                 "a",
                                 "\xA0z",
                                 "\xC4",
                                 "\xE4",
                                 "[",
                                 "{",
                                 "a\xC3\xA9",
                                 "Zeta\xFF",
                                 "\xC4\xC4",
                                 "abcdefg\xE4",
                                 "abcdefgh\xE4",
                                 "ABCDEFGH\xA0x",
                                 "abcdefghijkl\xF0"};
    test::TestDir dir;
    for (const char* name : names) {
        ASSERT_NE(dir.Write(name, "x"), "") << name;
    }
    ASSERT_NE(dir.MakeDir("dir"), "");
    const std::vector<std::string> expected = {"[",
                                               "_x.txt",
                                               "a",
                                               "A.txt",
                                               "a_b",
                                               "ab",
                                               "abcdefghijkl\xF0",
                                               "ABCDEFGH\xA0x",
                                               "abcdefgh\xE4",
                                               "abcdefg\xE4",
                                               "a\xC3\xA9",
                                               "b.txt",
                                               "Zeta",
                                               "Zeta\xFF",
                                               "{",
                                               "\xA0z",
                                               "\xC4",
                                               "\xC4\xC4",
                                               "\xE4"};
    for (const char* threads : {"1", "8"}) {
        const Outcome run = RunDiglist(threads, (dir / "*").c_str());
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(NamesOf(run.out), expected) << threads;
    }
}

// Times before 2005 are refused, by the local conversion or by the
// calendar's (a day's leeway for the zone's bias).
const uint64_t kRefusedBefore = 127805184000000000ull;  // 2006-01-01 00:00 UTC
bool g_refuseCalendar = false;
BOOL WINAPI LocalRefusingOld(const FILETIME* in, LPFILETIME out) {
    if (!g_refuseCalendar && TicksOf(*in) < kRefusedBefore) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return FileTimeToLocalFileTime(in, out);
}
BOOL WINAPI CalendarRefusingOld(const FILETIME* in, LPSYSTEMTIME out) {
    if (g_refuseCalendar && TicksOf(*in) < kRefusedBefore) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return FileTimeToSystemTime(in, out);
}

// A record whose time cannot be converted ends the report there: the lines
// before it printed, then the conversion's message, and its code, on every
// count of threads, whichever thread converted it.
TEST(Listing, TimeThatCannotBeConvertedEndsTheReportAtItsRecord) {
    test::TestDir dir;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%03d.txt", i);
        const std::string path = dir.Write(name, std::string(1 + i, 'x'));
        if (i == 150) {
            std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::hours(24 * 9000));
        }
    }
    const TimeConversions refusing = {LocalRefusingOld, CalendarRefusingOld};
    SetTimeConversionsForTesting(&refusing);
    for (bool calendar : {false, true}) {
        g_refuseCalendar = calendar;
        Outcome one;
        for (const char* threads : {"1", "8"}) {
            const Outcome run = RunDiglist(threads, (dir / "*.txt").c_str());
            EXPECT_EQ(run.code, calendar ? kExitSystemTimeFailed : kExitLocalTimeFailed);
            const std::vector<std::string> names = NamesOf(run.out);
            ASSERT_EQ(names.size(), 150u) << threads;
            EXPECT_EQ(names.back(), "t149.txt");
            EXPECT_EQ(run.err, test::MessageOf(ERROR_INVALID_PARAMETER));
            if (std::strcmp(threads, "1") == 0) {
                one = run;
            } else {
                EXPECT_EQ(run.out, one.out);
            }
        }
    }
    SetTimeConversionsForTesting(nullptr);
}

/// The entries a search of `pattern` gives, as the listing hands them in.
std::vector<std::unique_ptr<FoundEntry>> Search(const std::string& pattern) {
    std::vector<std::unique_ptr<FoundEntry>> found;
    FileFinder finder;
    EXPECT_TRUE(finder.SetPattern(pattern.c_str()));
    while (finder.Next()) {
        const WIN32_FIND_DATAA& entry = finder.Entry();
        std::unique_ptr<FoundEntry> one(new FoundEntry);
        one->sizeLow = entry.nFileSizeLow;
        one->sizeHigh = entry.nFileSizeHigh;
        one->lastWrite = entry.ftLastWriteTime;
        one->nameError = finder.NameError();
        std::strcpy(one->name, entry.cFileName);
        one->hasFound = finder.GetFoundName(&one->found);
        EXPECT_TRUE(one->hasFound);
        found.push_back(std::move(one));
    }
    return found;
}

/// Hands the entries in, one after another, and finishes.
void HandIn(DigestPipeline& pipeline, const std::vector<std::unique_ptr<FoundEntry>>& entries) {
    for (const std::unique_ptr<FoundEntry>& entry : entries) {
        pipeline.Next().CopyFrom(*entry);
        pipeline.Publish(false);
    }
    pipeline.Finish();
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_records = new FileRecordList(16, 16, true, true);
        view_ = new MappedFile;
        engine_ = new Sha1;
    }
    void TearDown() override {
        DigestPipeline::WatchForTesting(nullptr);
        delete engine_;
        delete view_;
        delete g_records;
        g_records = nullptr;
    }
    const FileRecord* At(int32_t i) const {
        return static_cast<const FileRecord*>(g_records->GetAt(i));
    }
    MappedFile* view_ = nullptr;
    Sha1* engine_ = nullptr;
};

// What happens to a file between the search and its turn: made happen at
// the start of its work, on whichever thread does it.
test::TestDir* g_changed = nullptr;
void ChangeBeforeItsTurn(DigestPipeline::WatchPoint point, const FoundEntry* entry) {
    if (point != DigestPipeline::kWorkBegins) {
        return;
    }
    const std::string path = *g_changed / entry->name;
    if (std::strcmp(entry->name, "gone.txt") == 0) {
        std::remove(path.c_str());
    } else if (std::strcmp(entry->name, "folder.txt") == 0) {
        std::remove(path.c_str());
        g_changed->MakeDir(entry->name);
    }
}

TEST_F(PipelineTest, FileGoneOrMadeAFolderBeforeItsTurnIsLeftOutSilently) {
    for (int threads : {1, 2, 8}) {
        g_records->Clear();
        test::TestDir dir;
        for (const char* name : {"a.txt", "folder.txt", "gone.txt", "z.txt"}) {
            dir.Write(name, "abc");
        }
        g_changed = &dir;
        const auto entries = Search(dir / "*.txt");
        ASSERT_EQ(entries.size(), 4u);
        test::CapturedOutput err(stderr);
        DigestPipeline::WatchForTesting(ChangeBeforeItsTurn);
        {
            DigestPipeline pipeline(threads, view_, engine_);
            HandIn(pipeline, entries);
        }
        DigestPipeline::WatchForTesting(nullptr);
        EXPECT_EQ(err.Text(), "") << threads;
        ASSERT_EQ(g_records->GetCount(), 2) << threads;
        EXPECT_STREQ(At(0)->name, "a.txt");
        EXPECT_STREQ(At(1)->name, "z.txt");
        // Nothing is made again in its place.
        EXPECT_FALSE(dir.Exists("gone.txt")) << threads;
    }
}

const char kKnown[] = "0123456789ABCDEF0123456789ABCDEF01234567";
const char* KnownForB(const FileRecord& record, void*) {
    return std::strcmp(record.name, "b.txt") == 0 ? kKnown : nullptr;
}

TEST_F(PipelineTest, KnownDigestsAndRecordsThatCouldNotBeMadeKeepTheirTurn) {
    // b's digest is known without a read, on every count of threads; c's
    // name is not shown exactly. Records that cannot be made while the
    // files are handed in are made again alone at the end, the name's
    // message said once; those that cannot be made even then (c's and d's)
    // are left out, and said, c's after its name's message.
    test::TestDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        dir.Write(name, "abc");
    }
    auto entries = Search(dir / "*.txt");
    // Handed in in name order, so that c and d come last.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a->name, b->name) < 0; });
    for (auto& entry : entries) {
        if (std::strcmp(entry->name, "c.txt") == 0) {
            entry->nameError = ERROR_INVALID_NAME;
        }
    }
    for (bool atTheEndToo : {false, true}) {
        for (int threads : {1, 4}) {
            if (atTheEndToo && threads > 1) {
                continue;  // which record is tried when is the threads' to say
            }
            g_records->Clear();
            test::CapturedOutput err(stderr);
            {
                DigestPipeline pipeline(threads, view_, engine_, {KnownForB});
                std::unique_ptr<FailAllocationsOf> fail;
                for (const auto& entry : entries) {
                    // One thread works on the entry as it is handed in; with
                    // more, every record made while c and d are handed in fails.
                    if (std::strcmp(entry->name, "c.txt") == 0) {
                        fail.reset(new FailAllocationsOf(sizeof(FileRecord)));
                    } else if (threads == 1 && !atTheEndToo) {
                        fail.reset();
                    }
                    pipeline.Next().CopyFrom(*entry);
                    pipeline.Publish(false);
                }
                if (!atTheEndToo) {
                    fail.reset();
                }
                pipeline.Finish();
            }
            const std::string name = test::MessageOf(ERROR_INVALID_NAME);
            const std::string what =
                std::to_string(threads) + (atTheEndToo ? " at the end too" : "");
            const std::string memory = test::MessageOf(ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_EQ(err.Text(), atTheEndToo ? name + memory + memory : name) << what;
            ASSERT_EQ(g_records->GetCount(), atTheEndToo ? 2 : 4) << what;
            EXPECT_STREQ(At(0)->digest, kAbc);
            EXPECT_STREQ(At(1)->name, "b.txt");
            EXPECT_STREQ(At(1)->digest, kKnown);
            if (!atTheEndToo) {
                EXPECT_STREQ(At(2)->name, "c.txt");
                EXPECT_STREQ(At(2)->digest, kAbc);
                EXPECT_STREQ(At(3)->name, "d.txt");
            }
        }
    }
}

/// A file's work that leaves errno set, as a wait on another thread's
/// making of a static does.
void SpoilErrno(DigestPipeline::WatchPoint point, const FoundEntry*) {
    if (point == DigestPipeline::kWorkBegins) {
        errno = EAGAIN;
    }
}

TEST_F(PipelineTest, NameMessageComesBeforeTheFilesOwnWhateverTheThreads) {
    // Empty files fail to map, each with its message; some names are not
    // shown exactly. A file with both says its name first, and the files'
    // messages come in name order, as one thread gives them, on every count
    // of threads, their second lines untouched by what the work did to
    // errno.
    test::TestDir dir;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.dat", i);
        dir.Write(name, i % 3 == 0 ? std::string() : std::string(1 + i * 97, 'x'));
    }
    auto entries = Search(dir / "*.dat");
    ASSERT_EQ(entries.size(), 60u);
    for (auto& entry : entries) {
        entry->nameError =
            entry->name[2] % 2 == 0 ? DWORD{ERROR_INVALID_NAME} : DWORD{ERROR_SUCCESS};
    }
    const std::string nameMessage = test::MessageOf(ERROR_INVALID_NAME);
    const std::string emptyMessage = test::MessageOf(ERROR_FILE_INVALID);
    std::map<std::string, std::string> messages;  // in name order
    int listed = 0;
    for (const auto& entry : entries) {
        const bool empty = std::atoi(entry->name + 1) % 3 == 0;
        messages[entry->name] =
            (entry->nameError != ERROR_SUCCESS ? nameMessage : "") + (empty ? emptyMessage : "");
        listed += empty ? 0 : 1;
    }
    std::string expected;
    for (const auto& m : messages) {
        expected += m.second;
    }
    DigestPipeline::WatchForTesting(SpoilErrno);
    for (int threads : {1, 2, 4, 8}) {
        g_records->Clear();
        test::CapturedOutput err(stderr);
        {
            DigestPipeline pipeline(threads, view_, engine_);
            HandIn(pipeline, entries);
        }
        EXPECT_EQ(err.Text(), expected) << threads << " threads";
        EXPECT_EQ(g_records->GetCount(), listed) << threads << " threads";
    }
    DigestPipeline::WatchForTesting(nullptr);
}

/// The files left out, as the pipeline tells of them.
struct Told {
    std::string name;
    LeftOutFile::Why why;
    DWORD error;
    std::string digest;  // a twin's
};
bool TellLeftOut(const LeftOutFile& file, void* context) {
    static_cast<std::vector<Told>*>(context)->push_back(
        {file.name, file.why, file.error, file.record != nullptr ? file.record->digest : ""});
    // An empty file's message is the caller's to say, or not.
    return file.error != ERROR_FILE_INVALID;
}

TEST_F(PipelineTest, FilesLeftOutAreToldOfInTheReportsOrderWhyAndWithTheirMessagesOrNot) {
    test::TestDir dir;
    for (const char* name : {"a.txt", "empty.txt", "gone.txt", "z.txt"}) {
        dir.Write(name, std::strcmp(name, "empty.txt") == 0 ? "" : "abc");
    }
    // Twins where the file system tells them apart: the second is left out.
    dir.Write("Twin.txt", "1");
    const bool twins = !dir.Exists("TWIN.txt");
    if (twins) {
        dir.Write("TWIN.txt", "2");
    }
    const auto entries = Search(dir / "*.txt");
    for (int threads : {1, 8}) {
        g_records->Clear();
        std::vector<Told> told;
        test::CapturedOutput err(stderr);
        {
            DigestPipeline pipeline(threads, view_, engine_,
                                    {nullptr, nullptr, TellLeftOut, &told});
            for (const auto& entry : entries) {
                if (std::strcmp(entry->name, "gone.txt") == 0) {
                    std::remove((dir / "gone.txt").c_str());
                }
                pipeline.Next().CopyFrom(*entry);
                pipeline.Publish(false);
            }
            pipeline.Finish();
            dir.Write("gone.txt", "abc");
        }
        EXPECT_EQ(err.Text(), "") << threads;
        ASSERT_EQ(told.size(), twins ? 3u : 2u) << threads;
        EXPECT_EQ(told[0].name, "empty.txt");
        EXPECT_EQ(told[0].why, LeftOutFile::kNotRead);
        EXPECT_EQ(told[0].error, static_cast<DWORD>(ERROR_FILE_INVALID));
        EXPECT_EQ(told[1].name, "gone.txt");
        EXPECT_EQ(told[1].why, LeftOutFile::kNotOpened);
        EXPECT_EQ(told[1].error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        if (twins) {
            EXPECT_EQ(told[2].why, LeftOutFile::kTwin);
            EXPECT_EQ(CompareNames(told[2].name.c_str(), "twin.txt", MAX_PATH), 0) << told[2].name;
            // Digested as the file it is, whichever of the two came second.
            EXPECT_EQ(told[2].digest, told[2].name == "TWIN.txt"
                                          ? "DA4B9237BACCCDF19C0760CAB7AEC4A8359010B0"
                                          : "356A192B7913B04C54574D18C28D46E6395428AB");
        }
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(told[i].digest, "") << i;
        }
        EXPECT_EQ(g_records->GetCount(), 3) << threads;
    }
}

/// Holds the work on each of `names` (in the search's order) until the work
/// on every one found after it has ended, for up to ten seconds, so that
/// they are done in the reverse of the search's order.
struct DoneInReverse {
    static std::mutex mutex;
    static std::condition_variable ended;
    static std::vector<std::string> names;
    static std::vector<bool> done;
    static bool gaveUp;

    static void Watch(DigestPipeline::WatchPoint point, const FoundEntry* entry) {
        if (point != DigestPipeline::kWorkBegins && point != DigestPipeline::kWorkEnds) {
            return;
        }
        const size_t k = std::find(names.begin(), names.end(), entry->name) - names.begin();
        if (k == names.size()) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (point == DigestPipeline::kWorkEnds) {
            done[k] = true;
            ended.notify_all();
        } else if (!ended.wait_for(lock, std::chrono::seconds(10), [k] {
                       return std::find(done.begin() + k + 1, done.end(), false) == done.end();
                   })) {
            gaveUp = true;
        }
    }
};
std::mutex DoneInReverse::mutex;
std::condition_variable DoneInReverse::ended;
std::vector<std::string> DoneInReverse::names;
std::vector<bool> DoneInReverse::done;
bool DoneInReverse::gaveUp = false;

TEST_F(PipelineTest, OfNamesEqualButForCaseTheFirstFoundIsListedWhicheverIsDoneFirst) {
    // Three twins on workers of their own, the last found done first: ties
    // go by the search's order, not by which thread was done first.
    test::TestDir dir;
    dir.Write("a.bin", "a");
    dir.Write("twin.bin", "1");
    if (dir.Exists("TWIN.bin")) {
        GTEST_SKIP() << "the file system folds case: no names equal but for case";
    }
    dir.Write("Twin.bin", "2");
    dir.Write("TWIN.bin", "3");
    dir.Write("z.bin", "z");
    const auto entries = Search(dir / "*.bin");
    ASSERT_EQ(entries.size(), 5u);
    DoneInReverse::names.clear();
    for (const auto& entry : entries) {
        if (CompareNames(entry->name, "twin.bin", MAX_PATH) == 0) {
            DoneInReverse::names.push_back(entry->name);
        }
    }
    ASSERT_EQ(DoneInReverse::names.size(), 3u);
    // One thread for each twin held, and one for the last.
    for (int threads : {3, 8}) {
        g_records->Clear();
        DoneInReverse::done.assign(3, false);
        DoneInReverse::gaveUp = false;
        DigestPipeline::WatchForTesting(DoneInReverse::Watch);
        {
            DigestPipeline pipeline(threads, view_, engine_);
            for (const auto& entry : entries) {
                pipeline.Next().CopyFrom(*entry);
                pipeline.Publish(true);  // each its own batch, for a worker of its own
            }
            pipeline.Finish();
        }
        DigestPipeline::WatchForTesting(nullptr);
        EXPECT_FALSE(DoneInReverse::gaveUp)
            << threads << " threads: the twins were not done side by side";
        ASSERT_EQ(g_records->GetCount(), 3) << threads;
        EXPECT_STREQ(At(0)->name, "a.bin");
        EXPECT_EQ(At(1)->name, DoneInReverse::names[0]) << threads;
        EXPECT_STREQ(At(2)->name, "z.bin");
    }
}

/// Counts, by name, the work begun on each entry.
std::mutex g_begunMutex;
std::map<std::string, int> g_begun;
void CountBegun(DigestPipeline::WatchPoint point, const FoundEntry* entry) {
    if (point == DigestPipeline::kWorkBegins) {
        std::lock_guard<std::mutex> lock(g_begunMutex);
        ++g_begun[entry->name];
    }
}

TEST_F(PipelineTest, EveryEntryIsWorkedOnOnceAndListedInNameOrder) {
    // More entries than the ring holds, handed in faster than they are
    // digested; then half a ring's, each published alone after a pause, as a
    // search slower than the workers publishes them, so that the idle
    // workers, spinning, race for every entry the moment it comes (fewer than
    // the ring holds, so that an entry lost there is missing from the list,
    // not a search waiting for its slot for ever). None is taken twice or
    // skipped, and the list is in name order, twins refused.
    test::TestDir dir;
    const int files = static_cast<int>(DigestPipeline::kRingSlots) * 2 + 123;
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%05d.bin", 'a' + i % 3, (i * 7919) % files);
        dir.Write(name, std::string(1 + i % 700, static_cast<char>(i)));
    }
    // Twins, where the file system tells them apart.
    dir.Write("TWIN.bin", "x");
    const int twins = dir.Exists("twin.bin") ? 1 : 2;
    if (twins == 2) {
        dir.Write("twin.bin", "y");
    }
    const auto entries = Search(dir / "*.bin");
    ASSERT_EQ(entries.size(), static_cast<size_t>(files + twins));
    for (bool slow : {false, true}) {
        const size_t count = slow ? DigestPipeline::kRingSlots / 2 : entries.size();
        const auto before = [](const char* a, const char* b) {
            return CompareNames(a, b, MAX_PATH) < 0;
        };
        std::set<const char*, decltype(before)> listed(before);
        for (size_t i = 0; i < count; ++i) {
            listed.insert(entries[i]->name);
        }
        for (int threads : {1, 2, 3, 8}) {
            const std::string what =
                std::to_string(threads) + " threads" + (slow ? ", a slow search" : "");
            g_records->Clear();
            {
                std::lock_guard<std::mutex> lock(g_begunMutex);
                g_begun.clear();
            }
            DigestPipeline::WatchForTesting(CountBegun);
            {
                DigestPipeline pipeline(threads, view_, engine_);
                for (size_t i = 0; i < count; ++i) {
                    if (slow) {
                        const auto until =
                            std::chrono::steady_clock::now() + std::chrono::microseconds(5);
                        while (std::chrono::steady_clock::now() < until) {
                        }
                    }
                    pipeline.Next().CopyFrom(*entries[i]);
                    pipeline.Publish(slow);
                }
                pipeline.Finish();
            }
            DigestPipeline::WatchForTesting(nullptr);
            EXPECT_EQ(g_begun.size(), count) << what;
            for (const auto& begun : g_begun) {
                EXPECT_EQ(begun.second, 1) << begun.first << ", " << what;
            }
            ASSERT_EQ(g_records->GetCount(), static_cast<int32_t>(listed.size())) << what;
            for (int32_t i = 1; i < g_records->GetCount(); ++i) {
                EXPECT_LT(g_records->Compare(g_records->KeyOf(g_records->GetAt(i - 1)),
                                             g_records->KeyOf(g_records->GetAt(i))),
                          0)
                    << i << ", " << what;
            }
        }
    }
}

/// Counts the workers' sleeps for want of entries.
std::atomic<int> g_sleeps{0};
void CountSleeps(DigestPipeline::WatchPoint point, const FoundEntry*) {
    if (point == DigestPipeline::kWorkerSleeps) {
        ++g_sleeps;
    }
}

TEST_F(PipelineTest, WorkersSleepWhileTheSearchIsBehindAndAreWokenForItsEntries) {
    // A search that finds an entry every few milliseconds: the workers are
    // ahead of it all along, so they sleep, and each entry still finds one.
    test::TestDir dir;
    for (int i = 0; i < 30; ++i) {
        dir.Write("s" + std::to_string(100 + i) + ".txt", "abc");
    }
    const auto entries = Search(dir / "*.txt");
    g_sleeps = 0;
    DigestPipeline::WatchForTesting(CountSleeps);
    {
        DigestPipeline pipeline(4, view_, engine_);
        for (const auto& entry : entries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            pipeline.Next().CopyFrom(*entry);
            // The system may make the search wait now: the batch ends.
            pipeline.Publish(true);
        }
        pipeline.Finish();
    }
    DigestPipeline::WatchForTesting(nullptr);
    EXPECT_GT(g_sleeps.load(), 0) << "the workers never slept";
    EXPECT_EQ(g_records->GetCount(), 30);
}

/// Whether each worker has slept for want of entries since its last work,
/// and how many files' work has ended.
struct Idle {
    static std::mutex mutex;
    static std::condition_variable changed;
    static std::thread::id caller;
    static std::map<std::thread::id, bool> slept;
    static int ended;

    static void Watch(DigestPipeline::WatchPoint point, const FoundEntry*) {
        if (point == DigestPipeline::kSearchSleeps || std::this_thread::get_id() == caller) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        slept[std::this_thread::get_id()] = point == DigestPipeline::kWorkerSleeps;
        ended += point == DigestPipeline::kWorkEnds ? 1 : 0;
        changed.notify_all();
    }
    /// Whether `files` have been worked on and every one of `workers` has
    /// gone to sleep since.
    static bool AllAsleepAfter(int files, int workers) {
        if (ended != files || static_cast<int>(slept.size()) != workers) {
            return false;
        }
        for (const auto& worker : slept) {
            if (!worker.second) {
                return false;
            }
        }
        return true;
    }
};
std::mutex Idle::mutex;
std::condition_variable Idle::changed;
std::thread::id Idle::caller;
std::map<std::thread::id, bool> Idle::slept;
int Idle::ended = 0;

TEST_F(PipelineTest, EveryIdleWorkerSleepsEachTimeTheSearchFallsBehind) {
    // The search hands in its next entry only once the last is done and
    // every worker has gone to sleep: one that spins on with nothing to
    // claim, every time or once another sleeps, keeps the search waiting,
    // and the test gives up on it after ten seconds instead of hanging.
    test::TestDir dir;
    for (int i = 0; i < 20; ++i) {
        dir.Write("i" + std::to_string(100 + i) + ".txt", std::string(1 + i, 'i'));
    }
    const auto entries = Search(dir / "*.txt");
    ASSERT_EQ(entries.size(), 20u);
    Idle::caller = std::this_thread::get_id();
    bool stuck = false;
    for (int threads : {2, 4, 8}) {
        g_records->Clear();
        {
            std::lock_guard<std::mutex> lock(Idle::mutex);
            Idle::slept.clear();
            Idle::ended = 0;
        }
        DigestPipeline::WatchForTesting(Idle::Watch);
        {
            DigestPipeline pipeline(threads, view_, engine_);
            for (size_t i = 0; i < entries.size() && !stuck; ++i) {
                pipeline.Next().CopyFrom(*entries[i]);
                pipeline.Publish(true);
                const int files = static_cast<int>(i) + 1;
                const int workers = pipeline.Workers();
                const auto asleep = [files, workers] {
                    return Idle::AllAsleepAfter(files, workers);
                };
                std::unique_lock<std::mutex> lock(Idle::mutex);
                stuck = !Idle::changed.wait_for(lock, std::chrono::seconds(10), asleep);
                EXPECT_FALSE(stuck) << threads << " threads, after entry " << files << ": "
                                    << Idle::ended << " done, " << workers
                                    << " workers, not all asleep: one spins with nothing to claim";
            }
            pipeline.Finish();
        }
        DigestPipeline::WatchForTesting(nullptr);
        if (stuck) {
            break;
        }
        EXPECT_EQ(g_records->GetCount(), 20) << threads;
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

    static void Watch(DigestPipeline::WatchPoint point, const FoundEntry* entry) {
        if (point != DigestPipeline::kWorkBegins && point != DigestPipeline::kWorkEnds) {
            return;
        }
        const int index = std::atoi(entry->name + 1);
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
    // Four mapped files fill the budget; forty use it up ten times over.
    // Were the room of a digested file never given back, every file after
    // the first four would wait for ever, or go alone.
    const size_t size = MappedFile::kReadLimit + 4096;
    test::TestDir dir;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%02d.bin", i);
        dir.Write(name, std::string(size, static_cast<char>('a' + i % 26)));
    }
    const auto entries = Search(dir / "*.bin");
    ASSERT_EQ(entries.size(), 40u);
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
        DigestPipeline pipeline(5, view_, engine_, ListingHooks(), 4 * MappedFile::ViewBytes(size));
        HandIn(pipeline, entries);
    }
    DigestPipeline::WatchForTesting(nullptr);
    EXPECT_EQ(SideBySide::late, 28);
    EXPECT_FALSE(SideBySide::gaveUp) << "a file went alone";
    EXPECT_GE(SideBySide::lateBesides, 27);
    EXPECT_EQ(g_records->GetCount(), 40);
}

/// Holds each file's work at its start until `expected` threads are at it,
/// or ten seconds have passed: how many threads a handful of files got.
struct Gathering {
    static std::mutex mutex;
    static std::condition_variable arrived;
    static std::set<std::thread::id> threads;
    static size_t expected;

    static void Watch(DigestPipeline::WatchPoint point, const FoundEntry*) {
        if (point != DigestPipeline::kWorkBegins) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::seconds(10), [] { return threads.size() >= expected; });
    }
};
std::mutex Gathering::mutex;
std::condition_variable Gathering::arrived;
std::set<std::thread::id> Gathering::threads;
size_t Gathering::expected = 0;

TEST_F(PipelineTest, AFewFilesFoundInOneFetchGetAThreadEach) {
    // Six files handed in together, as one fetch of a directory of large
    // files gives them, with threads to spare: each begins on a thread of its
    // own, none waiting for another's to end.
    test::TestDir dir;
    for (int i = 0; i < 6; ++i) {
        dir.Write("f" + std::to_string(i) + ".bin", std::string(100, static_cast<char>('a' + i)));
    }
    const auto entries = Search(dir / "*.bin");
    ASSERT_EQ(entries.size(), 6u);
    Gathering::threads.clear();
    Gathering::expected = 6;
    DigestPipeline::WatchForTesting(Gathering::Watch);
    {
        DigestPipeline pipeline(8, view_, engine_);
        HandIn(pipeline, entries);
    }
    DigestPipeline::WatchForTesting(nullptr);
    EXPECT_EQ(Gathering::threads.size(), 6u);
    EXPECT_EQ(g_records->GetCount(), 6);
}

/// Ends the test program, with a failure, when `progress` has not moved for
/// a minute: a thread asleep for good is a lost wake-up, not a slow run.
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
                             "FAILED: nothing handed in for a minute after %ld entries: "
                             "a thread sleeps with work waiting (a lost wake-up)\n",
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

const char* KnownForMost(const FileRecord& record, void*) {
    return record.name[1] % 5 != 0 ? kKnown : nullptr;
}

// The checks helpers begin; the workers asleep (or about to be) for want of entries since their
// last work, and whether the small file's digest has ended.
std::atomic<int> g_checksBegun{0};
std::atomic<int> g_workersAsleep{0};
std::atomic<bool> g_smallDone{false};
thread_local bool t_asleep = false;

TEST_F(PipelineTest, WorkersAsleepForEntriesCheckALargeFilesPiecesWhileTheSearchWaits) {
    // The search hands in a small file and a large one, then waits on the system: the worker
    // asleep for want of entries is nudged out of its sleep to check the large file's pieces
    // beside its digest, long before the search ends.
    if (!Sha1::kDetectsCollisions) {
        GTEST_SKIP() << "built with DIGLIST_COLLISION_DETECTION=OFF: nothing is checked";
    }
    test::TestDir dir;
    dir.Write("a.dat", "abc");
    dir.Write("b.dat", std::string(static_cast<size_t>(4 * SidePieces::kFileBytesFrom), 'b'));
    const auto entries = Search(dir / "*.dat");
    ASSERT_EQ(entries.size(), 2u);
    g_checksBegun = 0;
    g_workersAsleep = 0;
    g_smallDone = false;
    // A piece handed waits for a helper to begin a check: on a loaded machine the helper may
    // wake only after the owner has taken its pieces back and checked them itself.
    SideChecks::WatchForTesting([](SideChecks::WatchPoint point, const Sha1PieceCheck*) {
        if (point == SideChecks::kCheckBegins) {
            ++g_checksBegun;
        }
        if (point == SideChecks::kHanded) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (g_checksBegun == 0 && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
        }
    });
    // The large file's digest begins once the small one's has ended and the other worker
    // sleeps, which it then does until the search ends: a worker's sleep before the entries
    // came says nothing of whether it is busy with the small file now.
    DigestPipeline::WatchForTesting([](DigestPipeline::WatchPoint point, const FoundEntry* entry) {
        if (point == DigestPipeline::kWorkerSleeps && !t_asleep) {
            t_asleep = true;
            ++g_workersAsleep;
        }
        if (point == DigestPipeline::kWorkBegins && t_asleep) {
            t_asleep = false;
            --g_workersAsleep;
        }
        if (point == DigestPipeline::kWorkEnds && std::strcmp(entry->name, "a.dat") == 0) {
            g_smallDone = true;
        }
        if (point == DigestPipeline::kWorkBegins && std::strcmp(entry->name, "b.dat") == 0) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((!g_smallDone || g_workersAsleep == 0) &&
                   std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
        }
    });
    DigestPipeline pipeline(3, view_, engine_);
    for (const std::unique_ptr<FoundEntry>& entry : entries) {
        pipeline.Next().CopyFrom(*entry);
        pipeline.Publish(true);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_checksBegun == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(g_checksBegun, 0)
        << "no piece was checked beside the digest while the search went on";
    EXPECT_EQ(pipeline.Workers(), 2);
    pipeline.Finish();
    SideChecks::WatchForTesting(nullptr);
    ASSERT_EQ(g_records->GetCount(), 2);
    EXPECT_STREQ(At(1)->name, "b.dat");
}

TEST_F(PipelineTest, SleepersAreAlwaysWoken) {
    // A long stream of entries, most with their digest known (no work to
    // speak of) and some read, handed in at an uneven pace: the workers
    // catch up with the search and sleep, and the search fills the ring and
    // waits, again and again. Each lingers between its last look and its
    // sleep, where a wake-up sent outside the lock would be lost.
    test::TestDir dir;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%02d.txt", i);
        dir.Write(name, std::string(1 + i * 13, 'a' + i % 26));
    }
    const auto entries = Search(dir / "*.txt");
    ASSERT_EQ(entries.size(), 40u);
    std::atomic<long> handedIn{0};
    Watchdog watchdog(handedIn);
    DigestPipeline::WatchForTesting([](DigestPipeline::WatchPoint point, const FoundEntry*) {
        if (point == DigestPipeline::kWorkerSleeps || point == DigestPipeline::kSearchSleeps) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    });
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int threads = 2; std::chrono::steady_clock::now() < stop; threads = threads % 5 + 2) {
        // One listing of some thousands of entries.
        DigestPipeline pipeline(threads, view_, engine_, {KnownForMost});
        for (long n = 0; n < 7000; ++n) {
            pipeline.Next().CopyFrom(*entries[static_cast<size_t>(n) % entries.size()]);
            pipeline.Publish(n % 97 == 0);
            if (n % 1000 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            handedIn = handedIn + 1;
        }
        pipeline.Finish();
    }
    DigestPipeline::WatchForTesting(nullptr);
    EXPECT_EQ(g_records->GetCount(), 40);
}

}  // namespace
