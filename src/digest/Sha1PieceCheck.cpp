// The check of a piece that an engine compressed without checking it (Sha1.cpp writes its
// fields).
#include "Sha1PieceCheck.h"

#include <new>

#include "Sha1.h"
#include "Sha1Detector.h"
#include "Sha1DetectorBackend.h"

Sha1PieceCheck::~Sha1PieceCheck() { delete[] chains_; }

bool Sha1PieceCheck::Reserve(uint32_t bytes) {
    const size_t blocks = bytes / 64;
    if (blocks <= room_ && chains_ != nullptr) {
        return true;
    }
    delete[] chains_;
    room_ = 0;
    chains_ = new (std::nothrow) uint32_t[blocks + 1][5];
    if (chains_ == nullptr) {
        return false;
    }
    room_ = blocks;
    return true;
}

bool Sha1PieceCheck::Run() const {
    return Sha1::kDetectsCollisions && count_ > 0 &&
           Sha1CheckChained(Sha1ChosenDetectorBackend(), blocks_, chains_, count_);
}
