// The progress line: what it says, when it is drawn, and that every other
// text written while it is shown finds it erased, from a run with threads
// counting beside it.
#include "ProgressLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BlockOutput.h"
#include "MessageLine.h"
#include "ReportLastError.h"
#include "TestDir.h"

namespace {

const char kClear[] = "\x1b[J";

/// What a terminal would show of `text` once written: '\r' back to the
/// line's start, ESC [ J clearing from the cursor on (nothing is below the
/// last line here), each other character over the one there, lines without
/// their trailing blanks.
std::string Screen(const std::string& text) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (text.compare(at, sizeof kClear - 1, kClear) == 0) {
            lines.back().resize(std::min(lines.back().size(), column));
            at += sizeof kClear - 2;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) {
                line.resize(column + 1, ' ');
            }
            line[column++] = c;
        }
    }
    std::string shown;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        line.erase(line.find_last_not_of(' ') + 1);
        shown += (i > 0 ? "\n" : "") + line;
    }
    return shown;
}

// One call of Format: `columns` is the terminal's width, `text` the exact result, `what` the label
// printed on failure. A negative rate in `figures` leaves the rate out, while a rate of 0 is shown
// as "0 B/s".
struct FormatCase {
    const char* what;
    ProgressLine::Figures figures;
    size_t columns;
    const char* text;
};

const uint64_t kKiB = 1024;
const uint64_t kMiB = kKiB * 1024;
const uint64_t kGiB = kMiB * 1024;

TEST(ProgressLine, SaysWhatTheFiguresAre) {
    const FormatCase cases[] = {
        {"at the start", {0, 0, 0, 0, false, -1, -1}, 80, "0 files  0 B"},
        {"one file, no rate yet", {1, 1023, 1, 1023, false, -1, -1}, 80, "1 file  1023 B"},
        {"thousands apart, the rate",
         {1234567, 5 * kMiB + kMiB / 2, 1234600, 0, false, 2.3 * kMiB, 9.0},
         80,
         "1,234,567 files  5.5 MiB  2.3 MiB/s"},
        {"search ended: share and time left",
         {25, kGiB, 100, 4 * kGiB, true, 100.0 * kMiB, 1.0},
         80,
         "25 of 100 files  1.0 GiB of 4.0 GiB  25%  100.0 MiB/s  0:31 left"},
        {"hours left",
         {1, kMiB, 2, 2 * kGiB, true, 100.0 * kKiB, 0.5},
         80,
         "1 of 2 files  1.0 MiB of 2.0 GiB  0%  100.0 KiB/s  5:49:21 left"},
        {"all done: nothing left to say of the time",
         {3, 3 * kMiB, 3, 3 * kMiB, true, 1.0 * kMiB, 1.0},
         80,
         "3 of 3 files  3.0 MiB of 3.0 MiB  100%  1.0 MiB/s"},
        // A search that gives no sizes (Linux's): the share and the time left
        // go by files, at the files' pace, and the bytes have no total.
        {"no sizes found: the share and the time left by files",
         {25, kGiB, 100, 0, true, 100.0 * kMiB, 5.0},
         80,
         "25 of 100 files  1.0 GiB  25%  100.0 MiB/s  0:15 left"},
        {"no sizes found, no pace yet",
         {1, 0, 4, 0, true, 0, 0},
         80,
         "1 of 4 files  0 B  25%  0 B/s"},
        {"one found", {0, 0, 1, 10, true, -1, -1}, 80, "0 of 1 file  0 B of 10 B  0%"},
        {"just under a unit shows in the next",
         {0, kMiB - 1, 0, 0, false, -1, -1},
         80,
         "0 files  1.0 MiB"},
        {"a narrow terminal: one column short of its width",
         {0, 0, 0, 0, false, -1, -1},
         8,
         "0 files"},
        {"the time left waits for the search's end",
         {1, kMiB, 3, 4 * kGiB, false, 1.0 * kMiB, 1.0},
         80,
         "1 file  1.0 MiB  1.0 MiB/s"},
    };
    for (const FormatCase& c : cases) {
        char text[ProgressLine::kMaxLength];
        const size_t length = ProgressLine::Format(c.figures, c.columns, text);
        EXPECT_EQ(std::string(text, length), c.text) << c.what;
    }
}

