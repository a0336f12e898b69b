// The process's descriptors that lead to one path, from /proc/self/fd.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<int> DescriptorsOpenOn(const std::string& path) {
    std::vector<int> found;
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) {
        return found;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return found;
    }
    while (const dirent* item = readdir(fds)) {
        if (item->d_name[0] == '.') {
            continue;
        }
        const std::string link = std::string("/proc/self/fd/") + item->d_name;
        char target[PATH_MAX];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (std::string(target) == wanted) {
                found.push_back(std::atoi(item->d_name));
            }
        }
    }
    closedir(fds);
    return found;
}
