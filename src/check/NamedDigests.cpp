#include "NamedDigests.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "MappedFile.h"
#include "NamedDigest.h"
#include "Sha1.h"

namespace {

// The files published at a time: a worker woken for each file would cost
// the reader of the list a system call a line, and more than a file's work.
const uint64_t kBatch = 8;

}  // namespace

NamedDigests::NamedDigests(int threads, MappedFile* mappedFile, Sha1* engine)
    : callerPieces_(&side_),
      caller_{mappedFile, engine, nullptr},
      window_(new (std::nothrow) Slot[kWindow]),
      claims_(kBatch) {
    if (threads > 1 && window_ != nullptr) {
        try {
            workers_.reserve(static_cast<size_t>(threads - 1));
            wanted_ = static_cast<size_t>(threads - 1);
            caller_.pieces = &callerPieces_;
        } catch (const std::bad_alloc&) {
        }
    }
}

NamedDigests::~NamedDigests() {
    claims_.End(next_);
    for (const std::unique_ptr<Worker>& worker : workers_) {
        worker->thread.join();
    }
}

void NamedDigests::StartWorker() {
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
    if (worker != nullptr) {
        worker->mappedFile.reset(new (std::nothrow) MappedFile);
        worker->engine.reset(worker->mappedFile != nullptr ? new (std::nothrow) Sha1 : nullptr);
    }
    if (worker == nullptr || worker->engine == nullptr) {
        cannotGrow_ = true;
        return;
    }
    worker->pieces.Attach(&side_);
    try {
        worker->thread = std::thread(&NamedDigests::RunWorker, this, worker.get());
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!worker->thread.joinable()) {
        cannotGrow_ = true;
        return;
    }
    workers_.push_back(std::move(worker));  // within the reserved room
}

void NamedDigests::HandIn() {
    window_[next_ % kWindow].done.store(false, std::memory_order_relaxed);
    ++next_;
    if (!workers_.empty() && next_ - published_ < kBatch) {
        return;
    }
    Publish();
}

void NamedDigests::Publish() {
    published_ = next_;
    claims_.Publish(next_);
    // A worker more for a file no worker is free for.
    if (!cannotGrow_ && workers_.size() < wanted_ && claims_.Claimed() < next_) {
        StartWorker();
    }
    if (workers_.empty()) {
        DigestOne(caller_, false);
    }
}

NamedDigests::File& NamedDigests::Oldest() {
    if (published_ != next_) {
        Publish();  // the oldest may be among them
    }
    Slot& slot = window_[head_ % kWindow];
    while (!slot.done.load(std::memory_order_acquire)) {
        if (DigestOne(caller_, false)) {
            continue;
        }
        // Every file is claimed: the oldest is on a worker.
        awaited_.store(head_);
        side_.ServeUntil(slot.done);
        awaited_.store(kNoSlot);
    }
    return slot.file;
}

bool NamedDigests::DigestOne(const Tools& tools, bool waits, bool* nudged) {
    uint64_t seq;
    if (!claims_.Claim(&seq, waits, nudged)) {
        return false;
    }
    Digest(tools, seq);
    return true;
}

void NamedDigests::Digest(const Tools& tools, uint64_t seq) {
    Slot& slot = window_[seq % kWindow];
    // errno as it was, as the listing's per-file work leaves it.
    const int savedErrno = errno;
    slot.file.error =
        DigestNamedFile(*tools.mappedFile, *tools.engine, slot.file.name.c_str(),
                        slot.file.codePage, slot.file.digest, &slot.file.collision, tools.pieces);
    errno = savedErrno;
    slot.done.store(true);
    if (awaited_.load() == seq) {
        side_.Wake();
    }
}

void NamedDigests::RunWorker(Worker* worker) {
    platform::BeginWorkerThread();
    const Tools tools = {worker->mappedFile.get(), worker->engine.get(), &worker->pieces};
    bool nudged = false;
    while (DigestOne(tools, true, &nudged) || nudged) {
        if (nudged) {
            side_.RunQueued();
        }
    }
}
