#pragma once
// Paces Resource Manager reads by what Azure says is left of the read buckets a read draws on
// (x-ms-ratelimit-remaining-subscription-reads for the subscription and principal,
// -subscription-global-reads shared by every principal of the subscription, -tenant-reads; the
// smallest one an answer holds counts): once few reads are left, a read waits until the
// bucket, refilling at Azure's rate, holds that reserve again,
// so that a large estate is read at the pace Azure allows instead of being throttled (429).
// A bucket refilling more slowly than assumed still does not run dry: the waits grow as the
// reported reads fall below the reserve.
#include <chrono>
#include <functional>
#include <string>

#include "tq/net/HttpClient.h"

namespace tq::azure {

class ReadPacer {
public:
    struct Settings {
        double refillPerSecond = 25;  // Azure refills a subscription's read bucket at 25 reads a second
        long reserve = 25;            // reads left in the bucket; at most a tenth of the most it reported
        bool on = true;               // off: reads are never held back (for comparisons)
    };

    // The bucket a request draws on: "" for anything but a GET under /subscriptions/<id>.
    static std::string bucketOf(const std::string& method, const std::string& url, const std::string& principal);
    // Around each read of a bucket: waits while too few reads are left; takes the answer's
    // count (a null answer: the read got none).
    static void beforeRead(const std::string& bucket);
    static void afterRead(const std::string& bucket, const net::Response* answer);

    // Time waited so far (for benchmarks), a replaceable sleep and settings (for tests).
    static std::chrono::milliseconds waited();
    static void setSleep(std::function<void(std::chrono::milliseconds)> sleep);
    static void configure(Settings settings);
    static void reset();  // buckets forgotten, default settings and sleep
};

}  // namespace tq::azure
