// tq-fakecloud --estate FILE --port N [options]: serves the fake cloud on 127.0.0.1 until stopped.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "fakecloud/FakeCloud.h"

namespace {
int usage() {
    std::cerr << "usage: tq-fakecloud --estate FILE [--port N] [--host 127.0.0.1] [--page-size N] [--lro-polls N]\n"
                 "                   [--lro-duration-ms N] [--poll-retry-after-s N]\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string estate, host = "127.0.0.1";
    int port = 0, pageSize = -1, lroPolls = -1, lroDurationMs = -1;
    std::string pollRetryAfter;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--estate") estate = next();
            else if (a == "--port") port = std::stoi(next());
            else if (a == "--host") host = next();
            else if (a == "--page-size") pageSize = std::stoi(next());
            else if (a == "--lro-polls") lroPolls = std::stoi(next());
            else if (a == "--lro-duration-ms") lroDurationMs = std::stoi(next());
            else if (a == "--poll-retry-after-s") pollRetryAfter = std::to_string(std::stoi(next()));
            else return usage();
        }
        if (estate.empty()) return usage();
        auto cloud = fakecloud::FakeCloud::fromFile(estate);
        if (pageSize >= 0) cloud->options().pageSize = pageSize;
        if (lroPolls >= 0) cloud->options().lroPolls = lroPolls;
        if (lroDurationMs >= 0) cloud->options().lroDurationMs = lroDurationMs;
        if (!pollRetryAfter.empty()) cloud->options().pollRetryAfter = pollRetryAfter;
        // Signals are taken by this thread only (the server's threads inherit the mask).
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        cloud->start(port, host);
        std::cout << "fake cloud listening on " << cloud->url() << std::endl;
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // Leave at once: an orderly stop would wait for clients' idle keep-alive connections.
        std::cout.flush();
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::cerr << "tq-fakecloud: " << e.what() << "\n";
        return 1;
    }
}
