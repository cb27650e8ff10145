#pragma once
// What a principal may do at a scope, as Azure's permissions API answers it
// (GET {scope}/providers/Microsoft.Authorization/permissions): one entry per role the
// principal holds there, each with "actions" and "notActions" (patterns with "*").
#include <memory>
#include <string>
#include <vector>

#include "tq/azure/ArmClient.h"
#include "tq/core/Value.h"

namespace tq::azure {

inline constexpr const char* kAuthorizationApiVersion = "2022-04-01";

// An action pattern ("Microsoft.Network/*", "*/read") matches an action, letter case aside.
bool actionMatches(const std::string& pattern, const std::string& action);
// The entries allow the action: one of them lists it among its actions and not among its
// notActions.
bool permits(const std::vector<Value>& permissions, const std::string& action);

// The caller's permissions at a scope (a resource id, resource group or subscription).
std::vector<Value> listPermissions(const std::shared_ptr<TokenCredential>& credential, const std::string& scopeId,
                                   ArmOptions options = {});

}  // namespace tq::azure
