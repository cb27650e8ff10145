#pragma once
// Pathbook: one Azure route table as the system re-creates it — the copy's tags, the routes it
// keeps (after the acceptance rules), its flags, and its map-entry and dictionary forms.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tq/arm/res/PathbookReply.h"
#include "tq/arm/route.h"
#include "tq/core/Hcl.h"
#include "tq/core/IpNetwork.h"
#include "tq/core/Value.h"

namespace tq::arm {

namespace res {
class SubnetGwInfo;
}
// Gateway-group records of a table's subnets; shared between the discovery library and the model.
using SubnetGwInfoList = std::vector<std::shared_ptr<res::SubnetGwInfo>>;

class Pathbook {
public:
    using PathbookReply = res::PathbookReply;

    // `tags`: the Azure table's tags (a mapping) or null. `custRtbName`: the copy's name when
    // customised; otherwise the copy is named "nimbara-" + the Azure "Name" tag or the table name.
    Pathbook(std::string id, const Value& tags, std::string vnetName, std::string subnetName,
             std::optional<std::string> custRtbName, bool isFilter = true);

    // Setters, getters and list fillers.
    void setSubnetGroupUseOnly() { subnet_group_use_only_ = true; }
    void setSubnetGwGroupInfos(std::shared_ptr<SubnetGwInfoList> infos) { subnetGwGroupInfos_ = std::move(infos); }
    const std::shared_ptr<SubnetGwInfoList>& getSubnetGwGroupInfos() const { return subnetGwGroupInfos_; }
    const std::string& getId() const { return id_; }
    // The resource id of the Azure table the model copies; empty when not known.
    void setSourceId(std::string id) { sourceId_ = std::move(id); }
    const std::string& getSourceId() const { return sourceId_; }
    // The "Name" tag's value; null when there is no "Name" tag.
    Value getName() const;
    void setName(const std::string& name) { tags_["Name"] = name; }
    void setRegion(std::string region) { region_ = std::move(region); }
    void setCopyQuadZeroRoute(bool retain) { copy_quad_zero_route_ = retain; }
    void setDisableBgpPropagation(bool propagate) { disableBgpPropagation_ = propagate; }
    bool isPublic() const { return publicTable_; }
    bool isAccessInternalNetwork() const { return accessInternalNetwork_; }
    bool hasRfc1918Route() const { return hasRfc1918_; }
    // Appends one filter network per text of the list (strict parse; ValueError on a bad text,
    // TypeError when not a list of texts). Networks added before a failure stay.
    void addFilters(const Value& cidrs);
    void addKnownTgwId(std::string tgwId) { knownTgwId_ = std::move(tgwId); }
    // Sets each {"Key": k, "Value": v} item as tag k = v (in place when k exists, else appended).
    // A missing "Key" or "Value" is a KeyError; earlier items stay applied.
    void addAdditonalTags(const Value& tags);

    // Route acceptance. `add` numbers and stores an accepted route (setting its id); a refusal
    // comes back as a REJECT reply, never as an error.
    PathbookReply add(const std::shared_ptr<Route>& route);
    PathbookReply checkQuadZeroNoneRoute(const std::string& dest, const std::optional<std::string>& target,
                                         const std::string& type);
    PathbookReply isFilterRoute(const std::string& dest, const std::optional<std::string>& target,
                                const std::string& type);
    // Inside one of the private ranges; an IPv6 network is a TypeError (see _is_subnet_of).
    bool isRfc1918(const IpNetwork& ipn) const;
    // `a` inside `b`; networks of different IP versions are a TypeError.
    static bool _is_subnet_of(const IpNetwork& a, const IpNetwork& b);

    // Map-entry and dictionary forms; both need the region (setRegion). toHcl looks up the name
    // and the region's output value before writing its first line.
    void toHcl(hcl::LineSink& outfile, int ident) const;
    Value toDict() const;
    void setMain(bool isMain);

    // Read access to the model's state.
    const Value& getTags() const { return tags_; }
    const std::vector<std::shared_ptr<Route>>& getRoutes() const { return routes_; }
    int getCount() const { return count_; }
    const std::vector<std::string>& getRfcCidrs() const { return rfcCidrs_; }
    const std::vector<IpNetwork>& getRfcCidrNetworks() const { return rfcCidrNetworks_; }
    const std::vector<IpNetwork>& getFilterNetworks() const { return ipv4Cidrs_; }
    const std::string& getMain() const { return main_; }
    const std::optional<std::string>& getRegion() const { return region_; }
    const std::string& getKnownTgwId() const { return knownTgwId_; }
    const std::string& getVnet() const { return vnet_; }
    const std::string& getSubnet() const { return subnet_; }
    bool isFilterOn() const { return isFilter_; }
    bool isCtrlManaged() const { return ctrl_managed_; }
    bool getDisableBgpPropagation() const { return disableBgpPropagation_; }
    bool getCopyQuadZeroRoute() const { return copy_quad_zero_route_; }
    bool isSubnetGroupUseOnly() const { return subnet_group_use_only_; }

private:
    const std::string& regionOrThrow() const;

    std::string id_;
    std::string sourceId_;
    Value tags_ = Value::object();
    std::string knownTgwId_;
    std::string vnet_;
    std::string subnet_;
    std::vector<std::shared_ptr<Route>> routes_;  // in acceptance order; each route's id is its key
    int count_ = 0;
    std::vector<std::string> rfcCidrs_;
    std::vector<IpNetwork> rfcCidrNetworks_;
    std::vector<IpNetwork> ipv4Cidrs_;  // filter networks, IPv4 or IPv6, in the order added
    std::string main_ = "False";
    bool isFilter_ = true;
    bool publicTable_ = true;
    bool accessInternalNetwork_ = false;
    bool hasRfc1918_ = false;
    bool ctrl_managed_ = true;
    bool disableBgpPropagation_ = true;
    bool copy_quad_zero_route_ = false;
    bool subnet_group_use_only_ = false;
    std::shared_ptr<SubnetGwInfoList> subnetGwGroupInfos_ = std::make_shared<SubnetGwInfoList>();
    std::optional<std::string> region_;
};

}  // namespace tq::arm