TEST(ProgressLine, NarrowTerminalsGetWholeFieldsTheLeastImportantLeftOutFirst) {
    // 1,204 of 5,000 files  3.1 GiB of 12.6 GiB  24%  198.4 MiB/s  0:49 left
    const ProgressLine::Figures ended = {1204, static_cast<uint64_t>(3.1 * kGiB),
                                         5000, static_cast<uint64_t>(12.6 * kGiB),
                                         true, 198.4 * kMiB,
                                         25.0};
    ProgressLine::Figures searching = ended;
    searching.searchEnded = false;
    const FormatCase cases[] = {
        {"all of it", ended, 71,
         "1,204 of 5,000 files  3.1 GiB of 12.6 GiB  24%  198.4 MiB/s  0:49 left"},
        {"the rate first", ended, 70, "1,204 of 5,000 files  3.1 GiB of 12.6 GiB  24%  0:49 left"},
        {"then the bytes", ended, 56, "1,204 of 5,000 files  24%  0:49 left"},
        {"then the files", ended, 20, "24%  0:49 left"},
        {"then the time left", ended, 14, "24%"},
        {"nothing rather than a number cut", ended, 3, ""},
        {"searching: all of it", searching, 34, "1,204 files  3.1 GiB  198.4 MiB/s"},
        {"searching: the rate first", searching, 33, "1,204 files  3.1 GiB"},
        {"searching: then the bytes", searching, 20, "1,204 files"},
        {"searching: nothing rather than a number cut", searching, 11, ""},
    };
    for (const FormatCase& c : cases) {
        char text[ProgressLine::kMaxLength];
        const size_t length = ProgressLine::Format(c.figures, c.columns, text);
        EXPECT_EQ(std::string(text, length), c.text) << c.what << ", " << c.columns << " columns";
    }
}

/// A clock that runs as fast as the line waits on it, up to `horizon` from
/// its start, then stands still until the line goes: what the line drew by
/// then depends on its own timing alone, not on the machine's load.
class VirtualClock : public ProgressClock {
public:
    explicit VirtualClock(std::chrono::milliseconds horizon) : horizon_(horizon) {}

    TimePoint Now() override { return now_; }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   const bool& stopping, TimePoint until) override {
        if (until - TimePoint() <= horizon_) {
            now_ = until;
            return;
        }
        if (!reached_) {
            reached_ = true;
            horizonReached_.set_value();
        }
        wake.wait(lock, [&stopping] { return stopping; });
    }
    /// Returns once the line has waited past the horizon.
    void AwaitHorizon() { horizonReached_.get_future().wait(); }

private:
    const std::chrono::milliseconds horizon_;
    TimePoint now_{};
    bool reached_ = false;
    std::promise<void> horizonReached_;
};

/// How many times `text` draws the line: each draw clears, then writes it.
size_t Draws(const std::string& text) {
    size_t draws = 0;
    for (size_t at = text.find(kClear); at != std::string::npos; at = text.find(kClear, at + 1)) {
        const size_t after = at + sizeof kClear - 1;
        draws += after < text.size() && text[after] >= '0' && text[after] <= '9' ? 1 : 0;
    }
    return draws;
}

TEST(ProgressLine, ShownAfterASecondThenRedrawnTenTimesASecond) {
    // The delay the programs run with, not one a test sets.
    test::ScopedEnvironment noDelay("DIGLIST_PROGRESS_DELAY", nullptr);
    struct TimingCase {
        const char* what;
        int delayMs;
        int horizonMs;
        size_t draws;
    };
    const TimingCase cases[] = {
        {"nothing in a run shorter than a second", ProgressLine::DelayMs(), 950, 0},
        {"from the first second on", ProgressLine::DelayMs(), 2000, 11},
        {"without a delay: at once, then each tenth of a second", 0, 1000, 11},
    };
    for (const TimingCase& c : cases) {
        test::CapturedOutput err(stderr);
        VirtualClock clock{std::chrono::milliseconds(c.horizonMs)};
        {
            ProgressLine line(true, c.delayMs, clock);
            clock.AwaitHorizon();
        }
        const std::string text = err.Text();
        EXPECT_EQ(Draws(text), c.draws) << c.what << ": " << text;
        EXPECT_EQ(Screen(text), "") << c.what;
    }
}

