// Win32 wildcard matching of one name against one pattern.
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

/// A pattern compiled the way the Windows file system sees it: "?" becomes
/// DOS_QM, a "*" before a "." becomes DOS_STAR, a "." before "?" or "*" or at
/// the end becomes DOS_DOT, and a trailing "*.*" becomes "*". Matching is a
/// set-of-states walk over the name, O(pattern x name) time at worst and
/// O(pattern) memory, so no pattern makes it backtrack.
///
/// Letters A-Z match without case; every other byte, those of 0x80 and above
/// included, only itself. The characters "<", ">" and '"' in a pattern are
/// plain characters here (they are legal in Linux names), not the DOS forms.
class WildcardPattern {
public:
    /// Compiles the zero-terminated pattern. May throw std::bad_alloc.
    explicit WildcardPattern(const char* pattern);

    /// True when the name (length bytes, no terminator needed) matches.
    bool Matches(const char* name, size_t length);

private:
    std::vector<int> tokens_;
    bool matchesAll_ = false;  ///< only "*" tokens: every name, no walk needed
    /// A star, then only literal bytes ("*.txt"): a name matches when it
    /// ends in them, no walk needed. (A "*" before a "." does not take the
    /// name's final "."; the literal bytes then begin with a "." and hold
    /// that final one whenever the name ends in them.)
    bool matchesSuffix_ = false;
    std::vector<unsigned char> states_;
    std::vector<unsigned char> nextStates_;
};

/// One-off match of a zero-terminated name against a zero-terminated
/// pattern; false when either is null or memory runs out.
bool MatchWildcard(const char* pattern, const char* name);

}  // namespace platform
