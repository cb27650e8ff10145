#include "tq/arm/res/Globals.h"

#include <filesystem>

namespace tq::arm::res {

std::string Globals::defaultTmpRoot() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : dir.string();
}

void Globals::setTmpPath(std::string root, std::string relative) {
    tmpRoot_ = std::move(root);
    relativeTmp_ = std::move(relative);
}

std::string Globals::getTmpPath() {
    std::string root = tmpRoot_.empty() ? defaultTmpRoot() : tmpRoot_;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/" + relativeTmp_;
}

void Globals::resetForTests() {
    RunMode::resetForTests();
    controller_ = {};
    yaml.reset();
    revertInfo_.reset();
    checkpoint_ = nullptr;
    tmpRoot_.clear();
    relativeTmp_ = "tq";
}

}  // namespace tq::arm::res
