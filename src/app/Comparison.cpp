/*
 * Merges a report's saved file records with the files listed now and gives each difference a
 * verdict. Run steps one index through each list, so both must already be sorted by the comparison
 * in order_. A name on one side only goes to Missing or New, and equal names go to Pair or, in
 * runs, to PairAlike. These methods add to counts_, which PrintSummary and ExitCode read, so both
 * belong after Run. A name given as self gets no verdict from either list.
 */
#include "Comparison.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "CheckMessages.h"
#include "Checker.h"
#include "FileRecordList.h"
#include "JoinHalves.h"
#include "Listing.h"

namespace {

uint64_t SizeOf(const FileRecord& record) { return JoinHalves(record.sizeHigh, record.size); }

/// Whether a line and a file have the same size and digest: OK.
bool Same(const FileRecord& saved, const FileRecord& now) {
    // The digests compare byte for byte, so both sides must write their hex in the same case.
    return SizeOf(saved) == SizeOf(now) && std::strcmp(saved.digest, now.digest) == 0;
}

/// The end of the run of records from `start` whose names equal its own.
int32_t RunEnd(FileRecordList* order, FileRecordList* records, int32_t start) {
    // `start` must be a valid index. With equal names at 4 and 5 only, a start of 4 gives 6, one
    // past the run.
    const PtrArray::Key key = reinterpret_cast<PtrArray::Key>(records->GetAt(start));
    int32_t end = start + 1;
    while (end < records->GetCount() &&
           order->Compare(key, reinterpret_cast<PtrArray::Key>(records->GetAt(end))) == 0) {
        ++end;
    }
    return end;
}

}  // namespace

// The result points into options.report and lives no longer than that string. Directory parts must
// match byte for byte, so two spellings of one folder give null.
const char* ReportInFolder(const CheckOptions& options) {
    if (std::strcmp(options.report, "-") == 0) {
        return nullptr;
    }
    size_t reportDirectory = DirectoryPartLength(options.report);
    size_t patternDirectory = DirectoryPartLength(options.pattern);
    if (reportDirectory != patternDirectory ||
        std::memcmp(options.report, options.pattern, reportDirectory) != 0) {
        return nullptr;
    }
    return options.report + reportDirectory;
}

Comparison::Comparison(const CheckOptions& options, const char* self, FileRecordList* order,
                       BlockOutput* out)
    : options_(options), order_(order), out_(out), hasSelf_(self != nullptr) {
    // Zeroed first, because strncpy writes no terminator when it cuts a long name; the last byte
    // stays zero.
    std::memset(&self_, 0, sizeof self_);
    if (hasSelf_) {
        std::strncpy(self_.name, self, sizeof self_.name - 1);
    }
}

bool Comparison::Run(FileRecordList* report, FileRecordList* listed) {
    int32_t r = 0;
    int32_t l = 0;
    while (r < report->GetCount() || l < listed->GetCount()) {
        FileRecord* saved = static_cast<FileRecord*>(report->GetAt(r));
        FileRecord* now = static_cast<FileRecord*>(listed->GetAt(l));
        // GetAt must give null past the end: a list that has run out then counts as later than any
        // record, and the other drains.
        int order = saved == nullptr ? 1
                    : now == nullptr ? -1
                                     : order_->Compare(reinterpret_cast<PtrArray::Key>(saved),
                                                       reinterpret_cast<PtrArray::Key>(now));
        if (order < 0) {
            ++r;
            Missing(saved);
        } else if (order > 0) {
            ++l;
            New(now);
        } else {
            // Both runs are taken whole, since names that compare equal say nothing of which line
            // belongs to which file.
            const int32_t rEnd = RunEnd(order_, report, r);
            const int32_t lEnd = RunEnd(order_, listed, l);
            // One line and one file, or names that print alike.
            if (!IsSelf(saved)) {
                if (rEnd - r == 1 && lEnd - l == 1) {
                    Pair(saved, now);
                } else if (!PairAlike(report, r, rEnd, listed, l, lEnd)) {
                    // Only a failed allocation ends here; verdicts already printed and counted
                    // stand.
                    return false;
                }
            }
            r = rEnd;
            l = lEnd;
        }
    }
    return true;
}

