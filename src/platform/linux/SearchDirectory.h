// A search's open directory, shared by the search and the names it found
// (FoundName), which open their entries from it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "Handles.h"

namespace platform {

/// Closed with the last reference: the search's, or a found name's.
class SearchDirectory {
public:
    /// `fd`: the directory, just opened; `prefix`: the pattern's directory part.
    SearchDirectory(int fd, std::string prefix)
        : fd_(fd), stamp_(StampOpen()), prefix_(std::move(prefix)) {}

    int Fd() const { return fd_; }
    /// Whether this thread's descriptor table holds Fd().
    bool InThisTable() const { return HoldsDescriptorOf(stamp_); }
    const std::string& Prefix() const { return prefix_; }

    void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

private:
    ~SearchDirectory() { close(fd_); }
    SearchDirectory(const SearchDirectory&) = delete;
    SearchDirectory& operator=(const SearchDirectory&) = delete;

    const int fd_;
    const uint64_t stamp_;
    const std::string prefix_;
    std::atomic<unsigned> references_{1};  // its creator's
};

}  // namespace platform
