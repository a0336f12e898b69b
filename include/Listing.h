// The listing both programs make: the record list, the enumerator, the view
// and the engine, and the loop that digests every file the pattern finds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DigestFile.h"
#include "DigestPipeline.h"
#include "Platform.h"

class FileFinder;

/// The sizing of every record list: the listing's, and the report's that the
/// checker reads to compare with it, which grows as the listing's does.
const int32_t kInitialRecords = 2048;
const int32_t kRecordGrowth = 512;

/// Length of the pattern's directory part, separator included ("" for none).
size_t DirectoryPartLength(const char* pattern);

/// How many threads digest the files: DIGLIST_THREADS when it is a count
/// from 1 (a larger one is cut to the most a pipeline starts), otherwise
/// one a core the process may run on, up to 16.
int DigestThreads();

/// Makes the working objects in the driver's order and releases whatever it
/// made on every exit. The records stay in g_records until destruction.
class Listing {
public:
    Listing();
    /// The engine, the view and the enumerator if still there, then the list.
    ~Listing();

    /// Makes the record list (g_records) and the enumerator: kExitOk,
    /// kExitNoRecordList or kExitNoFinder.
    int Prepare();
    /// Searches the pattern and adds a record for every file it finds that
    /// is not a directory, then releases the engine, the view and the
    /// enumerator: kExitOk, kExitPatternTooLong (with its message),
    /// kExitNoFileView or kExitNoDigestEngine. Where `hooks.lentDigest` gives a
    /// file's digest, the file is not read, and a file whose size says 0 is
    /// read to its end where `hooks.readsToEnd` says so (both called on the
    /// threads that digest); `hooks.leftOut` is told of each file left out
    /// (DigestPipeline.h).
    int Run(const char* pattern, const ListingHooks& hooks = ListingHooks());
    /// Before Run: files that carry a SHA-1 collision attack are named on
    /// standard error (DigestPipeline::TellCollisions), as the listing's own
    /// report has them.
    void TellCollisions() { tellCollisions_ = true; }

private:
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    /// The engine first, then the view and the enumerator.
    void ReleaseScanObjects();
    /// Moves the finder to the next entry that is not a directory: false at
    /// the end.
    bool NextFile();

    FileFinder* finder_;
    bool tellCollisions_ = false;
};
