// Speed of the enumeration and of the matcher, as ratios against peers
// measured in the same run: a plain readdir + fstatat loop, and glibc's
// fnmatch. Not a test; run by hand: platform_bench [entries]
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform.h"
#include "TestDir.h"
#include "Wildcard.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of a few runs, to keep a cold cache or a busy moment out.
template <typename F>
double Best(F run, int rounds = 5) {
    // Larger than any real timing, so the first round replaces it.
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        run();
        const double took = SecondsSince(start);
        best = took < best ? took : best;
    }
    return best;
}

size_t ListWithLayer(const std::string& pattern) {
    size_t count = 0;
    WIN32_FIND_DATAA entry;
    // The first call already fills entry with the first match, so the loop below counts before it
    // asks for the next one. A failed search owns no handle and returns before FindClose.
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        ++count;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return count;
}

size_t ListWithReaddir(const std::string& directory) {
    size_t count = 0;
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr) {
        return 0;
    }
    while (const dirent* item = readdir(stream)) {
        struct stat info;
        // The Windows find data carries sizes and times, so the peer looks up each name's metadata
        // too; a bare readdir would be a cheaper job. Flag 0 follows symbolic links. The entries
        // "." and ".." are counted as well.
        if (fstatat(dirfd(stream), item->d_name, &info, 0) == 0) {
            ++count;
        }
    }
    closedir(stream);
    return count;
}

bool MakeFiles(test::TestDir& dir, const std::string& sub, int count) {
    // An empty string from MakeDir is taken as failure.
    if (dir.MakeDir(sub).empty()) {
        return false;
    }
    char name[64];
    for (int i = 0; i < count; ++i) {
        // Zero padding keeps the names equally long up to a million files: number 7 becomes
        // file-000007.txt, 15 characters. Both matchers then see names of even length.
        std::snprintf(name, sizeof name, "%s/file-%06d.txt", sub.c_str(), i);
        const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        close(fd);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    test::TestDir dir;
    // Two directories, one with half the files, show how the cost grows: with 100000 entries they
    // hold 50000 and 100000. If twice the files take much more than twice the time, the listing is
    // not linear.
    if (!dir.Ok() || !MakeFiles(dir, "half", entries / 2) || !MakeFiles(dir, "full", entries)) {
        std::fprintf(stderr, "cannot make the test directories\n");
        return 1;
    }

    std::printf("Enumeration of %d empty files (best of 5)\n", entries);
    size_t found = 0;
    // The lambda captures found by reference, so the count of the last round is still there for
    // printing. The other three runs drop their counts, as only their times are used.
    const double layerFull = Best([&] { found = ListWithLayer(dir / "full/*"); });
    const double layerHalf = Best([&] { ListWithLayer(dir / "half/*"); });
    const double peerFull = Best([&] { ListWithReaddir(dir / "full"); });
    const double peerHalf = Best([&] { ListWithReaddir(dir / "half"); });
    std::printf("  FindFirstFileA/FindNextFileA  %8.1f ns/entry  (%zu entries)\n",
                layerFull * 1e9 / entries, found);
    std::printf("  readdir + fstatat (peer)      %8.1f ns/entry\n", peerFull * 1e9 / entries);
    std::printf("  layer / peer                  %8.2f\n", layerFull / peerFull);
    std::printf("  full / half directory, layer  %8.2f  (2.00 is linear)\n", layerFull / layerHalf);
    std::printf("  full / half directory, peer   %8.2f\n", peerFull / peerHalf);

    // Matching alone, over the same names.
    std::vector<std::string> names;
    DIR* stream = opendir((dir / "full").c_str());
    // A null stream ends the loop at once and leaves names empty. Each name is copied into a
    // string because readdir may reuse its entry on the next call.
    while (const dirent* item = stream != nullptr ? readdir(stream) : nullptr) {
        names.push_back(item->d_name);
    }
    if (stream != nullptr) {
        closedir(stream);
    }
    struct {
        const char* pattern;  // the same question for both matchers
        // fnmatch compares case exactly here, so the capitals of the second case are spelled out
        // as sets: .TXT becomes .[tT][xX][tT]. The third case can never match, since its names
        // hold no b, and its many stars invite heavy backtracking.
        const char* fnmatchPattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.txt", "*.txt", names},
        {"file-0?1*.TXT", "file-0?1*.[tT][xX][tT]", names},
        {"*a*a*a*a*a*b", "*a*a*a*a*a*b", std::vector<std::string>(20, std::string(40, 'a'))},
    };
    std::printf("\nMatching (best of 5)\n");
    for (auto& c : cases) {
        size_t ours = 0;
        size_t theirs = 0;
        const double layer = Best([&] {
            // Best runs this five times, so the count starts again each round; otherwise it would
            // show five times the matches.
            ours = 0;
            // Building the pattern is inside the timed part. Its cost is spread over the names, so
            // it weighs more in the case with 20 names than in a large directory.
            platform::WildcardPattern compiled(c.pattern);
            for (const std::string& name : c.names) {
                ours += compiled.Matches(name.data(), name.size()) ? 1 : 0;
            }
        });
        const double peer = Best([&] {
            theirs = 0;
            for (const std::string& name : c.names) {
                // fnmatch returns 0 for a match. With FNM_PERIOD, a leading dot in a name is
                // matched only by a literal dot in the pattern, not by a star.
                theirs += fnmatch(c.fnmatchPattern, name.c_str(), FNM_PERIOD) == 0 ? 1 : 0;
            }
        });
        // The two match counts stand side by side so that a difference between the matchers shows;
        // a ratio means little if they answer differently.
        std::printf(
            "  %-14s on %6zu names: layer %9.1f ns/name, fnmatch %12.1f ns/name, "
            "layer / fnmatch %8.3f  (matches %zu / %zu)\n",
            c.pattern, c.names.size(), layer * 1e9 / c.names.size(), peer * 1e9 / c.names.size(),
            layer / peer, ours, theirs);
    }
    return 0;
}
