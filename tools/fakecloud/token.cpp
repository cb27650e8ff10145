// The directory's client-credentials token endpoint.
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

// '+' becomes a space and "%XX" becomes the byte given by its two hex digits, so "a%2Fb+c" gives
// "a/b c". A '%' with fewer than two characters after it is kept as it is.
std::string formDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> out;
    // A pair without '=' is dropped, and a repeated key keeps its last value.
    for (const auto& pair : tq::pySplit(body, "&")) {
        auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        out[formDecode(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
    }
    return out;
}

void aadError(Response& res, int status, const std::string& error, const std::string& description) {
    // The error body has the directory's shape: a code, a description and an empty error_codes
    // array.
    Value e = Value::object();
    e["error"] = error;
    e["error_description"] = description;
    e["error_codes"] = Value::array();
    res.json(status, e);
}

}  // namespace

// A token is issued only for the client_credentials grant, with scope equal to this cloud's URL
// plus "/.default", to a principal whose tenant matches without regard to case, whose client id
// matches exactly and whose non-empty secret matches.
void installTokenRoutes(FakeCloud& cloud) {
    cloud.route(
        "POST", "/([^/]+)/oauth2/v2\\.0/token",
        [&cloud](const Request& req, Response& res) {
            const std::string tenant = req.match[1];
            auto form = parseForm(req.body);
            if (form["grant_type"] != "client_credentials")
                return aadError(res, 400, "unsupported_grant_type", "AADSTS70003: The grant type is not supported.");
            // Tokens are for this cloud's own Resource Manager endpoint, as a sovereign
            // cloud's directory issues them only for its own.
            if (tq::toLower(form["scope"]) != tq::toLower(cloud.url() + "/.default"))
                return aadError(res, 400, "invalid_scope", "AADSTS70011: The provided scope is not valid.");
            // Separates an unknown tenant (invalid_request) from a known tenant without that
            // client (unauthorized_client).
            bool tenantKnown = false;
            for (const auto& p : cloud.estate().principals) {
                if (tq::toLower(p.tenantId) != tq::toLower(tenant)) continue;
                tenantKnown = true;
                // The first principal that matches on tenant and client decides the outcome, so a
                // later duplicate is never checked.
                if (p.clientId != form["client_id"]) continue;
                // A principal with an empty secret can never sign in.
                if (p.secret.empty() || p.secret != form["client_secret"])
                    return aadError(res, 401, "invalid_client",
                                    "AADSTS7000215: Invalid client secret provided. Ensure the secret being sent in "
                                    "the request is the client secret value, not the client secret ID, for a secret "
                                    "added to app '" + p.clientId + "'.");
                Value t = Value::object();
                t["token_type"] = "Bearer";
                t["expires_in"] = cloud.options().tokenLifetime;
                t["ext_expires_in"] = cloud.options().tokenLifetime;
                t["access_token"] = cloud.issueToken(tenant, p.clientId);
                // The throttle key uses the lower-cased tenant, so every token issued to one
                // principal draws from the same read bucket.
                notePrincipalOfToken(cloud, t["access_token"].get<std::string>(), tq::toLower(tenant) + "/" + p.clientId);
                noteTokenOwner(cloud, t["access_token"].get<std::string>(), p.tenantId, p.clientId);
                return res.json(200, t);
            }
            if (!tenantKnown)
                return aadError(res, 400, "invalid_request", "AADSTS90002: Tenant '" + tenant + "' not found.");
            aadError(res, 400, "unauthorized_client",
                     "AADSTS700016: Application with identifier '" + form["client_id"] +
                         "' was not found in the directory '" + tenant + "'.");
        },
        false);
}

}  // namespace fakecloud
