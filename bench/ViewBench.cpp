// How to give a whole cached file to the digest engine fastest, by size:
// a mapping (plain, MAP_POPULATE, madvise hints) against one pread into a
// reused buffer. Each variant opens, fstats,
// makes the view, digests it with the project's engine, drops the view and
// closes, as the tool does per file. Not a test; run by hand:
//   view_bench [small|big|all] [big-file-MiB] [touch]
// Prints microseconds per file and each variant's time over the plain
// mapping's, measured in the same run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Sha1.h"
#include "TestDir.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifndef MADV_POPULATE_READ
// For system headers that do not define the name yet; the number is the one in the Linux kernel
// interface.
#define MADV_POPULATE_READ 22
#endif

// One engine serves all files in turn, so each digest has to begin with Init.
Sha1 g_engine;
// Results are written here because the compiler must keep volatile writes, and with them the work
// that produced the value.
volatile unsigned char g_sink;
// With "touch", every 64-byte line is read once instead of digested: what
// the view costs apart from the engine, whatever backend it runs.
bool g_touchOnly = false;

void Digest(const void* data, size_t length) {
    if (g_touchOnly) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        unsigned char sum = 0;
        // One byte per line is enough to load it: a length of 100 reads bytes 0 and 64. The sum
        // may wrap, as its value is not used for anything else.
        for (size_t i = 0; i < length; i += 64) {
            sum = static_cast<unsigned char>(sum + bytes[i]);
        }
        g_sink = sum;
        return;
    }
    g_engine.Init();
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < length;) {
        // Update takes a 32-bit length, so longer input goes in pieces of at most 1 GiB; 2.5 GiB
        // becomes 1, 1 and 0.5. A length of 0 skips the loop and gives the digest of empty input.
        const size_t piece = length - done < 0x40000000u ? length - done : 0x40000000u;
        g_engine.Update(bytes + done, static_cast<uint32_t>(piece));
        done += piece;
    }
    unsigned char digest[20];
    g_engine.Final(digest);
    g_sink = digest[0];
}

// The buffer of the pread variant, as large as the largest file read that way.
struct Buffers {
    size_t size = 0;
    unsigned char* privateBuffer = nullptr;

    // Touching every page here keeps first-use page faults out of the first timed read. The
    // mapping stays until the process ends. A size of 0 makes mmap fail, and so this returns
    // false.
    bool Make(size_t bytes) {
        size = bytes;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            return false;
        }
        privateBuffer = static_cast<unsigned char*>(p);
        std::memset(privateBuffer, 0, bytes);  // fault everything in once
        return true;
    }
};

Buffers g_buffers;

