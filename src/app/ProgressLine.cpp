#include "ProgressLine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "Platform.h"

namespace {

const int kDefaultDelayMs = 1000;
const std::chrono::milliseconds kRedraw(100);
// Below this span the rate would be a guess from a few files.
const double kLeastRateSpan = 0.5;
// Room for the longest field: the files, two counts of 20 digits and their
// commas.
const size_t kFieldLength = 80;

/// The line shown, if any: the work's counts go to it.
std::atomic<ProgressLine*> g_active{nullptr};

/// The characters of the line the screen may show, for an interruption to
/// clear: the active line's, kept where a signal handler may read it.
std::atomic<size_t> g_shown{0};

class SteadyClock : public ProgressClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   const bool& stopping, TimePoint until) override {
        wake.wait_until(lock, until, [&stopping] { return stopping; });
    }
};

SteadyClock g_steadyClock;

/// The value of an environment variable that is a count from 0, or -1.
long CountSetting(const char* name) {
    const char* text = std::getenv(name);
    // An empty value, a sign or a leading blank gives -1, as does anything after the digits, such
    // as "5s".
    if (text == nullptr || *text < '0' || *text > '9') {
        return -1;
    }
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Growth stops once the value has nine digits, so it is at most 999999999 and fits a
        // 32-bit long and the int in DelayMs. Further digits are passed over.
        value = value < 100000000 ? value * 10 + (*text - '0') : value;
    }
    return *text == '\0' ? value : -1;
}

/// Appends to a text of at most `capacity` characters.
class LineText {
public:
    LineText(char* text, size_t capacity) : text_(text), capacity_(capacity), used_(0) {}

    void Add(const char* part, size_t length) {
        for (size_t i = 0; i < length && used_ < capacity_; ++i) {
            text_[used_++] = part[i];
        }
    }
    void Add(const char* part) { Add(part, std::strlen(part)); }
    void AddCount(uint64_t value) {
        // Thousands apart, as a person reads a count of files.
        char digits[32];
        int length =
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
        char grouped[48];
        size_t at = 0;
        for (int i = 0; i < length; ++i) {
            if (i > 0 && (length - i) % 3 == 0) {
                grouped[at++] = ',';
            }
            grouped[at++] = digits[i];
        }
        grouped[at] = '\0';
        Add(grouped);
    }
    void AddBytes(double bytes) {
        static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        char text[32];
        if (bytes < 1024) {
            std::snprintf(text, sizeof text, "%.0f B", bytes);
        } else {
            int unit = 0;
            bytes /= 1024;
            // 1023.96 KiB would round to "1024.0 KiB": the next unit says it.
            while (bytes >= 1023.95 && unit + 1 < 6) {
                bytes /= 1024;
                ++unit;
            }
            std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
        }
        Add(text);
    }
    void AddDuration(double seconds) {
        const uint64_t whole = seconds < 3.6e9 ? static_cast<uint64_t>(seconds + 0.5) : 0;
        char text[32];
        if (seconds >= 3.6e9) {
            std::snprintf(text, sizeof text, "a long time");
        } else if (whole >= 3600) {
            std::snprintf(
                text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(whole / 3600),
                static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
        } else {
            std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                          static_cast<unsigned>(whole % 60));
        }
        Add(text);
    }
    size_t Length() const { return used_; }

private:
    char* text_;
    size_t capacity_;
    size_t used_;
};

}  // namespace

bool ProgressLine::Wanted() {
    const long setting = CountSetting("DIGLIST_PROGRESS");
    // 0 and 1 decide outright; any other value, or none, leaves it to whether stderr is a
    // terminal.
    if (setting == 0 || setting == 1) {
        return setting == 1;
    }
    return platform::TerminalColumns(stderr) > 0;
}

int ProgressLine::DelayMs() {
    const long setting = CountSetting("DIGLIST_PROGRESS_DELAY");
    return setting >= 0 ? static_cast<int>(setting) : kDefaultDelayMs;
}

