// Runs a program's main in-process with the given arguments.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace test {

/// `entry(argc, argv)` for up to kMaxArguments arguments (more are a
/// mistake of the test: -1). The arguments are copied into storage of its
/// own without touching the heap, so an allocation-failure test counts only
/// the program's own allocations.
inline int RunMain(int (*entry)(int, char**), std::initializer_list<const char*> args) {
    constexpr size_t kMaxArguments = 8;
    constexpr size_t kMaxLength = 64;
    if (args.size() > kMaxArguments) {
        return -1;
    }
    char storage[kMaxArguments][kMaxLength] = {};
    char* argv[kMaxArguments + 1] = {};
    int argc = 0;
    for (const char* a : args) {
        size_t i = 0;
        for (; a[i] != '\0'; ++i) {
            if (i + 1 == kMaxLength) {
                return -1;
            }
            storage[argc][i] = a[i];
        }
        argv[argc] = storage[argc];
        ++argc;
    }
    return entry(argc, argv);
}

}  // namespace test
