#include "tq/azure/Permissions.h"

#include "tq/core/Value.h"

namespace tq::azure {

namespace {

// Glob match with "*" for any run of characters; both texts already lower-cased.
bool glob(const std::string& pattern, size_t p, const std::string& text, size_t t) {
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            for (size_t k = t; k <= text.size(); ++k)
                if (glob(pattern, p + 1, text, k)) return true;
            return false;
        }
        if (t >= text.size() || pattern[p] != text[t]) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

bool listed(const Value& entry, const char* key, const std::string& action) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_array()) return false;
    for (const auto& pattern : *it)
        if (pattern.is_string() && actionMatches(pattern.get<std::string>(), action)) return true;
    return false;
}

}  // namespace

bool actionMatches(const std::string& pattern, const std::string& action) {
    return glob(toLower(pattern), 0, toLower(action), 0);
}

bool permits(const std::vector<Value>& permissions, const std::string& action) {
    for (const auto& entry : permissions)
        if (entry.is_object() && listed(entry, "actions", action) && !listed(entry, "notActions", action)) return true;
    return false;
}

std::vector<Value> listPermissions(const std::shared_ptr<TokenCredential>& credential, const std::string& scopeId,
                                   ArmOptions options) {
    auto arm = ArmClient::create(credential, std::move(options));
    return arm->list(armSubPath(scopeId) + "/providers/Microsoft.Authorization/permissions", kAuthorizationApiVersion);
}

}  // namespace tq::azure
