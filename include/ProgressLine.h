// A line on a terminal's standard error that says how far a long run has
// come: files and bytes done and the rate, and once the search has ended,
// the share done and the time left: by bytes where the search gave the
// files' sizes (Windows), by files where it did not (Linux). It is redrawn by a thread of its own a
// few times a second, from counts the work keeps as it goes, so no file
// pays for a look at the clock. It keeps to a terminal's manners: drawn
// only while the process is in the terminal's foreground, never wider than
// the terminal, and cleared when Ctrl-C or a signal to end ends the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ProgressClock.h"
#include "StreamWriter.h"

/// Every other text written to standard error, or to standard output when
/// that is a terminal too, goes through StreamWriter, past the line shown:
/// the line is erased first, if shown, and not drawn again until the text
/// is written.
class ProgressLine : private StreamWriter::Eraser {
public:
    /// What the line says.
    struct Figures {
        uint64_t filesDone;
        uint64_t bytesDone;
        uint64_t filesFound;
        uint64_t bytesFound;  ///< 0 where the search gives no sizes
        bool searchEnded;
        double bytesPerSecond;  // below 0 while it is not known yet
        double filesPerSecond;  // the same, of files done
    };

    /// The longest line Format writes.
    static const size_t kMaxLength = 160;

    /// Whether a run shows the line: DIGLIST_PROGRESS=0 never, =1 always,
    /// otherwise when standard error is a terminal.
    static bool Wanted();
    /// How long a run goes before the line first shows, in milliseconds:
    /// DIGLIST_PROGRESS_DELAY when it is a count, else a second.
    static int DelayMs();

    /// Starts the line when `wanted` and no other is shown: it shows once
    /// `delayMs` have passed (at once for 0), then is redrawn ten times a
    /// second until destruction, by the steady clock or `clock`. Without a
    /// thread to draw it, or when not wanted, there is none and the counts
    /// go nowhere.
    explicit ProgressLine(bool wanted = Wanted(), int delayMs = DelayMs());
    ProgressLine(bool wanted, int delayMs, ProgressClock& clock);
    /// Erases the line and joins its thread.
    ~ProgressLine();

    /// The counts of the one line shown, if any: CountFound and
    /// CountSearchEnded from the thread that made the line, the others from
    /// any.
    static void CountFound(uint64_t bytes);
    static void CountSearchEnded();
    static void CountDigested(uint64_t bytes);
    /// A file finished with: `skippedBytes` are those it settles without
    /// digesting them (a known digest, a file left out).
    static void CountDone(uint64_t skippedBytes);

    /// Writes what the figures say into `text`, no more than `columns` - 1
    /// characters (nor kMaxLength), so a terminal that wide does not wrap
    /// it: its length. Where the whole line does not fit, fields are left
    /// out whole, the least important first (the rate, the bytes, the
    /// files, the time left, the share), so no number is ever cut.
    static size_t Format(const Figures& figures, size_t columns, char* text);

private:
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Suspend(bool toOutput) override;
    void Resume() override;

    void Run(int delayMs);
    /// Keeps the settled bytes and the files done now: the rates over the
    /// samples kept, a second, or below 0 over too short a span (lock held).
    void Sample(double seconds, Figures* figures);
    /// Draws the line from the counts now, while the process is in the
    /// terminal's foreground (lock held).
    void Draw(double seconds);
    /// Writes `text` as the line, in place of the one shown (lock held).
    void Show(const char* text, size_t length);
    /// Erases the line if it is shown: where the process has been put in
    /// the background since, the row is the shell's now, and the line is
    /// only forgotten (lock held).
    void Erase();

    alignas(64) std::atomic<uint64_t> digested_{0};
    alignas(64) std::atomic<uint64_t> filesDone_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> filesFound_{0};
    std::atomic<uint64_t> bytesFound_{0};
    std::atomic<bool> searchEnded_{false};
    bool outputIsTerminal_ = false;

    ProgressClock& clock_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    size_t shown_ = 0;  // characters of the line on the screen
    // What the rate is measured over: the settled bytes a few seconds ago.
    static const int kSamples = 30;
    double sampleTime_[kSamples] = {};
    uint64_t sampleBytes_[kSamples] = {};
    uint64_t sampleFiles_[kSamples] = {};
    int samples_ = 0;
    std::thread thread_;
};
