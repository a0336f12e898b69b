// The process itself: its pseudo-handle, the cores it may run on and what
// they can do.
#include <sched.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include <cerrno>

#include "LastError.h"
#include "Win32Api.h"

// Win32's pseudo-handle for the calling process: not in the handle table,
// and never closed.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }

BOOL WINAPI GetProcessAffinityMask(HANDLE process, DWORD_PTR* processAffinityMask,
                                   DWORD_PTR* systemAffinityMask) {
    platform::ErrnoGuard errnoGuard;
    if (process != kCurrentProcess || processAffinityMask == nullptr ||
        systemAffinityMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // Like a Windows process in one processor group: as many cores as the
    // mask has bits, core n in bit n, the rest beyond it.
    const int bits = static_cast<int>(8 * sizeof(DWORD_PTR));
    *processAffinityMask = 0;
    for (int core = 0; core < bits && core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &set)) {
            *processAffinityMask |= DWORD_PTR{1} << core;
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    *systemAffinityMask =
        online > 0 && online < bits ? (DWORD_PTR{1} << online) - 1 : ~DWORD_PTR{0};
    return TRUE;
}

BOOL WINAPI IsProcessorFeaturePresent(DWORD feature) {
#if defined(__aarch64__)
    if (feature == PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) {
        // Windows' flag stands for the whole crypto extension, which Linux reports piece by
        // piece; the SIMD registers are asked too, as Windows runs only where they are.
        const unsigned long needs = HWCAP_ASIMD | HWCAP_AES | HWCAP_PMULL | HWCAP_SHA1 | HWCAP_SHA2;
        return (getauxval(AT_HWCAP) & needs) == needs ? TRUE : FALSE;
    }
#endif
    // The core asks nothing else (x86 reads CPUID itself); a feature unknown here is absent.
    static_cast<void>(feature);
    return FALSE;
}
