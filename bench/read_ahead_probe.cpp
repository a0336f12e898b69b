// How the read-ahead's work is best done: what the Linux layer's workers do
// for each small file (open, fstat, read it whole, close), over all files of
// one directory in name order, by N threads against one io_uring ring with
// D files in flight (openat into a direct descriptor, statx, read, close,
// linked). Prints microseconds per file and each variant's time over one
// thread's. Built by the bench preset (liburing for the ring, which the
// product does not use); run by hand:
//   build/bench/bench/read_ahead_probe DIRECTORY [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBuffer = 128 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The threads' way: each takes the next file and does the four calls.
double WithThreads(int dirfd, const std::vector<std::string>& names, int threads) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> bytes{0};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            std::vector<char> buffer(kBuffer);
            size_t mine = 0;
            for (size_t i; (i = next.fetch_add(1)) < names.size();) {
                const int fd = openat(dirfd, names[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                struct stat info;
                if (fstat(fd, &info) == 0 && info.st_size > 0 &&
                    static_cast<size_t>(info.st_size) <= kBuffer) {
                    const ssize_t got =
                        pread(fd, buffer.data(), static_cast<size_t>(info.st_size), 0);
                    mine += got > 0 ? static_cast<size_t>(got) : 0;
                }
                close(fd);
            }
            bytes += mine;
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    return Seconds(start);
}

// The ring's way: per file an openat into direct descriptor `slot`, a statx
// beside it, and a read and a close linked after the open.
double WithRing(int dirfd, const std::vector<std::string>& names, unsigned depth) {
    io_uring ring;
    if (io_uring_queue_init(depth * 4, &ring, 0) != 0) {
        std::fprintf(stderr, "io_uring_queue_init failed\n");
        std::exit(1);
    }
    if (io_uring_register_files_sparse(&ring, depth) != 0) {
        std::fprintf(stderr, "io_uring_register_files_sparse failed\n");
        std::exit(1);
    }
    std::vector<std::vector<char>> buffers(depth, std::vector<char>(kBuffer));
    std::vector<struct statx> stats(depth);
    std::vector<int> pending(depth, 0);
    std::vector<unsigned> freeSlots;
    for (unsigned s = 0; s < depth; ++s) {
        freeSlots.push_back(s);
    }
    size_t next = 0;
    size_t done = 0;
    const Clock::time_point start = Clock::now();
    while (done < names.size()) {
        while (!freeSlots.empty() && next < names.size()) {
            const unsigned slot = freeSlots.back();
            freeSlots.pop_back();
            const char* name = names[next++].c_str();
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_statx(sqe, dirfd, name, 0, STATX_BASIC_STATS, &stats[slot]);
            io_uring_sqe_set_data64(sqe, slot);
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_openat_direct(sqe, dirfd, name, O_RDONLY | O_NONBLOCK, 0, slot);
            sqe->flags |= IOSQE_IO_LINK;
            io_uring_sqe_set_data64(sqe, slot);
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, static_cast<int>(slot), buffers[slot].data(), kBuffer, 0);
            sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
            io_uring_sqe_set_data64(sqe, slot);
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_close_direct(sqe, slot);
            io_uring_sqe_set_data64(sqe, slot);
            pending[slot] = 4;
        }
        io_uring_submit_and_wait(&ring, 1);
        io_uring_cqe* cqe;
        unsigned head;
        unsigned seen = 0;
        io_uring_for_each_cqe(&ring, head, cqe) {
            const unsigned slot = static_cast<unsigned>(io_uring_cqe_get_data64(cqe));
            if (--pending[slot] == 0) {
                freeSlots.push_back(slot);
                ++done;
            }
            ++seen;
        }
        io_uring_cq_advance(&ring, seen);
    }
    const double took = Seconds(start);
    io_uring_queue_exit(&ring);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: read_ahead_probe DIRECTORY [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int dirfd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fdopendir(dup(dirfd));
    if (dirfd < 0 || listing == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent* item = readdir(listing)) {
        if (item->d_type == DT_REG) {
            names.push_back(item->d_name);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    struct Variant {
        std::string name;
        int threads;
        unsigned depth;
    };
    const Variant variants[] = {{"1 thread", 1, 0},
                                {"2 threads", 2, 0},
                                {"4 threads", 4, 0},
                                {"8 threads", 8, 0},
                                {"io_uring, 16 files", 0, 16},
                                {"io_uring, 64 files", 0, 64},
                                {"io_uring, 256 files", 0, 256}};
    std::vector<std::vector<double>> times(sizeof variants / sizeof variants[0]);
    for (int round = 0; round < rounds; ++round) {
        for (size_t v = 0; v < times.size(); ++v) {
            times[v].push_back(variants[v].threads > 0
                                   ? WithThreads(dirfd, names, variants[v].threads)
                                   : WithRing(dirfd, names, variants[v].depth));
        }
    }
    std::printf("%zu files, cores %u, medians of %d alternating rounds\n", names.size(),
                std::thread::hardware_concurrency(), rounds);
    double base = 0;
    for (size_t v = 0; v < times.size(); ++v) {
        std::sort(times[v].begin(), times[v].end());
        const double median = times[v][times[v].size() / 2];
        base = v == 0 ? median : base;
        std::printf("%-22s %8.3f s %7.2f us/file %6.2f\n", variants[v].name.c_str(), median,
                    median / static_cast<double>(names.size()) * 1e6, median / base);
    }
    return 0;
}
