// Gateway names derived from a VNet's location and CIDR.
#include <cstdio>

#include "tq/arm/flipkit.h"

namespace tq::arm {

namespace {

// The short code of a location; a location outside the table is a KeyError that says which
// location and how to name the gateways instead.
const std::string& regionShortCode(const std::string& regionId) {
    for (const auto& [location, code] : SwitchTraffic::region) {
        if (location == regionId) return code;
    }
    throw KeyError("location '" + regionId +
                   "' has no gateway short code: set configure_gw_name to true and give spoke_gw_name and "
                   "transit_gw_name in the VNet's entry");
}

// One dotted part read as a base-10 integer (Python int(): blanks around, a sign, "_" between
// digits), written as at least two lower-case hexadecimal digits.
std::string octetHex(const std::string& part) {
    std::string digits;
    size_t i = 0, end = part.size();
    while (i < end && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
    while (end > i && std::isspace(static_cast<unsigned char>(part[end - 1]))) --end;
    bool negative = false;
    if (i < end && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    bool lastWasDigit = false;
    for (; i < end; ++i) {
        const char c = part[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
            lastWasDigit = true;
        } else if (c == '_' && lastWasDigit && i + 1 < end && std::isdigit(static_cast<unsigned char>(part[i + 1]))) {
            lastWasDigit = false;
        } else {
            digits.clear();
            break;
        }
    }
    if (digits.empty()) throw ValueError("invalid literal for int() with base 10: " + pyRepr(part));
    unsigned long long value = 0;
    for (char c : digits) {
        if (value > (~0ULL - 9) / 10) throw ValueError("octet " + pyRepr(part) + " is too large");
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", value);
    std::string hex = buf;
    if (negative && value) return "-" + hex;
    return hex.size() < 2 ? "0" + hex : hex;
}

}  // namespace

Value SwitchTraffic::deduceGwName(const Value& vpcAid2GwNameMap, const std::string& vpcId, const std::string& vpcName,
                                  const std::string& accountId) {
    const std::string key = vpcId + "-" + accountId;
    if (has(vpcAid2GwNameMap, key)) return at(vpcAid2GwNameMap, key);
    return vpcName + "-" + accountId + "-gw";
}

std::string SwitchTraffic::deduceGwNameWithSubnetCidr(const std::string& regionId, const std::string& cidr) {
    const std::string address = cidr.substr(0, cidr.find('/'));
    // The name spells the four octets of an IPv4 range; an IPv6 one has none to spell.
    if (address.find(':') != std::string::npos)
        throw ValueError("nbra_cidr '" + cidr + "' is an IPv6 range; the spoke gateway name is made from an IPv4 range");
    const std::vector<std::string> parts = pySplit(address, ".");
    const std::string& code = regionShortCode(regionId);
    std::string hex;
    for (long i = 0; i < 4; ++i) {
        if (static_cast<size_t>(i) >= parts.size()) throw IndexError("list index out of range");
        hex += octetHex(parts[static_cast<size_t>(i)]);
    }
    return "azu-" + code + "-" + hex + "-gw";
}

std::string SwitchTraffic::deduceTransitNameWithRegion(const std::string& regionId) {
    return "azu-" + regionShortCode(regionId) + "-transit-gw";
}

}  // namespace tq::arm
