#include "Comparison.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BlockOutput.h"
#include "CheckMessages.h"
#include "Checker.h"
#include "DigestFile.h"
#include "FileRecordList.h"
#include "JoinHalves.h"
#include "Listing.h"
#include "QuickRule.h"

namespace {

uint64_t SizeOf(const FileRecord& record) { return JoinHalves(record.sizeHigh, record.size); }

/// Whether a line and a file have the same size and digest: OK.
bool Same(const FileRecord& saved, const FileRecord& now) {
    return SizeOf(saved) == SizeOf(now) && std::strcmp(saved.digest, now.digest) == 0;
}

PtrArray::Key KeyOf(const FileRecord* record) { return reinterpret_cast<PtrArray::Key>(record); }

const FileRecord* At(FileRecordList* records, int32_t at) {
    return static_cast<const FileRecord*>(records->GetAt(at));
}

/// A file gone since the search is no file of the folder.
bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

const char kTwinWhy[] =
    "not checked: the report's line of its name, but for the case of A to Z, is another file's";

}  // namespace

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

Comparison::Comparison(const CheckOptions& options, const char* self, FileRecordList* report,
                       const char* shown, BlockOutput* out)
    : options_(options),
      report_(report),
      shown_(shown),
      out_(out),
      hasSelf_(self != nullptr),
      noMemory_(false) {
    std::memset(&self_, 0, sizeof self_);
    if (hasSelf_) {
        std::strncpy(self_.name, self, sizeof self_.name - 1);
    }
}

ListingHooks Comparison::Hooks() {
    ListingHooks hooks;
    hooks.lentDigest = options_.quick ? LentByReport : nullptr;
    hooks.readsToEnd = ReadsToEndIfNamed;
    hooks.leftOut = TellLeftOut;
    hooks.context = this;
    return hooks;
}

const char* Comparison::LentByReport(const FileRecord& record, void* comparison) {
    return DigestFromReport(record, static_cast<const Comparison*>(comparison)->report_);
}

// A file the report names that shows a size of 0 is read, so that one
// emptied since is CHANGED and one whose reads fail is UNREADABLE; one the
// report does not name is left out with its message, as diglist leaves it.
bool Comparison::ReadsToEndIfNamed(const FileRecord& record, void* comparison) {
    return static_cast<const Comparison*>(comparison)->Names(record);
}

bool Comparison::Names(const FileRecord& record) const {
    return report_->Search(KeyOf(&record), nullptr) != nullptr;
}

bool Comparison::TellLeftOut(const LeftOutFile& file, void* comparison) {
    Comparison* self = static_cast<Comparison*>(comparison);
    if (file.name[0] == '\0') {
        self->noMemory_ = true;  // no record could be made
        return true;
    }
    LeftOut kept;
    if (file.record != nullptr) {
        kept.record = *file.record;
    } else {
        std::memset(&kept.record, 0, sizeof kept.record);
        std::strncpy(kept.record.name, file.name, sizeof kept.record.name - 1);
        kept.record.size = static_cast<DWORD>(file.size);
        kept.record.sizeHigh = static_cast<DWORD>(file.size >> 32);
    }
    if (file.why == LeftOutFile::kNotRead && file.size == 0 && !self->Names(kept.record)) {
        return true;  // an empty file no line names: the listing's message
    }
    kept.why = file.why;
    kept.error = file.error;
    kept.nameError = file.nameError;
    try {
        self->leftOut_.push_back(kept);
    } catch (const std::bad_alloc&) {
        self->noMemory_ = true;
        return true;
    }
    return false;
}

