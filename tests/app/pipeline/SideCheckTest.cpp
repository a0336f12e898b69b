// The collision checks a large file's digest hands to other threads: the file judged as the
// reference detector judges it whichever thread checks each piece and wherever its windows
// end, a window's bytes read by a check only while they are mapped, a file cut short under a
// check left out as under the digest's own read, and the listing's output the same at every
// thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CollisionFiles.h"
#include "DetectorTestData.h"
#include "DigestFile.h"
#include "Driver.h"
#include "MappedFile.h"
#include "ReferenceDetector.h"
#include "RunMain.h"
#include "Sha1.h"
#include "Sha1TestSupport.h"
#include "SideChecks.h"
#include "SidePieces.h"
#include "TestDir.h"
#include "WorkClaims.h"

namespace {

// The window the views map a file by here: four pieces and a half, so that a file of some MiB
// crosses several windows' edges, a window ends inside a piece, and a window's pieces are
// more than a thread's ring holds.
constexpr uint64_t kWindow = 4 * SidePieces::kPieceBytes + SidePieces::kPieceBytes / 2;
static_assert(kWindow % (64 * 1024) == 0, "a window starts at the allocation granularity");
// A window of fewer pieces than a thread's ring holds: no piece is taken back as the ring
// fills, each is taken back or waited for as its window settles.
constexpr uint64_t kFewPieces = 2 * SidePieces::kPieceBytes;
static_assert(kFewPieces % (64 * 1024) == 0, "a window starts at the allocation granularity");

/// Maps the files opened in scope by `bytes` a window.
class SmallWindows {
public:
    explicit SmallWindows(uint64_t bytes = kWindow) { MappedFile::SetWindowBytesForTesting(bytes); }
    ~SmallWindows() { MappedFile::SetWindowBytesForTesting(0); }
};

/// The tests' watch over the checks. With `holding`, the first piece handed over in each
/// window is taken by a helper before its owner goes on, and its check waits until the owner
/// settles that window (or `release` is called): a check still runs when the window's digest
/// is over, and only settling ends it. It counts the checks that helpers begin.
class Watching {
public:
    explicit Watching(bool holding) {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = holding;
        hold_ = nullptr;
        inWindow_ = 0;
        settled_ = 0;
        released_ = false;
        begun_ = 0;
        handed_ = 0;
        SideChecks::WatchForTesting(Watch);
    }
    ~Watching() {
        Release();
        SideChecks::WatchForTesting(nullptr);
        onSettle_ = nullptr;
        afterHanding_ = nullptr;
        onHanded_ = nullptr;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    /// Checks begun by helpers.
    static int Begun() {
        std::lock_guard<std::mutex> lock(mutex_);
        return begun_;
    }

private:
    static void Watch(SideChecks::WatchPoint point, const Sha1PieceCheck* check) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits end after ten seconds whatever happened: a test then fails, rather than hangs.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        switch (point) {
        case SideChecks::kHanding:
            if (holding_ && inWindow_++ == 0) {
                hold_ = check;
                holdBegun_ = false;
                holdSettled_ = settled_;
            }
            break;
        case SideChecks::kHanded:
            if (check == hold_) {
                changed_.wait_until(lock, giveUp, [] { return holdBegun_ || released_; });
            }
            ++handed_;
            if (onHanded_ || afterHanding_) {
                const std::function<void(int)> onHanded = onHanded_;
                const std::function<bool()> ready = afterHanding_;
                const int handed = handed_;
                lock.unlock();
                if (onHanded) {
                    onHanded(handed);
                }
                while (ready && !ready() && std::chrono::steady_clock::now() < giveUp) {
                    std::this_thread::yield();
                }
            }
            break;
        case SideChecks::kCheckBegins:
            ++begun_;
            if (check == hold_) {
                holdBegun_ = true;
                changed_.notify_all();
                const int settled = holdSettled_;
                changed_.wait_until(lock, giveUp,
                                    [settled] { return settled_ > settled || released_; });
                hold_ = nullptr;
            }
            break;
        case SideChecks::kSettles:
            ++settled_;
            inWindow_ = 0;
            changed_.notify_all();
            if (onSettle_) {
                const std::function<void()> onSettle = onSettle_;
                onSettle_ = nullptr;
                lock.unlock();
                onSettle();
            }
            break;
        }
    }

public:
    /// Runs once, on the owner, as it begins to settle a window.
    static void OnSettle(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        onSettle_ = std::move(action);
    }
    /// After each hand-over the owner waits until `ready` is true.
    static void AfterHanding(std::function<bool()> ready) {
        std::lock_guard<std::mutex> lock(mutex_);
        afterHanding_ = std::move(ready);
    }
    /// Runs on the owner after each hand-over, with the count of them so far.
    static void OnHanded(std::function<void(int)> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        onHanded_ = std::move(action);
    }

private:
    static std::mutex mutex_;
    static std::condition_variable changed_;
    static bool holding_;
    static const Sha1PieceCheck* hold_;
    static bool holdBegun_;
    static int holdSettled_;
    static int inWindow_;
    static int settled_;
    static bool released_;
    static int begun_;
    static std::function<void()> onSettle_;
    static std::function<bool()> afterHanding_;
    static std::function<void(int)> onHanded_;
    static int handed_;
};
std::mutex Watching::mutex_;
std::condition_variable Watching::changed_;
bool Watching::holding_ = false;
const Sha1PieceCheck* Watching::hold_ = nullptr;
bool Watching::holdBegun_ = false;
int Watching::holdSettled_ = 0;
int Watching::inWindow_ = 0;
int Watching::settled_ = 0;
bool Watching::released_ = false;
int Watching::begun_ = 0;
std::function<void()> Watching::onSettle_;
std::function<bool()> Watching::afterHanding_;
std::function<void(int)> Watching::onHanded_;
int Watching::handed_ = 0;

/// Who checks the pieces of a file handed over.
enum class Helpers {
    kNone,          ///< no SidePieces: the engine checks everything, as with one thread
    kNobody,        ///< SidePieces, but no helper: each piece checked where it is digested
    kServing,       ///< a helper in Serve, the first piece of each window held (Watching)
    kNudgedAway,    ///< a taker waiting for work that is nudged and never helps: every piece
                    ///< is handed over and taken back by its owner, as the ring fills and
                    ///< as each window settles
    kNudgedToHelp,  ///< a taker waiting for work that checks what is queued when nudged
};

const char* NameOf(Helpers helpers) {
    switch (helpers) {
    case Helpers::kNone:
        return "no pieces";
    case Helpers::kNobody:
        return "no helper";
    case Helpers::kServing:
        return "a helper serving";
    case Helpers::kNudgedAway:
        return "a taker that never helps";
    case Helpers::kNudgedToHelp:
        return "a taker nudged to help";
    }
    return "";
}

/// What DigestMappedFile makes of a file.
struct Outcome {
    bool digested;
    std::string digest;
    bool collision;
    DWORD error = ERROR_SUCCESS;  ///< when not digested

