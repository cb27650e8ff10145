#include "tq/arm/terraform/ProviderVersion.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace tq::arm::tf {

namespace {

// The newest minor release of each azurerm major line that this writer knows of; a later
// major is assumed to accept what the newest known one does.
constexpr long kLast3xMinor = 117;
constexpr long kNewestKnownMajor = 4;
constexpr long kOpenMinor = 9999;

using VersionTriple = std::array<long, 3>;

struct UpperBound {
    VersionTriple v{};
    bool inclusive = false;
};

std::string constraintTerm(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// "3.90.1" -> {3,90,1} and the number of components given; nullopt when it does not start
// with a digit.
std::optional<std::pair<VersionTriple, int>> parseVersion(const std::string& text) {
    VersionTriple v{0, 0, 0};
    int given = 0;
    size_t i = 0;
    while (given < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        long n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
        v[given++] = n;
        if (i < text.size() && text[i] == '.') ++i;
        else break;
    }
    if (given == 0) return std::nullopt;
    return std::make_pair(v, given);
}

bool boundBelow(const UpperBound& a, const UpperBound& b) {
    if (a.v != b.v) return a.v < b.v;
    return !a.inclusive && b.inclusive;
}

ProviderRelease newestBelow(const UpperBound& u) {
    const auto [maj, min, patch] = u.v;
    if (u.inclusive || patch > 0) return {maj, min};
    if (min > 0) return {maj, min - 1};
    const long prev = std::max(0L, maj - 1);
    return {prev, prev == 3 ? kLast3xMinor : kOpenMinor};
}

}  // namespace

ProviderRelease newestAdmittedArmRelease(const std::string& constraint) {
    std::optional<UpperBound> upper;
    long lowestMajor = 0;
    bool anyVersion = false;
    size_t start = 0;
    while (start <= constraint.size()) {
        size_t comma = constraint.find(',', start);
        if (comma == std::string::npos) comma = constraint.size();
        std::string term = constraintTerm(constraint.substr(start, comma - start));
        start = comma + 1;
        std::string op;
        for (const char* candidate : {"~>", ">=", "<=", "!=", "=", ">", "<"}) {
            if (term.rfind(candidate, 0) == 0) {
                op = candidate;
                break;
            }
        }
        const auto parsed = parseVersion(constraintTerm(term.substr(op.size())));
        if (!parsed) continue;
        anyVersion = true;
        const auto [v, given] = *parsed;
        std::optional<UpperBound> bound;
        if (op.empty() || op == "=" || op == "<=") {
            bound = UpperBound{v, true};
        } else if (op == "<") {
            bound = UpperBound{v, false};
        } else if (op == "~>") {
            // "~> 3.90.1" stays below 3.91.0; "~> 3.90" and "~> 3" below 4.0.0.
            bound = given >= 3 ? UpperBound{{v[0], v[1] + 1, 0}, false} : UpperBound{{v[0] + 1, 0, 0}, false};
        }
        if (op != "!=" && op != "<" && op != "<=") lowestMajor = std::max(lowestMajor, v[0]);
        if (bound && (!upper || boundBelow(*bound, *upper))) upper = bound;
    }
    if (!anyVersion) return {3, kLast3xMinor};
    ProviderRelease r = upper ? newestBelow(*upper) : ProviderRelease{std::max(kNewestKnownMajor, lowestMajor), kOpenMinor};
    if (r.major == 3) r.minor = std::min(r.minor, kLast3xMinor);
    return r;
}

}  // namespace tq::arm::tf
