#pragma once
// Plain forms of text checked one character at a time. The standard library's regular-expression
// engine recurses once per character it matches, so a long enough line of a file, a YAML value
// or an answer from a service would end the program on a stack overflow: text the programs do not
// write themselves is read with these instead.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::scan {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLowerHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
inline bool isHexDigit(char c) { return isLowerHexDigit(c) || (c >= 'A' && c <= 'F'); }
inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isDigit(c); }
// What "\s" stands for: blank, tab, line breaks, vertical tab, form feed.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// A Terraform identifier: [A-Za-z_][A-Za-z0-9_-]*.
inline bool isIdentifierStart(char c) { return isAsciiLetter(c) || c == '_'; }
inline bool isIdentifierChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }

// Whether the text has at least `least` characters and each passes.
template <typename Pred>
bool allOf(std::string_view text, Pred pred, size_t least = 1) {
    if (text.size() < least) return false;
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A Terraform identifier, [A-Za-z_][A-Za-z0-9_-]*.
bool isIdentifier(std::string_view text);

// Identifiers joined by "." ("data.x.y"): the parts, nullopt when the text is not of that form.
std::optional<std::vector<std::string>> dottedIdentifiers(std::string_view text);

// A reading position in a text: each take* call takes what it names from the front of what is
// left, or takes nothing and says so.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}
    bool atEnd() const { return rest_.empty(); }
    std::string_view rest() const { return rest_; }
    bool take(std::string_view literal);
    bool takeIgnoringCase(std::string_view literal);
    // The longest run (at most `most` characters) that passes; possibly empty.
    template <typename Pred>
    std::string_view takeWhile(Pred pred, size_t most = std::string_view::npos) {
        size_t n = 0;
        while (n < rest_.size() && n < most && pred(rest_[n])) ++n;
        const std::string_view run = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return run;
    }
    std::optional<std::string_view> takeIdentifier();

private:
    std::string_view rest_;
};

// A path "/a/b/c" against a pattern of segments: a literal segment compares ignoring case, "*"
// stands for any segment that is not empty. The segments "*" stood for, in order; nullopt when
// the path is not of that form.
std::optional<std::vector<std::string>> pathSegments(std::string_view path, const std::vector<std::string_view>& pattern);

}  // namespace tq::scan
