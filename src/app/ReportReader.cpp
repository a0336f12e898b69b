#include "ReportReader.h"

#include <cstring>
#include <memory>
#include <new>

#include "CheckMessages.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "ListLines.h"
#include "ReportLine.h"

namespace {

// Longer lines are refused unread, so a line costs a bounded amount of work
// and memory.
const size_t kMaxLine = ReportLine::kMaxLength;
// With the CR of a CR LF, before it is taken off.
const size_t kMaxUnits = kMaxLine + 1;
// Room for a longest line in any code page: UTF-8 takes 3 bytes a unit.
const size_t kMaxConverted = 3 * kMaxUnits;

const char* const kNotReportLine = "not a line of a diglist report";

}  // namespace

ReportReader::ReportReader(FileRecordList* records, const char* source, std::FILE* messages,
                           UINT codePage)
    : records_(records),
      source_(source),
      messages_(messages),
      codePage_(codePage),
      encoding_(Encoding::Bytes),
      lines_(0),
      refused_(0) {}

bool ReportReader::Read(const unsigned char* data, size_t size) {
    ListLines lines(data, size);
    if (lines.Utf16Marked()) {
        encoding_ = Encoding::Utf16;
        const size_t begin = 2;
        const size_t units = (size - begin) / 2;
        const bool oddByte = (size - begin) % 2 != 0;
        size_t start = 0;
        for (size_t i = 0; i < units; ++i) {
            const unsigned char* unit = data + begin + 2 * i;
            if (unit[0] == '\n' && unit[1] == 0) {
                if (!TakeLine(data + begin + 2 * start, i - start, false)) {
                    return false;
                }
                start = i + 1;
            }
        }
        // A last line without its line feed; a lone byte after the last
        // whole unit is part of it.
        if (start < units || oddByte) {
            return TakeLine(data + begin + 2 * start, units - start, oddByte);
        }
        return true;
    }

    const char* text;
    size_t length;
    int32_t number;
    while (lines.Next(&text, &length, &number)) {
        if (!Take(text, length, number, lines.Utf8Marked())) {
            return false;
        }
    }
    return true;
}

bool ReportReader::Take(const char* text, size_t length, int32_t number, bool utf8) {
    encoding_ = utf8 ? Encoding::Utf8 : Encoding::Bytes;
    lines_ = number - 1;
    return TakeLine(reinterpret_cast<const unsigned char*>(text), length, false);
}

bool ReportReader::TakeLine(const unsigned char* begin, size_t count, bool brokenUnit) {
    ++lines_;
    const bool asIs =
        encoding_ == Encoding::Bytes || (encoding_ == Encoding::Utf8 && codePage_ == CP_UTF8);
    if (asIs) {
        return TakeText(reinterpret_cast<const char*>(begin), count);
    }
    if (count == 0 && !brokenUnit) {
        return true;
    }
    if (count > kMaxUnits || brokenUnit) {
        Refuse(kNotReportLine);
        return true;
    }

    // Marked text goes through UTF-16 into the code page's bytes.
    WCHAR units[kMaxUnits];
    int unitCount;
    if (encoding_ == Encoding::Utf16) {
        for (size_t i = 0; i < count; ++i) {
            units[i] = static_cast<WCHAR>(begin[2 * i] | (begin[2 * i + 1] << 8));
        }
        unitCount = static_cast<int>(count);
    } else {
        unitCount =
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(begin),
                                static_cast<int>(count), units, static_cast<int>(kMaxUnits));
        if (unitCount == 0) {
            Refuse("not UTF-8 text, as its byte-order mark says");
            return true;
        }
    }
    char text[kMaxConverted];
    BOOL usedDefault = FALSE;
    int length;
    if (codePage_ == CP_UTF8) {
        length = WideCharToMultiByte(codePage_, WC_ERR_INVALID_CHARS, units, unitCount, text,
                                     sizeof text, nullptr, nullptr);
    } else {
        length = WideCharToMultiByte(codePage_, WC_NO_BEST_FIT_CHARS, units, unitCount, text,
                                     sizeof text, nullptr, &usedDefault);
        // A few code pages take no flags at all.
        if (length == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
            length = WideCharToMultiByte(codePage_, 0, units, unitCount, text, sizeof text, nullptr,
                                         &usedDefault);
        }
    }
    if (length == 0 || usedDefault) {
        Refuse("a character that this system's code page does not hold");
        return true;
    }
    return TakeText(text, static_cast<size_t>(length));
}

bool ReportReader::TakeText(const char* text, size_t length) {
    // ListLines has taken the CR of a CR LF off 8-bit lines already.
    if (encoding_ == Encoding::Utf16 && length > 0 && text[length - 1] == '\r') {
        --length;
    }
    if (length == 0 || ReportLine::IsUsageLine(text, length)) {
        return true;
    }
    if (length > kMaxLine) {
        Refuse(kNotReportLine);
        return true;
    }
    // The list owns a record once it takes it; until then, this does.
    std::unique_ptr<FileRecord> record(new (std::nothrow) FileRecord);
    if (record == nullptr) {
        return false;
    }
    if (!ReportLine::Parse(text, length, record.get())) {
        Refuse(kNotReportLine);
        return true;
    }
    // A report comes in name order: a line after the last one held is
    // appended without a search.
    const int32_t count = records_->GetCount();
    if (count > 0 && records_->Compare(reinterpret_cast<PtrArray::Key>(records_->GetAt(count - 1)),
                                       reinterpret_cast<PtrArray::Key>(record.get())) < 0) {
        if (!records_->InsertAt(count, record.get())) {
            return false;
        }
        record.release();
        return true;
    }
    if (records_->Add(record.get()) >= 0) {
        record.release();
        return true;
    }
    const bool twin =
        records_->Search(reinterpret_cast<PtrArray::Key>(record.get()), nullptr) != nullptr;
    // The Windows program lists each file whose name the code page cannot
    // hold, with '?' for what it lacks, so two of them can print alike; the
    // comparison pairs such lines in order. No exact name holds a '?'.
    if (twin && ReportLine::MayPrintAlike(record->name)) {
        if (!records_->AddAfterEquals(record.get())) {
            return false;
        }
        record.release();
        return true;
    }
    if (!twin) {
        return false;
    }
    Refuse("the name is on an earlier line already (names equal but for case are one)");
    return true;
}

void ReportReader::Refuse(const char* why) {
    ++refused_;
    if (messages_ != nullptr) {
        SayAboutLine(messages_, source_, lines_, why, nullptr);
    }
}
