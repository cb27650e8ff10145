// The switch-over's records in the account folder: the VNet file's switch mark, its size and digest,
// the attachment and domain import records, the import scripts, and the dry-run gate that every
// change of the account folder passes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/arm/terraform/VnetFileText.h"
#include "tq/core/Hcl.h"
#include "tq/core/HclAttributes.h"
#include "tq/core/Sha256.h"
#include "tq/core/Shell.h"
#include "tq/core/TerraformFolder.h"
#include "tq/core/TextScan.h"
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
    if (!dryRun()) return true;
    recordsLogger().debug("  (dry run) would " + what);
    return false;
}

void FileWriter::writeAccountFile(const fs::path& path, const std::string& text) const {
    if (mayChange("write " + path.string())) writeFileAtomic(path, text);
}

void FileWriter::appendAccountFile(const fs::path& path, const std::string& text) {
    if (!mayChange("append to " + path.string())) return;
    for (auto& [gatheredPath, gathered] : appends_) {
        if (gatheredPath != path) continue;
        gathered += text;
        return;
    }
    appends_.emplace_back(path, text);
}

bool FileWriter::isStarted(const fs::path& path) const {
    return fs::exists(path) || std::any_of(appends_.begin(), appends_.end(), [&](const auto& a) { return a.first == path; });
}

void FileWriter::appendAccountScript(const fs::path& path, const std::string& lines) {
    if (isStarted(path)) return appendAccountFile(path, lines);
    const bool undo = path.filename() == UNDO_IMPORT_ASSOCIATIONS_SCRIPT;
    appendAccountFile(path, std::string(script::kHead) + (undo ? script::kUndoHead : script::kImportHead) + lines);
}

