// The switch-over's records in the account folder: the VNet file's switch mark and its size,
// the attachment and domain import records, the import scripts, and the dry-run gate that every
// change of the account folder passes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/Hcl.h"
#include "tq/core/Shell.h"
#include "tq/log/Logger.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

log::Logger& recordsLogger() { return log::getLogger("tq"); }


const char* bashPath() {
    for (const char* p : {"/bin/bash", "/usr/bin/bash", "/usr/local/bin/bash"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return nullptr;
}

// Resource names of the import records: one per VNet, valid Terraform names.
std::string attachmentResource(const std::string& vnet) { return "nimbara_spoke_transit_attachment." + tfLabel(vnet); }
std::string domainResource(const std::string& vnet) {
    return "nimbara_security_domain_association." + tfLabel(vnet);
}

std::string requiredText(const Value& args, const char* key) {
    const Value& v = at(args, key);
    if (!v.is_string() || v.get<std::string>().empty())
        throw ValueError(std::string("import record: '") + key + "' must be a non-empty text, got " + pyStr(v));
    return v.get<std::string>();
}

}  // namespace

// ---- the dry-run gate

bool FileWriter::mayChange(const std::string& what) const {
    if (!dryRun_) return true;
    recordsLogger().debug("  (dry run) would " + what);
    return false;
}

void FileWriter::writeAccountFile(const fs::path& path, const std::string& text) const {
    if (mayChange("write " + path.string())) writeFileAtomic(path, text);
}

void FileWriter::appendAccountFile(const fs::path& path, const std::string& text) const {
    if (mayChange("append to " + path.string())) appendFile(path, text);
}

void FileWriter::appendAccountScript(const fs::path& path, const std::string& lines) const {
    if (!mayChange("append to " + path.string())) return;
    if (!fs::exists(path)) {
        const bool undo = path.filename() == UNDO_IMPORT_ASSOCIATIONS_SCRIPT;
        appendFile(path, std::string(script::kHead) + (undo ? script::kUndoHead : script::kImportHead));
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, ec);
    }
    appendFile(path, lines);
}

void FileWriter::removeAccountFile(const fs::path& path) const {
    if (!mayChange("remove " + path.string())) return;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw Error("cannot remove " + path.string() + ": " + ec.message());
}

int FileWriter::runAccountScript(const std::string& name) const {
    const fs::path script = file(name);
    if (!fs::is_regular_file(script)) {
        recordsLogger().info("  " + name + " not found -- skipped");
        return 0;
    }
    recordsLogger().info("- Run " + script.string());
    if (!mayChange("run " + script.string())) return 0;
    const char* bash = bashPath();
    if (!bash) throw Error("cannot run " + script.string() + ": bash not found");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The account folder as working directory, set in the child only.
    const std::string dir = folder().string();
    int rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::string scriptArg = script.string();
    std::string bashArg = bash;
    char* argv[] = {bashArg.data(), scriptArg.data(), nullptr};
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, bash, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw Error("cannot run " + script.string() + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Error("cannot wait for " + script.string() + ": " + std::strerror(errno));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (code != 0) recordsLogger().error("  **Error** " + script.string() + " ended with status " + std::to_string(code));
    return code;
}

// ---- the VNet file

void FileWriter::updateSwitchTraffic(const Value& args) {
    const fs::path p = file(vnetFileName(pyStr(at(args, "vnet_name"))));
    const std::string flag = pyTruthy(at(args, "switch_traffic")) ? "true" : "false";
    std::string text = readFile(p);
    const std::string key = "  switch_traffic = ";
    const size_t pos = text.find("\n" + key);
    if (pos == std::string::npos) throw KeyError("no switch_traffic attribute in " + p.string());
    const size_t start = pos + 1 + key.size();
    const size_t end = text.find('\n', start);
    text.replace(start, end - start, flag);
    writeAccountFile(p, text);
}

// The record keeps the file's size right after it was marked switched: what the switch-over
// appends afterwards (import records) is what a revert cuts off again.
void FileWriter::storeFileSize(const std::string& fileName, Value& revertInfo) {
    const fs::path p = file(fileName);
    if (!has(revertInfo, "vnetid-tf-size")) revertInfo["vnetid-tf-size"] = Value::object();
    at(revertInfo, "vnetid-tf-size")[fileName] = static_cast<long long>(fs::file_size(p));
}

void FileWriter::revertFile(const std::string& fileName, const Value& revertInfo) {
    const fs::path p = file(fileName);
    const Value sizes = get(revertInfo, "vnetid-tf-size", Value::object());
    if (!has(sizes, fileName) || !isPyInt(at(sizes, fileName)) || at(sizes, fileName).is_boolean()) {
        recordsLogger().error("  **Error** the revert record holds no size of " + fileName + "; " + p.string() +
                              " is left as it is");
        return;
    }
    const long long size = at(sizes, fileName).get<long long>();
    const std::string text = readFile(p);
    if (size < 0 || static_cast<unsigned long long>(size) > text.size()) {
        recordsLogger().error("  **Error** " + p.string() + " is shorter than the revert record says (" +
                              std::to_string(text.size()) + " < " + std::to_string(size) + "); it is left as it is");
        return;
    }
    if (static_cast<size_t>(size) == text.size()) return;
    writeAccountFile(p, text.substr(0, static_cast<size_t>(size)));
}

// ---- import records: a resource block appended to the VNet file, its import line and its undo line

void FileWriter::createImportAttachment(const Value& args) {
    const std::string vnet = pyStr(at(args, "vnet_name"));
    const std::string spoke = requiredText(args, "spoke_gw_name");
    const std::string transit = requiredText(args, "transit_gw_name");
    const std::string address = attachmentResource(vnet);
    std::string block;
    block += "\nresource \"nimbara_spoke_transit_attachment\" " + hcl::quote(tfLabel(vnet)) + " {\n";
    block += "  spoke_gw_name   = " + hcl::quote(spoke) + "\n";
    block += "  transit_gw_name = " + hcl::quote(transit) + "\n";
    block += "}\n";
    appendAccountFile(file(vnetFileName(vnet)), block);
    appendAccountScript(file(IMPORT_ASSOCIATIONS_SCRIPT),
                        script::importLine(address, spoke + "~" + transit));
    appendAccountScript(file(UNDO_IMPORT_ASSOCIATIONS_SCRIPT), script::undoLine(address));
}

void FileWriter::createDomainAssociation(const Value& args) {
    const std::string vnet = pyStr(at(args, "vnet_name"));
    const std::string attachment = requiredText(args, "attachment_name");
    const std::string domain = requiredText(args, "domain");
    const std::string address = domainResource(vnet);
    std::string block;
    block += "\nresource \"nimbara_security_domain_association\" " + hcl::quote(tfLabel(vnet)) + " {\n";
    block += "  domain_name     = " + hcl::quote(domain) + "\n";
    block += "  attachment_name = " + hcl::quote(attachment) + "\n";
    block += "}\n";
    appendAccountFile(file(vnetFileName(vnet)), block);
    appendAccountScript(file(IMPORT_ASSOCIATIONS_SCRIPT),
                        script::importLine(address, domain + "~" + attachment));
    appendAccountScript(file(UNDO_IMPORT_ASSOCIATIONS_SCRIPT), script::undoLine(address));
}

// ---- the scripts

void FileWriter::runImportAssociationScript() { runAccountScript(IMPORT_ASSOCIATIONS_SCRIPT); }

void FileWriter::runUndoImportAssociationScript() { runAccountScript(UNDO_IMPORT_ASSOCIATIONS_SCRIPT); }

}  // namespace tq::arm::tf
