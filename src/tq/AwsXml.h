#pragma once
// The XML answers of S3 and STS that the system reads, parsed as XML (entities, CDATA and
// attributes as any XML reader takes them), never searched as text.
#include <optional>
#include <string>
#include <vector>

namespace tq::awsxml {

// An error answer: <Error><Code/><Message/></Error> (S3), or the same inside <ErrorResponse>
// (STS). nullopt when the body is not one (an empty body of a HEAD answer, HTML, ...).
struct ErrorInfo {
    std::string code;
    std::string message;
};
std::optional<ErrorInfo> error(const std::string& body);

// One page of a ListObjectsV2 answer. Error when the body is not a ListBucketResult.
struct ListPage {
    std::vector<std::string> keys;
    bool truncated = false;
    std::string nextToken;
};
ListPage listPage(const std::string& body);

// The temporary credentials of an AssumeRole answer. Error when any of the three is missing.
struct RoleCredentials {
    std::string keyId;
    std::string secret;
    std::string token;
};
RoleCredentials assumeRoleCredentials(const std::string& body);

}  // namespace tq::awsxml
