// A search's directory part, shared by the search and the names it found,
// which open their entries by it (FoundName).
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "Platform.h"

namespace platform {

/// Deleted with the last reference: the search's, or a found name's.
class SearchDirectory {
public:
    /// `given`: the pattern's directory part as the search took it; `full`:
    /// the same as a full path, ending in '\' (empty when the system gave
    /// none). May throw std::bad_alloc.
    SearchDirectory(std::wstring given, const std::wstring& full);

    /// The directory part as the pattern gave it, for paths shorter than
    /// MAX_PATH; with a name, a path that leads where the pattern led.
    const std::wstring& Given() const { return given_; }
    /// The long form ("\\?\C:\...\", "\\?\UNC\server\share\...\"), for paths
    /// of MAX_PATH or more; empty when there is none.
    const std::wstring& LongForm() const { return longForm_; }
    /// The long form of a full path, by the rule above: empty for none.
    /// May throw std::bad_alloc.
    static std::wstring LongFormOf(const std::wstring& full);
    /// Whether `nameLength` characters after the directory part make a path
    /// the short form cannot take: MAX_PATH or more, as given or in full.
    bool NeedsLongForm(size_t nameLength) const {
        return !longForm_.empty() && IsLong(given_.size() + nameLength, fullLength_ + nameLength);
    }
    /// Whether a path of these lengths, as given and in full, is one the
    /// short form cannot take.
    static bool IsLong(size_t given, size_t full) { return given >= MAX_PATH || full >= MAX_PATH; }

    void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

private:
    ~SearchDirectory() = default;
    SearchDirectory(const SearchDirectory&) = delete;
    SearchDirectory& operator=(const SearchDirectory&) = delete;

    const std::wstring given_;
    const std::wstring longForm_;
    size_t fullLength_ = 0;
    std::atomic<unsigned> references_{1};  // its creator's
};

}  // namespace platform
