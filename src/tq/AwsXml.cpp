/*
 * Parses the XML answers of S3 and STS with tinyxml2 into small structs. Each public function
 * builds its own XMLDocument and passes it through parse(), which gives null for an empty or
 * malformed body. It then walks child elements by name. error() answers nullopt for any body that
 * is not an error answer, so callers can try it on every reply. listPage and assumeRoleCredentials
 * throw Error instead, and that message carries tinyxml2's error name when the body is not XML.
 */
#include "tq/AwsXml.h"

#include <tinyxml2.h>

#include "tq/core/Errors.h"

namespace tq::awsxml {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The text of the child element `name`, "" when it is missing or empty.
std::string childText(const XMLElement* parent, const char* name) {
    // A null parent is allowed so callers can chain through a missing element, as
    // assumeRoleCredentials does when there is no Credentials element.
    if (!parent) return "";
    const XMLElement* e = parent->FirstChildElement(name);
    const char* text = e ? e->GetText() : nullptr;
    return text ? text : "";
}

const XMLElement* parse(XMLDocument& doc, const std::string& body) {
    // An empty body returns null without parsing. The root pointer belongs to doc and is only
    // valid while doc lives.
    if (body.empty() || doc.Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    return doc.RootElement();
}

std::string errorName(XMLDocument& doc) {
    const char* name = doc.ErrorName();
    return name ? name : "not XML";
}

}  // namespace

std::optional<ErrorInfo> error(const std::string& body) {
    XMLDocument doc;
    const XMLElement* root = parse(doc, body);
    if (!root) return std::nullopt;
    const XMLElement* e = root;
    // STS nests the Error element inside ErrorResponse, while S3's root is Error itself. Any other
    // root, or an ErrorResponse without an Error child, gives nullopt.
    if (std::string(root->Name()) == "ErrorResponse") e = root->FirstChildElement("Error");
    if (!e || std::string(e->Name()) != "Error") return std::nullopt;
    return ErrorInfo{childText(e, "Code"), childText(e, "Message")};
}

ListPage listPage(const std::string& body) {
    XMLDocument doc;
    const XMLElement* root = parse(doc, body);
    if (!root) throw Error("the listing is not XML (" + errorName(doc) + ")");
    if (std::string(root->Name()) != "ListBucketResult")
        throw Error("the listing answer is <" + std::string(root->Name()) + ">, not <ListBucketResult>");
    ListPage page;
    for (const XMLElement* c = root->FirstChildElement("Contents"); c; c = c->NextSiblingElement("Contents")) {
        const XMLElement* key = c->FirstChildElement("Key");
        if (!key) throw Error("the listing holds an object without a key");
        // A Key element with no text is kept as an empty key rather than rejected.
        page.keys.push_back(key->GetText() ? key->GetText() : "");
    }
    // Only the exact text "true" counts. A missing IsTruncated element gives false.
    page.truncated = childText(root, "IsTruncated") == "true";
    page.nextToken = childText(root, "NextContinuationToken");
    // A truncated page needs a token for the next request, or listing could not continue.
    if (page.truncated && page.nextToken.empty()) throw Error("the listing is cut short without a continuation token");
    return page;
}

RoleCredentials assumeRoleCredentials(const std::string& body) {
    XMLDocument doc;
    const XMLElement* root = parse(doc, body);
    if (!root) throw Error("the AssumeRole answer is not XML (" + errorName(doc) + ")");
    const XMLElement* result = root->FirstChildElement("AssumeRoleResult");
    const XMLElement* creds = result ? result->FirstChildElement("Credentials") : nullptr;
    RoleCredentials out{childText(creds, "AccessKeyId"), childText(creds, "SecretAccessKey"), childText(creds, "SessionToken")};
    // A half-filled set is refused: all three fields must be non-empty.
    if (out.keyId.empty() || out.secret.empty() || out.token.empty())
        throw Error("the AssumeRole answer holds no complete credentials");
    return out;
}

}  // namespace tq::awsxml
