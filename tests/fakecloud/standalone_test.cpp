// The fake cloud as its own process: started from an estate file, answering, stopping on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tq/azure/TokenCredential.h"
#include "tq/net/HttpClient.h"

namespace {

// The child's pid, the read end of its merged stdout and stderr, and the first line it printed.
struct Process {
    pid_t pid = -1;
    FILE* out = nullptr;
    std::string firstLine;
};

// Both stdout and stderr go to the pipe, so an error message is the first line too. The child
// closes the read end; the parent closes the write end so reads reach end of file once the child
// exits. fgets blocks until the fake's first line, up to 511 characters.
Process spawnFake(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = {std::string(TQ_BINARY_DIR) + "/tq-fakecloud"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Process p;
    if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    p.out = fdopen(fds[0], "r");
    char line[512] = {0};
    if (fgets(line, sizeof line, p.out)) p.firstLine = line;
    return p;
}

int waitExit(Process& p) {
    int status = 0;
    waitpid(p.pid, &status, 0);
    fclose(p.out);
    // A child killed by a signal gives -1, so 0 after SIGTERM means the fake exited on its own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(FakeCloudProcess, ServesAnEstateFileUntilTerminated) {
    auto file = std::filesystem::temp_directory_path() / ("tq-estate-" + std::to_string(getpid()) + ".json");
    std::ofstream(file) << R"({"principals": [{"tenantId": "t", "clientId": "c", "secret": "pw-123"}],
        "subscriptions": [{"subscriptionId": "s1", "displayName": "One"}]})";
    // Port 0 lets the fake pick a free port, which it reports on its first line.
    Process p = spawnFake({"--estate", file.string(), "--port", "0"});
    const std::string prefix = "fake cloud listening on ";
    // rfind(prefix, 0) == 0 checks that the line starts with the prefix.
    ASSERT_EQ(p.firstLine.rfind(prefix, 0), 0u) << p.firstLine;
    std::string url = p.firstLine.substr(prefix.size());
    url.erase(url.find_last_not_of("\r\n") + 1);

    tq::net::HttpClient http;
    // The token comes from the fake itself, using the principal written in the estate file above.
    auto token = tq::azure::requestClientCredentialsToken(http, url, "t", "c", "pw-123", url + "/.default");
    auto subs = http.get(url + "/subscriptions?api-version=2015-01-01", {{"Authorization", "Bearer " + token.token}});
    EXPECT_EQ(subs.status, 200);
    EXPECT_EQ(subs.json()["value"][0]["displayName"], "One");
    // Idle kept-alive connections are closed before the fake is told to stop.
    http.closeIdleConnections();

    kill(p.pid, SIGTERM);
    EXPECT_EQ(waitExit(p), 0);
    std::filesystem::remove(file);
}

TEST(FakeCloudProcess, UnreadableEstateIsAClearError) {
    Process p = spawnFake({"--estate", "/nonexistent/estate.json", "--port", "0"});
    EXPECT_NE(p.firstLine.find("cannot read estate file /nonexistent/estate.json"), std::string::npos) << p.firstLine;
    // An unreadable estate ends the process with exit status 1.
    EXPECT_EQ(waitExit(p), 1);
}