size_t ProgressLine::Format(const Figures& figures, size_t columns, char* text) {
    enum { kFiles, kBytes, kShare, kRate, kLeft, kFields };
    char fields[kFields][kFieldLength];
    size_t lengths[kFields] = {};

    LineText files(fields[kFiles], kFieldLength);
    files.AddCount(figures.filesDone);
    if (figures.searchEnded) {
        files.Add(" of ");
        files.AddCount(figures.filesFound);
    }
    const uint64_t fileCount = figures.searchEnded ? figures.filesFound : figures.filesDone;
    files.Add(fileCount == 1 ? " file" : " files");
    lengths[kFiles] = files.Length();

    // The search gave the files' sizes (or none of them holds a byte).
    const bool sized = figures.bytesFound > 0;
    LineText bytes(fields[kBytes], kFieldLength);
    bytes.AddBytes(static_cast<double>(figures.bytesDone));
    if (figures.searchEnded && sized) {
        bytes.Add(" of ");
        bytes.AddBytes(static_cast<double>(figures.bytesFound));
    }
    lengths[kBytes] = bytes.Length();

    if (figures.searchEnded) {
        const uint64_t done = sized ? figures.bytesDone : figures.filesDone;
        const uint64_t all = sized ? figures.bytesFound : figures.filesFound;
        const double share = all > 0 && done < all
                                 ? 100.0 * static_cast<double>(done) / static_cast<double>(all)
                                 : 100.0;
        lengths[kShare] = static_cast<size_t>(
            std::snprintf(fields[kShare], kFieldLength, "%u%%", static_cast<unsigned>(share)));
    }
    if (figures.bytesPerSecond >= 0) {
        LineText rate(fields[kRate], kFieldLength);
        rate.AddBytes(figures.bytesPerSecond);
        rate.Add("/s");
        lengths[kRate] = rate.Length();
    }
    // What is left, at the pace of late, in what the share is of.
    double seconds = -1;
    if (figures.searchEnded && sized && figures.bytesPerSecond > 0 &&
        figures.bytesDone < figures.bytesFound) {
        seconds =
            static_cast<double>(figures.bytesFound - figures.bytesDone) / figures.bytesPerSecond;
    } else if (figures.searchEnded && !sized && figures.filesPerSecond > 0 &&
               figures.filesDone < figures.filesFound) {
        seconds =
            static_cast<double>(figures.filesFound - figures.filesDone) / figures.filesPerSecond;
    }
    if (seconds >= 0) {
        LineText left(fields[kLeft], kFieldLength);
        left.AddDuration(seconds);
        left.Add(" left");
        lengths[kLeft] = left.Length();
    }

    // The share and the time left say how far and how long in a few
    // columns; the counts say it at length, and the rate is what the time
    // left is reckoned from. The line keeps the most important fields that
    // fit, in the order they are shown.
    static const int kByImportance[] = {kShare, kLeft, kFiles, kBytes, kRate};
    size_t room = columns > 0 ? columns - 1 : 0;
    room = room < kMaxLength ? room : kMaxLength;
    bool kept[kFields] = {};
    size_t width = 0;
    for (int field : kByImportance) {
        if (lengths[field] == 0) {
            continue;
        }
        const size_t wider = width + (width > 0 ? 2 : 0) + lengths[field];
        if (wider > room) {
            break;
        }
        kept[field] = true;
        width = wider;
    }
    LineText line(text, kMaxLength);
    for (int field = 0; field < kFields; ++field) {
        if (kept[field]) {
            line.Add(line.Length() > 0 ? "  " : "");
            line.Add(fields[field], lengths[field]);
        }
    }
    return line.Length();
}

ProgressLine::ProgressLine(bool wanted, int delayMs)
    : ProgressLine(wanted, delayMs, g_steadyClock) {}

ProgressLine::ProgressLine(bool wanted, int delayMs, ProgressClock& clock) : clock_(clock) {
    ProgressLine* none = nullptr;
    if (!wanted || !g_active.compare_exchange_strong(none, this)) {
        return;
    }
    outputIsTerminal_ = platform::TerminalColumns(stdout) > 0;
    platform::ClearStatusLineOnInterrupt(&g_shown);
    StreamWriter::SetEraser(this);
    if (delayMs == 0) {
        // Shown before any work starts, so that the first message finds it.
        std::lock_guard<std::mutex> lock(mutex_);
        Draw(0);
    }
    try {
        thread_ = std::thread(&ProgressLine::Run, this, delayMs);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!thread_.joinable()) {
        std::lock_guard<std::mutex> lock(mutex_);
        Erase();
        platform::ClearStatusLineOnInterrupt(nullptr);
        StreamWriter::SetEraser(nullptr);
        g_active.store(nullptr);
    }
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    Erase();
    platform::ClearStatusLineOnInterrupt(nullptr);
    StreamWriter::SetEraser(nullptr);
    g_active.store(nullptr);
}

