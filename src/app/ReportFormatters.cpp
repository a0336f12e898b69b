#include "ReportFormatters.h"

#include <new>
#include <system_error>

#include "FileRecord.h"
#include "FileRecordList.h"
#include "ReportLine.h"

namespace {

const int32_t kPrefetchAhead = 8;

/// Asks for the parts of a record a line reads: its first fields and name,
/// and its last fields.
void PrefetchRecord(const void* at) {
    const FileRecord* record = static_cast<const FileRecord*>(at);
    if (record != nullptr) {
        __builtin_prefetch(record);
        __builtin_prefetch(record->name + 16);
        __builtin_prefetch(&record->sizeHigh);
        __builtin_prefetch(&record->shown);
    }
}

const size_t kLineRoom = ReportLine::kMaxLength + 2;

}  // namespace

size_t ReportFormatters::FormatLine(const FileRecord& record, const TimeConversions& conversions,
                                    char* text, ShownTime* shown) {
    *shown = record.shown.state() != ShownTime::kNotConverted
                 ? record.shown
                 : ShownTime::Of(record.lastWrite, conversions);
    return shown->state() == ShownTime::kShown ? ReportLine::Format(record, shown->Fields(), text)
                                               : 0;
}

ReportFormatters::ReportFormatters(const FileRecordList* records,
                                   const TimeConversions& conversions, int threads)
    : records_(records),
      conversions_(conversions),
      chunks_((records->GetCount() + kChunkLines - 1) / kChunkLines) {
    // Two slots a thread, the writer's included: one being written out while
    // the next is formatted.
    const size_t wanted = 2 * static_cast<size_t>(threads + 1);
    try {
        slots_.reserve(wanted);
        threads_.reserve(static_cast<size_t>(threads));
    } catch (const std::bad_alloc&) {
        return;
    }
    while (slots_.size() < wanted) {
        char* text = new (std::nothrow) char[kChunkLines * kLineRoom];
        if (text == nullptr) {
            break;
        }
        slots_.emplace_back();  // within the reserved room
        slots_.back().text.reset(text);
    }
    // A formatter for each two slots beyond the writer's first.
    const int fit = static_cast<int>(slots_.size() / 2) - 1;
    for (int i = 0; i < threads && i < fit; ++i) {
        try {
            threads_.emplace_back(&ReportFormatters::Run, this);
        } catch (const std::system_error&) {
            break;
        }
    }
}

ReportFormatters::~ReportFormatters() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void ReportFormatters::Run() {
    const int64_t slots = static_cast<int64_t>(slots_.size());
    for (;;) {
        const int64_t index = next_.fetch_add(1);
        if (index >= chunks_) {
            return;
        }
        {
            // Its slot is free once the writer has collected what it held last.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || index < collected_ + slots; });
            if (stopping_) {
                return;
            }
        }
        Format(index);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            SlotOf(index).done = index;
        }
        changed_.notify_all();
    }
}

void ReportFormatters::Format(int64_t index) {
    Slot& slot = SlotOf(index);
    const int32_t begin = static_cast<int32_t>(index * kChunkLines);
    const int32_t count = records_->GetCount();
    const int32_t end = count - begin < kChunkLines ? count : begin + kChunkLines;
    slot.chunk.text = slot.text.get();
    slot.chunk.length = 0;
    slot.chunk.failed = -1;
    for (int32_t i = begin; i < end; ++i) {
        // The records lie all over the heap: those a few lines on are asked
        // for now, so that their reads from memory overlap this line's work.
        if (i + kPrefetchAhead < end) {
            PrefetchRecord(records_->GetAt(i + kPrefetchAhead));
        }
        const FileRecord& record = *static_cast<const FileRecord*>(records_->GetAt(i));
        const size_t length = FormatLine(record, conversions_, slot.text.get() + slot.chunk.length,
                                         &slot.chunk.shown);
        if (length == 0) {
            slot.chunk.failed = i;
            break;
        }
        slot.chunk.length += length;
    }
}

ReportFormatters::Chunk ReportFormatters::Collect(int64_t index) {
    Slot& slot = SlotOf(index);
    std::unique_lock<std::mutex> lock(mutex_);
    // The chunks before this one are written out: their slots are free.
    collected_ = index;
    changed_.notify_all();
    int64_t unclaimed = index;
    if (slot.done != index && next_.compare_exchange_strong(unclaimed, index + 1)) {
        lock.unlock();
        Format(index);  // no formatter got to it: the writer's own
        lock.lock();
        slot.done = index;
    }
    changed_.wait(lock, [&] { return slot.done == index; });
    return slot.chunk;
}
