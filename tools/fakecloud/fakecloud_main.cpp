// tq-fakecloud --estate FILE --port N [options]: serves the fake cloud on 127.0.0.1 until stopped.
// tq-fakecloud --estate IN --apply ACCOUNT_FOLDER [--apply ...] --write-estate OUT: writes the
// estate as a Terraform apply of discovery's account folders would leave it, and exits.
// tq-fakecloud --estate IN --plan ACCOUNT_FOLDER [--plan ...]: says what a second apply would
// change, and exits.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "fakecloud/Apply.h"
#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/TfState.h"

namespace {
// Printed to stderr on a bad command line and to stdout for -h or --help.
const char* kUsage =
    "usage: tq-fakecloud --estate FILE [--port N] [--host 127.0.0.1] [--page-size N] [--lro-polls N]\n"
    "                    [--lro-duration-ms N] [--poll-retry-after-s N] [--test-api]\n"
    "                    [--controller-port N [--controller-cert FILE --controller-key FILE]]\n"
    "\n"
    "Serves a fake Azure (and S3) over http on the host and port, from the estate file.\n"
    "  --lro-duration-ms N   a long-running write lands N ms after it was accepted, polled or not;\n"
    "                        until then another write to the resource answers 409\n"
    "  --poll-retry-after-s N  Retry-After (seconds) of operation answers\n"
    "  --test-api            serve the test-only endpoints under /_fake/ (estate, changing requests,\n"
    "                        a failure or a kill at the k-th changing request)\n"
    "  --controller-port N   also serve the controller API over https on 127.0.0.1:N (0: any free\n"
    "                        port), its state from the estate's \"controller\" section\n"
    "  --controller-cert F   PEM certificate for 127.0.0.1 (with --controller-key); without them a\n"
    "                        self-signed one is made with openssl in a new temporary folder\n"
    "  --controller-key F    its PEM private key\n"
    "The controller's address and CA file are printed: set controller_ip to the address and\n"
    "CURL_CA_BUNDLE to the CA file for the clients.\n"
    "\n"
    "       tq-fakecloud --estate FILE --apply ACCOUNT_FOLDER [--apply ...] --write-estate OUT\n"
    "                    [--hcl-check check.js] [--state STATE]\n"
    "\n"
    "Writes the estate as a Terraform apply of the account folders would leave it, and exits.\n"
    "\n"
    "       tq-fakecloud --estate FILE --plan ACCOUNT_FOLDER [--plan ...] [--hcl-check check.js]\n"
    "                    [--state STATE]\n"
    "\n"
    "Prints what a second apply of the account folders would change in the estate, one resource\n"
    "a line, or \"No changes.\"; exit status 0 without changes, 3 with changes.\n"
    "  --state STATE  the Terraform state of the one account folder (a line \"address<TAB>id\" per\n"
    "                 object): resources are matched to it by address after the folder's moved\n"
    "                 blocks, \"+\" created, \"-\" destroyed; the apply writes it back, and\n"
    "                 refuses to replace a subnet under prevent_destroy\n";

// Exit status 2 marks a usage error, apart from 1 for failures.
int usage() {
    std::cerr << kUsage;
    return 2;
}

// Writes OUT.tmp and renames it over OUT, so OUT is never left half written. The Terraform state
// is written back only after the rename succeeds; parse and apply errors throw up to main, which
// returns 1.
int applyMain(const std::string& estatePath, const std::vector<std::string>& folders, const std::string& out,
              const std::string& hclCheck, const std::string& statePath) {
    std::ifstream in(estatePath);
    if (!in) {
        std::cerr << "tq-fakecloud: cannot read " << estatePath << "\n";
        return 1;
    }
    const tq::Value estate = tq::Value::parse(in);
    std::optional<fakecloud::TfState> state;
    if (!statePath.empty()) state = fakecloud::TfState::read(statePath);
    const tq::Value applied = fakecloud::applyAccountFolders(estate, folders, hclCheck, state ? &*state : nullptr);
    const std::string tmp = out + ".tmp";
    {
        std::ofstream o(tmp, std::ios::trunc);
        o << applied.dump(1) << "\n";
        // Flushing shows write errors, such as a full disk, before the rename.
        if (!o.flush()) {
            std::cerr << "tq-fakecloud: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::cerr << "tq-fakecloud: cannot write " << out << "\n";
        return 1;
    }
    if (state) state->write(statePath);
    std::cout << "applied " << folders.size() << " account folder(s) to " << out << std::endl;
    return 0;
}
// Loads the whole cloud, controller included, and computes the plan while holding the cloud's
// mutex. Exit status 0 means no changes; 3 means changes, with a "Plan: N to change." summary.
int planMain(const std::string& estatePath, const std::vector<std::string>& folders, const std::string& hclCheck,
             const std::string& statePath) {
    auto cloud = fakecloud::FakeCloud::fromFile(estatePath);
    std::optional<fakecloud::TfState> state;
    if (!statePath.empty()) state = fakecloud::TfState::read(statePath);
    std::vector<std::string> changes;
    {
        std::lock_guard guard(cloud->mutex());
        changes = fakecloud::planAccountFolders(cloud->estate(), cloud->controller().dump(), folders, hclCheck,
                                                state ? &*state : nullptr);
    }
    if (changes.empty()) {
        std::cout << "No changes." << std::endl;
        return 0;
    }
    for (const auto& c : changes) std::cout << c << "\n";
    std::cout << "Plan: " << changes.size() << " to change." << std::endl;
    return 3;
}
}  // namespace

int main(int argc, char** argv) {
    std::string estate, host = "127.0.0.1";
    std::string writeEstate, hclCheck, statePath;
    std::vector<std::string> applyFolders, planFolders;
    bool testApi = false;
    // -1 marks "not given" for these options; for controllerPort, 0 already means "any free port".
    int port = 0, pageSize = -1, lroPolls = -1, controllerPort = -1, lroDurationMs = -1;
    std::string controllerCert, controllerKey, pollRetryAfter;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Takes the following argument as the value; a missing value throws, and so does
            // std::stoi on a non-number, both ending in status 1.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--estate") estate = next();
            else if (a == "--port") port = std::stoi(next());
            else if (a == "--host") host = next();
            else if (a == "--page-size") pageSize = std::stoi(next());
            else if (a == "--lro-polls") lroPolls = std::stoi(next());
            else if (a == "--test-api") testApi = true;
            else if (a == "--lro-duration-ms") lroDurationMs = std::stoi(next());
            else if (a == "--poll-retry-after-s") pollRetryAfter = std::to_string(std::stoi(next()));
            else if (a == "--controller-port") controllerPort = std::stoi(next());
            else if (a == "--controller-cert") controllerCert = next();
            else if (a == "--controller-key") controllerKey = next();
            else if (a == "--apply") applyFolders.push_back(next());
            else if (a == "--plan") planFolders.push_back(next());
            else if (a == "--write-estate") writeEstate = next();
            else if (a == "--hcl-check") hclCheck = next();
            else if (a == "--state") statePath = next();
            else if (a == "-h" || a == "--help") {
                std::cout << kUsage;
                return 0;
            } else return usage();
        }
        // The estate is required, the certificate and key must come together, and they are allowed
        // only with a controller port.
        if (estate.empty() || controllerCert.empty() != controllerKey.empty() ||
            (controllerPort < 0 && !controllerCert.empty()))
            return usage();
        // --state describes a single account folder, so exactly one --plan or --apply must go with
        // it.
        if (!statePath.empty() && planFolders.size() + applyFolders.size() != 1) return usage();
        if (!planFolders.empty()) {
            // Plan mode excludes apply mode and serving a controller.
            if (!applyFolders.empty() || !writeEstate.empty() || controllerPort >= 0) return usage();
            return planMain(estate, planFolders, hclCheck.empty() ? fakecloud::defaultHclCheckScript(argv[0]) : hclCheck,
                            statePath);
        }
        if (!applyFolders.empty() || !writeEstate.empty()) {
            // Apply mode needs both at least one --apply and --write-estate.
            if (applyFolders.empty() || writeEstate.empty() || controllerPort >= 0) return usage();
            return applyMain(estate, applyFolders, writeEstate,
                             hclCheck.empty() ? fakecloud::defaultHclCheckScript(argv[0]) : hclCheck, statePath);
        }
        // Without --plan, --apply or --write-estate, the fake cloud is served until a stop signal.
        auto cloud = fakecloud::FakeCloud::fromFile(estate);
        if (pageSize >= 0) cloud->options().pageSize = pageSize;
        if (lroPolls >= 0) cloud->options().lroPolls = lroPolls;
        if (lroDurationMs >= 0) cloud->options().lroDurationMs = lroDurationMs;
        cloud->options().testApi = testApi;
        if (!pollRetryAfter.empty()) cloud->options().pollRetryAfter = pollRetryAfter;
        // Signals are taken by this thread only (the server's threads inherit the mask).
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // Blocked before start(), so every thread started after this inherits the mask and only
        // sigwait below receives SIGINT and SIGTERM.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        cloud->start(port, host);
        std::cout << "fake cloud listening on " << cloud->url() << std::endl;
        if (controllerPort >= 0) {
            if (controllerCert.empty()) {
                // mkdtemp fills in the XXXXXX in place, so folder then holds the new folder's
                // path.
                char folder[] = "/tmp/tq-fakecloud-tls-XXXXXX";
                if (!mkdtemp(folder)) throw std::runtime_error("cannot make a folder for the controller certificate");
                auto tls = fakecloud::makeTestCertificate(folder);
                controllerCert = tls.cert;
                controllerKey = tls.key;
            }
            cloud->startController(controllerCert, controllerKey, controllerPort);
            std::cout << "controller listening on https://" << cloud->controllerAddress() << "/v1/api (CA file "
                      << controllerCert << ")" << std::endl;
        }
        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives.
        sigwait(&stopSignals, &sig);
        // Leave at once: an orderly stop would wait for clients' idle keep-alive connections.
        std::cout.flush();
        // std::_Exit skips destructors and exit handlers, so stdout is flushed by hand first.
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::cerr << "tq-fakecloud: " << e.what() << "\n";
        return 1;
    }
}
