// The one place that knows about the CPU: reads its features once (CPUID on x86, the
// platform's IsProcessorFeaturePresent on 64-bit ARM) and picks the block compression and the
// collision detector's backend from their tables, which also name them.
#include <iterator>

#include "Sha1Compress.h"
#include "Sha1DetectorBackend.h"

#if DIGLIST_SHA1_X86
#include <cpuid.h>
#elif DIGLIST_SHA1_ARMV8
#include "Platform.h"
#endif

namespace {

// Best first: the first usable entry is the one the engine runs.
const Sha1Backend kBackends[] = {
#if DIGLIST_SHA1_X86
    {"sha-ni", Sha1CompressShaNi, Sha1CompressChainedShaNi, kSha1ShaExt | kSha1Sse41 | kSha1Ssse3},
    {"avx2", Sha1CompressAvx2, Sha1CompressChainedAvx2, kSha1Avx2 | kSha1Bmi1 | kSha1Bmi2},
    {"ssse3", Sha1CompressSsse3, Sha1CompressChainedSsse3, kSha1Ssse3},
#endif
#if DIGLIST_SHA1_ARMV8
    {"armv8", Sha1CompressArmv8, Sha1CompressChainedArmv8, kSha1Armv8Sha1},
#endif
    {"portable", Sha1CompressPortable, Sha1CompressChainedPortable, 0},
};

// Best first, as the compression backends.
const Sha1DetectorBackend kDetectorBackends[] = {
#if DIGLIST_SHA1_X86
    {"avx512", Sha1FilterAvx512, Sha1CheckAvx512, 16, kSha1Avx512},
    {"avx2", Sha1FilterAvx2, Sha1CheckAvx2, 8, kSha1Avx2},
#endif
#if DIGLIST_SHA1_ARMV8
    {"neon", Sha1FilterNeon, Sha1CheckNeon, 4, 0},
#endif
    {"portable", Sha1FilterPortable, Sha1CheckPortable, 1, 0},
};

#if DIGLIST_SHA1_X86
unsigned ReadCpuFeatures() {
    unsigned features = 0;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 1) {
        return 0;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    if (ecx & (1u << 9)) {
        features |= kSha1Ssse3;
    }
    if (ecx & (1u << 19)) {
        features |= kSha1Sse41;
    }
    // AVX state must be saved by the operating system: OSXSAVE set, and XCR0 with the SSE and
    // AVX bits; AVX-512's also with the opmask and the upper halves of the sixteen ZMM registers
    // and the sixteen more.
    bool osSavesAvx = false;
    bool osSavesAvx512 = false;
    if ((ecx & (1u << 27)) && (ecx & (1u << 28))) {
        unsigned xcr0Low = 0;
        unsigned xcr0High = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        osSavesAvx = (xcr0Low & 6u) == 6u;
        osSavesAvx512 = (xcr0Low & 0xE6u) == 0xE6u;
    }
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if (ebx & (1u << 29)) {
            features |= kSha1ShaExt;
        }
        if ((ebx & (1u << 5)) && osSavesAvx) {
            features |= kSha1Avx2;
        }
        if (ebx & (1u << 3)) {
            features |= kSha1Bmi1;
        }
        if (ebx & (1u << 8)) {
            features |= kSha1Bmi2;
        }
        // AVX-512F and AVX-512BW.
        if ((ebx & (1u << 16)) && (ebx & (1u << 30)) && osSavesAvx512) {
            features |= kSha1Avx512;
        }
    }
    return features;
}
#elif DIGLIST_SHA1_ARMV8
unsigned ReadCpuFeatures() {
    // The crypto extension holds the SHA-1 instructions; 64-bit ARM always has the SIMD
    // registers they work on.
    return IsProcessorFeaturePresent(PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) ? kSha1Armv8Sha1 : 0u;
}
#else
unsigned ReadCpuFeatures() { return 0; }
#endif

unsigned CpuFeatures() {
    static const unsigned features = ReadCpuFeatures();
    return features;
}

bool CpuHas(unsigned needs) { return (needs & ~CpuFeatures()) == 0; }

/// The first entry of a table, best first, whose features this CPU has; the last runs anywhere.
template <typename Entry, size_t N>
const Entry& Choose(const Entry (&table)[N]) {
    for (const Entry& entry : table) {
        if (CpuHas(entry.needs)) {
            return entry;
        }
    }
    return table[N - 1];
}

}  // namespace

const Sha1Backend* Sha1Backends(size_t* count) {
    *count = std::size(kBackends);
    return kBackends;
}

bool Sha1BackendUsable(const Sha1Backend& backend) { return CpuHas(backend.needs); }

const Sha1Backend& Sha1ChosenBackend() {
    static const Sha1Backend& chosen = Choose(kBackends);
    return chosen;
}

const Sha1DetectorBackend* Sha1DetectorBackends(size_t* count) {
    *count = std::size(kDetectorBackends);
    return kDetectorBackends;
}

bool Sha1DetectorBackendUsable(const Sha1DetectorBackend& backend) { return CpuHas(backend.needs); }

const Sha1DetectorBackend& Sha1ChosenDetectorBackend() {
    static const Sha1DetectorBackend& chosen = Choose(kDetectorBackends);
    return chosen;
}