// pread may return less than asked, so the loop continues at the offset reached. End of file
// before length bytes counts as failure, just like an error.
bool ReadAll(int fd, unsigned char* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// The first five ways map the file; the last two copy it into the shared buffer. Read needs a
// buffer as large as the file, ReadLoop only 1 MiB.
enum class Way { Map, MapPopulate, MapSequential, MapHuge, MapPopulateRead, Read, ReadLoop };

const char* Name(Way way) {
    switch (way) {
    case Way::Map:
        return "mmap";
    case Way::MapPopulate:
        return "mmap MAP_POPULATE";
    case Way::MapSequential:
        return "mmap MADV_SEQUENTIAL";
    case Way::MapHuge:
        return "mmap MADV_HUGEPAGE";
    case Way::MapPopulateRead:
        return "mmap MADV_POPULATE_READ";
    case Way::Read:
        return "pread";
    case Way::ReadLoop:
        return "1 MiB pread loop";
    }
    return "?";
}

// One file the way the tool treats it; false on any failure.
bool ViewOnce(const std::string& path, Way way) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    const size_t length = static_cast<size_t>(info.st_size);
    if (ok) {
        switch (way) {
        case Way::Map:
        case Way::MapPopulate:
        case Way::MapSequential:
        case Way::MapHuge:
        case Way::MapPopulateRead: {
            // Without MAP_POPULATE, pages are mapped as the digest touches them, so those faults
            // fall within its time. With it, the mmap call itself does that work up front.
            const int flags = MAP_SHARED | (way == Way::MapPopulate ? MAP_POPULATE : 0);
            void* view = mmap(nullptr, length, PROT_READ, flags, fd, 0);
            // mmap refuses a length of 0, so an empty file counts as a failure in the mapping
            // ways.
            ok = view != MAP_FAILED;
            if (ok) {
                if (way == Way::MapSequential) {
                    madvise(view, length, MADV_SEQUENTIAL);
                } else if (way == Way::MapHuge) {
                    madvise(view, length, MADV_HUGEPAGE);
                } else if (way == Way::MapPopulateRead) {
                    // The result of the hint is not checked: if the kernel refuses it, the view is
                    // still valid and its pages come in on access, as with the plain mapping.
                    madvise(view, length, MADV_POPULATE_READ);
                }
                Digest(view, length);
                munmap(view, length);
            }
            break;
        }
        case Way::Read:
            // There is no size check here: the file must fit the buffer made in main. SmallFiles,
            // the only user of this way, stops at 16 MiB, which is exactly that size.
            ok = ReadAll(fd, g_buffers.privateBuffer, length);
            Digest(g_buffers.privateBuffer, length);
            break;
        case Way::ReadLoop: {
            // Not a whole-file view: only a reference for the big file.
            if (g_touchOnly) {
                for (size_t done = 0; ok && done < length; done += 1 << 20) {
                    const size_t n = length - done < (1u << 20) ? length - done : (1u << 20);
                    ok = pread(fd, g_buffers.privateBuffer, n, static_cast<off_t>(done)) ==
                         static_cast<ssize_t>(n);
                    // Touching keeps no state between calls, so Digest can be called once per
                    // piece.
                    Digest(g_buffers.privateBuffer, n);
                }
                break;
            }
            // Digest would call Init again for each piece and so start a new message. The engine
            // is therefore driven directly, with one Init and one Final around all the updates.
            g_engine.Init();
            const size_t piece = 1 << 20;
            for (size_t done = 0; ok && done < length; done += piece) {
                const size_t n = length - done < piece ? length - done : piece;
                // Unlike ReadAll, a short read is not continued but counts as failure. The last
                // piece may be smaller: 2.5 MiB is read as 1, 1 and 0.5 MiB.
                ok = pread(fd, g_buffers.privateBuffer, n, static_cast<off_t>(done)) ==
                     static_cast<ssize_t>(n);
                g_engine.Update(g_buffers.privateBuffer, static_cast<uint32_t>(n));
            }
            unsigned char digest[20];
            g_engine.Final(digest);
            break;
        }
        }
    }
    close(fd);
    return ok;
}

bool MakeFile(const std::string& path, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // One block of at most 1 MiB is filled and written repeatedly, so a large file needs little
    // memory. For size 100 the bytes start 100, 231, 106, the last being 362 modulo 256.
    std::vector<unsigned char> bytes(size < (1u << 20) ? size : (1u << 20));
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + size);
    }
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const size_t n = size - done < bytes.size() ? size - done : bytes.size();
        ok = write(fd, bytes.data(), n) == static_cast<ssize_t>(n);
        done += n;
    }
    // close comes first so that the descriptor is released even after a failed write. Its result
    // counts too, since some write errors are reported only then.
    return close(fd) == 0 && ok;
}

// Drops the file's pages from the page cache, so the next view reads the disk.
void Evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The kernel drops only clean pages, so data just written must reach the disk first or it
        // would stay cached. In the next call, length 0 means to the end of the file.
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Best of `rounds` passes over all files, in microseconds per file.
double MicrosPerFile(const std::vector<std::string>& files, Way way, int rounds,
                     bool cold = false) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        if (cold) {
            for (const std::string& file : files) {
                Evict(file);
            }
        }
        // The clock starts after the eviction, so the flushing is not part of the figure.
        const Clock::time_point start = Clock::now();
        for (const std::string& file : files) {
            if (!ViewOnce(file, way)) {
                std::fprintf(stderr, "%s failed on %s\n", Name(way), file.c_str());
                // A pass with a failed file would look too fast, so the whole run ends instead.
                std::exit(1);
            }
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        best = took < best ? took : best;
    }
    // best is the time of a whole pass, hence the division by the number of files.
    return best * 1e6 / static_cast<double>(files.size());
}

