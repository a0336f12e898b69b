// SHA-1 throughput of each block compression backend, of the engine (with the backend the
// dispatch chose) and of OpenSSL's libcrypto, on messages of 64 B, 4 KiB and 1 MiB; after the
// benchmarks, a table of the speeds and of the ratios against OpenSSL.
//
// OpenSSL picks its own code path from the CPU; OPENSSL_ia32cap=':~0x20000000' masks its
// SHA-NI path, for comparing the backends without SHA extensions. Each benchmark runs ten
// repetitions in random order unless told otherwise; the tables show the median and the best
// repetition of each.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Sha1.h"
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

std::string SizeName(size_t size) {
    if (size >= (1u << 20)) {
        return std::to_string(size >> 20) + " MiB";
    }
    if (size >= 1024) {
        return std::to_string(size >> 10) + " KiB";
    }
    return std::to_string(size) + " B";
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

void RunOpenSsl(benchmark::State& st, size_t size) {
    const unsigned char* data = Data().data();
    // Fetched once, so the loop measures the digest rather than the provider lookup.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        st.SkipWithError("OpenSSL has no SHA-1");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : st) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data, size);
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(size));
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

// The console output as usual, and each benchmark's bytes per second of every repetition
// kept for the tables.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || run.run_type != Run::RT_Iteration ||
                rate == run.counters.end()) {
                continue;
            }
            samples_[run.run_name.function_name].push_back(rate->second.value);
        }
    }

    /// Median bytes per second of a benchmark's repetitions, 0 if it did not run.
    double Median(const std::string& name) const {
        std::vector<double> v = Samples(name);
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    /// Fastest repetition: other load on the machine only ever slows a run down.
    double Best(const std::string& name) const {
        const std::vector<double> v = Samples(name);
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    }

    size_t Repetitions(const std::string& name) const { return Samples(name).size(); }

private:
    std::vector<double> Samples(const std::string& name) const {
        const auto s = samples_.find(name);
        return s == samples_.end() ? std::vector<double>() : s->second;
    }

    std::map<std::string, std::vector<double>> samples_;
};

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
        benchmark::RegisterBenchmark(BenchName("openssl", size).c_str(), RunOpenSsl, size);
    }

    // Repetitions in random order by default, so that other load on the machine spreads over
    // all variants alike; flags on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char repeat[] = "--benchmark_repetitions=10";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.1";
    args.insert(args.begin() + 1, {repeat, interleaving, minTime});
    int argCount = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argCount, args.data());
    if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) {
        return 1;
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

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
