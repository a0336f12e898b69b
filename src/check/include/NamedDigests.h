// The files a SHA-1 list names, digested on several threads while the list
// is read, and handed back in the list's order.
//
// The caller hands each file in by name into a window of slots and collects
// the oldest once it is done; the workers claim the files in order
// (WorkClaims) and digest each with a view and an engine of their own. A
// caller that waits for the oldest digests the next unclaimed file itself
// meanwhile; when every file is claimed it helps with the collision checks
// of the large files the workers digest (SideChecks) until the oldest is
// done: it names the slot in `awaited_`, and the worker that finishes a file
// reads `awaited_` after it says so (both sequentially consistent), waking
// the caller when the file was the one named. A worker that waits for files
// is nudged out of its wait to help too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileRecord.h"
#include "Platform.h"
#include "SideChecks.h"
#include "SidePieces.h"
#include "WorkClaims.h"

class MappedFile;
class Sha1;

class NamedDigests {
public:
    /// The files in flight at once.
    static const size_t kWindow = 256;

    /// One file, by name, and what its digest came to.
    struct File {
        std::string name;  ///< as DigestNamedFile opens it
        UINT codePage = CP_ACP;
        DWORD error = ERROR_SUCCESS;  ///< ERROR_SUCCESS, or why it was not digested
        char digest[kDigestHexDigits + 1] = {};
        bool collision = false;  ///< its bytes carry a SHA-1 collision attack
        // The caller's own, kept with the file until it is collected.
        std::string listed;
        char expected[kDigestHexDigits + 1] = {};
        int32_t line = 0;
    };

    /// With `threads` 1 or less, or no worker to be had, each file is
    /// digested as it is handed in, with `mappedFile` and `engine`; otherwise up to
    /// `threads` - 1 workers start as the files come.
    NamedDigests(int threads, MappedFile* mappedFile, Sha1* engine);
    /// Joins the workers; files not collected are dropped.
    ~NamedDigests();

    /// False when there was no memory for the window: nothing may be handed in.
    bool Ready() const { return window_ != nullptr; }

    /// Whether a file handed in waits to be collected.
    bool Pending() const { return head_ != next_; }
    /// Whether the window is full: the oldest is collected first.
    bool Full() const { return next_ - head_ == kWindow; }
    /// The file to fill next (the window must not be full).
    File& Next() { return window_[next_ % kWindow].file; }
    /// Hands in the file that Next gave, filled.
    void HandIn();
    /// The oldest file handed in, once it is digested.
    File& Oldest();
    /// Lets the oldest go, its slot free for Next.
    void DropOldest() { ++head_; }

private:
    NamedDigests(const NamedDigests&) = delete;
    NamedDigests& operator=(const NamedDigests&) = delete;

    struct Slot {
        File file;
        std::atomic<bool> done{false};
    };
    /// What a thread digests with.
    struct Tools {
        MappedFile* mappedFile;
        Sha1* engine;
        SidePieces* pieces;
    };
    struct Worker {
        std::unique_ptr<MappedFile> mappedFile;
        std::unique_ptr<Sha1> engine;
        SidePieces pieces;
        std::thread thread;
    };

    /// Publishes the files handed in, starting a worker where none is free.
    void Publish();
    void StartWorker();
    void RunWorker(Worker* worker);
    void Digest(const Tools& tools, uint64_t seq);
    /// Claims the next file and digests it: false when there is none.
    /// `waits`, `nudged`: as WorkClaims::Claim has them.
    bool DigestOne(const Tools& tools, bool waits, bool* nudged = nullptr);

    SidePieces callerPieces_;
    Tools caller_;
    std::unique_ptr<Slot[]> window_;
    std::vector<std::unique_ptr<Worker>> workers_;
    size_t wanted_ = 0;
    bool cannotGrow_ = false;
    uint64_t head_ = 0;       // the oldest not collected
    uint64_t next_ = 0;       // the next to hand in
    uint64_t published_ = 0;  // the files the workers may claim
    WorkClaims claims_;
    SideChecks side_{&claims_};
    // The slot the caller waits on, or kNoSlot.
    static const uint64_t kNoSlot = ~uint64_t{0};
    alignas(64) std::atomic<uint64_t> awaited_{kNoSlot};
};
