// What the collision detector costs on one thread: the engine as this tree builds it (with
// detection unless DIGLIST_COLLISION_DETECTION is OFF), the chosen block backend alone (the
// engine's compression without the detector), the backend with each detector backend this CPU
// runs, each one's filter alone, and OpenSSL's SHA-1; on messages of 100 B, 4 KiB, 1 MiB and
// 1 GiB. Then the two halves of a check run beside the digest, on pieces of 1 MiB: the engine
// leaving the check of each piece to its caller (UpdateUnchecked), and the pieces' checks
// alone (Sha1PieceCheck::Run). After the benchmarks, a table of the speeds and of each time over
// the backend's alone, with the core count and the share of random blocks the filter lets through.
// bench/collision_bench.py runs it from a build with detection and one without, in alternating
// rounds.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Sha1.h"
#include "Sha1BenchSupport.h"
#include "Sha1Compress.h"
#include "Sha1DetectorBackend.h"
#include "Sha1PieceCheck.h"
#include "Sha1TestSupport.h"

namespace {

const size_t kSizes[] = {100, 4096, size_t{1} << 20, size_t{1} << 30};

const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        // A padded message's blocks beyond the largest message too, for the filter alone.
        std::vector<unsigned char> bytes(kSizes[3] + 128);
        std::mt19937_64 rng(1);
        for (size_t k = 0; k < bytes.size(); k += 8) {
            const uint64_t r = rng();
            std::memcpy(bytes.data() + k, &r, 8);
        }
        return bytes;
    }();
    return data;
}

/// Where the message of size `size` starts at the iteration after one that started at `at`:
/// small messages walk through the first MiB, so that as many of them carry a suspect as of
/// random ones and their bytes stay in the cache; larger ones start at the data's start.
size_t NextMessage(size_t at, size_t size) {
    const size_t region = size_t{1} << 20;
    return size >= region / 16 ? 0 : (at + size) % (region - size);
}

void Count(benchmark::State& st, size_t size) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(size));
}

void RunEngine(benchmark::State& st, size_t size) {
    const unsigned char* data = Data().data();
    Sha1 sha;
    unsigned char digest[20];
    size_t at = 0;
    for (auto _ : st) {
        sha.Init();
        sha.Update(data + at, static_cast<uint32_t>(size));
        sha.Final(digest);
        benchmark::DoNotOptimize(digest);
        at = NextMessage(at, size);
    }
    Count(st, size);
}

void RunBackend(benchmark::State& st, size_t size) {
    const unsigned char* data = Data().data();
    unsigned char digest[20];
    size_t at = 0;
    for (auto _ : st) {
        BackendDigest(Sha1ChosenBackend(), data + at, size, digest);
        benchmark::DoNotOptimize(digest);
        at = NextMessage(at, size);
    }
    Count(st, size);
}

void RunDetecting(benchmark::State& st, const Sha1DetectorBackend* detector, size_t size) {
    const unsigned char* data = Data().data();
    unsigned char digest[20];
    size_t at = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            DetectingDigest(Sha1ChosenBackend(), *detector, data + at, size, digest));
        benchmark::DoNotOptimize(digest);
        at = NextMessage(at, size);
    }
    Count(st, size);
}

/// The filter over as many blocks as the engine compresses for the message, padding included.
void RunFilter(benchmark::State& st, const Sha1DetectorBackend* detector, size_t size) {
    const unsigned char* data = Data().data();
    const size_t blocks = (size + 9 + 63) / 64;
    std::vector<uint32_t> masks(std::min<size_t>(blocks, 4096));
    for (auto _ : st) {
        for (size_t done = 0; done < blocks; done += masks.size()) {
            const size_t n = std::min(masks.size(), blocks - done);
            detector->filter(data + 64 * done, n, masks.data());
        }
        benchmark::DoNotOptimize(masks.data());
    }
    Count(st, size);
}

/// The pieces a check beside the digest takes at a time.
const size_t kCheckPiece = size_t{1} << 20;

/// The engine compressing only, each piece's check left to the caller and not run.
void RunUnchecked(benchmark::State& st, size_t size) {
    const unsigned char* data = Data().data();
    Sha1 sha;
    Sha1PieceCheck check;
    check.Reserve(static_cast<uint32_t>(kCheckPiece));
    unsigned char digest[20];
    size_t at = 0;
    for (auto _ : st) {
        sha.Init();
        for (size_t done = 0; done < size; done += kCheckPiece) {
            const size_t piece = std::min(kCheckPiece, size - done);
            sha.UpdateUnchecked(data + at + done, static_cast<uint32_t>(piece), &check);
        }
        sha.Final(digest);
        benchmark::DoNotOptimize(digest);
        at = NextMessage(at, size);
    }
    Count(st, size);
}

