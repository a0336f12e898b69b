#include "ReportReader.h"

#include <cstring>
#include <memory>
#include <new>

#include "CheckMessages.h"
#include "CodePageText.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "ListLines.h"
#include "ReportLine.h"

namespace {

// Longer lines are refused unread, so a line costs a bounded amount of work
// and memory.
const size_t kMaxLine = ReportLine::kMaxLength;
// A longest line in UTF-8: 3 bytes at most for each byte of a code page's.
const size_t kMaxConverted = 3 * kMaxLine;

const char* const kNotReportLine = "not a line of a diglist report";

}  // namespace

ReportReader::ReportReader(FileRecordList* records, const char* source, std::FILE* messages,
                           UINT codePage)
    : records_(records),
      source_(source),
      messages_(messages),
      codePage_(codePage),
      lines_(0),
      refused_(0) {}

bool ReportReader::Read(const unsigned char* data, size_t size) {
    ListLines lines(data, size);
    const char* text;
    size_t length;
    int32_t number;
    while (lines.Next(&text, &length, &number)) {
        if (!ReadLine(text, length, number, lines)) {
            return false;
        }
    }
    return !lines.Failed();
}

bool ReportReader::ReadLine(const char* text, size_t length, int32_t number,
                            const ListLines& lines) {
    lines_ = number;
    if (lines.Broken()) {
        Refuse(kNotUtf16Text);
        return true;
    }
    if (!lines.Unicode() || codePage_ == CP_UTF8) {
        return ReadText(text, length);
    }
    if (length > kMaxConverted) {
        Refuse(kNotReportLine);
        return true;
    }
    switch (InCodePage(text, length, codePage_, &converted_)) {
    case Conversion::kDone:
        return ReadText(converted_.data(), converted_.size());
    case Conversion::kNotUtf8:
        Refuse("not UTF-8 text, as its byte-order mark says");
        return true;
    case Conversion::kNotHeld:
        Refuse("a character that this system's code page does not hold");
        return true;
    case Conversion::kNoMemory:
        break;
    }
    return false;
}

bool ReportReader::ReadText(const char* text, size_t length) {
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
