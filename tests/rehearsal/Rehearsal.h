#pragma once
// Rehearsals of a migration with the real programs: tq-discovery, the simulated apply and
// tq-switch-traffic run as processes against one tq-fakecloud process that serves Azure, the
// controller (HTTPS) and S3, with its test endpoints on (--test-api) so that a test can read
// the whole estate, the changing requests of a run, and set a failure or a kill at the k-th
// changing request.
//
//   Prepared p = prepare("name", estate, yaml);  // discovery + apply, once
//   Stage st(p, "run-1");                         // fresh copy of the account folders + cloud
//   st.switchTraffic({"--dry_run"});             // a program run in the copy
//   st.estate(); st.writes(); st.setWriteFault(...);
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SwitchEstate.h"
#include "discovery/Harness.h"
#include "tq/arm/flipkit.h"
#include "tq/core/Value.h"

namespace rehearsal {

namespace fs = std::filesystem;
using tq::Value;

inline constexpr const char* kCtrlUser = "admin";
inline constexpr const char* kCtrlPassword = "Rehearsal-ctrl-pa55";
inline constexpr const char* kLocation = "eastus";

inline std::string transitName() { return tq::arm::SwitchTraffic::deduceTransitNameWithRegion(kLocation); }
inline std::string peerTransitName() { return transitName() + "-peer"; }

// A tq-fakecloud process with the controller on HTTPS and the test endpoints; killed when this
// goes away.
class CloudProcess {
public:
    // `options`: more tq-fakecloud options (e.g. --lro-duration-ms N).
    CloudProcess(const fs::path& estate, const fs::path& dir, const std::vector<std::string>& options = {}) {
        // A log of its own: an earlier process's "listening on" lines would give its ports.
        static int started = 0;
        const fs::path log = dir / ("fakecloud-" + std::to_string(++started) + ".log");
        fs::remove(log);
        std::vector<std::string> words = {std::string(TQ_BINARY_DIR) + "/tq-fakecloud", "--estate", estate.string(),
                                          "--port", "0", "--controller-port", "0", "--test-api"};
        words.insert(words.end(), options.begin(), options.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 400 && caFile_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string out = e2e::slurp(log);
            url_ = between(out, "fake cloud listening on ", "\n");
            controller_ = between(out, "controller listening on https://", "/v1/api");
            caFile_ = between(out, "(CA file ", ")");
        }
        if (caFile_.empty()) ADD_FAILURE() << "tq-fakecloud did not start: " << e2e::slurp(log);
    }
    ~CloudProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    const std::string& url() const { return url_; }
    const std::string& controllerAddress() const { return controller_; }
    const std::string& caFile() const { return caFile_; }

