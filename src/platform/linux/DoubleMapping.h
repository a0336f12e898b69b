// Memory written through one mapping and read through another, read-only
// one: a memfd mapped twice. What is written there can be handed out as
// read-only memory at no cost per hand-out; the copy pool of small views is
// made of it.
#pragma once

#include <cstddef>

namespace platform {

class DoubleMapping {
public:
    /// `bytes` of such memory (a multiple of the page size), its memfd
    /// named `name`; Ok() tells whether the system gave it.
    DoubleMapping(const char* name, size_t bytes);
    ~DoubleMapping();
    DoubleMapping(const DoubleMapping&) = delete;
    DoubleMapping& operator=(const DoubleMapping&) = delete;

    bool Ok() const { return writable_ != nullptr && readable_ != nullptr; }
    unsigned char* Writable() const { return writable_; }
    const unsigned char* Readable() const { return readable_; }

private:
    const size_t bytes_;
    unsigned char* writable_ = nullptr;
    const unsigned char* readable_ = nullptr;
};

}  // namespace platform
