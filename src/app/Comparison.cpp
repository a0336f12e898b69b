/*
 * Merges two name-ordered record lists, the report's and the current listing's, into one verdict
 * per name, and counts the names that are not OK. Run must come first, since the summary and the
 * exit code are both drawn from the counts it leaves. Options, the ordering list and the output
 * are borrowed, so they must outlive the object.
 */
#include "Comparison.h"

#include <cstdio>
#include <cstring>

#include "CheckMessages.h"
#include "Checker.h"
#include "FileRecordList.h"
#include "JoinHalves.h"
#include "Listing.h"

namespace {

uint64_t SizeOf(const FileRecord& record) { return JoinHalves(record.sizeHigh, record.size); }

}  // namespace

// Directory parts are compared byte for byte, so "./a.txt" with pattern "*.*" gives null although
// both mean the same folder. The result points into options.report.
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
    std::memset(&self_, 0, sizeof self_);
    if (hasSelf_) {
        // The zeroed last byte keeps a cut-off name terminated.
        std::strncpy(self_.name, self, sizeof self_.name - 1);
    }
}

// Both lists must already be sorted as order_ compares, or equal names would pass each other.
// Report a, c against listing b, c gives a MISSING, b NEW, then compares the two c records.
void Comparison::Run(FileRecordList* report, FileRecordList* listed) {
    int32_t r = 0;
    int32_t l = 0;
    while (r < report->GetCount() || l < listed->GetCount()) {
        FileRecord* saved = static_cast<FileRecord*>(report->GetAt(r));
        FileRecord* now = static_cast<FileRecord*>(listed->GetAt(l));
        // A null record means that side is used up, so the other side's rest drains as NEW or
        // MISSING.
        int order = saved == nullptr ? 1
                    : now == nullptr ? -1
                                     : order_->Compare(reinterpret_cast<PtrArray::Key>(saved),
                                                       reinterpret_cast<PtrArray::Key>(now));
        if (order < 0) {
            ++r;
            if (!IsSelf(saved) && !options_.ignoreMissing) {
                // Counted even under --status, where Print writes nothing, because the exit code
                // needs it.
                ++counts_.missing;
                Print(saved, "MISSING");
            }
        } else if (order > 0) {
            ++l;
            if (!IsSelf(now) && !options_.ignoreNew) {
                ++counts_.fresh;
                Print(now, "NEW");
            }
        } else {
            ++r;
            ++l;
            // Both indices have already moved, so skipping here cannot stall the loop.
            if (IsSelf(saved)) {
                continue;
            }
            if (SizeOf(*saved) == SizeOf(*now) && std::strcmp(saved->digest, now->digest) == 0) {
                if (!options_.quiet) {
                    Print(saved, "OK");
                }
            } else {
                ++counts_.changed;
                Print(saved, "CHANGED");
            }
        }
    }
}

void Comparison::PrintSummary(int32_t refused) const {
    if (!options_.status) {
        CheckCounts counts = counts_;
        counts.refused = refused;
        SaySummary(counts, "report");
    }
}

// Refused lines go into a copy, leaving counts_ unchanged between calls.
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
    if (!options_.status) {
        PrintVerdict(out_, record->name, verdict);
    }
}
