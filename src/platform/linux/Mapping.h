// What a mapping handle stands for: the open file it maps and how much of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "Handles.h"
#include "OpenFile.h"

namespace platform {

/// Holds a reference to its file, whose descriptor the views read.
class Mapping : public HandleObject {
public:
    Mapping(OpenFile* file, uint64_t size)
        : HandleObject(HandleKind::Mapping), file_(file), size_(size) {
        file_->AddRef();
    }

    static void* operator new(size_t size, const std::nothrow_t&) noexcept {
        return AllocateSmallObject(size);
    }
    static void operator delete(void* object) noexcept { FreeSmallObject(object); }

    int Fd() const { return file_->Fd(); }
    OpenFile* File() const { return file_; }
    uint64_t Size() const { return size_; }

private:
    ~Mapping() override { file_->Release(); }

    OpenFile* const file_;
    const uint64_t size_;
};

}  // namespace platform