bool Comparison::Run(FileRecordList* listed) {
    if (noMemory_) {
        return false;
    }
    const int32_t lines = report_->GetCount();
    const int32_t files = listed->GetCount();
    const size_t leftOut = leftOut_.size();
    Group group = {0, 0, 0, 0, 0, 0};
    while (group.r < lines || group.l < files || group.k < leftOut) {
        // The least name next on the three sides, and its group.
        const FileRecord* least = nullptr;
        const auto consider = [&](const FileRecord* next) {
            if (least == nullptr || report_->Compare(KeyOf(next), KeyOf(least)) < 0) {
                least = next;
            }
        };
        if (group.r < lines) {
            consider(At(report_, group.r));
        }
        if (group.l < files) {
            consider(At(listed, group.l));
        }
        if (group.k < leftOut) {
            consider(&leftOut_[group.k].record);
        }
        const auto equal = [&](const FileRecord* record) {
            return record == least || report_->Compare(KeyOf(record), KeyOf(least)) == 0;
        };
        for (group.rEnd = group.r; group.rEnd < lines && equal(At(report_, group.rEnd));) {
            ++group.rEnd;
        }
        for (group.lEnd = group.l; group.lEnd < files && equal(At(listed, group.lEnd));) {
            ++group.lEnd;
        }
        for (group.kEnd = group.k; group.kEnd < leftOut && equal(&leftOut_[group.kEnd].record);) {
            ++group.kEnd;
        }
        const int32_t named = group.rEnd - group.r;
        const int32_t found = group.lEnd - group.l;
        if (IsSelf(least)) {
            // Left out on every side.
        } else if (group.kEnd == group.k && named + found == 1) {
            named == 1 ? Missing(least) : New(least);
        } else if (group.kEnd == group.k && named == 1 && found == 1) {
            Pair(At(report_, group.r), At(listed, group.l));
        } else if (!PairAlike(listed, group)) {
            return false;
        }
        group.r = group.rEnd;
        group.l = group.lEnd;
        group.k = group.kEnd;
    }
    return true;
}

bool Comparison::PairAlike(FileRecordList* listed, const Group& group) {
    const int32_t lines = group.rEnd - group.r;
    const int32_t found = group.lEnd - group.l;
    const int32_t files = found + static_cast<int32_t>(group.kEnd - group.k);
    // Each line's file (an index from l, then on into those left out, or
    // -1), then each file's line (from r, or -1).
    int32_t few[64];
    std::unique_ptr<int32_t[]> many;
    if (lines + files > 64) {
        many.reset(new (std::nothrow) int32_t[lines + files]);
        if (many == nullptr) {
            return false;
        }
    }
    int32_t* const partner = many != nullptr ? many.get() : few;
    int32_t* const taken = partner + lines;
    std::fill(partner, partner + lines + files, -1);
    const auto leftOutAt = [&](int32_t j) -> const LeftOut& {
        return leftOut_[group.k + static_cast<size_t>(j - found)];
    };
    const auto fileAt = [&](int32_t j) {
        return j < found ? At(listed, group.l + j) : &leftOutAt(j).record;
    };
    const auto digested = [&](int32_t j) {
        return j < found || leftOutAt(j).why == LeftOutFile::kTwin;
    };
    const auto pairBy = [&](auto matches) {
        for (int32_t i = 0; i < lines; ++i) {
            const FileRecord* saved = At(report_, group.r + i);
            for (int32_t j = 0; j < files && partner[i] < 0; ++j) {
                if (taken[j] < 0 && matches(*saved, j)) {
                    partner[i] = j;
                    taken[j] = i;
                }
            }
        }
    };
    const auto sameName = [&](const FileRecord& saved, int32_t j) {
        return std::strcmp(saved.name, fileAt(j)->name) == 0;
    };
    const auto sameFile = [&](const FileRecord& saved, int32_t j) {
        return digested(j) && Same(saved, *fileAt(j));
    };
    // A line and a file of its very name are that file: a twin, whose name
    // differs in the case of A to Z alone, is another. Names that print
    // alike share their bytes, and there a line and a file of the same size
    // and digest are the same file, so those pair first. Then a line pairs
    // with a file of its size and digest under another name (a report made
    // where case told no names apart), and the rest in the order they came
    // in, files listed before those left out. An untouched file is never
    // called CHANGED for a twin's change.
    pairBy([&](const FileRecord& saved, int32_t j) {
        return sameName(saved, j) && sameFile(saved, j);
    });
    pairBy(sameName);
    pairBy(sameFile);
    pairBy([](const FileRecord&, int32_t) { return true; });
    for (int32_t i = 0; i < lines; ++i) {
        const FileRecord* saved = At(report_, group.r + i);
        if (partner[i] < 0) {
            Missing(saved);
        } else if (partner[i] < found) {
            Pair(saved, fileAt(partner[i]));
        } else {
            PairLeftOut(saved, leftOutAt(partner[i]));
        }
    }
    // A file no line is paired with: NEW, unless lines of its name under
    // the name order are there and none of its very name, for the report
    // can hold only one of the names that differ in the case of A to Z
    // alone; or it was never digested.
    const auto lineOfItsName = [&](int32_t j) {
        for (int32_t i = 0; i < lines; ++i) {
            if (sameName(*At(report_, group.r + i), j)) {
                return true;
            }
        }
        return false;
    };
    for (int32_t j = 0; j < files; ++j) {
        if (taken[j] >= 0) {
            continue;
        }
        if (!digested(j)) {
            if (!Gone(leftOutAt(j).error)) {
                NotChecked(fileAt(j), &leftOutAt(j));
            }
        } else if (lines > 0 && !lineOfItsName(j)) {
            NotChecked(fileAt(j), nullptr);
        } else {
            New(fileAt(j));
        }
    }
    return true;
}