void SmallFiles(const test::TestDir& dir) {
    const size_t sizes[] = {100,    1024,   4096,     16384,   65536,    131072,   262144,
                            524288, 786432, 1u << 20, 1572864, 2u << 20, 4u << 20, 16u << 20};
    const Way ways[] = {Way::Map, Way::MapPopulate, Way::Read};
    std::printf(
        "Whole-file views of cached files, us per file (best of 7); "
        "in brackets: time / plain mmap\n");
    std::printf("%10s", "size");
    for (Way way : ways) {
        std::printf(" %24s", Name(way));
    }
    std::printf(" %12s\n", "digest only");
    for (size_t size : sizes) {
        // Enough files for a steady figure, at most 64 MiB of them.
        size_t count = (64u << 20) / size;
        // 64 KiB files give 1024, 100-byte files are cut to 2000, and 16 MiB files are raised from
        // 4 to 16.
        count = count < 16 ? 16 : count > 2000 ? 2000 : count;
        std::vector<std::string> files;
        for (size_t i = 0; i < count; ++i) {
            files.push_back(dir / ("f" + std::to_string(size) + "-" + std::to_string(i)));
            if (!MakeFile(files.back(), size)) {
                std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
                std::exit(1);
            }
        }
        MicrosPerFile(files, Way::Read, 1);  // warm the page cache
        std::printf("%10zu", size);
        double plain = 0;
        for (Way way : ways) {
            const double us = MicrosPerFile(files, way, 7);
            // Map has to stay first in ways: the later columns divide by the time stored here, and
            // its own ratio prints as 1.00.
            if (way == Way::Map) {
                plain = us;
            }
            std::printf(" %14.2f (%6.2f) ", us, us / plain);
        }
        // The engine alone over bytes in memory: the floor.
        const int repeats = static_cast<int>(count);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < repeats; ++i) {
            // The buffer still holds the last file read by the pread way, which ran last. This
            // figure is a mean over all repeats, not a best of seven like the others.
            Digest(g_buffers.privateBuffer, size);
        }
        const double digestUs =
            std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / repeats;
        std::printf(" %12.2f\n", digestUs);
        // Removed before the next size, so that the sets do not pile up on the disk and in the
        // page cache.
        for (const std::string& file : files) {
            unlink(file.c_str());
        }
    }
}

void BigFile(const test::TestDir& dir, size_t mib) {
    const std::string path = dir / "big";
    if (!MakeFile(path, mib << 20)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    const std::vector<std::string> files = {path};
    MicrosPerFile(files, Way::ReadLoop, 1);  // warm
    std::printf("\nOne cached file of %zu MiB, ms (best of 5); in brackets: time / plain mmap\n",
                mib);
    // Way::Read is left out because the shared buffer holds 16 MiB, less than the default big
    // file; ReadLoop uses only its first 1 MiB.
    const Way ways[] = {Way::Map,           Way::MapPopulate, Way::MapPopulateRead,
                        Way::MapSequential, Way::MapHuge,     Way::ReadLoop};
    double plain = 0;
    for (Way way : ways) {
        // There is one file, so the result is microseconds for the whole of it, and dividing by
        // 1000 gives milliseconds.
        const double ms = MicrosPerFile(files, way, 5) / 1000;
        if (way == Way::Map) {
            plain = ms;
        }
        std::printf("  %-26s %9.2f (%5.2f)\n", Name(way), ms, ms / plain);
    }
    std::printf("The same file evicted from the page cache before each run, ms (best of 3)\n");
    const Way coldWays[] = {Way::Map, Way::MapSequential, Way::MapPopulate, Way::ReadLoop};
    for (Way way : coldWays) {
        const double ms = MicrosPerFile(files, way, 3, true) / 1000;
        // The base is set again here, so the cold ratios compare with the cold plain mapping and
        // not with the cached one. Map must be first in this list too.
        if (way == Way::Map) {
            plain = ms;
        }
        std::printf("  %-26s %9.2f (%5.2f)\n", Name(way), ms, ms / plain);
    }
    unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "all";
    const size_t mib = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 1024;
    // The word counts only in third place, so the two arguments before it must be given:
    // view_bench all 1024 touch.
    g_touchOnly = argc > 3 && std::strcmp(argv[3], "touch") == 0;
    if (g_touchOnly) {
        std::printf("Engine left out: each 64-byte line is read once.\n");
    }
    test::TestDir dir;
    // The buffer must be at least as large as the largest size in SmallFiles; a larger size added
    // there needs a larger buffer here.
    if (!dir.Ok() || !g_buffers.Make(16u << 20)) {
        std::fprintf(stderr, "cannot set up\n");
        return 1;
    }
    if (what == "small" || what == "all") {
        SmallFiles(dir);
    }
    if (what == "big" || what == "all") {
        BigFile(dir, mib);
    }
    return 0;
}
