// Changes the working directory for one scope and goes back at its end.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

// Keeps the old directory in previous_ only once both getcwd and chdir have succeeded, so an empty
// previous_ means nothing changed: Ok() reports false and the destructor leaves the directory,
// which the whole process shares, alone.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& path) {
        char previous[PATH_MAX];
        if (getcwd(previous, sizeof previous) != nullptr && chdir(path.c_str()) == 0) {
            previous_ = previous;
        }
    }
    ~ScopedWorkingDir() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
            previous_.clear();
        }
    }

    bool Ok() const { return !previous_.empty(); }

private:
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

    std::string previous_;
};
