/*
 * Parses network text into a 16-byte big-endian address and a prefix length, then renders and
 * compares networks from that form. parse splits the text at its one slash and tries the IPv4
 * reader before the IPv6 one. It converts the prefix part (digits, or for IPv4 a netmask or host
 * mask) and refuses any bit set after the prefix. Every failure is a ValueError, and all share one
 * message except host bits set. Text output and containment both use the first address and the
 * last, which is made by setting every bit after the prefix.
 */
#include "tq/core/IpNetwork.h"

#include <boost/asio/ip/address_v6.hpp>

#include "tq/core/Errors.h"

namespace tq {

namespace {

using Bytes = std::array<std::uint8_t, 16>;

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Dotted decimal, four octets, no leading zeros, nothing else.
std::optional<std::uint32_t> parseIpv4Address(std::string_view s) {
    std::uint32_t value = 0;
    int octets = 0;
    size_t pos = 0;
    while (true) {
        size_t dot = s.find('.', pos);
        std::string_view part = s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // The three-digit cap keeps the octet small before the range check, and "010" is refused
        // rather than read as ten.
        if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned octet = 0;
        for (char c : part) octet = octet * 10 + unsigned(c - '0');
        if (octet > 255) return std::nullopt;
        value = (value << 8) | octet;
        // A fifth octet fails here, before the shift could push bits out; fewer than four fail
        // after the loop.
        if (++octets > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (octets != 4) return std::nullopt;
    return value;
}

std::optional<Bytes> parseIpv6Address(std::string_view s) {
    // Only hex digits, colons and the dots of an embedded IPv4 tail: no zone, no blanks.
    if (s.empty()) return std::nullopt;
    // make_address_v6 also takes a "%zone" suffix; this filter refuses it first, along with blanks
    // and any other character.
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!ok) return std::nullopt;
    }
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address_v6(std::string(s), ec);
    if (ec) return std::nullopt;
    // to_bytes is in network order, the same layout IpNetwork keeps.
    return addr.to_bytes();
}

std::optional<int> parsePrefixDigits(std::string_view s, int maxPrefix) {
    if (!allDigits(s)) return std::nullopt;
    long value = 0;
    for (char c : s) {
        value = value * 10 + (c - '0');
        // Checking after each digit keeps the value small however long the digit string is;
        // leading zeros pass, so "/024" gives 24.
        if (value > maxPrefix) return std::nullopt;
    }
    return static_cast<int>(value);
}

// Number of leading ones when `mask` is ones followed by zeros.
std::optional<int> prefixFromMask(std::uint32_t mask) {
    int ones = 0;
    while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
    std::uint32_t expect = ones == 0 ? 0 : ~std::uint32_t(0) << (32 - ones);
    if (mask != expect) return std::nullopt;
    return ones;
}

std::optional<int> parseIpv4Prefix(std::string_view s) {
    if (allDigits(s)) return parsePrefixDigits(s, 32);
    auto mask = parseIpv4Address(s);
    if (!mask) return std::nullopt;
    if (auto p = prefixFromMask(*mask)) return p;
    return prefixFromMask(~*mask);  // host mask
}

bool hostBitsClear(const Bytes& bytes, int prefix, int bits) {
    for (int i = prefix; i < bits; ++i)
        if (bytes[i / 8] & (0x80 >> (i % 8))) return false;
    return true;
}

std::string notANetwork(std::string_view text) {
    return "'" + std::string(text) + "' does not appear to be an IPv4 or IPv6 network";
}

}  // namespace

IpNetwork IpNetwork::parse(std::string_view text) {
    size_t slash = text.find('/');
    std::string_view addr = text.substr(0, slash);
    std::optional<std::string_view> prefixText;
    if (slash != std::string_view::npos) {
        prefixText = text.substr(slash + 1);
        // A second slash makes the whole text invalid rather than becoming part of the prefix.
        if (prefixText->find('/') != std::string_view::npos) throw ValueError(notANetwork(text));
    }

    Bytes bytes{};
    int version = 0;
    int prefix = 0;
    // A bare IPv4 address gets prefix 32 and a bare IPv6 address gets 128, so each names a
    // one-address network.
    if (auto v4 = parseIpv4Address(addr)) {
        auto p = prefixText ? parseIpv4Prefix(*prefixText) : std::optional<int>(32);
        if (!p) throw ValueError(notANetwork(text));
        version = 4;
        prefix = *p;
        // 0x0A140001 becomes bytes 10, 20, 0, 1; bytes 4 to 15 stay zero so equality and
        // comparisons stay consistent.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(*v4 >> (24 - 8 * i));
    } else if (auto v6 = parseIpv6Address(addr)) {
        // IPv6 takes only a digit prefix, up to 128; the mask forms are IPv4 only.
        auto p = prefixText ? parsePrefixDigits(*prefixText, 128) : std::optional<int>(128);
        if (!p) throw ValueError(notANetwork(text));
        version = 6;
        prefix = *p;
        bytes = *v6;
    } else {
        throw ValueError(notANetwork(text));
    }
    if (!hostBitsClear(bytes, prefix, version == 4 ? 32 : 128))
        throw ValueError(std::string(text) + " has host bits set");
    return IpNetwork(version, bytes, prefix);
}

std::optional<IpNetwork> IpNetwork::tryParse(std::string_view text) {
    try {
        return parse(text);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

Bytes IpNetwork::lastAddressBytes() const {
    Bytes last = bytes_;
    int bits = version_ == 4 ? 32 : 128;
    for (int i = prefix_; i < bits; ++i) last[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return last;
}

std::string IpNetwork::addressText(const Bytes& b) const {
    if (version_ == 4)
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
    // Lower-case hex groups; the first longest run of two or more zero groups becomes "::".
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // Strict ">" keeps the first of equal runs: 1:0:0:2:0:0:3:4 prints as "1::2:0:0:3:4".
        if (j - i > bestLen) bestStart = i, bestLen = j - i;
        i = j;
    }
    // A lone zero group stays "0" rather than becoming "::".
    if (bestLen < 2) bestStart = -1;
    static const char* hex = "0123456789abcdef";
    auto group = [&](unsigned g) {
        std::string s;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (g >> shift) & 0xf;
            // Leading zero digits are dropped, and shift == 0 keeps one digit, so group 0 prints
            // "0".
            if (d || started || shift == 0) s += hex[d], started = true;
        }
        return s;
    };
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            i += bestLen - 1;
            continue;
        }
        // After "::" the text already ends in ':', so no colon is added; an all-zero address
        // prints "::".
        if (!out.empty() && out.back() != ':') out += ':';
        out += group(groups[i]);
    }
    return out;
}

std::string IpNetwork::networkAddress() const { return addressText(bytes_); }
std::string IpNetwork::broadcastAddress() const { return addressText(lastAddressBytes()); }
std::string IpNetwork::str() const { return networkAddress() + "/" + std::to_string(prefix_); }

bool IpNetwork::isSubnetOf(const IpNetwork& other) const {
    if (version_ != other.version_) throw TypeError(str() + " and " + other.str() + " are not of the same version");
    // Byte arrays compare as big-endian numbers.
    return other.bytes_ <= bytes_ && other.lastAddressBytes() >= lastAddressBytes();
}

}  // namespace tq
