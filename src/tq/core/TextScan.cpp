/*
 * Implements the scanning helpers by hand. A Cursor holds a string_view of what is left, and each
 * take moves its front only on a match, so a failed take leaves the position where it was.
 * isIdentifier and dottedIdentifiers are built on Cursor. pathSegments walks a slash-separated
 * path one segment at a time against a pattern.
 */
#include "tq/core/TextScan.h"

namespace tq::scan {

namespace {

// The mapping is ASCII only, so the result does not depend on the locale.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool isIdentifier(std::string_view text) {
    Cursor c(text);
    // Requiring atEnd rejects a valid identifier that is followed by anything, such as "a b".
    return c.takeIdentifier() && c.atEnd();
}

std::optional<std::vector<std::string>> dottedIdentifiers(std::string_view text) {
    std::vector<std::string> parts;
    Cursor c(text);
    do {
        const auto part = c.takeIdentifier();
        if (!part) return std::nullopt;
        parts.emplace_back(*part);
    } while (c.take("."));
    if (!c.atEnd()) return std::nullopt;
    return parts;
}

bool Cursor::take(std::string_view literal) {
    if (rest_.substr(0, literal.size()) != literal) return false;
    rest_.remove_prefix(literal.size());
    return true;
}

bool Cursor::takeIgnoringCase(std::string_view literal) {
    // When fewer characters are left than the literal holds, substr gives a shorter view, so the
    // sizes differ and the match fails.
    if (!equalsIgnoringCase(rest_.substr(0, literal.size()), literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
}

std::optional<std::string_view> Cursor::takeIdentifier() {
    if (rest_.empty() || !isIdentifierStart(rest_.front())) return std::nullopt;
    const std::string_view whole = rest_;
    rest_.remove_prefix(1);
    // The first character has already been checked against the stricter start rule; the rest may
    // also hold digits and "-".
    const size_t tail = takeWhile(isIdentifierChar).size();
    return whole.substr(0, 1 + tail);
}

std::optional<std::vector<std::string>> pathSegments(std::string_view path, const std::vector<std::string_view>& pattern) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    path.remove_prefix(1);
    std::vector<std::string> wild;
    auto it = pattern.begin();
    for (;;) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // A path with more segments than the pattern fails here, and so does an empty segment from
        // "//" or a trailing "/".
        if (it == pattern.end() || segment.empty()) return std::nullopt;
        if (*it == "*") {
            wild.emplace_back(segment);
        } else if (!equalsIgnoringCase(segment, *it)) {
            return std::nullopt;
        }
        ++it;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    // A path with fewer segments than the pattern also fails: "/a/b" against [a, *, c] gives
    // nullopt.
    if (it != pattern.end()) return std::nullopt;
    return wild;
}

}  // namespace tq::scan
