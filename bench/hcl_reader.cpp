// bench_hcl_reader [MB]
//
// Reads back a dense one-line file of MB megabytes (default 20: `x = [1,1,1,...]`, one token per
// byte) and prints the time taken and the peak resident set it added, against the file's size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tq/core/HclReader.h"

namespace {

long peakKb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
    std::string text = "x = [";
    text.reserve(megabytes << 20);
    while (text.size() + 3 < (megabytes << 20)) text += "1,";
    text += "1]\n";
    const long before = peakKb();
    const auto start = std::chrono::steady_clock::now();
    const tq::hcl::Body body = tq::hcl::parse(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long added = peakKb() - before;
    std::printf("file %zu bytes, %zu attribute(s): %.2f s, peak resident set +%ld KB (%.1f times the file)\n", text.size(),
                body.attributes.size(), seconds, added, added * 1024.0 / static_cast<double>(text.size()));
    return 0;
}
