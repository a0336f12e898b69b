// The process's open descriptors and what they lead to, from /proc/self/fd.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

/// Each descriptor the process holds, with its link's target ("?" where the
/// link cannot be read); the listing's own descriptor is left out.
inline std::vector<std::pair<int, std::string>> OpenDescriptors() {
    std::vector<std::pair<int, std::string>> open;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return open;
    }
    const int own = dirfd(fds);
    while (const dirent* item = readdir(fds)) {
        const int fd = std::atoi(item->d_name);
        if (item->d_name[0] == '.' || fd == own) {
            continue;
        }
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + item->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        open.emplace_back(fd, length > 0 ? std::string(target, static_cast<size_t>(length)) : "?");
    }
    closedir(fds);
    return open;
}

/// The descriptors that lead to `path`.
inline std::vector<int> DescriptorsOpenOn(const std::string& path) {
    std::vector<int> found;
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) {
        return found;
    }
    for (const auto& [fd, target] : OpenDescriptors()) {
        if (target == wanted) {
            found.push_back(fd);
        }
    }
    return found;
}
