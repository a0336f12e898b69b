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

    /// The directory part as the pattern gave it: what the search reads, as
    /// Win32 reads it, where the pattern is shorter than MAX_PATH.
    const std::wstring& Given() const { return given_; }
    /// The folder in the exact form ("\\?\C:\...\", "\\?\UNC\server\share\...\"):
    /// what every entry found opens by, with its name as found after it, and
    /// what a search of MAX_PATH or more reads. Empty when there is none.
    const std::wstring& Exact() const { return exact_; }
    /// Whether the pattern's last part of `nameLength` characters after the
    /// directory part makes a search path the short form cannot take:
    /// MAX_PATH or more, as given or in full.
    bool NeedsLongForm(size_t nameLength) const {
        return !exact_.empty() &&
               (given_.size() + nameLength >= MAX_PATH || fullLength_ + nameLength >= MAX_PATH);
    }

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
    const std::wstring exact_;
    size_t fullLength_ = 0;
    std::atomic<unsigned> references_{1};  // its creator's
};

}  // namespace platform
