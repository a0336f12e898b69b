// Block compression backends of the SHA-1 engine and the table that the dispatch picks from.
// Private to the digest code and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

// x86 backends are built with function target attributes, so no file needs wide-instruction
// flags and nothing compiled for a wide instruction set can end up in the generic code. On
// 32-bit x86 the stack is realigned on entry, since Win32 promises only 4-byte alignment.
// (GCC learnt the SHA target in version 5.)
#if (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 5)) && \
    (defined(__x86_64__) || defined(__i386__))
#define DIGLIST_SHA1_X86 1
#if defined(__i386__)
#define DIGLIST_TARGET(isa) __attribute__((target(isa), force_align_arg_pointer))
#else
#define DIGLIST_TARGET(isa) __attribute__((target(isa)))
#endif
#else
#define DIGLIST_SHA1_X86 0
#endif

// The ARMv8 backend is built for 64-bit ARM. Whether the CPU has the extension is the
// platform's to say: a program cannot read the CPU's ID registers there, as CPUID does on x86.
#if defined(__aarch64__)
#define DIGLIST_SHA1_ARMV8 1
#else
#define DIGLIST_SHA1_ARMV8 0
#endif

/// Compresses `count` whole 64-byte blocks at `blocks` into `state`, reading the blocks only.
/// `workspace` is the engine's sixteen-word scratch; the portable steps copy each block into
/// it and leave the last sixteen schedule words there, the other backends do not use it.
using Sha1CompressFn = void (*)(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                                size_t count);
/// As Sha1CompressFn, and writes the state after block k to chains[k] as well: the chaining
/// values a collision check of the blocks needs, had without splitting the calls.
using Sha1CompressChainedFn = void (*)(uint32_t* state, uint32_t* workspace,
                                       const unsigned char* blocks, size_t count,
                                       uint32_t (*chains)[5]);

/// The portable steps; runs everywhere.
void Sha1CompressPortable(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                          size_t count);
void Sha1CompressChainedPortable(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                                 size_t count, uint32_t (*chains)[5]);
#if DIGLIST_SHA1_X86
/// The SHA extensions (SHA-NI); needs SHA, SSSE3 and SSE4.1.
void Sha1CompressShaNi(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                       size_t count);
void Sha1CompressChainedShaNi(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                              size_t count, uint32_t (*chains)[5]);
/// Two blocks' message schedules at once with AVX2, scalar steps with BMI; for x86 CPUs
/// without the SHA extensions. Needs AVX2 (with the OS saving AVX state), BMI1 and BMI2.
void Sha1CompressAvx2(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                      size_t count);
void Sha1CompressChainedAvx2(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                             size_t count, uint32_t (*chains)[5]);
/// SSSE3 message schedule with scalar steps, for x86 CPUs without the SHA extensions or AVX2.
/// Needs SSSE3.
void Sha1CompressSsse3(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                       size_t count);
void Sha1CompressChainedSsse3(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                              size_t count, uint32_t (*chains)[5]);
#endif
#if DIGLIST_SHA1_ARMV8
/// The ARMv8 crypto extension's SHA-1 instructions; needs them and the SIMD registers.
void Sha1CompressArmv8(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                       size_t count);
void Sha1CompressChainedArmv8(uint32_t* state, uint32_t* workspace, const unsigned char* blocks,
                              size_t count, uint32_t (*chains)[5]);
#endif

/// One backend: its name, its functions and the CPU features it needs (Sha1Feature bits).
struct Sha1Backend {
    const char* name;
    Sha1CompressFn compress;
    Sha1CompressChainedFn compressChained;
    unsigned needs;
};

/// CPU features the backends depend on, as bits of Sha1Backend::needs.
enum Sha1Feature : unsigned {
    kSha1Ssse3 = 1u << 0,
    kSha1Sse41 = 1u << 1,
    kSha1ShaExt = 1u << 2,
    kSha1Avx2 = 1u << 3,
    kSha1Bmi1 = 1u << 4,
    kSha1Bmi2 = 1u << 5,
    kSha1Armv8Sha1 = 1u << 6,
    kSha1Avx512 = 1u << 7,  ///< AVX-512F and AVX-512BW, with the OS saving their state
};

/// The backends built into this program, best first; the last is the portable one.
const Sha1Backend* Sha1Backends(size_t* count);
/// Whether this CPU (and its operating system) can run the backend.
bool Sha1BackendUsable(const Sha1Backend& backend);
/// The first usable backend of the table, chosen once per process.
const Sha1Backend& Sha1ChosenBackend();