    // The test endpoints.
    Value get(const std::string& path) const {
        auto r = client().Get(path);
        if (!r || r->status != 200) {
            ADD_FAILURE() << "GET " << path << " failed";
            return Value();
        }
        return Value::parse(r->body);
    }
    Value estate() const { return get("/_fake/estate"); }
    Value writes() const { return get("/_fake/writes")["writes"]; }
    Value requests() const { return get("/_fake/requests")["requests"]; }
    void setWriteFault(const Value& fault) const {
        auto r = client().Put("/_fake/write-fault", fault.dump(), "application/json");
        if (!r || r->status != 200) ADD_FAILURE() << "cannot set the write fault " << fault.dump();
    }
    void clearWriteFault() const {
        auto r = client().Delete("/_fake/write-fault");
        if (!r || r->status != 204) ADD_FAILURE() << "cannot clear the write fault";
    }

private:
    static std::string between(const std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        if (at == std::string::npos) return "";
        const auto end = text.find(to, at + from.size());
        return end == std::string::npos ? "" : text.substr(at + from.size(), end - at - from.size());
    }
    httplib::Client client() const {
        httplib::Client c(url_);
        c.set_read_timeout(30, 0);
        return c;
    }
    pid_t pid_ = -1;
    std::string url_, controller_, caFile_;
};

struct RunResult {
    int status = -1;      // exit status; -1 when killed by a signal
    int signal = 0;       // the signal that ended it
    std::string out;      // standard output and error
    double cpuSeconds = 0;  // the program's own CPU time, user and system
    long peakRssKb = 0;     // its peak resident memory
    long writtenBlocks = 0;  // what it wrote to disk, in blocks of 512 bytes
};

// Discovery's output and the applied estate, made once per estate.
struct Prepared {
    fs::path dir;          // holds in.yaml, applied-estate.json and out/ (discovery's output)
    Value yaml;            // the YAML discovery ran with
    Value applied;         // the estate after the simulated apply
    std::set<std::string> createdTables;  // lower-cased ids of the route tables the apply made
};

// Lower-cased ids of an estate file's route tables.
inline std::set<std::string> routeTableIds(const Value& estateFile) {
    std::set<std::string> out;
    for (const auto& sub : estateFile["subscriptions"])
        for (const auto& rg : sub["resourceGroups"])
            for (const auto& r : rg["resources"])
                if (r["type"] == "Microsoft.Network/routeTables")
                    out.insert(tq::toLower("/subscriptions/" + sub["subscriptionId"].get<std::string>() + "/resourceGroups/" +
                                           rg["name"].get<std::string>() + "/providers/Microsoft.Network/routeTables/" +
                                           r["name"].get<std::string>()));
    return out;
}

inline Prepared prepare(e2e::Scenario& s, const Value& estate, const Value& yaml) {
    Prepared p;
    const switchestate::Applied a = switchestate::discoverAndApply(s, estate, yaml);
    p.dir = s.dir;
    p.yaml = yaml;
    p.applied = a.estate;
    if (a.estate.is_null()) return p;
    const auto before = routeTableIds(estate);
    for (const auto& id : routeTableIds(a.estate))
        if (!before.count(id)) p.createdTables.insert(id);
    return p;
}

// One run folder: a copy of discovery's output, the switch-over YAML and a fake cloud
// serving the applied estate.
class Stage {
public:
    Stage(const Prepared& p, const std::string& name, const std::vector<std::string>& cloudOptions = {}) : yaml_(p.yaml) {
        dir = p.dir / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(p.dir / "out", dir / "out", fs::copy_options::recursive);
        // The applied estate, without the logs discovery left.
        fs::remove_all(dir / "out" / "log");
        e2e::spit(dir / "estate.json", p.applied.dump(1));
        cloud = std::make_unique<CloudProcess>(dir / "estate.json", dir, cloudOptions);
        yaml_["nimbara"]["controller_ip"] = cloud->controllerAddress();
        e2e::writeYaml(dir / "switch.yaml", yaml_);
    }
    ~Stage() {
        cloud.reset();
        if (!::testing::Test::HasFailure()) fs::remove_all(dir);
    }

    // Runs tq-switch-traffic --yaml_file switch.yaml <args>. With `started`, the program waits
    // until started(pid) has returned (a fault can then name it) before it begins; `env` adds
    // to its environment.
    RunResult switchTraffic(const std::vector<std::string>& args, const std::function<void(pid_t)>& started = nullptr,
                            const std::map<std::string, std::string>& env = {}) const {
        int gate[2];
        if (pipe(gate) != 0) throw std::runtime_error("pipe");
        const fs::path outFile = dir / ("switch-out-" + std::to_string(++runs_) + ".txt");
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) < 0) {
            }
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::freopen(outFile.c_str(), "w", stdout);
            dup2(fileno(stdout), 2);
            setenv("AZURE_AUTHORITY_HOST", cloud->url().c_str(), 1);
            setenv("TQ_ARM_ENDPOINT", cloud->url().c_str(), 1);
            setenv("AWS_ENDPOINT_URL", cloud->url().c_str(), 1);
            setenv("CURL_CA_BUNDLE", cloud->caFile().c_str(), 1);
            setenv("E2E_ARM_CLIENT_SECRET", e2e::kSecret.c_str(), 1);
            setenv("TQ_DATA_PATH", (std::string(TQ_SOURCE_DIR) + "/data").c_str(), 1);
            setenv("TQ_CTRL_USER", kCtrlUser, 1);
            setenv("TQ_CTRL_PASSWORD", kCtrlPassword, 1);
            // A transit that never learns a CIDR (a write failed before it) fails at once.
            setenv("TQ_TRANSIT_POLL_SECONDS", "0", 1);
            for (const auto& [name, value] : sharedEnv) setenv(name.c_str(), value.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (fileSizeLimit > 0) {
                // As a full disk: a write past the limit fails (the program ignores SIGXFSZ).
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            const std::string bin = std::string(TQ_BINARY_DIR) + "/tq-switch-traffic";
            std::vector<std::string> words = launcher;
            words.insert(words.end(), {bin, "--yaml_file", "switch.yaml"});
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(gate[0]);
        if (started) started(pid);
        if (write(gate[1], "g", 1) != 1) ADD_FAILURE() << "cannot start tq-switch-traffic";
        close(gate[1]);
        int raw = 0;
        struct rusage usage {};
        wait4(pid, &raw, 0, &usage);
        RunResult r;
        r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        r.peakRssKb = usage.ru_maxrss;
        r.writtenBlocks = usage.ru_oublock;
        if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
        r.out = e2e::slurp(outFile);
        return r;
    }

    fs::path terraformOutput() const { return dir / "out" / "terraform"; }
    fs::path account(const std::string& name) const { return terraformOutput() / name; }
    // The revert record of an account folder, wherever the program keeps it below the folder.
    std::vector<fs::path> revertRecords(const std::string& name) const {
        std::vector<fs::path> out;
        if (!fs::exists(account(name))) return out;
        for (const auto& e : fs::recursive_directory_iterator(account(name)))
            if (e.path().filename() == "revert.json") out.push_back(e.path());
        return out;
    }
    // No record of the account left: neither revert.json nor the journal of its checkpoints.
    bool recordFilesGone(const std::string& name) const {
        if (!fs::exists(account(name))) return true;
        for (const auto& e : fs::recursive_directory_iterator(account(name)))
            if (e.path().filename() == "revert.json" || e.path().filename() == "revert.journal") return false;
        return true;
    }
    Value yaml() const { return yaml_; }

    fs::path dir;
    std::unique_ptr<CloudProcess> cloud;
    // More environment for every run (e.g. S3 keys), set before a run's own `env`.
    std::map<std::string, std::string> sharedEnv;
    // When set, no file the runs write may grow past this many bytes.
    rlim_t fileSizeLimit = 0;
    // A program and its arguments that every run is started through (it is given the
    // tq-switch-traffic command line after them); none when empty.
    std::vector<std::string> launcher;

private:
    Value yaml_;
    mutable int runs_ = 0;
};

// Every file below a folder: relative path -> content.
inline std::map<std::string, std::string> snapshotFiles(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "<dir>" : e2e::slurp(e.path());
    }
    return out;
}