TEST(ProgressLine, ErasedBeforeEachMessageAndAtTheEnd) {
    test::CapturedOutput err(stderr);
    {
        ProgressLine line(true, 0);
        ProgressLine::CountFound(10);
        SetLastError(ERROR_ACCESS_DENIED);
        ReportLastError();
        MessageLine().Add("a message of its own\n");
    }
    MessageLine().Add("after\n");
    const std::string text = err.Text();
    const std::string message = test::MessageOf(ERROR_ACCESS_DENIED);
    // Drawn before anything else (and maybe again), then blanked out before
    // the message, at the line's start: never written after it or over it.
    const size_t at = text.find(message);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string before = text.substr(0, at);
    const std::string erased = std::string("\r") + kClear;
    EXPECT_EQ(before.rfind(erased + "0 files  0 B\r", 0), 0u) << text;
    ASSERT_GE(before.size(), erased.size()) << text;
    EXPECT_EQ(before.substr(before.size() - erased.size()), erased) << text;
    EXPECT_EQ(Screen(text), Screen(message + "a message of its own\r\nafter\r\n")) << text;
}

TEST(ProgressLine, LeftDrawnWhileStandardOutputThatIsNoTerminalIsWritten) {
    // A file or a pipe on standard output shares no screen with the line, so
    // the report's blocks go out with the line still drawn; it is erased after
    // them, at the end. Both streams into one file, as 2>&1 has them, show the
    // order.
    test::CapturedOutput both(stderr);
    test::CapturedOutput out(stdout);
    test::Dup2Fd(test::FdOf(stderr), test::FdOf(stdout));
    VirtualClock clock{std::chrono::milliseconds(0)};  // drawn once, at once
    {
        ProgressLine line(true, 0, clock);
        BlockOutput block;
        block.Add("a line of the report\n");
        EXPECT_EQ(block.Finish(), 0);
    }
    const std::string text = both.Text();
    const std::string erased = std::string("\r") + kClear;
    const size_t line = text.find("a line of the report");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, line), erased + "0 files  0 B\r") << text;
    ASSERT_GE(text.size(), erased.size()) << text;
    EXPECT_EQ(text.substr(text.size() - erased.size()), erased) << text;
}

TEST(ProgressLine, NothingWhenNotWanted) {
    test::CapturedOutput err(stderr);
    {
        ProgressLine line(false, 0);
        ProgressLine::CountFound(10);
        ProgressLine::CountDone(0);
        MessageLine().Add("only this\n");
    }
    const std::string text = err.Text();
    // Looks at the raw text, because Screen would hide a line that was drawn and then erased.
    EXPECT_EQ(text.find("files"), std::string::npos) << text;
    EXPECT_EQ(Screen(text), "only this\n");
}

TEST(ProgressLine, CountedFromManyThreadsWhileItIsRedrawn) {
    test::CapturedOutput err(stderr);
    const int kThreads = 8;
    const int kFiles = 2000;
    {
        ProgressLine line(true, 0);
        // Everything is found and the search is ended before the threads start, so the totals stay
        // fixed while the done counts rise.
        for (int i = 0; i < kThreads * kFiles; ++i) {
            ProgressLine::CountFound(100);
        }
        ProgressLine::CountSearchEnded();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Needs no capture: the counters are static functions and kFiles is a constant.
            threads.emplace_back([] {
                for (int i = 0; i < kFiles; ++i) {
                    ProgressLine::CountDigested(100);
                    ProgressLine::CountDone(0);
                    // True for i = 0, 500, 1000 and 1500, so each thread writes four messages, 32
                    // in all.
                    if (i % 500 == 0) {
                        MessageLine().Add("m\n");
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // A redraw after the counts: it says all of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const std::string text = err.Text();
    // 8 * 2000 files of 100 bytes make 1,600,000 bytes, about 1.53 MiB. A count lost between
    // threads would keep the share or the file figure from being complete.
    EXPECT_NE(text.find("16,000 of 16,000 files  1.5 MiB of 1.5 MiB  100%"), std::string::npos)
        << text;
    std::string messages;
    for (int i = 0; i < kThreads * 4; ++i) {
        messages += "m\r\n";
    }
    // The messages are all alike, so the order in which the threads wrote them does not matter,
    // but a leftover piece of the progress line would show.
    EXPECT_EQ(Screen(text), Screen(messages));
}

}  // namespace
