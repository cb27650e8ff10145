#pragma once
// The parsed command line of tq-switch-traffic, one field per option.
#include <optional>
#include <string>

namespace tq::arm {

struct SwitchArgs {
    std::optional<std::string> ctrl_user;
    std::optional<std::string> s3_yaml_download;
    bool s3backup = false;
    bool s3download = false;
    std::optional<std::string> yaml_file;
    bool revert = false;
    bool dry_run = false;
    bool debug = false;
};

}  // namespace tq::arm
