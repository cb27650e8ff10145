#pragma once
// IPv4 / IPv6 networks with a strict parse: the text must name a network exactly, with no
// surrounding blanks and no bits set after the prefix length.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tq/core/Errors.h"

namespace tq {

class IpNetwork {
public:
    // Accepted forms: "address/prefixlen" and a bare address (a one-address network). IPv4 also
    // takes a dotted netmask ("10.0.0.0/255.0.0.0") or host mask ("10.0.0.0/0.255.255.255") in
    // place of the prefix length. Anything else, or host bits set, is a ValueError.
    static IpNetwork parse(std::string_view text);
    // The same parse, answering nullopt instead of throwing.
    static std::optional<IpNetwork> tryParse(std::string_view text);

    int version() const { return version_; }          // 4 or 6
    int prefixLength() const { return prefix_; }
    std::string networkAddress() const;               // first address, as text
    std::string broadcastAddress() const;             // last address, as text
    std::string str() const;                          // "10.20.0.0/16", "2001:db8::/32"

    // True when this network lies inside `other` (a network lies inside itself).
    // Networks of different IP versions raise TypeError "<a> and <b> are not of the same version".
    bool isSubnetOf(const IpNetwork& other) const;

    friend bool operator==(const IpNetwork&, const IpNetwork&) = default;

private:
    IpNetwork(int version, const std::array<std::uint8_t, 16>& bytes, int prefix)
        : version_(version), bytes_(bytes), prefix_(prefix) {}
    std::array<std::uint8_t, 16> lastAddressBytes() const;
    std::string addressText(const std::array<std::uint8_t, 16>& bytes) const;

    int version_;
    std::array<std::uint8_t, 16> bytes_;  // network address, big-endian; IPv4 uses the first 4
    int prefix_;
};

}  // namespace tq
