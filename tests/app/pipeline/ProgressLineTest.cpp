// The progress line: what it says, and that every other text written while
// it is shown finds it erased, from a run with threads counting beside it.
#include "ProgressLine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MessageLine.h"
#include "ReportLastError.h"
#include "TestDir.h"

namespace {

/// What a terminal would show of `text` once written: '\r' back to the
/// line's start, each character over the one there, lines without their
/// trailing blanks.
std::string Screen(const std::string& text) {
    // Starts with one empty row, so text without a line feed, or no text at all, still has a row
    // to write on.
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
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
        // A row of blanks only gives npos here, and npos + 1 wraps to 0, so the whole row is
        // erased.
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
    // The time left is the missing bytes over the rate, to the nearest second: 3 GiB at 100 MiB/s
    // is 30.72 s, shown as 0:31, and 2047 MiB at 100 KiB/s is 20961.28 s, shown as 5:49:21. One
    // MiB of 2 GiB is about 0.05%, shown as 0%.
    const FormatCase cases[] = {
        {"at the start", {0, 0, 0, 0, false, -1}, 80, "0 files  0 B"},
        {"one file, no rate yet", {1, 1023, 1, 1023, false, -1}, 80, "1 file  1023 B"},
        {"thousands apart, the rate",
         {1234567, 5 * kMiB + kMiB / 2, 1234600, 0, false, 2.3 * kMiB},
         80,
         "1,234,567 files  5.5 MiB  2.3 MiB/s"},
        {"search ended: share and time left",
         {25, kGiB, 100, 4 * kGiB, true, 100.0 * kMiB},
         80,
         "25 of 100 files  1.0 GiB of 4.0 GiB  25%  100.0 MiB/s  0:31 left"},
        {"hours left",
         {1, kMiB, 2, 2 * kGiB, true, 100.0 * kKiB},
         80,
         "1 of 2 files  1.0 MiB of 2.0 GiB  0%  100.0 KiB/s  5:49:21 left"},
        {"all done: nothing left to say of the time",
         {3, 3 * kMiB, 3, 3 * kMiB, true, 1.0 * kMiB},
         80,
         "3 of 3 files  3.0 MiB of 3.0 MiB  100%  1.0 MiB/s"},
        {"no bytes anywhere: the share is by files",
         {1, 0, 4, 0, true, 0},
         80,
         "1 of 4 files  0 B of 0 B  25%  0 B/s"},
        {"one found", {0, 0, 1, 10, true, -1}, 80, "0 of 1 file  0 B of 10 B  0%"},
        {"just under a unit shows in the next",
         {0, kMiB - 1, 0, 0, false, -1},
         80,
         "0 files  1.0 MiB"},
        {"a narrow terminal: one column short of its width", {0, 0, 0, 0, false, -1}, 8, "0 files"},
    };
    for (const FormatCase& c : cases) {
        char text[ProgressLine::kMaxLength];
        const size_t length = ProgressLine::Format(c.figures, c.columns, text);
        EXPECT_EQ(std::string(text, length), c.text) << c.what;
    }
}

TEST(ProgressLine, ErasedBeforeEachMessageAndAtTheEnd) {
    // Declared before the line, so it still captures what the line writes when its scope ends.
    test::CapturedOutput err(stderr);
    {
        ProgressLine line(true, 0);
        ProgressLine::CountFound(10);
        // Set directly before the report, because another call in between could replace the
        // thread's last error.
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
    // 12 is the length of "0 files  0 B". CountFound leaves that text as it is, since found files
    // are shown only once the search has ended.
    const std::string erased = "\r" + std::string(12, ' ') + "\r";
    EXPECT_EQ(before.rfind("\r0 files  0 B", 0), 0u) << text;
    // Guards the subtraction below, which would wrap around if the text were shorter than the
    // erasure.
    ASSERT_GE(before.size(), erased.size()) << text;
    EXPECT_EQ(before.substr(before.size() - erased.size()), erased) << text;
    EXPECT_EQ(Screen(text), Screen(message + "a message of its own\r\nafter\r\n")) << text;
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
