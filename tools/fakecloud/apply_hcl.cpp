// Reading account folders for the simulated apply through the HCL check script.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

#include "fakecloud/Apply.h"
#include "tq/core/Shell.h"

namespace fakecloud {

std::string defaultHclCheckScript(const std::string& programPath) {
    if (const char* env = std::getenv("TQ_HCL_CHECK"); env && *env) return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::path(programPath), ec).parent_path();
    // build/tq-fakecloud -> ../tools/hcl; installed trees may keep tools/ one level further up.
    for (int up = 0; up < 3 && !dir.empty(); ++up, dir = dir.parent_path()) {
        const fs::path candidate = dir / "tools" / "hcl" / "check.js";
        if (fs::is_regular_file(candidate)) return candidate.string();
    }
    return "tools/hcl/check.js";
}

tq::Value parseAccountFolders(const std::vector<std::string>& folders, const std::string& hclCheckScript) {
    if (!std::filesystem::is_regular_file(hclCheckScript))
        throw ApplyError("the HCL check script " + hclCheckScript + " does not exist (set TQ_HCL_CHECK)");
    std::string cmd = "node " + tq::shellQuote(hclCheckScript);
    for (const auto& f : folders) cmd += " " + tq::shellQuote(f);
    cmd += " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw ApplyError("cannot run node for the HCL check");
    std::array<char, 65536> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    tq::Value report = tq::Value::parse(out, nullptr, false);
    if (!report.is_object() || !report.contains("files")) throw ApplyError("the HCL check gave no report: " + out);
    if (!report.value("ok", false)) {
        std::string errors;
        for (const auto& e : report["errors"]) errors += "\n  " + e.get<std::string>();
        throw ApplyError("Terraform would refuse the configuration:" + errors);
    }
    return report["files"];
}

}  // namespace fakecloud
