// Win32 wildcard matching: the special forms, case, bytes and the cost.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Wildcard.h"

namespace {

struct Case {
    const char* pattern;
    const char* name;
    bool matches;
};

// Test names carry the case; bytes outside printable ASCII go as \xHH.
std::string Printable(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F) {
            const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << '"' << Printable(c.pattern) << "\" vs \"" << Printable(c.name) << '"';
}

// A pattern compiled for one name, as the search compiles its pattern.
bool Match(const char* pattern, const char* name) {
    return platform::WildcardPattern(pattern).Matches(name, std::strlen(name));
}

class WildcardTable : public testing::TestWithParam<Case> {};

TEST_P(WildcardTable, MatchesAsWin32Does) {
    const Case& c = GetParam();
    EXPECT_EQ(Match(c.pattern, c.name), c.matches);
}

const Case kCases[] = {
    // "*" takes anything, dots and dotfiles included.
    {"*", "abc", true},
    {"*", ".", true},
    {"*", "..", true},
    {"*", ".profile", true},
    {"*", "a.b.c", true},
    {"**", ".x", true},
    {"*?", ".", true},
    // "*.*" is every name, with or without a dot.
    {"*.*", "abc", true},
    {"*.*", ".profile", true},
    {"*.*", "a.b.c", true},
    {"*.*", ".", true},
    {"*.*", "..", true},
    {"a*.*", "abc", true},
    {"a*.*", "b.c", false},
    // "*." is the names without an extension.
    {"*.", "README", true},
    {"*.", "a.txt", false},
    {"*.", ".profile", false},
    {"*.", ".", true},
    {"*.", "..", true},
    // "*" before a dot stops at the name's final dot.
    {"*.txt", "a.txt", true},
    {"*.txt", "a.b.txt", true},
    {"*.txt", "a.txt.txt", true},
    {"*.txt", ".txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "atxt", false},
    {"*.txt", "a.txtx", false},
    {"a*.b", "a.x.b", true},
    {"a*.b", "a.b.x", false},
    // "?" is one character, or nothing at a dot or at the end.
    {"?", "a", true},
    {"?", "ab", false},
    {"a?.txt", "a.txt", true},
    {"a?.txt", "ab.txt", true},
    {"a?.txt", "abc.txt", false},
    {"a??", "a", true},
    {"a??", "ab", true},
    {"a??", "abc", true},
    {"a??", "abcd", false},
    {"???", "a.b", false},
    {"?.?", "a.b", true},
    {"?.?", "a", true},
    {"?.?", "ab.c", false},
    {"a?b", "a.b", false},
    {"??", "\xC3\xA9", true},  // a byte at a time: UTF-8 "e acute" is two
    // A dot before "*" or "?" or at the end may also be missing.
    {"a.*", "a", true},
    {"a.*", "a.txt", true},
    {"a.*", "ab", false},
    {"abc.", "abc", true},
    {"abc.", "abcd", false},
    {".*", ".profile", true},
    {".*", "profile", false},
    {"*.*.*", "abc", true},
    {"*.*.*", "a.b", true},
    // Plain runs.
    {"a*b", "ab", true},
    {"a*b", "axxb", true},
    {"a*b", "axxbc", false},
    {"*a", "b.a", true},
    {"**", "x", true},
    {"", "a", false},
    {".", ".", true},
    {".", "a", false},
    {"..", "..", true},
    // Only A-Z fold; bytes that differ by 0x20 elsewhere do not.
    {"ABC", "abc", true},
    {"abc", "ABC", true},
    {"*.TXT", "notes.txt", true},
    {"@", "`", false},
    {"[", "{", false},
    {"\xC4", "\xE4", false},
    {"\xE4", "\xC4", false},
    {"\xC4", "\xC4", true},
    {"\xC3\xA9", "\xC3\x89", false},
    // No character classes; other punctuation is literal.
    {"[ab]", "a", false},
    {"[ab]", "[ab]", true},
    {"a b*", "a b.txt", true},
    {"*\"q\"*", "say \"q\" now", true},
    {"it's*", "it's.txt", true},
    {"-*", "-rf", true},
    {"*", "-rf", true},
    {"a?b", "a*b", true},
    {"a?b", "a?b", true},
    {"*", "*", true},
    // The DOS forms' own characters are plain characters in a Linux name.
    {"<", "<", true},
    {"<", "ab", false},
    {">", ">", true},
    {">", "a", false},
    {"a\"", "a\"", true},
    {"a\"", "a", false},
};

INSTANTIATE_TEST_SUITE_P(Table, WildcardTable, testing::ValuesIn(kCases));

TEST(Wildcard, PathologicalPatternsFinish) {
    // A backtracking matcher takes exponential time on these.
    const std::string name(255, 'a');
    EXPECT_FALSE(Match("*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
    EXPECT_TRUE(Match("*a*a*a*a*a*a*a*a*a*a*a*a*a*", name.c_str()));
    EXPECT_FALSE(Match("*?*?*?*?*?*?*?*?*?*?*?*?*.b", name.c_str()));

    std::string longPattern;
    for (int i = 0; i < 2000; ++i) {
        longPattern += "*a";
    }
    const std::string longName = std::string(4000, 'a') + "c";
    EXPECT_FALSE(Match((longPattern + "b").c_str(), longName.c_str()));
    EXPECT_TRUE(Match((longPattern + "*").c_str(), longName.c_str()));
}

// A direct, backtracking reading of the DOS wildcard rules, to hold the
// state-set matcher to on every short pattern and name.
class Reference {
public:
    Reference(const std::string& pattern, const std::string& name) : name_(name) {
        std::string p = pattern;
        if (p.size() >= 3 && p.compare(p.size() - 3, 3, "*.*") == 0) {
            p.erase(p.size() - 2);
        }
        for (size_t i = 0; i < p.size(); ++i) {
            const char next = i + 1 < p.size() ? p[i + 1] : '\0';
            switch (p[i]) {
            case '*':
                forms_ += next == '.' ? '<' : '*';
                break;
            case '?':
                forms_ += '>';
                break;
            case '.':
                forms_ += next == '\0' || next == '*' || next == '?' ? '"' : '.';
                break;
            default:
                forms_ += p[i];
            }
        }
        lastDot_ = name.rfind('.');
    }

    bool Matches() const { return !forms_.empty() && From(0, 0); }

private:
    bool From(size_t f, size_t n) const {
        if (f == forms_.size()) {
            return n == name_.size();
        }
        const bool end = n == name_.size();
        const char c = end ? '\0' : name_[n];
        switch (forms_[f]) {
        case '*':
            return From(f + 1, n) || (!end && From(f, n + 1));
        case '<':
            return From(f + 1, n) || (!end && !(c == '.' && n == lastDot_) && From(f, n + 1));
        case '>':
            return end || c == '.' ? From(f + 1, n) : From(f + 1, n + 1);
        case '"':
            return end ? From(f + 1, n) : c == '.' && From(f + 1, n + 1);
        default:
            return !end && Lower(c) == Lower(forms_[f]) && From(f + 1, n + 1);
        }
    }
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

    std::string forms_;
    std::string name_;
    size_t lastDot_;
};

void AllStrings(const std::string& alphabet, size_t maxLength, std::vector<std::string>* out) {
    std::vector<std::string> level = {""};
    out->push_back("");
    for (size_t length = 1; length <= maxLength; ++length) {
        std::vector<std::string> longer;
        for (const std::string& s : level) {
            for (char c : alphabet) {
                longer.push_back(s + c);
            }
        }
        out->insert(out->end(), longer.begin(), longer.end());
        level.swap(longer);
    }
}

TEST(Wildcard, AgreesWithBacktrackingReadingOfTheRules) {
    std::vector<std::string> patterns;
    std::vector<std::string> names;
    AllStrings("aB.*?", 5, &patterns);
    AllStrings("ab.", 5, &names);
    size_t mismatches = 0;
    for (const std::string& pattern : patterns) {
        platform::WildcardPattern compiled(pattern.c_str());
        for (const std::string& name : names) {
            if (name.empty()) {
                continue;
            }
            const bool expected = Reference(pattern, name).Matches();
            if (compiled.Matches(name.data(), name.size()) != expected && ++mismatches <= 10) {
                ADD_FAILURE() << '"' << pattern << "\" vs \"" << name << "\": expected "
                              << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