void FileWriter::writeGatheredAppends() {
    const auto rank = [](const fs::path& p) {
        const std::string name = p.filename().string();
        return name == UNDO_IMPORT_ASSOCIATIONS_SCRIPT ? 0 : name == IMPORT_ASSOCIATIONS_SCRIPT ? 2 : 1;
    };
    std::stable_sort(appends_.begin(), appends_.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    // Each file's text in one write. A crash in it can leave only a part of the text at the
    // end: every address and id in a script line is quoted, so a line cut inside one has an
    // unclosed quote (bash runs none of it) and one cut between words lacks an argument; it
    // never names another address. The revert takes a part of what the record says was
    // appended to a VNet file as its own.
    while (!appends_.empty()) {
        const auto& [path, text] = appends_.front();
        recordAppendedText(path.filename().string(), text);
        // A new script is executable from the moment it is in place.
        appendFileSynced(path, text, rank(path) != 1 ? std::optional<mode_t>(executableModeFor(path)) : std::nullopt);
        appends_.erase(appends_.begin());
    }
}

void FileWriter::removeAccountFile(const fs::path& path) {
    if (!mayChange("remove " + path.string())) return;
    std::erase_if(appends_, [&](const auto& a) { return a.first == path; });
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw Error("cannot remove " + path.string() + ": " + ec.message());
}

int FileWriter::runAccountScript(const std::string& name) {
    // The script as the run gathered it.
    flushAccountFiles();
    // The child starts in the account folder: a path relative to ours would not lead there.
    const fs::path script = fs::absolute(file(name));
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
    const std::string dir = fs::absolute(folder()).string();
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

namespace {

// A quoted string as hcl::quote writes it: no line break, a backslash escaping the character
// after it (any but a line break).
bool takeQuotedString(scan::Cursor& c) {
    if (!c.take("\"")) return false;
    for (;;) {
        c.takeWhile([](char ch) { return ch != '"' && ch != '\\' && ch != '\n'; });
        if (c.take("\"")) return true;
        if (!c.take("\\") || c.atEnd() || c.rest().front() == '\n' || c.rest().front() == '\r') return false;
        c.take(c.rest().substr(0, 1));
    }
}

// What the switch-over appends to a VNet file after it was marked: its own resource blocks,
// byte for byte as createImportAttachment and createDomainAssociation write them. What the
// record says was appended is checked instead where it holds that.
bool isOwnAppendedText(const std::string& tail) {
    // Each block: its head, then its two attributes, each with the text before its value.
    struct Form {
        std::string_view head, first, second;
    };
    static constexpr Form forms[] = {
        {"\nresource \"nimbara_spoke_transit_attachment\" ", " {\n  spoke_gw_name   = ", "\n  transit_gw_name = "},
        {"\nresource \"nimbara_security_domain_association\" ", " {\n  domain_name     = ", "\n  attachment_name = "},
    };
    scan::Cursor c(tail);
    while (!c.atEnd()) {
        const Form* form = nullptr;
        for (const Form& f : forms) {
            if (!c.take(f.head)) continue;
            form = &f;
            break;
        }
        if (!form || !takeQuotedString(c) || !c.take(form->first) || !takeQuotedString(c) || !c.take(form->second) ||
            !takeQuotedString(c) || !c.take("\n}\n"))
            return false;
    }
    return true;
}

bool isOwnResourceType(const std::string& type) {
    return type == "nimbara_spoke_transit_attachment" || type == "nimbara_security_domain_association";
}

// The file's text as Terraform reads it; nullopt when it cannot be read.
std::optional<std::string> vnetFileConfigText(const fs::path& p) {
    try {
        return tffolder::configText(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isAbsent(const fs::path& p) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(p, ec)) && (!ec || ec == std::errc::no_such_file_or_directory);
}

}  // namespace

std::string FileWriter::vnetFileMarkProblem(const std::string& vnetName) {
    const fs::path p = file(vnetFileName(vnetName));
    if (!fs::is_regular_file(p)) return "";  // the VNet's own check reports a missing file
    const std::optional<std::string> text = vnetFileConfigText(p);
    if (!text) return "";
    std::string why;
    if (plainSwitchMark(readVnetFile(*text), &why)) return "";
    return p.string() + " " + why + ": its module block needs one line 'switch_traffic = false' (or true) to mark";
}

std::vector<std::string> FileWriter::switchedVnetFiles() {
    const auto& common = accountFileNames();
    std::vector<std::string> out;
    // A link counts as the file it leads to: Terraform reads it through the link.
    for (const tffolder::ConfigFile& f : tffolder::configFiles(folder())) {
        if (f.syntax != tffolder::Syntax::Native) continue;
        if (std::find(common.begin(), common.end(), f.name) != common.end()) continue;
        const std::optional<std::string> text = vnetFileConfigText(f.path);
        // A mark set to true in any spelling Terraform takes.
        if (text && marksSwitched(readVnetFile(*text))) out.push_back(f.name);
    }
    return out;
}

void FileWriter::updateSwitchTraffic(const Value& args) {
    const std::string vnet = pyStr(at(args, "vnet_name"));
    const fs::path p = file(vnetFileName(vnet));
    const bool on = pyTruthy(at(args, "switch_traffic"));
    if (!on && isAbsent(p)) {
        // A file that is not there carries no mark: there is nothing to take back in it. But
        // the VNet's module call went with it, and the apply destroys what a module no longer
        // declares.
        recordsLogger().warning("  **Alert** " + p.string() +
                                " not found: it carries no switch_traffic mark -- nothing to restore in it; but the "
                                "folder now lacks the module call of " + vnet +
                                ", so the next terraform apply there would destroy the resources it manages: before "
                                "that, put " + vnetFileName(vnet) + " back as discovery writes it, with "
                                "switch_traffic = false (run tq-discovery for the account again, or copy the file "
                                "from the folder discovery wrote)");
        return;
    }
    const std::string text = readFile(p);
    std::string why;
    const auto marked = withSwitchMark(text, on, &why);
    if (!marked) {
        throw KeyError(p.string() + " " + why + ": put one line 'switch_traffic = " + (on ? "true" : "false") +
                       "' in its module block");
    }
    if (*marked != text) writeAccountFile(p, *marked);
}

// The record keeps the file's size right after it was marked switched, and a digest of those
// bytes: what the switch-over appends afterwards (import records) is what a revert cuts off
// again, and only while the kept part is provably the one it marked. Size, digest and cut are of
// the bytes on disk, a byte-order mark included, as records of earlier versions have them.
void FileWriter::storeFileSize(const std::string& fileName, res::RevertRecord& revertInfo) {
    const fs::path p = file(fileName);
    const std::string text = readFile(p);
    revertInfo.fileSizes[fileName] = static_cast<long long>(text.size());
    revertInfo.fileDigests[fileName] = res::FileDigest{sha256Hex(text), ""};
}

void FileWriter::recordAppendedText(const std::string& fileName, const std::string& text) const {
    if (dryRun()) return;
    const std::shared_ptr<res::RevertRecord> record = res::Globals::getRevertInfo();
    const res::FileDigest* digest = record ? record->fileDigests.find(fileName) : nullptr;
    if (!digest) return;
    res::FileDigest entry = *digest;
    entry.appended += text;
    record->fileDigests[fileName] = entry;
    // On disk before the file grows: a run stopped in between leaves a shorter tail, which the
    // revert accepts as a part of what it recorded.
    res::Globals::revertCheckpoint(res::RevertSection::FileDigests, fileName, entry.toJson());
}

bool FileWriter::revertFile(const std::string& fileName, const res::RevertRecord& revertInfo) {
    const fs::path p = file(fileName);
    const long long* recordedSize = revertInfo.fileSizes.find(fileName);
    if (!recordedSize) {
        recordsLogger().error("  **Error** the revert record holds no size of " + fileName + "; " + p.string() +
                              " is left as it is");
        return false;
    }
    // A file that is not there (a copy that never got it) carries no mark and no appended
    // block; updateSwitchTraffic says so when it finds no mark to take back.
    if (isAbsent(p)) return true;
    const long long size = *recordedSize;
    std::string text;
    try {
        if (!fs::is_regular_file(p)) throw Error("not a regular file");
        text = readFile(p);
    } catch (const std::exception& e) {
        recordsLogger().error("  **Error** " + p.string() + " cannot be read (" + e.what() + ") -- not restored");
        return false;
    }
    const res::FileDigest* digest = revertInfo.fileDigests.find(fileName);
    // The kept part as the forward run left it, or, with no digest (a record of an earlier
    // version), as far as its size can tell.
    auto isKeptPart = [&](const std::string& bytes) {
        if (size < 0 || bytes.size() != static_cast<size_t>(size)) return false;
        return !digest || digest->keptSha256 == sha256Hex(bytes);
    };
    // A forward run stopped after it marked the file and before it recorded the marked file
    // left the record of the file as it was before: the file is that, marked, and nothing more.
    if (const auto unmarked = withSwitchMark(text, false);
        unmarked && *unmarked != text && isKeptPart(*unmarked) && withSwitchMark(*unmarked, true) == text) {
        return true;
    }
    if (size >= 0 && static_cast<unsigned long long>(size) <= text.size()) {
        // An earlier revert that stopped later on already gave the file back: only its mark says so.
        if (const auto asMarked = withSwitchMark(text, true); asMarked && *asMarked != text && isKeptPart(*asMarked)) {
            return true;
        }
        // The file as the forward run left it: cut back to the kept part. A crash while the
        // blocks were appended can have left a part of them, which only this cut takes out.
        const std::string kept = text.substr(0, static_cast<size_t>(size));
        const std::string tail = text.substr(static_cast<size_t>(size));
        bool unchanged = isKeptPart(kept);
        const std::string appended = digest ? digest->appended : "";
        if (!appended.empty()) {
            unchanged = unchanged && tail.size() <= appended.size() && appended.compare(0, tail.size(), tail) == 0;
        } else {
            unchanged = unchanged && isOwnAppendedText(tail);
        }
        if (unchanged) {
            if (!tail.empty()) writeAccountFile(p, kept);
            return true;
        }
    }
    return restoreEditedVnetFile(p, text, digest);
}

// A VNet file edited by hand since the forward run: what the switch-over changed in it is
// taken back by the HCL reader, the operator's edits stay. That is its mark (only the value's
// bytes change) and the resource blocks it appended (the addresses the record holds). Where
// either cannot be done plainly, nothing is written and the error line says what to put back.
bool FileWriter::restoreEditedVnetFile(const fs::path& p, const std::string& text, const res::FileDigest* digest) {
    const VnetFileReading reading = readVnetFile(text);
    std::vector<std::string> todo;
    std::string why;
    const std::optional<SwitchMark> mark = plainSwitchMark(reading, &why);
    if (!mark) todo.push_back("it " + why + ": put one line 'switch_traffic = false' in its module block");

    // The blocks this run appended, by address; a record of an earlier version does not say.
    std::optional<std::vector<ResourceAddress>> appended;
    if (digest) appended = resourceBlocks(digest->appended);
    std::vector<PlacedBlock> blocks;
    if (const auto placed = placedBlocks(text, appended ? *appended : std::vector<ResourceAddress>{})) blocks = *placed;
    if (!appended && reading.problem.empty()) {
        // Only the two block types the switch-over appends can be its own; which ones it
        // appended is not recorded, so the operator decides.
        std::vector<ResourceAddress> own;
        for (const auto& address : resourceBlocks(text).value_or(std::vector<ResourceAddress>{}))
            if (isOwnResourceType(address.type)) own.push_back(address);
        for (const PlacedBlock& b : placedBlocks(text, own).value_or(std::vector<PlacedBlock>{}))
            todo.push_back("remove " + describe(b.address) + " (line " + std::to_string(b.line) +
                           ") if the switch-over appended it");
        blocks.clear();
    }
    if (!todo.empty()) {
        std::string what;
        for (const std::string& t : todo) what += (what.empty() ? "" : "; ") + t;
        recordsLogger().error("**Error** " + p.string() + " changed since the switch-over and cannot be given back as it " +
                              "was: " + what + " -- not restored");
        return false;
    }
    const std::string restored = withEdits(text, blocks, *mark->value ? &*mark : nullptr, "false");
    if (restored == text) return true;
    std::string removed;
    for (const PlacedBlock& b : blocks) removed += ", " + describe(b.address) + " removed";
    recordsLogger().warning(std::string("  **Alert** ") + (dryRun() ? "(dry run) " : "") + p.string() +
                            " changed since the switch-over: switch_traffic set back to false" + removed +
                            ", the rest kept as it is now");
    writeAccountFile(p, restored);
    return true;
}

// ---- import records: a resource block appended to the VNet file, its import line and its undo line

void FileWriter::createImportAttachment(const Value& args) {
    const std::string vnet = pyStr(at(args, "vnet_name"));
    const std::string spoke = requiredText(args, "spoke_gw_name");
    const std::string transit = requiredText(args, "transit_gw_name");
    appendImportedResource(vnet, "nimbara_spoke_transit_attachment",
                           hcl::Attributes(2).add("spoke_gw_name", hcl::quote(spoke)).add("transit_gw_name", hcl::quote(transit)),
                           attachmentResource(vnet), spoke + "~" + transit);
}

void FileWriter::createDomainAssociation(const Value& args) {
    const std::string vnet = pyStr(at(args, "vnet_name"));
    const std::string attachment = requiredText(args, "attachment_name");
    const std::string domain = requiredText(args, "domain");
    appendImportedResource(vnet, "nimbara_security_domain_association",
                           hcl::Attributes(2).add("domain_name", hcl::quote(domain)).add("attachment_name", hcl::quote(attachment)),
                           domainResource(vnet), domain + "~" + attachment);
}

void FileWriter::appendImportedResource(const std::string& vnet, const std::string& type, const hcl::Attributes& attributes,
                                        const std::string& address, const std::string& importId) {
    const std::string block = "\nresource \"" + type + "\" " + hcl::quote(tfLabel(vnet)) + " {\n" + attributes.text() + "}\n";
    appendAccountFile(file(vnetFileName(vnet)), block);
    appendAccountScript(file(IMPORT_ASSOCIATIONS_SCRIPT), script::importLine(address, importId));
    appendAccountScript(file(UNDO_IMPORT_ASSOCIATIONS_SCRIPT), script::undoLine(address));
}

// ---- the scripts

void FileWriter::runImportAssociationScript() { runAccountScript(IMPORT_ASSOCIATIONS_SCRIPT); }

int FileWriter::runUndoImportAssociationScript() { return runAccountScript(UNDO_IMPORT_ASSOCIATIONS_SCRIPT); }

}  // namespace tq::arm::tf
