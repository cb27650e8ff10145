// A VNet file's switch mark as this run reads it, for the guards that only read: a dry run with
// --s3download reads the copy's text where the download would replace the folder's, and a link
// is read through, as Terraform reads it.
#include <filesystem>
#include <system_error>

#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/VnetFileText.h"
#include "tq/core/TerraformFolder.h"

namespace tq::arm::flipdrive {

namespace fs = std::filesystem;

VnetFileMark readVnetFileMark(const SwitchAccount& a, const std::string& vnetName) {
    const std::string fileName = tf::FileWriter::vnetFileName(vnetName);
    const fs::path path = fs::path(a.target_location) / fileName;
    VnetFileMark m;
    m.path = path.string();
    std::string text;
    if (const auto inCopy = a.copyTexts.find(fileName); inCopy != a.copyTexts.end()) {
        m.path = fileName + " of the S3 copy";
        text = inCopy->second;
    } else {
        std::error_code ec;
        const fs::file_status own = fs::symlink_status(path, ec);
        if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(own))) return m;
        if (ec) {
            m.state = VnetFileMark::State::Unreadable;
            m.why = ec.message();
            return m;
        }
        if (!fs::is_regular_file(path, ec)) {
            m.state = VnetFileMark::State::Unreadable;
            m.why = fs::is_symlink(own) ? "a link to no regular file" : "not a regular file";
            return m;
        }
        try {
            text = tffolder::configText(path);
        } catch (const std::exception& e) {
            m.state = VnetFileMark::State::Unreadable;
            m.why = e.what();
            return m;
        }
    }
    const tf::VnetFileReading reading = tf::readVnetFile(text);
    if (!reading.problem.empty()) {
        m.state = VnetFileMark::State::NotHcl;
        m.why = reading.problem;
        return m;
    }
    m.state = tf::marksSwitched(reading) ? VnetFileMark::State::Marked : VnetFileMark::State::Unmarked;
    return m;
}

}  // namespace tq::arm::flipdrive
