// What a mapping handle stands for: the open file it maps and how much of it.
#pragma once

#include <cstdint>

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

    int Fd() const { return file_->Fd(); }
    uint64_t Size() const { return size_; }

private:
    ~Mapping() override { file_->Release(); }

    OpenFile* const file_;
    const uint64_t size_;
};

}  // namespace platform