void Comparison::Pair(const FileRecord* saved, const FileRecord* now) {
    if (now->collision) {
        // Read, and built to share its SHA-1 with another file: whether the
        // digest is the line's or not, it vouches for nothing.
        ++counts_.collisions;
        Print(saved, "COLLISION");
    } else if (!Same(*saved, *now)) {
        ++counts_.changed;
        Print(saved, "CHANGED");
    } else if (!options_.quiet) {
        Print(saved, "OK");
    }
}

void Comparison::PairLeftOut(const FileRecord* saved, const LeftOut& file) {
    if (file.why == LeftOutFile::kTwin) {
        Pair(saved, &file.record);
    } else if (Gone(file.error)) {
        Missing(saved);
    } else {
        // There, but it could not be opened or read: never ignored, and the
        // system's message says why.
        SayWhy(file);
        ++counts_.unreadable;
        Print(saved, "UNREADABLE");
    }
}

void Comparison::Missing(const FileRecord* record) {
    if (!options_.ignoreMissing) {
        ++counts_.missing;
        Print(record, "MISSING");
    }
}

void Comparison::New(const FileRecord* record) {
    if (!options_.ignoreNew) {
        ++counts_.fresh;
        Print(record, "NEW");
    }
}

// Whatever the options: a file the check could not pair with a line may be
// one the report meant, so it is neither new nor ignored.
void Comparison::NotChecked(const FileRecord* record, const LeftOut* unread) {
    if (unread != nullptr) {
        SayWhy(*unread);
    } else {
        out_->Write();
        SayAboutFile(shown_, record->name, kTwinWhy);
    }
    ++counts_.notChecked;
    Print(record, "NOT CHECKED");
}

void Comparison::SayWhy(const LeftOut& file) {
    // After the lines before it, as the verdict it explains comes after it.
    out_->Write();
    if (file.nameError != file.error) {
        ReportNameError(file.nameError);
    }
    SayFileError(shown_, 0, file.record.name, file.error);
}

void Comparison::PrintSummary(int32_t refused) const {
    if (!options_.status) {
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
    return hasSelf_ && report_->Compare(KeyOf(&self_), KeyOf(record)) == 0;
}

void Comparison::Print(const FileRecord* record, const char* verdict) {
    if (!options_.status) {
        PrintVerdict(out_, record->name, verdict);
    }
}
