// What the SHA-1 benchmarks share: Google Benchmark's console output with each benchmark's
// bytes per second kept for the tables, their run with the default flags, OpenSSL's SHA-1 as
// the peer, and the sizes' names.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

/// The console output as usual, and each benchmark's bytes per second of every repetition
/// kept for the tables.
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

/// Runs the registered benchmarks into `reporter`, `repetitions` repetitions each in random
/// order by default, so that other load on the machine spreads over all of them alike, each at
/// least `minTime` seconds; flags on the command line come later and win. False when the
/// command line has an argument Google Benchmark does not know.
inline bool RunBenchmarks(int argc, char** argv, int repetitions, double minTime,
                          CollectingReporter& reporter) {
    std::vector<std::string> defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
                                         "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=" + std::to_string(minTime)};
    std::vector<char*> args(argv, argv + argc);
    for (size_t k = 0; k < defaults.size(); ++k) {
        args.insert(args.begin() + 1 + static_cast<std::ptrdiff_t>(k), &defaults[k][0]);
    }
    int argCount = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argCount, args.data());
    if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) {
        return false;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

/// OpenSSL's libcrypto's SHA-1 of `size` bytes at `data`, the peer of every table.
inline void RunOpenSsl(benchmark::State& st, const unsigned char* data, size_t size) {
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

/// "64 B", "4 KiB", "1 MiB", "1 GiB".
inline std::string SizeName(size_t size) {
    if (size >= (size_t{1} << 30)) {
        return std::to_string(size >> 30) + " GiB";
    }
    if (size >= (size_t{1} << 20)) {
        return std::to_string(size >> 20) + " MiB";
    }
    if (size >= 1024) {
        return std::to_string(size >> 10) + " KiB";
    }
    return std::to_string(size) + " B";
}
