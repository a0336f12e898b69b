// From which file size a large file's collision checks pay for going to a helper thread: one
// cached file of each size digested through the listing's view, its checks made where it is
// digested (as with no helper) or handed to a helper waiting in SideChecks::Serve, in
// alternating rounds, and handed over by a thread's first file, whose ring of pieces is made
// then. Prints the medians and the times with the helper over the time without, with the core
// count and the backends; below 1 the helper pays. Not a test; run by hand:
//   side_check_bench [rounds] [MiB,MiB,...]
// The views map each file as the listing does, with the hand-over at every size (the listing
// hands over from SidePieces::kFileBytesFrom on).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MappedFile.h"
#include "Platform.h"
#include "Sha1.h"
#include "Sha1Compress.h"
#include "Sha1DetectorBackend.h"
#include "SideChecks.h"
#include "SidePieces.h"
#include "TestDir.h"

namespace {

using Clock = std::chrono::steady_clock;

/// The file's digest, as DigestMappedFile makes it, each piece through `pieces`
/// (null: the engine checks it); seconds.
double DigestOnce(const std::string& path, SidePieces* pieces) {
    MappedFile view;
    Sha1 engine;
    const Clock::time_point start = Clock::now();
    if (!view.Open(path.c_str())) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    engine.Init();
    for (;;) {
        const unsigned char* data = view.Data();
        for (size_t done = 0; done < view.Length();) {
            const size_t piece = std::min<size_t>(view.Length() - done, SidePieces::kPieceBytes);
            if (pieces != nullptr) {
                pieces->Absorb(engine, data + done, static_cast<uint32_t>(piece));
            } else {
                engine.Update(data + done, static_cast<uint32_t>(piece));
            }
            done += piece;
        }
        if (pieces != nullptr && !pieces->Settle(engine, true)) {
            std::exit(1);
        }
        if (!view.More() || !view.Next()) {
            break;
        }
    }
    char digest[41];
    engine.FinalHex(digest);
    view.Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    std::vector<uint64_t> sizes;
    for (const char* p = argc > 2 ? argv[2] : "1.5,2,3,4,6,8,12,16,64,256"; *p != '\0';) {
        char* end = nullptr;
        sizes.push_back(static_cast<uint64_t>(std::strtod(p, &end) * (1 << 20)) / 64 * 64 + 17);
        p = *end == ',' ? end + 1 : end;
    }
    test::TestDir dir;
    std::mt19937_64 rng(1);
    std::string bytes(static_cast<size_t>(*std::max_element(sizes.begin(), sizes.end())), '\0');
    for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        const uint64_t r = rng();
        std::memcpy(&bytes[k], &r, 8);
    }

    SideChecks side;
    side.Enlist();  // this thread
    side.Enlist();
    std::thread helper([&side] { side.Serve(); });
    SidePieces pieces(&side);

    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf(
        "%d cores, backend %s, detector %s (%zu lanes), %s; %d alternating rounds, "
        "medians; pieces of %u KiB, windows of %llu MiB\n",
        cores, Sha1ChosenBackend().name, Sha1ChosenDetectorBackend().name,
        Sha1ChosenDetectorBackend().lanes,
        Sha1::kDetectsCollisions ? "detecting" : "built without detection", rounds,
        SidePieces::kPieceBytes >> 10,
        static_cast<unsigned long long>(MappedFile::kWindowBytes >> 20));
    std::printf("%10s %12s %12s %14s %16s\n", "MiB", "alone ms", "helper ms", "helper/alone",
                "new ring/alone");
    for (uint64_t size : sizes) {
        const std::string path = dir.Write("file.dat", bytes.substr(0, static_cast<size_t>(size)));
        DigestOnce(path, nullptr);
        DigestOnce(path, &pieces);
        std::vector<double> alone;
        std::vector<double> beside;
        std::vector<double> fresh;
        for (int r = 0; r < rounds; ++r) {
            alone.push_back(DigestOnce(path, nullptr));
            beside.push_back(DigestOnce(path, &pieces));
            // A thread's first hand-over makes its ring of pieces.
            SidePieces first(&side);
            fresh.push_back(DigestOnce(path, &first));
        }
        const double a = Median(alone);
        const double b = Median(beside);
        std::printf("%10.2f %12.3f %12.3f %14.3f %16.3f\n", static_cast<double>(size) / (1 << 20),
                    a * 1e3, b * 1e3, b / a, Median(fresh) / a);
    }
    side.Serve();
    helper.join();
    return 0;
}