void ProgressLine::CountFound(uint64_t bytes) {
    ProgressLine* line = g_active.load(std::memory_order_relaxed);
    if (line != nullptr) {
        // The caller's alone: no read-modify-write is needed.
        line->filesFound_.store(line->filesFound_.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
        line->bytesFound_.store(line->bytesFound_.load(std::memory_order_relaxed) + bytes,
                                std::memory_order_relaxed);
    }
}

void ProgressLine::CountSearchEnded() {
    ProgressLine* line = g_active.load(std::memory_order_relaxed);
    if (line != nullptr) {
        line->searchEnded_.store(true, std::memory_order_relaxed);
    }
}

void ProgressLine::CountDigested(uint64_t bytes) {
    ProgressLine* line = g_active.load(std::memory_order_relaxed);
    if (line != nullptr) {
        // An atomic addition, so several threads may count at once.
        line->digested_.fetch_add(bytes, std::memory_order_relaxed);
    }
}

void ProgressLine::CountDone(uint64_t skippedBytes) {
    ProgressLine* line = g_active.load(std::memory_order_relaxed);
    if (line != nullptr) {
        line->filesDone_.fetch_add(1, std::memory_order_relaxed);
        // Bytes that will not be digested are counted apart. Sample adds them to the digested
        // ones, so the total can still reach the bytes found.
        if (skippedBytes > 0) {
            line->skipped_.fetch_add(skippedBytes, std::memory_order_relaxed);
        }
    }
}

bool ProgressLine::Suspend(bool toOutput) {
    if (toOutput && !outputIsTerminal_) {
        return false;  // a file or a pipe shares no screen with it
    }
    mutex_.lock();
    Erase();
    return true;
}

void ProgressLine::Resume() { mutex_.unlock(); }

void ProgressLine::Run(int delayMs) {
    const std::chrono::milliseconds delay(delayMs);
    std::unique_lock<std::mutex> lock(mutex_);
    const ProgressClock::TimePoint start = clock_.Now();
    ProgressClock::TimePoint next = start;
    while (!stopping_) {
        next += kRedraw;
        clock_.WaitUntil(lock, stop_, stopping_, next);
        if (stopping_) {
            break;
        }
        const ProgressClock::TimePoint now = clock_.Now();
        const double seconds = std::chrono::duration<double>(now - start).count();
        if (next < now) {
            next = now;  // after a long write, not a burst of redraws
        }
        if (now - start >= delay) {
            Draw(seconds);
        } else {
            // Measured from the start, so the first line has a rate.
            Figures figures;
            Sample(seconds, &figures);
        }
    }
}

void ProgressLine::Sample(double seconds, Figures* figures) {
    const uint64_t settled =
        digested_.load(std::memory_order_relaxed) + skipped_.load(std::memory_order_relaxed);
    const uint64_t files = filesDone_.load(std::memory_order_relaxed);
    const int newest = samples_ % kSamples;
    sampleTime_[newest] = seconds;
    sampleBytes_[newest] = settled;
    sampleFiles_[newest] = files;
    ++samples_;
    const int oldest = samples_ > kSamples ? samples_ % kSamples : 0;
    const double span = seconds - sampleTime_[oldest];
    figures->bytesDone = settled;
    figures->filesDone = files;
    figures->bytesPerSecond =
        span < kLeastRateSpan ? -1 : static_cast<double>(settled - sampleBytes_[oldest]) / span;
    figures->filesPerSecond =
        span < kLeastRateSpan ? -1 : static_cast<double>(files - sampleFiles_[oldest]) / span;
}

void ProgressLine::Draw(double seconds) {
    Figures figures;
    Sample(seconds, &figures);
    if (!platform::StatusLineInForeground()) {
        Erase();
        return;
    }
    figures.filesFound = filesFound_.load(std::memory_order_relaxed);
    figures.bytesFound = bytesFound_.load(std::memory_order_relaxed);
    figures.searchEnded = searchEnded_.load(std::memory_order_relaxed);
    if (figures.bytesDone > figures.bytesFound && figures.searchEnded) {
        figures.bytesDone = figures.bytesFound;  // a file digested twice, or grown
    }
    size_t columns = platform::TerminalColumns(stderr);
    // Forced on where there is no terminal: as wide as most are.
    columns = columns > 0 ? columns : 80;
    char text[kMaxLength];
    Show(text, Format(figures, columns, text));
}

void ProgressLine::Show(const char* text, size_t length) {
    if (length == 0 && shown_ == 0) {
        return;
    }
    // While it is written, the screen may show either line.
    g_shown.store(length > shown_ ? length : shown_);
    if (platform::WriteStatusLine(text, length, shown_)) {
        shown_ = length;
    }
    g_shown.store(shown_);
}

void ProgressLine::Erase() {
    if (shown_ == 0) {
        return;
    }
    if (platform::StatusLineInForeground()) {
        Show("", 0);
    } else {
        shown_ = 0;
        g_shown.store(0);
    }
}