/// The checks of a message's pieces that the engine left to its caller, alone.
void RunPieceChecks(benchmark::State& st, size_t size) {
    // Each piece's chaining values, made once (a fifth of the message's bytes).
    const size_t pieces = (size + kCheckPiece - 1) / kCheckPiece;
    std::vector<Sha1PieceCheck> checks(pieces);
    Sha1 sha;
    for (size_t k = 0; k < pieces; ++k) {
        const size_t piece = std::min(kCheckPiece, size - k * kCheckPiece);
        checks[k].Reserve(static_cast<uint32_t>(piece));
        sha.UpdateUnchecked(Data().data() + k * kCheckPiece, static_cast<uint32_t>(piece),
                            &checks[k]);
    }
    for (auto _ : st) {
        bool found = false;
        for (const Sha1PieceCheck& check : checks) {
            found = check.Run() || found;
        }
        benchmark::DoNotOptimize(found);
    }
    Count(st, size);
}

void RunOpenSslOnData(benchmark::State& st, size_t size) { RunOpenSsl(st, Data().data(), size); }

std::string BenchName(const std::string& variant, size_t size) {
    return "sha1/" + variant + "/" + SizeName(size);
}

/// The share of the blocks of `Data()` that the chosen filter lets through.
double PassingShare() {
    const Sha1DetectorBackend& detector = Sha1ChosenDetectorBackend();
    const size_t blocks = Data().size() / 64;
    std::vector<uint32_t> masks(4096);
    size_t passed = 0;
    for (size_t done = 0; done < blocks; done += masks.size()) {
        detector.filter(Data().data() + 64 * done, masks.size(), masks.data());
        passed += static_cast<size_t>(
            std::count_if(masks.begin(), masks.end(), [](uint32_t m) { return m != 0; }));
    }
    return static_cast<double>(passed) / static_cast<double>(blocks);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string backend = Sha1ChosenBackend().name;
    std::vector<std::string> variants = {
        std::string("engine (") + (DIGLIST_COLLISION_DETECTION ? "detecting" : "plain") + ")",
        "backend " + backend};
    for (size_t size : kSizes) {
        benchmark::RegisterBenchmark(BenchName(variants[0], size).c_str(), RunEngine, size);
        benchmark::RegisterBenchmark(BenchName(variants[1], size).c_str(), RunBackend, size);
    }
    size_t count = 0;
    const Sha1DetectorBackend* detectors = Sha1DetectorBackends(&count);
    for (size_t k = 0; k < count; ++k) {
        if (!Sha1DetectorBackendUsable(detectors[k])) {
            std::printf("detector %s: not usable on this CPU, not measured\n", detectors[k].name);
            continue;
        }
        const std::string pair = backend + " + " + detectors[k].name;
        const std::string alone = std::string("filter ") + detectors[k].name;
        variants.push_back(pair);
        variants.push_back(alone);
        for (size_t size : kSizes) {
            benchmark::RegisterBenchmark(BenchName(pair, size).c_str(), RunDetecting, &detectors[k],
                                         size);
            benchmark::RegisterBenchmark(BenchName(alone, size).c_str(), RunFilter, &detectors[k],
                                         size);
        }
    }
    variants.push_back("unchecked pieces");
    variants.push_back("piece checks");
    for (size_t size : kSizes) {
        benchmark::RegisterBenchmark(BenchName(variants[variants.size() - 2], size).c_str(),
                                     RunUnchecked, size);
        benchmark::RegisterBenchmark(BenchName(variants.back(), size).c_str(), RunPieceChecks,
                                     size);
    }
    variants.push_back("openssl");
    for (size_t size : kSizes) {
        benchmark::RegisterBenchmark(BenchName("openssl", size).c_str(), RunOpenSslOnData, size);
    }

    Data();
    CollectingReporter reporter;
    if (!RunBenchmarks(argc, argv, 5, 0.2, reporter)) {
        return 1;
    }

    std::printf(
        "\nSHA-1 on one thread, GB/s (10^9 bytes per second) and the time over the "
        "backend alone's; %u cores, chosen backend %s, chosen detector %s (%zu lanes); "
        "%.2f%% of random blocks pass the filter\n",
        std::thread::hardware_concurrency(), backend.c_str(), Sha1ChosenDetectorBackend().name,
        Sha1ChosenDetectorBackend().lanes, 100 * PassingShare());
    std::printf("%-22s", "median");
    for (size_t size : kSizes) {
        std::printf("  %16s", SizeName(size).c_str());
    }
    std::printf("\n");
    for (const std::string& variant : variants) {
        std::printf("%-22s", variant.c_str());
        for (size_t size : kSizes) {
            const double ours = reporter.Median(BenchName(variant, size));
            const double plain = reporter.Median(BenchName(variants[1], size));
            if (ours > 0 && plain > 0) {
                std::printf("  %6.3f  (%5.3fx)", ours / 1e9, plain / ours);
            } else {
                std::printf("  %16s", "-");
            }
        }
        std::printf("\n");
    }
    return 0;
}
