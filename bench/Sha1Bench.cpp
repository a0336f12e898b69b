// SHA-1 throughput of each block compression backend, of the engine (with the backend the
// dispatch chose, and the collision detector unless the build leaves it out) and of OpenSSL's
// libcrypto, on messages of 64 B, 4 KiB and 1 MiB; after the benchmarks, a table of the speeds
// and of the ratios against OpenSSL. Sha1CollisionBench.cpp has the detector's figures.
//
// OpenSSL picks its own code path from the CPU; OPENSSL_ia32cap=':~0x20000000' masks its
// SHA-NI path, for comparing the backends without SHA extensions. Each benchmark runs ten
// repetitions in random order unless told otherwise; the tables show the median and the best
// repetition of each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Sha1.h"
#include "Sha1BenchSupport.h"
#include "Sha1Compress.h"
#include "Sha1TestSupport.h"

namespace {

const size_t kSizes[] = {64, 4096, 1u << 20};

const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(1u << 20);
        std::mt19937 rng(1);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(rng());
        }
        return bytes;
    }();
    return data;
}

void RunBackend(benchmark::State& st, const Sha1Backend* backend, size_t size) {
    const unsigned char* data = Data().data();
    unsigned char digest[20];
    for (auto _ : st) {
        BackendDigest(*backend, data, size, digest);
        benchmark::DoNotOptimize(digest);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(size));
}

void RunEngine(benchmark::State& st, size_t size) {
    const unsigned char* data = Data().data();
    Sha1 sha;
    unsigned char digest[20];
    for (auto _ : st) {
        sha.Init();
        sha.Update(data, static_cast<uint32_t>(size));
        sha.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(size));
}

void RunOpenSslOnData(benchmark::State& st, size_t size) { RunOpenSsl(st, Data().data(), size); }

std::string BenchName(const std::string& variant, size_t size) {
    return "sha1/" + variant + "/" + SizeName(size);
}

void PrintTable(const CollectingReporter& reporter, const std::vector<std::string>& variants,
                const char* title, double (CollectingReporter::*rate)(const std::string&) const) {
    std::printf("%-18s", title);
    for (size_t size : kSizes) {
        std::printf("  %16s", SizeName(size).c_str());
    }
    std::printf("\n");
    for (const std::string& variant : variants) {
        std::printf("%-18s", variant.c_str());
        for (size_t size : kSizes) {
            const double ours = (reporter.*rate)(BenchName(variant, size));
            const double peer = (reporter.*rate)(BenchName("openssl", size));
            if (ours > 0 && peer > 0) {
                std::printf("  %6.3f  (%5.3fx)", ours / 1e9, ours / peer);
            } else {
                std::printf("  %16s", "-");
            }
        }
        std::printf("\n");
    }
    std::printf("%-18s", "openssl");
    for (size_t size : kSizes) {
        std::printf("  %6.3f %9s", (reporter.*rate)(BenchName("openssl", size)) / 1e9, "");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    const Sha1Backend* backends = Sha1Backends(&count);
    std::vector<std::string> variants;
    for (size_t k = 0; k < count; ++k) {
        if (!Sha1BackendUsable(backends[k])) {
            std::printf("backend %s: not usable on this CPU, not measured\n", backends[k].name);
            continue;
        }
        variants.push_back(backends[k].name);
        for (size_t size : kSizes) {
            benchmark::RegisterBenchmark(BenchName(backends[k].name, size).c_str(), RunBackend,
                                         &backends[k], size);
        }
    }
    const std::string engine = std::string("engine (") + Sha1ChosenBackend().name + ")";
    variants.push_back(engine);
    for (size_t size : kSizes) {
        benchmark::RegisterBenchmark(BenchName(engine, size).c_str(), RunEngine, size);
    }
    for (size_t size : kSizes) {
        benchmark::RegisterBenchmark(BenchName("openssl", size).c_str(), RunOpenSslOnData, size);
    }

    CollectingReporter reporter;
    if (!RunBenchmarks(argc, argv, 10, 0.1, reporter)) {
        return 1;
    }

    const char* mask = std::getenv("OPENSSL_ia32cap");
    std::printf("\nSHA-1 speed in GB/s (10^9 bytes per second) and ratio against OpenSSL %s\n",
                mask != nullptr ? (std::string("(OPENSSL_ia32cap=") + mask + ")").c_str()
                                : "(its own choice of code path)");
    PrintTable(reporter, variants, "median", &CollectingReporter::Median);
    size_t repetitions = 0;
    for (size_t size : kSizes) {
        repetitions = std::max(repetitions, reporter.Repetitions(BenchName("openssl", size)));
    }
    if (repetitions > 1) {
        PrintTable(reporter, variants, "best", &CollectingReporter::Best);
    }
    return 0;
}
