// Win32 wildcard matching, by way of the DOS wildcard forms.
#include "Wildcard.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "NameOrder.h"

namespace platform {
namespace {

// Token values: 0-255 a literal byte (letters folded to lower case), above
// that the four wildcards.
enum : int {
    kStar = 256,     // "*": any run of characters
    kDosStar = 257,  // "<": any run that does not take the name's final "."
    kDosQm = 258,    // ">": one character, or nothing at a "." or at the end
    kDosDot = 259,   // '"': a ".", or nothing at the end
};

}  // namespace

WildcardPattern::WildcardPattern(const char* pattern) {
    size_t length = std::strlen(pattern);
    // "*.*" at the end asks for every name, with or without a dot.
    if (length >= 3 && std::strcmp(pattern + length - 3, "*.*") == 0) {
        length -= 2;
    }
    tokens_.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char c = pattern[i];
        const char following = i + 1 < length ? pattern[i + 1] : '\0';
        if (c == '*') {
            tokens_.push_back(following == '.' ? kDosStar : kStar);
        } else if (c == '?') {
            tokens_.push_back(kDosQm);
        } else if (c == '.' && (following == '\0' || following == '?' || following == '*')) {
            tokens_.push_back(kDosDot);
        } else {
            tokens_.push_back(static_cast<int>(FoldCapital(static_cast<unsigned char>(c))));
        }
    }
    // "*" and "*.*", the usual patterns, take every name.
    matchesAll_ = !tokens_.empty() && std::all_of(tokens_.begin(), tokens_.end(),
                                                  [](int token) { return token == kStar; });
    matchesSuffix_ =
        tokens_.size() >= 2 && (tokens_[0] == kStar || tokens_[0] == kDosStar) &&
        std::all_of(tokens_.begin() + 1, tokens_.end(), [](int token) { return token < 256; });
    states_.resize(tokens_.size() + 1);
    nextStates_.resize(tokens_.size() + 1);
}

bool WildcardPattern::Matches(const char* name, size_t length) {
    const size_t count = tokens_.size();
    if (count == 0) {
        return false;
    }
    if (matchesAll_) {
        return true;
    }
    if (matchesSuffix_) {
        const size_t suffix = count - 1;
        return length >= suffix &&
               std::equal(tokens_.begin() + 1, tokens_.end(), name + length - suffix,
                          [](int token, char c) {
                              return token ==
                                     static_cast<int>(FoldCapital(static_cast<unsigned char>(c)));
                          });
    }
    const void* lastDotAt = memrchr(name, '.', length);

    // states_[s]: the first i name characters can be matched by the first s
    // tokens.
    std::fill(states_.begin(), states_.end(), 0);
    states_[0] = 1;
    for (size_t i = 0;; ++i) {
        const bool atEnd = i == length;
        const unsigned char c = atEnd ? 0 : static_cast<unsigned char>(name[i]);

        // Moves that take no character only go forward: one ascending pass
        // closes the set.
        for (size_t s = 0; s < count; ++s) {
            if (states_[s] == 0) {
                continue;
            }
            const int token = tokens_[s];
            if (token == kStar || token == kDosStar || (token == kDosQm && (atEnd || c == '.')) ||
                (token == kDosDot && atEnd)) {
                states_[s + 1] = 1;
            }
        }
        if (atEnd) {
            return states_[count] != 0;
        }

        // Moves that take the character c.
        std::fill(nextStates_.begin(), nextStates_.end(), 0);
        bool any = false;
        const bool finalDot = name + i == lastDotAt;
        const int folded = static_cast<int>(FoldCapital(c));
        for (size_t s = 0; s < count; ++s) {
            if (states_[s] == 0) {
                continue;
            }
            const int token = tokens_[s];
            size_t to = count + 1;  // none
            if (token == kStar || (token == kDosStar && !finalDot)) {
                to = s;
            } else if ((token == kDosQm && c != '.') || (token == kDosDot && c == '.') ||
                       token == folded) {
                to = s + 1;
            }
            if (to <= count) {
                nextStates_[to] = 1;
                any = true;
            }
        }
        if (!any) {
            return false;
        }
        std::swap(states_, nextStates_);
    }
}

}  // namespace platform
