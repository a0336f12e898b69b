// The report's lines formatted ahead of their writing, on threads beside
// the one that writes them: at many cores, formatting a large report line by
// line on one thread is the run's last stretch of work done alone.
//
// The records are cut into chunks of kChunkLines. A formatter claims the
// next chunk (one atomic step), waits until its slot in a window of
// `slots` buffers is free, formats the chunk's lines into it and marks it
// done. The writer collects the chunks in order, formatting a chunk
// itself when no formatter has claimed it yet, so it never waits on a
// formatter that was never started. Slots and marks are handed over under
// one lock, a wait or two a chunk of a thousand lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ShownTime.h"

class FileRecordList;
struct FileRecord;

class ReportFormatters {
public:
    static const int32_t kChunkLines = 1024;

    /// One chunk's lines, formatted: `length` bytes at `text`. Where a
    /// record's time could not be shown, the chunk ends before it:
    /// `failed` is its index, and `shown` says why.
    struct Chunk {
        const char* text;
        size_t length;
        int32_t failed;  ///< -1: every line of the chunk is there
        ShownTime shown;
    };

    /// One record's line, with its line feed, into `text` (kMaxLength + 2
    /// bytes of ReportLine): its length, or 0 when its time cannot be shown
    /// (`*shown` says why). The time the listing converted, or else the
    /// conversions'.
    static size_t FormatLine(const FileRecord& record, const TimeConversions& conversions,
                             char* text, ShownTime* shown);

    /// Formats the lines of `records` with up to `threads` formatters beside
    /// the caller, fewer where a thread or a slot cannot be had (none: the
    /// caller formats each chunk itself as it collects it).
    ReportFormatters(const FileRecordList* records, const TimeConversions& conversions,
                     int threads);
    /// False when not one slot could be had: nothing can be collected.
    bool Ready() const { return !slots_.empty(); }
    /// Stops the formatters and joins them.
    ~ReportFormatters();

    int64_t Chunks() const { return chunks_; }
    /// Chunk `index`, once formatted; the chunks are collected in order, each
    /// once. What it points to holds until the next call.
    Chunk Collect(int64_t index);

private:
    ReportFormatters(const ReportFormatters&) = delete;
    ReportFormatters& operator=(const ReportFormatters&) = delete;

    struct Slot {
        std::unique_ptr<char[]> text;
        Chunk chunk;
        int64_t done = -1;  // the chunk formatted into it (under the lock)
    };

    void Run();
    /// Formats chunk `index` into its slot.
    void Format(int64_t index);
    Slot& SlotOf(int64_t index) { return slots_[static_cast<size_t>(index) % slots_.size()]; }

    const FileRecordList* records_;
    const TimeConversions conversions_;
    const int64_t chunks_;
    std::vector<Slot> slots_;
    std::atomic<int64_t> next_{0};  // the next chunk to claim
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t collected_ = 0;  // chunks the writer has collected (under the lock)
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
