// The record list's part of a run, timed alone: the records of one
// directory's entries are added to a FileRecordList set up as the driver
// sets it up, in the order readdir gives them (the tool's order), and again
// in name order (every insert at the end: the searches without the block
// moves). Built with the benchmarks and run by bench/scaling.py; by hand:
//   build/bench/bench/list_inserts DIRECTORY
// Prints: entries, seconds in readdir order, seconds in name order.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FileRecord.h"
#include "FileRecordList.h"

namespace {

double AddAll(const std::vector<std::string>& names) {
    std::vector<FileRecord*> records;
    for (const std::string& name : names) {
        FileRecord* record = new FileRecord();
        std::strncpy(record->name, name.c_str(), sizeof record->name - 1);
        records.push_back(record);
    }
    // The driver's list: 2048 slots first, 512 more at a time, owning,
    // unique names.
    FileRecordList* list = new FileRecordList(2048, 512, true, true);
    const auto start = std::chrono::steady_clock::now();
    for (FileRecord* record : records) {
        if (list->Add(record) < 0) {
            delete record;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    delete list;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_inserts DIRECTORY\n");
        return 2;
    }
    DIR* directory = opendir(argv[1]);
    if (directory == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(directory);
    const double listed = AddAll(names);
    std::sort(names.begin(), names.end());  // the same order as the list's for these names
    const double sorted = AddAll(names);
    std::printf("%zu %.6f %.6f\n", names.size(), listed, sorted);
    return 0;
}
