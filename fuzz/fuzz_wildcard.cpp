// Holds the platform's wildcard matcher to a model of the Win32 rules on fuzzer-chosen
// patterns and names.
//
// Input: the pattern, a zero byte, then one or more names separated by zero bytes. Every name
// is matched three ways: a pattern compiled for it alone, one compiled pattern reused across all
// the names (so state left over from a previous name would show), and the model.
//
// The model reads the rules directly: it rewrites the pattern into the DOS forms, then asks
// recursively whether the pattern from token p matches the name from byte n, remembering each
// answer so that no pattern makes it take exponential time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Wildcard.h"

namespace {

// Longer inputs add nothing the short ones cannot show and would only slow the search down;
// MAX_PATH names and patterns fit.
const size_t kMaxInput = 1200;

enum Form : int {
    kLiteral,
    kAnyRun,   // "*"
    kDosStar,  // "*" before ".": any run that leaves the name's final dot alone
    kDosQm,    // "?": one character, or nothing at a dot or at the end
    kDosDot,   // "." before "?", "*" or the end: a dot, or nothing at the end
};

struct Token {
    Form form;
    unsigned char byte;  // for kLiteral, folded
};

unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

class Model {
public:
    Model(const std::string& pattern, const std::string& name) : name_(name) {
        std::string p = pattern;
        // "*.*" at the end: every name, with a dot or without.
        if (p.size() >= 3 && p.substr(p.size() - 3) == "*.*") {
            p.resize(p.size() - 2);
        }
        for (size_t i = 0; i < p.size(); ++i) {
            char next = i + 1 < p.size() ? p[i + 1] : '\0';
            Token token{kLiteral, Fold(static_cast<unsigned char>(p[i]))};
            if (p[i] == '*') {
                token.form = next == '.' ? kDosStar : kAnyRun;
            } else if (p[i] == '?') {
                token.form = kDosQm;
            } else if (p[i] == '.' && (next == '\0' || next == '?' || next == '*')) {
                token.form = kDosDot;
            }
            tokens_.push_back(token);
        }
        finalDot_ = name.rfind('.');
        memo_.assign((tokens_.size() + 1) * (name.size() + 1), kUnknown);
    }

    bool Matches() {
        // An empty pattern is no search at all.
        return !tokens_.empty() && From(0, 0);
    }

private:
    enum : unsigned char { kUnknown, kNo, kYes };

    bool From(size_t p, size_t n) {
        unsigned char& known = memo_[p * (name_.size() + 1) + n];
        if (known == kUnknown) {
            known = Decide(p, n) ? kYes : kNo;
        }
        return known == kYes;
    }

    bool Decide(size_t p, size_t n) {
        bool atEnd = n == name_.size();
        if (p == tokens_.size()) {
            return atEnd;
        }
        const Token& token = tokens_[p];
        unsigned char c = atEnd ? 0 : static_cast<unsigned char>(name_[n]);
        switch (token.form) {
        case kAnyRun:
            return From(p + 1, n) || (!atEnd && From(p, n + 1));
        case kDosStar:
            return From(p + 1, n) || (!atEnd && n != finalDot_ && From(p, n + 1));
        case kDosQm:
            if (atEnd || c == '.') {
                return From(p + 1, n);
            }
            return From(p + 1, n + 1);
        case kDosDot:
            if (atEnd) {
                return From(p + 1, n);
            }
            return c == '.' && From(p + 1, n + 1);
        case kLiteral:
            return !atEnd && Fold(c) == token.byte && From(p + 1, n + 1);
        }
        return false;
    }

    std::string name_;
    std::vector<Token> tokens_;
    size_t finalDot_;
    std::vector<unsigned char> memo_;
};

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

[[noreturn]] void Fail(const char* how, const std::string& pattern, const std::string& name,
                       bool actual, bool expected) {
    std::fprintf(stderr, "%s: pattern \"%s\" name \"%s\": got %s, expected %s\n", how,
                 Printable(pattern).c_str(), Printable(name).c_str(), actual ? "match" : "none",
                 expected ? "match" : "none");
    std::abort();
}

/// The name with the case of every letter A-Z and a-z swapped.
std::string SwapCase(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            c = static_cast<char>(c ^ 0x20);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* split = static_cast<const char*>(std::memchr(text, 0, size));
    std::string pattern(text, split == nullptr ? end : split);
    std::vector<std::string> names;
    for (const char* at = split == nullptr ? end : split + 1; at < end;) {
        const char* stop =
            static_cast<const char*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
        if (stop == nullptr) {
            stop = end;
        }
        names.emplace_back(at, stop);
        at = stop + 1;
    }
    if (names.empty()) {
        names.emplace_back();
    }

    platform::WildcardPattern compiled(pattern.c_str());
    for (const std::string& name : names) {
        bool expected = Model(pattern, name).Matches();
        bool oneOff = platform::WildcardPattern(pattern.c_str()).Matches(name.data(), name.size());
        if (oneOff != expected) {
            Fail("pattern compiled for the name", pattern, name, oneOff, expected);
        }
        bool reused = compiled.Matches(name.data(), name.size());
        if (reused != expected) {
            Fail("compiled pattern", pattern, name, reused, expected);
        }
        // Letters match without case, in the name as in the pattern.
        std::string swapped = SwapCase(name);
        bool swappedMatch = compiled.Matches(swapped.data(), swapped.size());
        if (swappedMatch != expected) {
            Fail("name with its letters' case swapped", pattern, swapped, swappedMatch, expected);
        }
    }
    return 0;
}