bool Comparison::PairAlike(FileRecordList* report, int32_t r, int32_t rEnd, FileRecordList* listed,
                           int32_t l, int32_t lEnd) {
    const int32_t lines = rEnd - r;
    const int32_t files = lEnd - l;
    // Each line's file (an index from l, or -1), then each file's line (from
    // r, or -1): a line and a file of the same size and digest are the same
    // file, whichever bytes the name held, so they pair first; only then do
    // the others pair in the order they came in. An untouched file is never
    // called CHANGED for a twin's change.
    int32_t few[64];
    std::unique_ptr<int32_t[]> many;
    // Both index arrays share one block: 40 lines and 30 files need 70 slots, so they go to the
    // heap.
    if (lines + files > 64) {
        many.reset(new (std::nothrow) int32_t[lines + files]);
        if (many == nullptr) {
            return false;
        }
    }
    int32_t* const partner = many != nullptr ? many.get() : few;
    int32_t* const taken = partner + lines;
    std::fill(partner, partner + lines + files, -1);
    for (int32_t i = 0; i < lines; ++i) {
        const FileRecord* saved = static_cast<const FileRecord*>(report->GetAt(r + i));
        for (int32_t j = 0; j < files && partner[i] < 0; ++j) {
            if (taken[j] < 0 &&
                Same(*saved, *static_cast<const FileRecord*>(listed->GetAt(l + j)))) {
                partner[i] = j;
                taken[j] = i;
            }
        }
    }
    for (int32_t i = 0, j = 0; i < lines; ++i) {
        while (partner[i] < 0 && j < files) {
            if (taken[j] < 0) {
                partner[i] = j;
                taken[j] = i;
            }
            ++j;
        }
    }
    for (int32_t i = 0; i < lines; ++i) {
        const FileRecord* saved = static_cast<const FileRecord*>(report->GetAt(r + i));
        if (partner[i] < 0) {
            Missing(saved);
        } else {
            Pair(saved, static_cast<const FileRecord*>(listed->GetAt(l + partner[i])));
        }
    }
    for (int32_t j = 0; j < files; ++j) {
        if (taken[j] < 0) {
            New(static_cast<const FileRecord*>(listed->GetAt(l + j)));
        }
    }
    return true;
}

void Comparison::Pair(const FileRecord* saved, const FileRecord* now) {
    if (!Same(*saved, *now)) {
        ++counts_.changed;
        Print(saved, "CHANGED");
    } else if (!options_.quiet) {
        Print(saved, "OK");
    }
}

void Comparison::Missing(const FileRecord* record) {
    // An ignored record is not counted either, so it cannot affect the exit code.
    if (!IsSelf(record) && !options_.ignoreMissing) {
        ++counts_.missing;
        Print(record, "MISSING");
    }
}

void Comparison::New(const FileRecord* record) {
    if (!IsSelf(record) && !options_.ignoreNew) {
        ++counts_.fresh;
        Print(record, "NEW");
    }
}

void Comparison::PrintSummary(int32_t refused) const {
    if (!options_.status) {
        // The refused count comes from the caller, so it goes into a copy and counts_ stays as Run
        // left it.
        CheckCounts counts = counts_;
        counts.refused = refused;
        SaySummary(counts, "report");
    }
}

int Comparison::ExitCode(int32_t refused) const {
    CheckCounts counts = counts_;
    counts.refused = refused;
    return CheckExit(counts);
}

bool Comparison::IsSelf(const FileRecord* record) {
    return hasSelf_ && order_->Compare(reinterpret_cast<PtrArray::Key>(&self_),
                                       reinterpret_cast<PtrArray::Key>(record)) == 0;
}

void Comparison::Print(const FileRecord* record, const char* verdict) {
    // Callers count before printing, so status silences the verdict lines without changing the
    // exit code.
    if (!options_.status) {
        PrintVerdict(out_, record->name, verdict);
    }
}
