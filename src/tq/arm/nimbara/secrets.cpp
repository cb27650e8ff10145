// The controller's password and login identifier kept out of every text the client shows: a
// peer may echo them in any form, so each form is replaced.
#include <algorithm>
#include <cctype>

#include "tq/arm/nimbara/Wire.h"
#include "tq/net/HttpClient.h"

namespace tq::arm::nimbara_wire {

namespace {

bool isSecretFieldName(const std::string& name) { return name == "password" || name == "CID"; }

std::string secretLowerHex(std::string s) {
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] != '%') continue;
        s[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
        s[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 2])));
    }
    return s;
}

std::string secretReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Every form of every secret value of the request, the longest first (so a form that holds
// another is replaced whole).
std::vector<std::string> secretForms(const Fields& fields) {
    std::vector<std::string> forms;
    for (const auto& [name, value] : fields) {
        if (!isSecretFieldName(name) || value.empty()) continue;
        const std::string encoded = net::urlEncode(value);
        const std::string json = Value(value).dump();
        for (const std::string& f : {value, encoded, secretLowerHex(encoded), secretReplaceAll(encoded, "%20", "+"),
                                     secretLowerHex(secretReplaceAll(encoded, "%20", "+")), json.substr(1, json.size() - 2)})
            if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
    }
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return forms;
}

std::string secretMasked(std::string text, const std::vector<std::string>& forms) {
    for (const auto& f : forms) text = secretReplaceAll(std::move(text), f, "***");
    return text;
}

Value secretMasked(const Value& v, const std::vector<std::string>& forms) {
    if (v.is_string()) return secretMasked(v.get<std::string>(), forms);
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& item : v) out.push_back(secretMasked(item, forms));
        return out;
    }
    if (v.is_object()) {
        Value out = Value::object();
        for (const auto& [k, item] : v.items()) out[secretMasked(k, forms)] = secretMasked(item, forms);
        return out;
    }
    return v;
}

}  // namespace

std::string withoutSecrets(std::string text, const Fields& fields) { return secretMasked(std::move(text), secretForms(fields)); }

Value valueWithoutSecrets(const Value& value, const Fields& fields) {
    const auto forms = secretForms(fields);
    return forms.empty() ? value : secretMasked(value, forms);
}

std::string shownFields(const Fields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (k == "action") continue;
        if (!out.empty()) out += ", ";
        out += k + "=" + (isSecretFieldName(k) ? std::string("***") : pyRepr(v));
    }
    return out;
}

std::string reasonOf(const Value& reply) {
    const Value reason = get(reply, "reason");
    if (reason.is_string()) return reason.get<std::string>();
    if (reason.is_null()) return "no reason given";
    return reason.dump();
}

}  // namespace tq::arm::nimbara_wire
