// The VNet's peerings and the virtual network gateway that serves it, for the discovery log.
#include "tq/arm/alert.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/vnet_identity.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceManagementClient.h"

namespace tq::arm {

// Lists the subscription's resource groups with the credential's getSPC() client and returns their
// names in listing order; both gateway lookups below search only these groups.
std::vector<std::string> Scoutkit::getAllResourceGroup(const AzureCredential& cred) {
    azure::ResourceManagementClient client(cred.getSPC(), cred.getSubId());
    std::vector<std::string> names;
    for (const auto& rg : client.resource_groups().list()) names.push_back(pyStr(at(rg, "name")));
    return names;
}

namespace {

// Each gateway IP configuration of the resource groups, in listing order: the gateway-subnet id
// and the gateway.
std::vector<std::pair<std::string, Value>> gatewaySubnets(const Scoutkit::AzureCredential& cred,
                                                          const std::vector<std::string>& rgList) {
    // One pair per IP configuration, so a gateway with two configurations appears twice, once for
    // each subnet. This client is built from getCSC(), not getSPC().
    std::vector<std::pair<std::string, Value>> out;
    azure::NetworkManagementClient client(cred.getCSC(), cred.getSubId());
    for (const auto& rg : rgList) {
        for (const auto& gateway : client.virtual_network_gateways().list(rg)) {
            for (const auto& ipConfig : azure::ipConfigurations(gateway))
                out.emplace_back(pyStr(at(at(at(ipConfig, "properties"), "subnet"), "id")), gateway);
        }
    }
    return out;
}

}  // namespace

std::map<std::string, Value> Scoutkit::deduceVnet2VngMap(const AzureCredential& cred,
                                                         const std::vector<std::string>& rgList) {
    std::map<std::string, Value> vnet2VngMap;
    // Keyed by the VNet name as idPart gives it, case kept, so two VNets of one name share an
    // entry; the later pair in listing order overwrites the earlier.
    for (const auto& [subnetId, gateway] : gatewaySubnets(cred, rgList)) vnet2VngMap[idPart(subnetId, VNET_I)] = gateway;
    return vnet2VngMap;
}

void Scoutkit::discoverVnet(const Value& vnet, const AzureCredential& cred) {
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::vector<std::string> rgList = getAllResourceGroup(cred);
    // Keyed by the VNet's id: a namesake's gateway in another resource group is not this VNet's.
    std::map<std::string, Value> vnet2VngMap;
    // The key is the lower-cased subnet id cut at the VNet name; a gateway subnet id too short to
    // name a subnet stops discovery with idPart's IndexError. When two pairs give one key, the
    // later one wins.
    for (const auto& [subnetId, gateway] : gatewaySubnets(cred, rgList))
        vnet2VngMap[scoutkit::vnetKeyOfSubnet(subnetId)] = gateway;

    logger.info("- Discover peerings");
    const std::vector<Value> peerings = azure::peerings(vnet);
    // With no peerings, no alert is raised and a single "None" line is logged.
    if (peerings.empty()) {
        logger.info("  peerings: None");
    } else {
        // One alert for the whole VNet, raised before its peerings are listed.
        Alert::alertVnetPeering(vnet);
        for (const auto& peering : peerings) {
            const std::string peeringId = pyStr(at(peering, "id"));
            const std::string remoteId = pyStr(at(at(at(peering, "properties"), "remoteVirtualNetwork"), "id"));
            // One line per peering: its name, then the remote VNet's name with its subscription
            // and resource group, e.g. "  toHub hub (sub-id/rg-net)".
            logger.info("  " + idPart(peeringId, PEER_I) + " " + idPart(remoteId, VNET_I) + " (" +
                        idPart(remoteId, SUB_I) + "/" + idPart(remoteId, RG_I) + ")");
        }
    }

    logger.info("- Discover VNG");
    // vnetKeyOf drops trailing "/" and lower-cases, so the VNet's own id matches the
    // subnet-derived key whatever the letter case.
    auto it = vnet2VngMap.find(scoutkit::vnetKeyOf(vnet));
    if (it == vnet2VngMap.end()) {
        logger.info("  VNG not found");
        return;
    }
    const Value& gateway = it->second;
    // Logs the gateway's name, its gateway_type and the resource group taken from its id.
    logger.info("  " + pyStr(at(gateway, "name")) + " " + pyStr(azure::attr(gateway, "gateway_type")) + " (" +
                idPart(pyStr(at(gateway, "id")), RG_I) + ")");
}

}  // namespace tq::arm
