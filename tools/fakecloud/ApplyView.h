#pragma once
// The simulated apply's reading of an account folder (apply.cpp), shared with the plan.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud::applyview {

using tq::Value;

// One account folder as Terraform sees it: its variable values, module calls, azurerm
// providers and the onboarded controller account, if any.
struct AccountView {
    std::string folder;
    Value tfvars = Value::object();
    std::vector<std::pair<std::string, Value>> modules;  // module name -> its block
    std::vector<Value> azurermProviders;
    Value onboardedAccount;  // the nimbara_account block, or null
};

// The account folder's view from the parsed files (path -> parsed HCL).
AccountView viewOf(const Value& files, const std::string& folder);
// A module argument: a literal or a whole "${var.NAME}"; null when absent. ApplyError otherwise.
Value evaluate(const AccountView& view, const Value& block, const std::string& arg, const std::string& where);
// A text that must be set; ApplyError naming `what` otherwise.
std::string text(const Value& v, const std::string& what);
// The subscription of the azurerm provider the module call passes.
std::string subscriptionOf(const AccountView& view, const std::string& moduleName, const Value& block);
// An Azure location name from a region's display name ("East US" -> "eastus").
std::string location(const std::string& region);
bool sameName(const Value& v, const char* key, const std::string& name);
// cidrsubnet(network, 1, half) for IPv4.
std::string halfOf(const std::string& cidr, int half);
// A route table as the apply creates it.
Value routeTable(const std::string& name, const std::string& loc, bool disableBgp, const Value& routes, const Value& tags);
bool flag(const Value& v, bool fallback);
bool isLocalModule(const Value& block);
// A folder's path in one form, for comparing folders.
std::string sameDirKey(const std::filesystem::path& p);

}  // namespace fakecloud::applyview