// Differences between two JSON values, one line per differing field, below `at`.
inline void diffJson(const Value& a, const Value& b, const std::string& at, const std::set<std::string>& ignoredKeys,
                     std::vector<std::string>& out) {
    if (a.is_object() && b.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (ignoredKeys.count(it.key())) continue;
            if (!b.contains(it.key())) {
                out.push_back(at + "/" + it.key() + ": gone (was " + it.value().dump() + ")");
                continue;
            }
            diffJson(it.value(), b[it.key()], at + "/" + it.key(), ignoredKeys, out);
        }
        for (auto it = b.begin(); it != b.end(); ++it)
            if (!ignoredKeys.count(it.key()) && !a.contains(it.key()))
                out.push_back(at + "/" + it.key() + ": new " + it.value().dump());
        return;
    }
    if (a.is_array() && b.is_array() && a.size() == b.size()) {
        for (size_t i = 0; i < a.size(); ++i) diffJson(a[i], b[i], at + "[" + std::to_string(i) + "]", ignoredKeys, out);
        return;
    }
    if (a != b) out.push_back(at + ": " + a.dump() + " -> " + b.dump());
}

inline bool isLock(const std::string& id) { return id.find("/providers/Microsoft.Authorization/locks/") != std::string::npos; }

// What differs between two dumps of the fake's estate (GET /_fake/estate): every resource
// field by field (etags aside, which every write renews) and the controller's state. Locks
// are left out: a switch-over may delete them, and a revert does not put them back.
//
// `looseTables`: route tables (lower-cased ids) whose gateway-route propagation flag may
// differ; used for the tables the apply made, which no subnet uses before or after.
inline std::vector<std::string> estateDifferences(const Value& before, const Value& after,
                                                  const std::set<std::string>& looseTables = {}) {
    std::vector<std::string> out;
    const std::set<std::string> ignored = {"etag"};
    Value a = Value::object(), b = Value::object();
    auto keep = [&](Value& into, const std::string& id, Value r) {
        if (isLock(id)) return;
        const std::string key = tq::toLower(id);
        if (looseTables.count(key) && r.contains("properties")) r["properties"].erase("disableBgpRoutePropagation");
        into[key] = std::move(r);
    };
    for (const auto& [id, r] : before["resources"].items()) keep(a, id, r);
    for (const auto& [id, r] : after["resources"].items()) keep(b, id, r);
    diffJson(a, b, "", ignored, out);
    Value ca = before["controller"], cb = after["controller"];
    // Logins are not part of the controller's configuration.
    ca.erase("cids");
    cb.erase("cids");
    diffJson(ca, cb, "controller", ignored, out);
    return out;
}

inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace rehearsal