    bool operator==(const Outcome& other) const {
        return digested == other.digested && digest == other.digest && collision == other.collision;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    if (!outcome.digested) {
        return out << "not digested";
    }
    return out << outcome.digest << (outcome.collision ? " (collision)" : " (no collision)");
}

/// The file at `path` digested through a view of `window` bytes a window, its pieces' checks
/// going to `helpers`; with `helped`, the count of checks helpers began; `onHanded` runs on
/// this thread after each hand-over, with the count so far.
Outcome DigestWith(Helpers helpers, const std::string& path, int* helped = nullptr,
                   std::function<void(int)> onHanded = nullptr, uint64_t window = kWindow) {
    SmallWindows windows(window);
    Watching watching(helpers == Helpers::kServing);
    Watching::OnHanded(std::move(onHanded));
    WorkClaims claims(1);
    SideChecks side(helpers == Helpers::kNudgedAway || helpers == Helpers::kNudgedToHelp ? &claims
                                                                                         : nullptr);
    SidePieces pieces(&side);
    std::thread helper;
    if (helpers == Helpers::kServing) {
        side.Enlist();  // the owner, this thread
        side.Enlist();
        helper = std::thread([&side] { side.Serve(); });
        while (!side.HasHelpers()) {
            std::this_thread::yield();
        }
    } else if (helpers == Helpers::kNudgedAway || helpers == Helpers::kNudgedToHelp) {
        const bool helps = helpers == Helpers::kNudgedToHelp;
        helper = std::thread([&claims, &side, helps] {
            uint64_t seq;
            bool nudged = false;
            while (claims.Claim(&seq, true, &nudged) || nudged) {
                if (nudged && helps) {
                    side.RunQueued();
                }
            }
        });
        while (!claims.HasIdleTakers()) {
            std::this_thread::yield();
        }
        // Each nudge taken before the next piece: every piece is handed over.
        Watching::AfterHanding([&claims] { return claims.HasIdleTakers(); });
    }
    MappedFile view;
    Sha1 engine;
    char digest[41] = {};
    const bool digested =
        view.Open(path.c_str()) &&
        DigestMappedFile(view, engine, digest, helpers == Helpers::kNone ? nullptr : &pieces);
    const DWORD error = digested ? ERROR_SUCCESS : GetLastError();
    view.Close();
    if (helpers == Helpers::kServing) {
        side.Serve();
    } else if (helper.joinable()) {
        claims.End(0);
    }
    if (helper.joinable()) {
        helper.join();
    }
    if (helped != nullptr) {
        *helped = Watching::Begun();
    }
    return {digested, digested ? digest : "", digested && engine.CollisionFound(), error};
}

Outcome Reference(const std::string& bytes) {
    ReferenceDetector reference;
    reference.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsigned char digest[20];
    const bool collision = reference.Final(digest);
    return {true, ToHex(digest, sizeof digest), collision};
}

std::vector<CollisionFile> Attacks() {
    size_t count = 0;
    const CollisionFile* files = CollisionFiles(&count);
    std::vector<CollisionFile> attacks;
    std::copy_if(files, files + count, std::back_inserter(attacks),
                 [](const CollisionFile& f) { return f.attack; });
    return attacks;
}

/// A file large enough that its checks go beside its digest, past two windows' edges and
/// ending partway into a block: `head` first, then random bytes.
std::string LargeFile(const unsigned char* head, size_t headSize, uint64_t seed) {
    constexpr uint64_t kSize = 2 * kWindow + SidePieces::kPieceBytes / 2 + 1234;
    static_assert(kSize >= SidePieces::kFileBytesFrom, "its checks may go beside its digest");
    std::string bytes(static_cast<size_t>(kSize), '\0');
    if (headSize > 0) {
        std::memcpy(&bytes[0], head, headSize);
    }
    RandomStream(seed).Fill(reinterpret_cast<unsigned char*>(&bytes[headSize]),
                            bytes.size() - headSize);
    return bytes;
}

TEST(SideChecks, FilesJudgedAsTheReferenceJudgesThemWhoeverChecksTheirPieces) {
    if (!Sha1::kDetectsCollisions) {
        GTEST_SKIP() << "built with DIGLIST_COLLISION_DETECTION=OFF: nothing is checked";
    }
    // Each twin's colliding prefix (to the end of the last block in which the twins differ)
    // and the same random bytes after it, which keep the collision; and honest files.
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    const std::vector<CollisionFile> attacks = Attacks();
    ASSERT_EQ(attacks.size(), 4u);
    for (size_t pair = 0; pair < attacks.size(); pair += 2) {
        size_t prefix = attacks[pair].size;
        while (prefix > 0 && attacks[pair].data[prefix - 1] == attacks[pair + 1].data[prefix - 1]) {
            --prefix;
        }
        prefix = (prefix + 63) / 64 * 64;
        for (const CollisionFile* twin : {&attacks[pair], &attacks[pair + 1]}) {
            cases.push_back(
                {std::string(twin->name) + "'s prefix", LargeFile(twin->data, prefix, 3)});
        }
    }
    cases.push_back({"random bytes", LargeFile(nullptr, 0, 9)});
    cases.push_back({"zeros", std::string(cases.back().bytes.size(), '\0')});
    std::string repeated;
    while (repeated.size() < cases.front().bytes.size()) {
        repeated += cases.front().bytes.substr(64 * 3, 64);
    }
    cases.push_back({"a block of the first over and over", repeated});

    test::TestDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("large.dat", c.bytes);
        ASSERT_NE(path, "");
        const Outcome expected = Reference(c.bytes);
        EXPECT_EQ(expected.collision, c.name.find("prefix") != std::string::npos);
        // A colliding prefix lies in the first piece: with windows of more pieces than the
        // ring holds, a taker that never helps has it taken back as the ring fills; with
        // fewer, as its window settles.
        for (uint64_t window : {kWindow, kFewPieces}) {
            for (Helpers helpers : {Helpers::kNone, Helpers::kNobody, Helpers::kServing,
                                    Helpers::kNudgedAway, Helpers::kNudgedToHelp}) {
                const std::string what =
                    std::string(NameOf(helpers)) + ", windows of " + std::to_string(window);
                int helped = 0;
                EXPECT_EQ(DigestWith(helpers, path, &helped, nullptr, window), expected) << what;
                if (helpers == Helpers::kServing || helpers == Helpers::kNudgedToHelp) {
                    EXPECT_GT(helped, 0) << what << ": no piece went to the helper";
                }
                if (helpers == Helpers::kNudgedAway) {
                    EXPECT_EQ(helped, 0) << what;
                }
            }
        }
    }
}

TEST(SideChecks, EveryNudgeReachesATakerWaitingForWork) {
    // A taker nudged again and again, at times as it lingers between its last look and its
    // sleep, where a wake sent outside the lock would be lost: it takes every nudge.
    static std::atomic<int> taken;
    taken = 0;
    WorkClaims claims(1, [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    std::thread taker([&claims] {
        uint64_t seq;
        bool nudged = false;
        while (claims.Claim(&seq, true, &nudged) || nudged) {
            taken += nudged ? 1 : 0;
        }
    });
    int lost = 0;
    for (int k = 1; k <= 200 && lost == 0; ++k) {
        while (!claims.HasIdleTakers()) {
            std::this_thread::yield();
        }
        if (k % 3 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100 + k));
        }
        claims.Nudge();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken < k && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
        lost = taken < k ? k : 0;
    }
    claims.End(0);
    taker.join();
    EXPECT_EQ(lost, 0) << "a nudge was lost";
}

TEST(SideChecks, SmallerFilesAreCheckedWhereTheyAreDigested) {
    // Below the size from which the checks go beside the digest, and a file read rather than
    // mapped: a helper is there, and nothing goes to it.
    test::TestDir dir;
    for (uint64_t size : {uint64_t{1000}, MappedFile::kReadLimit, SidePieces::kFileBytesFrom - 1}) {
        const std::string bytes = LargeFile(nullptr, 0, size).substr(0, size);
        const std::string path = dir.Write("file.dat", bytes);
        int helped = -1;
        EXPECT_EQ(DigestWith(Helpers::kServing, path, &helped), Reference(bytes)) << size;
        EXPECT_EQ(helped, 0) << size;
    }
}

/// Cuts the file at `path` to nothing: false when the system keeps a mapped file from being
/// cut (Windows does).
bool CutShort(const std::string& path) {
    std::error_code error;
    std::filesystem::resize_file(path, 0, error);
    return !error;
}

TEST(CutUnderSideCheck, AFileCutShortUnderAHelpersCheckIsAReadFault) {
    // One piece handed to a helper, the file cut before the helper reads it: the helper's read
    // faults, and the owner's settling says so; the helper goes on.
    if (!Sha1::kDetectsCollisions) {
        GTEST_SKIP() << "built with DIGLIST_COLLISION_DETECTION=OFF: nothing is checked";
    }
    test::TestDir dir;
    const std::string path = dir.Write("cut.dat", LargeFile(nullptr, 0, 5).substr(0, 3u << 20));
    SideChecks side;
    side.Enlist();
    side.Enlist();
    std::thread helper([&side] { side.Serve(); });
    while (!side.HasHelpers()) {
        std::this_thread::yield();
    }
    MappedFile view;
    ASSERT_TRUE(view.Open(path.c_str()));
    Sha1 engine;
    engine.Init();
    SidePieces pieces(&side);
    bool cut = false;
    {
        Watching watching(true);
        pieces.Absorb(engine, view.Data(), SidePieces::kPieceBytes);
        ASSERT_EQ(Watching::Begun(), 1) << "the helper took the piece";
        cut = CutShort(path);
        SetLastError(ERROR_SUCCESS);
        watching.Release();
        const bool settled = pieces.Settle(engine, true);
        if (cut) {
            EXPECT_FALSE(settled);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
        } else {
            EXPECT_TRUE(settled);
        }
    }
    view.Close();
    side.Serve();
    helper.join();
    if (!cut) {
        GTEST_SKIP() << "this system keeps a mapped file from being cut short";
    }
}

TEST(CutUnderSideCheck, AFileCutShortUnderItsOwnersCheckOfAPieceTakenBackIsAReadFault) {
    // Every piece handed over and none taken: once the ring is full, the owner takes the
    // oldest back and checks it itself as the next comes, and the file is cut just before.
    // That check's read faults out of the window's digest, which then fails with the fault,
    // as the digest's own read would; no piece is left to wait for.
    if (!Sha1::kDetectsCollisions) {
        GTEST_SKIP() << "built with DIGLIST_COLLISION_DETECTION=OFF: nothing is checked";
    }
    test::TestDir dir;
    const std::string path = dir.Write("cut.dat", LargeFile(nullptr, 0, 11));
    bool cut = false;
    const Outcome outcome = DigestWith(Helpers::kNudgedAway, path, nullptr, [&](int handed) {
        if (handed == 4) {
            cut = CutShort(path);
        }
    });
    if (!cut) {
        GTEST_SKIP() << "this system keeps a mapped file from being cut short";
    }
    EXPECT_FALSE(outcome.digested);
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_READ_FAULT));
}

