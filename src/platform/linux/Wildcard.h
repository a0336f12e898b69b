// Win32 wildcard matching of one name against one pattern.
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

/// A pattern compiled the way the Windows file system sees it: "?" becomes
/// DOS_QM, a "*" before a "." DOS_STAR, a "." before "?" or "*" or at the end
/// DOS_DOT, and a trailing "*.*" "*". Matching is a set-of-states walk over
/// the name, O(pattern x name) time and O(pattern) memory, never a backtrack.
/// Letters A-Z match without case; every other byte only itself, "<", ">"
/// and '"' included (they are legal in Linux names).
class WildcardPattern {
public:
    /// Compiles the zero-terminated pattern. May throw std::bad_alloc.
    explicit WildcardPattern(const char* pattern);

    /// True when the name (length bytes, no terminator needed) matches.
    bool Matches(const char* name, size_t length);

private:
    std::vector<int> tokens_;
    bool matchesAll_ = false;  ///< only "*" tokens: every name
    /// A star, then only literal bytes ("*.txt"): a name matches when it ends
    /// in them. (Of a DOS_STAR, the bytes begin with the name's final ".".)
    bool matchesSuffix_ = false;
    std::vector<unsigned char> states_;
    std::vector<unsigned char> nextStates_;
};

}  // namespace platform