struct ListingOutcome {
    int code;
    std::string out;
    std::string err;
};

ListingOutcome RunDiglist(const char* threads, const std::string& pattern) {
    test::ScopedEnvironment set("DIGLIST_THREADS", threads);
    test::CapturedOutput err(stderr);
    test::CapturedOutput out(stdout);
    const int code = test::RunMain(DiglistMain, {"diglist", pattern.c_str()});
    return {code, out.Text(), err.Text()};
}

TEST(CutUnderSideCheck, TheListingLeavesTheFileOutWithItsMessage) {
    // A large file cut short while its first window's checks run on a helper: left out after
    // the message of a read past the file's end, as when the digest's own read meets the cut;
    // the other file is listed.
    if (!Sha1::kDetectsCollisions) {
        GTEST_SKIP() << "built with DIGLIST_COLLISION_DETECTION=OFF: nothing is checked";
    }
    test::TestDir dir;
    const std::string bytes = LargeFile(nullptr, 0, 7);
    dir.Write("a.dat", "abc");
    const std::string path = dir.Write("large.dat", bytes);
    SmallWindows windows;
    bool settled = false;
    bool cut = false;
    ListingOutcome run;
    {
        Watching watching(true);
        Watching::OnSettle([&] {
            settled = true;
            cut = CutShort(path);
        });
        run = RunDiglist("2", dir / "*.dat");
    }
    ASSERT_TRUE(settled) << "no window's pieces went to a helper";
    if (!cut) {
        GTEST_SKIP() << "this system keeps a mapped file from being cut short";
    }
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, test::MessageOf(ERROR_READ_FAULT));
    EXPECT_NE(run.out.find("A9993E364706816ABA3E25717850C26C9CD0D89D  a.dat"), std::string::npos);
    EXPECT_EQ(run.out.find("large.dat"), std::string::npos);
}

TEST(SideChecks, TheListingIsTheSameAtEveryThreadCount) {
    // Large files beside small ones, checked beside their digests where a thread is free:
    // the report and the messages as one thread gives them, and every thread joined.
    test::TestDir dir;
    for (int k = 0; k < 3; ++k) {
        dir.Write("large" + std::to_string(k) + ".dat", LargeFile(nullptr, 0, 20 + k));
    }
    for (int k = 0; k < 40; ++k) {
        dir.Write("small" + std::to_string(k) + ".dat", std::string(k * 100, 'a' + k % 26));
    }
    SmallWindows windows;
    const ListingOutcome one = RunDiglist("1", dir / "*.dat");
    ASSERT_EQ(one.code, 0);
    for (const char* threads : {"2", "3", "8"}) {
        const ListingOutcome run = RunDiglist(threads, dir / "*.dat");
        EXPECT_EQ(run.code, one.code) << threads;
        EXPECT_EQ(run.out, one.out) << threads;
        EXPECT_EQ(run.err, one.err) << threads;
    }
}

}  // namespace
